// The serial port: a small port class over POSIX termios. Opens the device for this program alone
// with the gateway's line settings; a thread of its own reads the device (PortReader), and the
// bytes are announced and taken on the UI thread, woken through a QSocketNotifier.
#pragma once

#include <QObject>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_reader.h"

class QSocketNotifier;

namespace nodeterm {

// Failure of the port; the message is the table text, then " (Error: %d)" when the system gave
// an error code.
class EComPort : public std::runtime_error {
 public:
  static constexpr int kNoCode = -1;
  explicit EComPort(const std::string& text, int code = kNoCode);
  int code() const { return code_; }

 private:
  int code_;
};

// clang-format off
enum class TBaudRate {
  brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
  br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
// clang-format on

struct BaudEntry {
  const char* text;  // the selector's entry
  TBaudRate rate;
  int bitsPerSecond;  // 0 for Custom: CustomBaudRate applies
};

// The 16 entries of the baud selector; the index is the TBaudRate value.
const std::array<BaudEntry, 16>& BaudTable();

enum class TDTRFlowControl { dtrDisable, dtrEnable };

// The modem-line calls, behind a seam so tests can check DTR handling without hardware.
// Each returns 0 or an errno value.
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  virtual int set(int fd, int bits) = 0;    // TIOCMBIS
  virtual int clear(int fd, int bits) = 0;  // TIOCMBIC
  virtual int get(int fd, int* bits) = 0;   // TIOCMGET
};

// How long "Reset DTR" holds DTR on before switching it off again, in milliseconds: long enough
// to reset a typical board through its DTR line, as serial programming tools do. The window sets
// ControlDTR to dtrEnable, and a single-shot timer sets dtrDisable this long later, so that the
// window's event loop goes on meanwhile.
inline constexpr std::chrono::milliseconds kResetPulse{50};

class TComPort : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCustomBaudRate = 9600;           // bits per second for "Custom"
  static constexpr int kWriteTotalMultiplier = 100;      // milliseconds per byte written
  static constexpr int kWriteTotalConstant = 1000;       // milliseconds per write
  static constexpr std::size_t kInputQueueSize = 65536;  // bytes announced per receive event
  static constexpr std::size_t kReadAheadSize = 65536;   // bytes the reader holds beyond them

  using RxCharHandler = std::function<void(TComPort& sender, int count)>;

  explicit TComPort(QObject* parent = nullptr);
  ~TComPort() override;

  // Open: the device named by port() for this program alone, the whole setup, watching starts.
  // Close: watching stops, queues discarded, device released. Each is a no-op when already so.
  bool connected() const { return open_; }
  void setConnected(bool on);

  const std::string& port() const { return port_; }
  void setPort(std::string name) { port_ = std::move(name); }

  // Out-of-table values are ignored.
  TBaudRate baudRate() const { return baudRate_; }
  void setBaudRate(TBaudRate rate);
  int customBaudRate() const { return kCustomBaudRate; }

  // Settings bracket: while open, changes are stored only; the last EndSetup applies them all.
  void beginSetup();
  void endSetup();

  TDTRFlowControl controlDTR() const { return controlDTR_; }
  void setControlDTR(TDTRFlowControl value);

  // Up to `count` received bytes (never a NUL), at once; the number copied.
  int receiveBytes(char* buffer, int count);
  // Writes all bytes within 100 ms per byte plus 1000 ms; the number written.
  int sendText(std::string_view text);

  // The receive event: raised on the UI thread while open, with the number of bytes that
  // receiveBytes can take at once; the next one only after the handler returned.
  void setOnRxChar(RxCharHandler handler) { onRxChar_ = std::move(handler); }

  // The directories where the UUCP lock file is looked for and made (the system's by default);
  // tests give their own.
  void setLockDirectories(std::vector<std::string> directories) {
    lockDirectories_ = std::move(directories);
  }

  // Whether the window shows: while it does not, a slow stream is announced less often (the
  // reader's ReceivePacer says how often).
  void setWindowShown(bool shown) { reader_.setShown(shown); }
  bool windowShown() const { return reader_.pacer().shown(); }

  // Tests replace the modem-line calls; null restores the real ones. Not owned.
  void setModemLines(ModemLines* lines);
  // Whether receive events are being watched (false after a receive error).
  bool watching() const;
  // The received bytes that receiveBytes can take: the input queue and what the reader holds.
  std::size_t inputCount() const { return queued() + reader_.buffered(); }

 private:
  void open();
  void close();
  void openDevice(const std::string& path);
  int claimDevice(int fd, const std::string& path);
  void releaseDevice();
  void applySetup();
  void applyLineSettings();
  void applyModemLines();
  void startWatching();
  void stopWatching();
  void updateNotifier();
  void onReadable();
  std::optional<int> fillInputQueue();
  void deliverRxChar();
  std::size_t queued() const { return inputTail_ - inputHead_; }
  void compactInputQueue();
  int takeQueued(char* buffer, int count);
  bool applies() const { return open_ && setupDepth_ == 0; }
  ModemLines& modemLines();

  std::string port_ = "COM1";
  TBaudRate baudRate_ = TBaudRate::br38400;
  TDTRFlowControl controlDTR_ = TDTRFlowControl::dtrDisable;
  int setupDepth_ = 0;
  int fd_ = -1;           // -1 while closed, and after the device went away while open
  int claim_ = -1;        // the record of our exclusive flag and lock file, for a crash
  std::string lockFile_;  // our UUCP lock file; empty: none taken
  std::vector<std::string> lockDirectories_;
  bool writeStuck_ = false;  // a write timed out, and the output has not drained since
  bool open_ = false;        // Connected
  bool watching_ = false;
  bool delivering_ = false;              // a receive handler is running
  unsigned connection_ = 0;              // counts opens, so a handler that reconnects is noticed
  QSocketNotifier* notifier_ = nullptr;  // child of this port, on the reader; one per connection
  std::vector<char> inputQueue_;  // received bytes, NULs dropped: [inputHead_, inputTail_)
  std::size_t inputHead_ = 0;
  std::size_t inputTail_ = 0;
  PortReader reader_{kReadAheadSize};  // reads fd_ from the open until the device is released
  RxCharHandler onRxChar_;
  ModemLines* modemLines_ = nullptr;
};

}  // namespace nodeterm
