#include "link/com_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "link/com_port_speed.h"
#include "link/frame.h"
#include "link/holder_scan.h"
#include "link/port_claim.h"
#include "link/port_holders.h"
#include "link/port_list.h"

namespace nodeterm {

namespace {

// The port's messages. The queue sizes and the timeouts of the setup have no POSIX call of their
// own (the input queue is ours, reads never wait, the write bound is kept by SendText), so
// "SetupComm function failed" and "SetCommTimeouts failed" cannot occur here; neither can
// "ClearCommError function failed", since the waiting count is the size of our own queue.
constexpr const char* kOpenFailed = "Unable to open com port";
constexpr const char* kSetCommStateFailed = "SetCommState function failed";
constexpr const char* kPurgeFailed = "PurgeComm function failed";
constexpr const char* kWriteFailed = "WriteFile function failed";
constexpr const char* kReadFailed = "ReadFile function failed";
constexpr const char* kPortNotOpen = "Port Not Open";

std::string RateNotSupported(int bitsPerSecond) {
  return "Baud rate " + std::to_string(bitsPerSecond) + " not supported";
}

[[noreturn]] void Fail(const char* text, int code = EComPort::kNoCode) {
  throw EComPort(text, code);
}

std::string Message(const std::string& text, int code) {
  if (code == EComPort::kNoCode) return text;
  return text + " (Error: " + std::to_string(code) + ")";
}

class SystemModemLines : public ModemLines {
 public:
  int set(int fd, int bits) override { return Call(fd, TIOCMBIS, &bits); }
  int clear(int fd, int bits) override { return Call(fd, TIOCMBIC, &bits); }
  int get(int fd, int* bits) override { return Call(fd, TIOCMGET, bits); }

 private:
  static int Call(int fd, unsigned long request, int* bits) {
    return ioctl(fd, request, bits) == 0 ? 0 : errno;
  }
};

// Pseudo-terminals and serial bridges have no modem lines; such a refusal is not an error.
bool HasNoModemLines(int error) {
  return error == ENOTTY || error == EINVAL;
}

void CheckModemCall(int error) {
  if (error != 0 && !HasNoModemLines(error)) Fail(kSetCommStateFailed, error);
}

struct TermiosSpeed {
  int bitsPerSecond;
  speed_t speed;
};

constexpr TermiosSpeed kTermiosSpeeds[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200},
};

std::optional<speed_t> FindTermiosSpeed(int bitsPerSecond) {
  for (const TermiosSpeed& s : kTermiosSpeeds)
    if (s.bitsPerSecond == bitsPerSecond) return s.speed;
  return std::nullopt;
}

bool InBaudTable(TBaudRate rate) {
  return static_cast<unsigned>(rate) < static_cast<unsigned>(BaudTable().size());
}

int BitsPerSecond(TBaudRate rate) {
  const int bps = BaudTable()[static_cast<std::size_t>(rate)].bitsPerSecond;
  return bps != 0 ? bps : TComPort::kCustomBaudRate;
}

// Raw 8N1: binary, no echo or line editing, no parity check, no hardware or software flow
// control, modem status ignored. A read takes what has arrived (VMIN 1, the descriptor never
// blocks), so a read of 0 bytes only ever means that the device went away.
void MakeRaw8N1(termios& t) {
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IMAXBEL);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CIBAUD);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

LineFlags ToLineFlags(const termios& t) {
  LineFlags flags;
  flags.iflag = t.c_iflag;
  flags.oflag = t.c_oflag;
  flags.cflag = t.c_cflag;
  flags.lflag = t.c_lflag;
  flags.line = t.c_line;
  std::copy_n(t.c_cc, LineFlags::kControlChars, flags.cc);
  return flags;
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable or the deadline passed; gives whether it became readable.
bool AwaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Waits until the descriptor takes bytes again; the write timeout's code once the deadline passed.
void WaitWritable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) Fail(kWriteFailed, ETIMEDOUT);
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (ready > 0) return;  // writable, or an error condition that the next write reports
    if (ready < 0 && errno != EINTR) Fail(kWriteFailed, errno);
  }
}

void WriteAll(int fd, std::string_view text) {
  const std::int64_t timeout =
      std::int64_t{TComPort::kWriteTotalMultiplier} * static_cast<std::int64_t>(text.size()) +
      TComPort::kWriteTotalConstant;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno == EAGAIN) {
      WaitWritable(fd, deadline);
    } else if (errno != EINTR) {
      Fail(kWriteFailed, errno);
    }
  }
}

