// The gateway simulator's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nodeterm::sim {

struct SimOptions {
  std::string link;        // symlink to make to the pseudo-terminal; empty: none
  int paceMs = 500;        // milliseconds between two lines
  long lines = -1;         // stop after this many lines; -1: no limit
  double seconds = -1;     // stop after this many seconds; -1: no limit
  bool flood = false;      // lines as fast as the terminal takes them, no pace
  std::uint64_t seed = 1;  // the same seed plays the same network
  bool verbose = false;    // also print every line sent, on stderr
  bool help = false;
};

struct ParsedOptions {
  std::optional<SimOptions> options;  // or the error text
  std::string error;
};

ParsedOptions ParseSimOptions(const std::vector<std::string>& args);

const char* SimUsage();

}  // namespace nodeterm::sim
