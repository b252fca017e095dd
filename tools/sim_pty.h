// The simulator's pseudo-terminal and the symlink that can name it.
#pragma once

#include <string>

namespace nodeterm::sim {

// The master end, non-blocking, and the path of the slave end that programs open as their port.
// The slave is set raw (no echo) and then closed: the master sees a hang-up whenever no program
// has the slave open.
struct SimPty {
  int master = -1;
  std::string path;
};

// Gives false and the reason when the system has no pseudo-terminal to give.
bool OpenSimPty(SimPty& pty, std::string& error);

// Whether a program has the slave end open.
bool HasListener(int master);

// A symlink to the terminal, removed again when this ends (if it still points there). Replaces
// an existing symlink, refuses to replace any other file.
class SimLink {
 public:
  SimLink() = default;
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;
  ~SimLink();

  bool create(const std::string& path, const std::string& target, std::string& error);

 private:
  std::string path_;
  std::string target_;
};

}  // namespace nodeterm::sim
