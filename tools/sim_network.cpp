/*
 * Produces the text lines of a simulated gateway and reacts to the id reply sent back to it. The
 * constructor queues the start-up line and the presentations in script_, and nextLine() empties
 * that queue before it makes up live readings. An accepted id reply adds the newcomer to nodes_
 * and queues its presentation, which therefore goes out before any further live line. Random
 * choices all draw from the one random_, so an added, dropped or reordered draw changes every
 * later choice for the same seed.
 */
#include "tools/sim_network.h"

#include <algorithm>
#include <charconv>

namespace nodeterm::sim {

namespace {

// Message types and sub-types of the gateway protocol that the network uses. The simulator plays
// the far end, so it keeps its own numbers on purpose rather than the tool's
// (protocol/gateway_numbers.h): a change in the tool must not change what the tool is tested
// against.
constexpr int kPresentation = 0, kSet = 1, kInternal = 3;
constexpr int kBatteryLevel = 0, kIdRequest = 3, kIdResponse = 4, kSketchName = 11,
              kSketchVersion = 12, kGatewayReady = 14;
constexpr int kArduinoNode = 17;  // presentation of the node itself
constexpr int kNodeChild = 255;   // child id of messages about the node itself

constexpr const char* kLibraryVersion = "2.3.2";

std::string Line(int node, int child, int type, int subType, std::string_view payload) {
  return std::to_string(node) + ";" + std::to_string(child) + ";" + std::to_string(type) + ";0;" +
         std::to_string(subType) + ";" + std::string(payload);
}

// Writes a scaled integer as a decimal without floating point: 1234567 with 3 places has scale
// 1000 and gives "1234.567". The sign is set apart because the whole part alone can lose it: -5
// with 1 place is "-0.5".
std::string Decimal(long value, int places) {
  if (places == 0) return std::to_string(value);
  long scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  const long magnitude = value < 0 ? -value : value;
  std::string fraction = std::to_string(magnitude % scale);
  // Restores the zeros the remainder lost: 1234005 with 3 places leaves "5", which becomes "005".
  fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
  std::string text(value < 0 ? "-" : "");
  text += std::to_string(magnitude / scale);
  text += '.';
  text += fraction;
  return text;
}

struct KindRule {
  long min, max, step;  // random walk within [min, max], at most `step` per reading
  int places;           // decimal places of the payload
};

// Indexed by ValueKind.
constexpr KindRule kKindRules[] = {
    {150, 300, 3, 1},      // Tenths: degrees Celsius
    {0, 100, 4, 0},        // Percent
    {0, 1, 1, 0},          // Binary
    {0, 3000, 150, 0},     // Watt
    {0, 1L << 40, 40, 3},  // KiloWattHours, in watt hours, only ever rising
    {9600, 10400, 10, 1},  // Pressure: hectopascal in tenths
};

// Relies on the table having one row per ValueKind, in the order of the enum.
const KindRule& RuleOf(ValueKind kind) {
  return kKindRules[static_cast<int>(kind)];
}

// Readings are whole numbers in the unit of their kind: 215 is sent as 21.5, 10132 as 1013.2 and
// 1234567 as 1234.567.
std::vector<SimNode> StartNodes() {
  return {
      {1,
       "Weather Station",
       "1.2",
       {{0, 6, 0, ValueKind::Tenths, "Outside", 215},
        {1, 7, 1, ValueKind::Percent, "Humidity", 55},
        {2, 8, 4, ValueKind::Pressure, "Barometer", 10132}},
       100},
      {2, "Door Sensor", "1.0", {{0, 0, 16, ValueKind::Binary, "Front door", 0}}, 90},
      {3,
       "Power Meter",
       "2.1",
       {{0, 13, 17, ValueKind::Watt, "Load", 420},
        {1, 13, 18, ValueKind::KiloWattHours, "Energy", 1234567}},
       100},
  };
}

SimNode Newcomer() {
  return {
      SimNetwork::kNoId,
      "Motion Sensor",
      "1.0",
      {{0, 1, 16, ValueKind::Binary, "Hallway", 0}, {1, 16, 23, ValueKind::Percent, "Light", 40}},
      100};
}

// Empty fields are kept, so "a;;b" gives three and an empty line gives one. The views point into
// the caller's text and must not outlive it.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t end = line.find(';');
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

// The whole field has to be the number; an empty field or "255x" does not match.
bool IsNumber(std::string_view text, int expected) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value == expected;
}

// The id of an id reply to a node without one, or 0 when the line is something else.
int IdReply(std::string_view line) {
  // A carriage return would otherwise stay on the last field and make the id unreadable.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> f = Fields(line);
  // The count is tested first because the other tests index the fields. The fourth field is not
  // looked at, so a reply may carry 0 or 1 there.
  if (f.size() != 6 || !IsNumber(f[0], SimNetwork::kNoId) || !IsNumber(f[1], kNodeChild) ||
      !IsNumber(f[2], kInternal) || !IsNumber(f[4], kIdResponse))
    return 0;
  int id = 0;
  const auto [end, error] = std::from_chars(f[5].data(), f[5].data() + f[5].size(), id);
  if (error != std::errc() || end != f[5].data() + f[5].size() || id < 1 || id > 254) return 0;
  return id;
}

}  // namespace