// Whether everything written has left: nothing in the driver's output queue (a serial device
// counts it; a pseudo-terminal does not) and room to write (a pseudo-terminal has none while its
// far end does not read).
bool OutputDrained(int fd) {
  int waiting = 0;
  if (ioctl(fd, TIOCOUTQ, &waiting) == 0 && waiting > 0) return false;
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, 0) > 0;
}

// What ends the reading for good: the device went away (end of file, EIO, ENXIO), as opposed to
// a read that failed with another code.
bool WentAway(int code) {
  return code == 0 || code == EIO || code == ENXIO;
}

}  // namespace

EComPort::EComPort(const std::string& text, int code)
    : std::runtime_error(Message(text, code)), code_(code) {}

const std::array<BaudEntry, 16>& BaudTable() {
  static constexpr std::array<BaudEntry, 16> table = {{
      {"Custom", TBaudRate::brCustom, 0},
      {"110", TBaudRate::br110, 110},
      {"300", TBaudRate::br300, 300},
      {"600", TBaudRate::br600, 600},
      {"1200", TBaudRate::br1200, 1200},
      {"2400", TBaudRate::br2400, 2400},
      {"4800", TBaudRate::br4800, 4800},
      {"9600", TBaudRate::br9600, 9600},
      {"14400", TBaudRate::br14400, 14400},
      {"19200", TBaudRate::br19200, 19200},
      {"38400", TBaudRate::br38400, 38400},
      {"56000", TBaudRate::br56000, 56000},
      {"57600", TBaudRate::br57600, 57600},
      {"115200", TBaudRate::br115200, 115200},
      {"128000", TBaudRate::br128000, 128000},
      {"256000", TBaudRate::br256000, 256000},
  }};
  return table;
}

TComPort::TComPort(QObject* parent)
    : QObject(parent),
      lockDirectories_(DefaultLockDirectories()),
      inputQueue_(kInputQueueSize) {}

TComPort::~TComPort() {
  try {
    setConnected(false);
  } catch (const EComPort&) {
    // The port is released in any case; nobody is left to tell.
  }
}

void TComPort::setConnected(bool on) {
  if (on == open_) return;
  if (on) {
    open();
  } else {
    close();
  }
}

void TComPort::setBaudRate(TBaudRate rate) {
  if (!InBaudTable(rate) || rate == baudRate_) return;
  baudRate_ = rate;
  if (applies()) applyLineSettings();
}

void TComPort::beginSetup() {
  ++setupDepth_;
}

void TComPort::endSetup() {
  if (setupDepth_ == 0) return;
  if (--setupDepth_ == 0 && open_) applySetup();
}

void TComPort::setControlDTR(TDTRFlowControl value) {
  if (value == controlDTR_) return;
  controlDTR_ = value;
  if (applies()) applyLineSettings();
}

void TComPort::setModemLines(ModemLines* lines) {
  modemLines_ = lines;
}

bool TComPort::watching() const {
  return watching_;
}

ModemLines& TComPort::modemLines() {
  // Never destroyed, as a port may still be closed by an exit handler after the statics are gone.
  static SystemModemLines& system = *new SystemModemLines;
  return modemLines_ ? *modemLines_ : system;
}

// --- opening and closing ---

void TComPort::open() {
  openDevice(PortDevicePath(port_));
  try {
    applySetup();
  } catch (...) {
    releaseDevice();
    throw;
  }
  if (const int error = reader_.start(fd_); error != 0) {
    releaseDevice();
    Fail(kOpenFailed, error);
  }
  open_ = true;
  ++connection_;
  startWatching();
}

// Read and write, never as controlling terminal, never blocking; for this program alone.
void TComPort::openDevice(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(kOpenFailed, errno);
  if (const int error = claimDevice(fd, path); error != 0) {
    ::close(fd);  // takes the lock along; nothing else was claimed
    Fail(kOpenFailed, error);
  }
  fd_ = fd;
  writeStuck_ = false;
}

