// The lines a large network sends: 250 nodes with 20 children each, every child presenting
// itself and reporting a value, the two kinds mixed over all nodes. One cycle of the mix touches
// every child twice; repeated, it is the stream of a running network (about 20 bytes a line).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace nodeterm::bench {

constexpr int kNodes = 250;
constexpr int kChildren = 20;
constexpr std::size_t kMixLines = 2 * kNodes * kChildren;  // one cycle: 10,000 lines

struct SensorKind {
  int presentation;  // S_ sub-type of the child's presentation
  int value;         // V_ sub-type of its values
};

// Temperature, humidity, light level, door, pressure.
constexpr std::array<SensorKind, 5> kSensorKinds = {{{6, 0}, {7, 1}, {16, 23}, {0, 16}, {8, 4}}};

// Line `i` of one cycle, without its line feed. A multiplier prime to the cycle's length spreads
// consecutive lines over all nodes, as many nodes talking at once do.
inline std::string MixLine(std::size_t i) {
  const std::size_t j = (i * 7919) % kMixLines;
  const std::size_t slot = j / 2;
  const int node = 1 + static_cast<int>(slot) / kChildren;
  const int child = static_cast<int>(slot) % kChildren;
  const SensorKind kind = kSensorKinds[slot % kSensorKinds.size()];
  std::string line = std::to_string(node) + ';' + std::to_string(child) + ';';
  if (j % 2 == 0) {
    line += "0;0;" + std::to_string(kind.presentation) + ";Sensor " + std::to_string(child);
  } else {
    const std::size_t reading = (i * 37) % 1000;
    line += "1;0;" + std::to_string(kind.value) + ';' + std::to_string(reading / 10) + '.' +
            std::to_string(reading % 10);
  }
  return line;
}

inline std::vector<std::string> MixLines() {
  std::vector<std::string> lines;
  lines.reserve(kMixLines);
  for (std::size_t i = 0; i < kMixLines; ++i) lines.push_back(MixLine(i));
  return lines;
}

// One cycle as bytes on the wire, each line ended by a line feed.
inline std::string MixBytes() {
  std::string bytes;
  for (std::size_t i = 0; i < kMixLines; ++i) bytes.append(MixLine(i)).push_back('\n');
  return bytes;
}

}  // namespace nodeterm::bench
