// Checks on a serial port that several test files make: the error an action raised, and the
// terminal's exclusive flag.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "link/com_port.h"

namespace nodeterm::test {

constexpr int kNoError = -2;  // the code ErrorOf gives for an action that did not fail

// The message of the EComPort that `action` raised, or "no error"; `code` gets its code.
inline std::string ErrorOf(const std::function<void()>& action, int* code = nullptr) {
  try {
    action();
  } catch (const EComPort& e) {
    if (code) *code = e.code();
    return e.what();
  }
  if (code) *code = kNoError;
  return "no error";
}

// The terminal's exclusive flag (TIOCEXCL) through this descriptor: 1, 0, or -1 when it cannot
// be read.
inline int ExclusiveFlag(int fd) {
  int flag = -1;
  return ioctl(fd, TIOCGEXCL, &flag) == 0 ? flag : -1;
}

// The same through a descriptor opened for the look alone (root passes the flag), so that the
// test holds no descriptor of the port in between: another holder refuses a connect.
inline int ExclusiveFlagOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  const int flag = ExclusiveFlag(fd);
  ::close(fd);
  return flag;
}

}  // namespace nodeterm::test
