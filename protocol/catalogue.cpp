#include "protocol/catalogue.h"

#include <array>

namespace nodeterm {

namespace {

using NameList = std::vector<std::string>;

const NameList& PresentationNames() {
  static const NameList names = {"S_DOOR",
                                 "S_MOTION",
                                 "S_SMOKE",
                                 "S_LIGHT",
                                 "S_DIMMER",
                                 "S_COVER",
                                 "S_TEMP",
                                 "S_HUM",
                                 "S_BARO",
                                 "S_WIND",
                                 "S_RAIN",
                                 "S_UV",
                                 "S_WEIGHT",
                                 "S_POWER",
                                 "S_HEATER",
                                 "S_DISTANCE",
                                 "S_LIGHT_LEVEL",
                                 "S_ARDUINO_NODE",
                                 "S_ARDUINO_RELAY",
                                 "S_LOCK",
                                 "S_IR",
                                 "S_WATER",
                                 "S_AIR_QUALITY",
                                 "S_CUSTOM",
                                 "S_DUST",
                                 "S_SCENE_CONTROLLER"};
  return names;
}

const NameList& ValueNames() {
  static const NameList names = {
      "V_TEMP",      "V_HUM",         "V_LIGHT",      "V_DIMMER",      "V_PRESSURE",
      "V_FORECAST",  "V_RAIN",        "V_RAINRATE",   "V_WIND",        "V_GUST",
      "V_DIRECTION", "V_UV",          "V_WEIGHT",     "V_DISTANCE",    "V_IMPEDANCE",
      "V_ARMED",     "V_TRIPPED",     "V_WATT",       "V_KWH",         "V_SCENE_ON",
      "V_SCENE_OFF", "V_HEATER",      "V_HEATER_SW",  "V_LIGHT_LEVEL", "V_VAR1",
      "V_VAR2",      "V_VAR3",        "V_VAR4",       "V_VAR5",        "V_UP",
      "V_DOWN",      "V_STOP",        "V_IR_SEND",    "V_IR_RECEIVE",  "V_FLOW",
      "V_VOLUME",    "V_LOCK_STATUS", "V_DUST_LEVEL", "V_VOLTAGE",     "V_CURRENT"};
  return names;
}

const NameList& InternalNames() {
  static const NameList names = {"I_BATTERY_LEVEL",  "I_TIME",        "I_VERSION",
                                 "I_ID_REQUEST",     "I_ID_RESPONSE", "I_INCLUSION_MODE",
                                 "I_CONFIG",         "I_FIND_PARENT", "I_FIND_PARENT_RESPONSE",
                                 "I_LOG_MESSAGE",    "I_CHILDREN",    "I_SKETCH_NAME",
                                 "I_SKETCH_VERSION", "I_REBOOT",      "I_GATEWAY_READY"};
  return names;
}

const NameList& StreamNames() {
  static const NameList names = {"OTA"};
  return names;
}

// The one table: the sub-type names of each message type, by type number.
const std::array<const NameList*, 5>& Catalogue() {
  static const std::array<const NameList*, 5> table = {
      &PresentationNames(), &ValueNames(), &ValueNames(), &InternalNames(), &StreamNames()};
  return table;
}

const NameList* NamesOf(std::int32_t msgType) {
  if (msgType < 0 || msgType >= static_cast<std::int32_t>(Catalogue().size())) return nullptr;
  return Catalogue()[static_cast<std::size_t>(msgType)];
}

}  // namespace

const std::vector<std::string>& MessageTypeNames() {
  static const NameList names = {"presentation", "set", "request", "internal", "stream"};
  return names;
}

const std::string& SubTypeName(std::int32_t msgType, std::int32_t subType) {
  static const std::string notSupported = "not supported";
  const NameList* names = NamesOf(msgType);
  if (!names || subType < 0 || subType >= static_cast<std::int32_t>(names->size()))
    return notSupported;
  return (*names)[static_cast<std::size_t>(subType)];
}

const std::vector<std::string>& SubTypeList(std::int32_t position) {
  static const NameList unsupported = {"unsuported"};
  const NameList* names = NamesOf(position);
  return names ? *names : unsupported;
}

}  // namespace nodeterm
