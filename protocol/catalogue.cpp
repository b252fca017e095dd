/*
 * Turns message type and sub-type numbers into names through a compile-time table whose rows point
 * at the name arrays. Text lookups go through a bounds-checked row access and return views of
 * string literals, so they allocate nothing and the views stay valid for the whole run. The two
 * list functions copy the same names into string vectors on their first call and hand out
 * references to those copies from then on.
 */
#include "protocol/catalogue.h"

#include <array>
#include <span>
#include <string_view>

#include "protocol/gateway_numbers.h"

namespace nodeterm {

namespace {

using NameList = std::vector<std::string>;

// In this and the following name arrays the position is the sub-type number, so inserting,
// removing or reordering an entry renumbers all names after it.
constexpr std::string_view kPresentationNames[] = {"S_DOOR",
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

constexpr std::string_view kValueNames[] = {
    "V_TEMP",        "V_HUM",        "V_LIGHT",     "V_DIMMER",     "V_PRESSURE",  "V_FORECAST",
    "V_RAIN",        "V_RAINRATE",   "V_WIND",      "V_GUST",       "V_DIRECTION", "V_UV",
    "V_WEIGHT",      "V_DISTANCE",   "V_IMPEDANCE", "V_ARMED",      "V_TRIPPED",   "V_WATT",
    "V_KWH",         "V_SCENE_ON",   "V_SCENE_OFF", "V_HEATER",     "V_HEATER_SW", "V_LIGHT_LEVEL",
    "V_VAR1",        "V_VAR2",       "V_VAR3",      "V_VAR4",       "V_VAR5",      "V_UP",
    "V_DOWN",        "V_STOP",       "V_IR_SEND",   "V_IR_RECEIVE", "V_FLOW",      "V_VOLUME",
    "V_LOCK_STATUS", "V_DUST_LEVEL", "V_VOLTAGE",   "V_CURRENT"};

constexpr std::string_view kInternalNames[] = {
    "I_BATTERY_LEVEL",        "I_TIME",           "I_VERSION",      "I_ID_REQUEST",
    "I_ID_RESPONSE",          "I_INCLUSION_MODE", "I_CONFIG",       "I_FIND_PARENT",
    "I_FIND_PARENT_RESPONSE", "I_LOG_MESSAGE",    "I_CHILDREN",     "I_SKETCH_NAME",
    "I_SKETCH_VERSION",       "I_REBOOT",         "I_GATEWAY_READY"};

constexpr std::string_view kStreamNames[] = {"OTA"};

// Ties the array order to the constants used elsewhere: a name inserted before position 4 or 11
// stops the build instead of shifting these names silently.
static_assert(kInternalNames[kIdResponse] == "I_ID_RESPONSE");
static_assert(kInternalNames[kSketchName] == "I_SKETCH_NAME");

struct MessageType {
  std::string_view name;
  // Does not own the names; it views one of the arrays above, which have static storage.
  std::span<const std::string_view> subTypes;  // by sub-type number
};

// The one table: each message type's name and its sub-type names, by type number.
constexpr std::array<MessageType, kMessageTypeCount> kCatalogue = [] {
  std::array<MessageType, kMessageTypeCount> table{};
  table[kPresentation] = {"presentation", kPresentationNames};
  table[kSet] = {"set", kValueNames};
  // Shares the array with kSet, so a change to a value name shows under both types.
  table[kRequest] = {"request", kValueNames};
  table[kInternal] = {"internal", kInternalNames};
  table[kStream] = {"stream", kStreamNames};
  return table;
}();

// An unknown type gives an empty span, which lets SubTypeName treat it like an unknown sub-type.
// The negative check must come before the cast to an unsigned index.
std::span<const std::string_view> NamesOf(std::int32_t msgType) {
  if (msgType < 0 || msgType >= static_cast<std::int32_t>(kCatalogue.size())) return {};
  return kCatalogue[static_cast<std::size_t>(msgType)].subTypes;
}

}  // namespace

const std::vector<std::string>& MessageTypeNames() {
  static const NameList names = [] {
    NameList made;
    for (const MessageType& type : kCatalogue) made.emplace_back(type.name);
    return made;
  }();
  return names;
}

std::string_view SubTypeName(std::int32_t msgType, std::int32_t subType) {
  const std::span<const std::string_view> names = NamesOf(msgType);
  // For example, type 1 (set) with sub-type 2 gives "V_LIGHT", while stream has one name, so its
  // sub-type 1 ends here.
  if (subType < 0 || subType >= static_cast<std::int32_t>(names.size())) return "not supported";
  return names[static_cast<std::size_t>(subType)];
}

const std::vector<std::string>& SubTypeList(std::int32_t position) {
  // Built once, under the language's thread-safe initialisation of local statics; the vectors are
  // const afterwards, so returned references remain valid until program exit.
  static const std::array<std::vector<std::string>, kCatalogue.size()> lists = [] {
    std::array<std::vector<std::string>, kCatalogue.size()> made;
    for (std::size_t i = 0; i < made.size(); ++i)
      made[i].assign(kCatalogue[i].subTypes.begin(), kCatalogue[i].subTypes.end());
    return made;
  }();
  static const std::vector<std::string> unsupported = {"unsuported"};
  // A selector with nothing chosen passes -1 and gets the one-entry list rather than an empty one.
  if (position < 0 || position >= static_cast<std::int32_t>(lists.size())) return unsupported;
  return lists[static_cast<std::size_t>(position)];
}

}  // namespace nodeterm
