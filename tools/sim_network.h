// The simulated sensor network, as its gateway reports it: the gateway's start-up line, nodes
// that present themselves and then send values and battery levels now and then, and one node
// without an id that asks for one until the controller answers. Deterministic for a seed.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace nodeterm::sim {

// splitmix64: small, fast and the same on every platform.
class SimRandom {
 public:
  explicit SimRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  int below(int bound);  // 0 <= result < bound
 private:
  std::uint64_t state_;
};

enum class ValueKind { Tenths, Percent, Binary, Watt, KiloWattHours, Pressure };

struct SimChild {
  int id;
  int presentation;  // sub-type of the presentation message (S_...)
  int valueType;     // sub-type of the set message (V_...)
  ValueKind kind;
  const char* description;
  long value;  // current reading, in the kind's unit
};

struct SimNode {
  int id;  // 255 while it has none
  const char* sketchName;
  const char* sketchVersion;
  std::vector<SimChild> children;
  int battery;  // per cent
};

class SimNetwork {
 public:
  static constexpr int kNoId = 255;
  static constexpr int kIdRequestEvery = 4;  // live lines between two id requests

  explicit SimNetwork(std::uint64_t seed);

  // The next line the gateway sends, without its line feed.
  std::string nextLine();
  // A line that the controller sent, without its line feed. The id reply "255;255;3;1;4;N"
  // gives the waiting node the id N; it then presents itself and joins the others.
  void received(std::string_view line);

  bool waitingForId() const { return newcomer_.id == kNoId; }

 private:
  void present(const SimNode& node);
  std::string liveLine();
  std::string valueLine(SimNode& node);
  std::string batteryLine(SimNode& node);

  SimRandom random_;
  std::vector<SimNode> nodes_;      // nodes with an id
  SimNode newcomer_;                // the node that asks for an id
  std::deque<std::string> script_;  // lines due before the live ones
  long liveLines_ = 0;
};

}  // namespace nodeterm::sim