// Makes the device ours alone, or gives the code why it is not; a refusal leaves every claim of
// the other holder as it was. The lock comes first: a second opener that is root gets past
// TIOCEXCL but not past the lock. An exclusive flag that is set already belongs to a holder
// without the lock (root passes it, anyone else was refused by the open). Then other processes
// that have the device open without any lock, and the UUCP lock file of the common serial
// programs. Only then our own flag, recorded so that a crash clears it too.
int TComPort::claimDevice(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) return errno;
  if (exclusive != 0) return EBUSY;
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (OtherProcessHolds(DeviceLinkNames(path, st.st_rdev))) return EBUSY;
  std::string lockFile;
  if (TakeUucpLock(lockDirectories_, LockFileName(path), lockFile) == LockOutcome::kBusy)
    return EBUSY;
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    ReleaseUucpLock(lockFile);
    return error;
  }
  lockFile_ = std::move(lockFile);
  claim_ = KeepClaim(fd, lockFile_);
  return 0;
}

// The exclusive flag belongs to the terminal, not to the descriptor: on a pseudo-terminal whose
// other end stays open it would outlive the close and refuse the next open. Only an open port
// reaches here, and its flag is always one this connection set.
void TComPort::releaseDevice() {
  if (fd_ < 0) return;
  reader_.stop();  // before the descriptor is closed, and its number free for reuse
  DropClaim(claim_);
  claim_ = -1;
  ioctl(fd_, TIOCNXCL);  // a device that went away refuses it, and takes the flag along
  ::close(fd_);
  fd_ = -1;
  ReleaseUucpLock(lockFile_);
  lockFile_.clear();
}

void TComPort::close() {
  stopWatching();
  reader_.stop();  // what it had read is discarded with the queues
  int purgeError = 0;
  if (fd_ >= 0 && tcflush(fd_, TCIOFLUSH) != 0) purgeError = errno;
  if (purgeError == EIO || purgeError == ENXIO) purgeError = 0;  // gone, and its queues with it
  releaseDevice();
  inputHead_ = inputTail_ = 0;
  open_ = false;
  if (purgeError != 0) Fail(kPurgeFailed, purgeError);
}

// --- settings ---

// Queue sizes and timeouts need no call (see the message table above); the line settings do.
void TComPort::applySetup() {
  applyLineSettings();
}

void TComPort::applyLineSettings() {
  if (fd_ < 0) Fail(kSetCommStateFailed, EIO);  // the device went away while open
  termios t{};
  if (tcgetattr(fd_, &t) != 0) Fail(kSetCommStateFailed, errno);
  MakeRaw8N1(t);
  const int bps = BitsPerSecond(baudRate_);
  if (const std::optional<speed_t> speed = FindTermiosSpeed(bps)) {
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) Fail(kSetCommStateFailed, errno);
  } else if (const int error = SetLineWithSpeed(fd_, ToLineFlags(t), bps); error != 0) {
    // Without the arbitrary-speed interface the device cannot run at this rate: nothing was
    // changed, and the error names the rate.
    if (error == kSpeedNotSupported) throw EComPort(RateNotSupported(bps));
    Fail(kSetCommStateFailed, error);
  }
  applyModemLines();
}

// RTS always off, DTR as ControlDTR says; only lines that differ are switched.
void TComPort::applyModemLines() {
  int bits = 0;
  const int error = modemLines().get(fd_, &bits);
  if (HasNoModemLines(error)) return;
  CheckModemCall(error);
  const bool dtrOn = controlDTR_ == TDTRFlowControl::dtrEnable;
  const int off = (TIOCM_RTS | (dtrOn ? 0 : TIOCM_DTR)) & bits;
  const int on = (dtrOn ? TIOCM_DTR : 0) & ~bits;
  if (off != 0) CheckModemCall(modemLines().clear(fd_, off));
  if (on != 0) CheckModemCall(modemLines().set(fd_, on));
}

// --- receiving ---

