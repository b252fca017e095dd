// Only kernel headers here: <asm/termbits.h> redefines what glibc's <termios.h> declares.
#include "link/com_port_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace nodeterm {

static_assert(LineFlags::kControlChars == NCCS, "control characters by the kernel's count");

int SetLineWithSpeed(int fd, const LineFlags& flags, int bitsPerSecond) {
  if (bitsPerSecond <= 0) return EINVAL;
  termios2 t{};
  t.c_iflag = flags.iflag;
  t.c_oflag = flags.oflag;
  t.c_lflag = flags.lflag;
  t.c_line = flags.line;
  std::memcpy(t.c_cc, flags.cc, sizeof t.c_cc);
  // Speed given as a number for output (BOTHER) and input alike.
  t.c_cflag = (flags.cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(bitsPerSecond);
  t.c_ospeed = static_cast<speed_t>(bitsPerSecond);
  return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

LineSpeeds ReadLineSpeeds(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return {errno, 0, 0};
  return {0, t.c_ispeed, t.c_ospeed};
}

}  // namespace nodeterm
