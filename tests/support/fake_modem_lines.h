// Modem lines of a pretend device, for the port's modem-line seam (TComPort::setModemLines): a
// pseudo-terminal has none, so the tests of DTR watch these instead.
#pragma once

#include <sys/ioctl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/com_port.h"

namespace nodeterm::test {

// Records each call; refuses all with `error` when set.
class FakeModemLines : public ModemLines {
 public:
  int bits = TIOCM_DTR | TIOCM_RTS;  // the system raises both when a port is opened
  int error = 0;
  std::vector<std::string> calls;

  int set(int, int b) override {
    return record("set " + Names(b), [&] { bits |= b; });
  }
  int clear(int, int b) override {
    return record("clear " + Names(b), [&] { bits &= ~b; });
  }
  int get(int, int* b) override {
    return record("get", [&] { *b = bits; });
  }

  bool dtr() const { return bits & TIOCM_DTR; }
  bool rts() const { return bits & TIOCM_RTS; }

 private:
  static std::string Names(int b) {
    std::string names;
    if (b & TIOCM_DTR) names += "DTR";
    if (b & TIOCM_RTS) names += names.empty() ? "RTS" : "|RTS";
    return names;
  }
  int record(std::string call, const std::function<void()>& effect) {
    calls.push_back(std::move(call));
    if (error != 0) return error;
    effect();
    return 0;
  }
};

}  // namespace nodeterm::test