void TComPort::startWatching() {
  notifier_ = new QSocketNotifier(reader_.readyDescriptor(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TComPort::onReadable);
  watching_ = true;
  updateNotifier();
}

void TComPort::stopWatching() {
  watching_ = false;
  if (!notifier_) return;
  notifier_->setEnabled(false);
  notifier_->deleteLater();  // this may run inside the notifier's own signal
  notifier_ = nullptr;
}

// Readable events are taken only while watching, outside the handler and with room to read into.
void TComPort::updateNotifier() {
  if (notifier_) {
    notifier_->setEnabled(watching_ && !delivering_ && queued() < kInputQueueSize);
  }
}

// One readable event: take what the reader has (at most the queue's size, so one event stays
// short) and announce it; while more keeps arriving, take and announce again, for up to a frame,
// and while the pacer says the stream is fast, wait for more until then. The end of the reading
// comes after every byte read before it was announced. Errors here are not shown: they end the
// watching, and a device that went away is released at once.
void TComPort::onReadable() {
  const unsigned connection = connection_;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + kFramePeriod;
  bool goneAway = false;
  bool failed = false;
  try {
    for (bool more = true; more;) {
      const std::size_t before = queued();
      const std::optional<int> ended = fillInputQueue();
      goneAway = ended && WentAway(*ended);
      failed = ended && !goneAway;
      more = queued() > before;
      deliverRxChar();
      const Clock::time_point now = Clock::now();
      const bool going = !ended && connection == connection_ && open_ && now < end;
      more = going && (more || (queued() < kInputQueueSize &&
                                reader_.pacer().takesMore(start, now) &&
                                AwaitReadable(reader_.readyDescriptor(), end)));
    }
  } catch (...) {
    failed = true;
  }
  if (connection != connection_ || !open_) {  // the handler closed or reopened the port
    updateNotifier();                         // the new connection's, which waited for it
    return;
  }
  if (goneAway) releaseDevice();
  if (failed || goneAway) {
    stopWatching();
    return;
  }
  updateNotifier();
}

// Moves what the reader has into the queue, as far as it has room; gives what ended the reading
// once every byte before it is in the queue (0: end of file, else the read's code).
std::optional<int> TComPort::fillInputQueue() {
  compactInputQueue();
  inputTail_ += reader_.take(inputQueue_.data() + inputTail_, inputQueue_.size() - inputTail_);
  return reader_.end();
}

void TComPort::deliverRxChar() {
  if (queued() == 0 || !onRxChar_) return;
  struct Delivering {
    TComPort& port;
    explicit Delivering(TComPort& p) : port(p) {
      port.delivering_ = true;
      port.updateNotifier();
    }
    ~Delivering() { port.delivering_ = false; }
  } delivering(*this);
  const RxCharHandler handler = onRxChar_;  // the handler may replace itself
  handler(*this, static_cast<int>(queued()));
}

void TComPort::compactInputQueue() {
  if (inputHead_ == 0) return;
  std::memmove(inputQueue_.data(), inputQueue_.data() + inputHead_, queued());
  inputTail_ -= inputHead_;
  inputHead_ = 0;
}

int TComPort::receiveBytes(char* buffer, int count) {
  if (!open_) Fail(kPortNotOpen);
  if (count <= 0) return 0;
  int taken = takeQueued(buffer, count);
  if (taken < count) {
    if (fd_ >= 0) {  // the reader's: what it holds beyond the queue, then its read's error
      taken +=
          static_cast<int>(reader_.take(buffer + taken, static_cast<std::size_t>(count - taken)));
      const std::optional<int> ended = taken == 0 ? reader_.end() : std::nullopt;
      if (ended && *ended != 0) Fail(kReadFailed, *ended);
    } else if (taken == 0) {
      Fail(kReadFailed, EIO);  // the device went away while open
    }
  }
  updateNotifier();
  return taken;
}

int TComPort::takeQueued(char* buffer, int count) {
  const std::size_t n = std::min(queued(), static_cast<std::size_t>(count));
  std::memcpy(buffer, inputQueue_.data() + inputHead_, n);
  inputHead_ += n;
  if (inputHead_ == inputTail_) inputHead_ = inputTail_ = 0;
  return static_cast<int>(n);
}

// --- sending ---

int TComPort::sendText(std::string_view text) {
  if (!open_) Fail(kPortNotOpen);
  if (text.empty()) return 0;
  if (fd_ < 0) Fail(kWriteFailed, EIO);  // the device went away while open
  // A far end that stopped taking bytes would block every write for its whole timeout again.
  if (writeStuck_ && !OutputDrained(fd_)) Fail(kWriteFailed, ETIMEDOUT);
  writeStuck_ = false;
  try {
    WriteAll(fd_, text);
  } catch (const EComPort& e) {
    writeStuck_ = e.code() == ETIMEDOUT;
    throw;
  }
  return static_cast<int>(text.size());
}

}  // namespace nodeterm
