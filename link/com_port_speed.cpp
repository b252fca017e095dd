// Only kernel headers here: <asm/termbits.h> redefines what glibc's <termios.h> declares.
#include "link/com_port_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

// The arbitrary-speed interface, where the system has it. NODETERM_NO_TERMIOS2 builds as if it
// had none (as on architectures without it), so that the fallback is tested here too.
#if defined(TCGETS2) && defined(BOTHER) && !defined(NODETERM_NO_TERMIOS2)
#define NODETERM_HAS_TERMIOS2 1
#else
#define NODETERM_HAS_TERMIOS2 0
#endif

namespace nodeterm {

static_assert(LineFlags::kControlChars == NCCS, "control characters by the kernel's count");

#if NODETERM_HAS_TERMIOS2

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

#else

namespace {

struct SpeedCode {
  unsigned code;
  unsigned bitsPerSecond;
};

// clang-format off
constexpr SpeedCode kSpeedCodes[] = {
    {B0, 0},         {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},
    {B150, 150},     {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},
    {B1800, 1800},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};
// clang-format on

unsigned BitsPerSecondOf(unsigned code) {
  for (const SpeedCode& s : kSpeedCodes)
    if (s.code == code) return s.bitsPerSecond;
  return 0;
}

}  // namespace

// Only the rates of the termios constants can be set, and those go through tcsetattr.
int SetLineWithSpeed(int, const LineFlags&, int) {
  return kSpeedNotSupported;
}

LineSpeeds ReadLineSpeeds(int fd) {
  termios t{};
  if (ioctl(fd, TCGETS, &t) != 0) return {errno, 0, 0};
  const unsigned output = BitsPerSecondOf(t.c_cflag & CBAUD);
#if defined(CIBAUD) && defined(IBSHIFT)
  const unsigned inputCode = (t.c_cflag & CIBAUD) >> IBSHIFT;
  return {0, inputCode != 0 ? BitsPerSecondOf(inputCode) : output, output};
#else
  return {0, output, output};
#endif
}

#endif

}  // namespace nodeterm