std::uint64_t SimRandom::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The bound must be above zero, since it is used as a divisor.
int SimRandom::below(int bound) {
  return static_cast<int>(next() % static_cast<unsigned>(bound));
}

SimNetwork::SimNetwork(std::uint64_t seed)
    : random_(seed), nodes_(StartNodes()), newcomer_(Newcomer()) {
  script_.push_back(Line(0, kNodeChild, kInternal, kGatewayReady, "Gateway startup complete."));
  for (const SimNode& node : nodes_) present(node);
}

void SimNetwork::present(const SimNode& node) {
  script_.push_back(Line(node.id, kNodeChild, kPresentation, kArduinoNode, kLibraryVersion));
  script_.push_back(Line(node.id, kNodeChild, kInternal, kSketchName, node.sketchName));
  script_.push_back(Line(node.id, kNodeChild, kInternal, kSketchVersion, node.sketchVersion));
  for (const SimChild& child : node.children)
    script_.push_back(
        Line(node.id, child.id, kPresentation, child.presentation, child.description));
}

std::string SimNetwork::nextLine() {
  if (script_.empty()) return liveLine();
  std::string line = std::move(script_.front());
  script_.pop_front();
  return line;
}

void SimNetwork::received(std::string_view line) {
  const int id = IdReply(line);
  // Once the newcomer has an id, further replies are ignored; otherwise it would join nodes_
  // again.
  if (id == 0 || !waitingForId()) return;
  newcomer_.id = id;
  nodes_.push_back(newcomer_);
  present(newcomer_);
}

std::string SimNetwork::liveLine() {
  ++liveLines_;
  if (waitingForId() && liveLines_ % kIdRequestEvery == 1)
    return Line(kNoId, kNodeChild, kInternal, kIdRequest, "");
  SimNode& node = nodes_[static_cast<std::size_t>(random_.below(static_cast<int>(nodes_.size())))];
  // About one live line in eight reports a battery, the others a reading.
  return random_.below(8) == 0 ? batteryLine(node) : valueLine(node);
}

std::string SimNetwork::valueLine(SimNode& node) {
  SimChild& child = node.children[static_cast<std::size_t>(
      random_.below(static_cast<int>(node.children.size())))];
  const KindRule& rule = RuleOf(child.kind);
  if (child.kind == ValueKind::Binary) {
    // A binary value flips each time its child is picked, so each of its lines reports a change.
    child.value = 1 - child.value;
  } else {
    // The draw covers low to step inclusive: with step 3 it is below(7) - 3, from -3 to 3. Energy
    // has low 0, so with step 40 it grows by 0 to 40 and never falls.
    const long low = child.kind == ValueKind::KiloWattHours ? 0 : -rule.step;
    child.value += low + random_.below(static_cast<int>(rule.step - low + 1));
    child.value = std::max(rule.min, std::min(rule.max, child.value));
  }
  return Line(node.id, child.id, kSet, child.valueType, Decimal(child.value, rule.places));
}

std::string SimNetwork::batteryLine(SimNode& node) {
  // Drops by one in about a third of the reports and stops at 5, where the random draw is skipped
  // as well.
  if (node.battery > 5 && random_.below(3) == 0) --node.battery;
  return Line(node.id, kNodeChild, kInternal, kBatteryLevel, std::to_string(node.battery));
}

}  // namespace nodeterm::sim
