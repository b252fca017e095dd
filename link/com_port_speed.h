// Line settings with any speed, through Linux's arbitrary-speed interface (termios2) where the
// system has it. Its kernel headers clash with glibc's <termios.h>, so this interface uses plain
// types only.
#pragma once

#include <cstddef>

namespace nodeterm {

// The termios fields that the arbitrary-speed call takes along, by the kernel's layout (flag bits
// and control-character indices are the same as glibc's).
struct LineFlags {
  static constexpr std::size_t kControlChars = 19;  // the kernel's NCCS
  unsigned iflag = 0;
  unsigned oflag = 0;
  unsigned cflag = 0;
  unsigned lflag = 0;
  unsigned char line = 0;
  unsigned char cc[kControlChars] = {};
};

// What SetLineWithSpeed gives where the system has no arbitrary-speed interface (no TCGETS2 and
// BOTHER, as on some architectures): there only the rates of the termios constants can be set.
constexpr int kSpeedNotSupported = -1;

// Applies the flags with `bitsPerSecond` in both directions, in one call: 0, an errno value or
// kSpeedNotSupported.
int SetLineWithSpeed(int fd, const LineFlags& flags, int bitsPerSecond);

struct LineSpeeds {
  int error = 0;  // 0, or the errno value of the query
  unsigned input = 0;
  unsigned output = 0;  // bits per second
};

// The speeds the line runs at, whichever interface set them.
LineSpeeds ReadLineSpeeds(int fd);

}  // namespace nodeterm
