// A hostile stream: what a faulty gateway, a wrong baud rate or line noise sends. One seeded
// cycle of lines, the same on every run: the network's own lines between long lines, lines of
// hundreds of semicolons, malformed short lines and 20 KiB blocks without a line feed.
#pragma once

#include <array>
#include <cstddef>
#include <random>
#include <string>

#include "line_mix.h"

namespace nodeterm::bench {

constexpr std::size_t kHostileLines = 10000;    // lines of one cycle
constexpr unsigned kHostileSeed = 20261222;     // the same cycle on every run
constexpr std::size_t kBlockBytes = 20 * 1024;  // a block without a line feed
constexpr std::size_t kLongMin = 300;           // bytes of a long line
constexpr std::size_t kLongMax = 5000;
constexpr std::size_t kSemicolonsMin = 100;  // separators of a line of semicolons
constexpr std::size_t kSemicolonsMax = 900;

// Short lines the parser must refuse or take apart: empty, CR only, too few or too many
// fields, bad numbers, invalid UTF-8, control bytes.
inline const std::array<std::string, 12>& MalformedLines() {
  static const std::array<std::string, 12> lines = {
      "",
      "\r",
      "12;3;1",
      "12;3;1;0;0;21.5;7;8;9",
      "x1;3;1;0;0;21.5",
      "12;3;1;0;zz;21.5",
      "99999999999;1;1;0;0;1",
      "12;3;1;0;0;\xff\xfe\xc3(",
      "\xc0\xaf;\xed\xa0\x80;1;0;0;1",
      "\x01\x02\x1b[2J;3;1;0;0;\x7f",
      "12;3;1;0;0;\t\x08\x0b\x0c",
      "0x;$;-;+;0X;",
  };
  return lines;
}

// Printable bytes, some of them separators, for the body of a long line.
inline char NoiseByte(std::mt19937& random) {
  static constexpr char kBytes[] = "0123456789 ;;;abcdefghijklmnopqrstuvwxyzABCDEF.-+\"";
  return kBytes[random() % (sizeof kBytes - 1)];
}

// Line `i` of the cycle (without its line feed); `random` moves on with each line.
inline std::string HostileLine(std::size_t i, std::mt19937& random) {
  const unsigned kind = random() % 1000;
  if (kind < 250) return MixLine(i % kMixLines);  // the network goes on talking
  if (kind < 350) {
    std::string line = std::to_string(1 + random() % kNodes) + ";1;1;0;0;";
    const std::size_t size = kLongMin + random() % (kLongMax - kLongMin + 1);
    while (line.size() < size) line.push_back(NoiseByte(random));
    return line;
  }
  if (kind < 450) {
    std::string line = std::to_string(1 + random() % kNodes) + ";2;";
    line.append(kSemicolonsMin + random() % (kSemicolonsMax - kSemicolonsMin + 1), ';');
    return line;
  }
  if (kind < 452) {
    std::string block(kBlockBytes, '\0');
    for (char& c : block) c = NoiseByte(random);
    return block;
  }
  return MalformedLines()[random() % MalformedLines().size()];
}

// One cycle as bytes on the wire, each line ended by a line feed.
inline std::string HostileBytes() {
  std::mt19937 random(kHostileSeed);
  std::string bytes;
  for (std::size_t i = 0; i < kHostileLines; ++i) {
    bytes.append(HostileLine(i, random)).push_back('\n');
  }
  return bytes;
}

}  // namespace nodeterm::bench
