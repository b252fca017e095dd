// The serial port: a small port class over POSIX termios, read through a QSocketNotifier on the
// UI thread. Opens the device for this program alone with the gateway's line settings.
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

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

enum class TBaudRate {
  brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
  br19200, br38400, br56000, br57600, br115200, br128000, br256000
};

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

class TComPort : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCustomBaudRate = 9600;          // bits per second for "Custom"
  static constexpr int kWriteTotalMultiplier = 100;     // milliseconds per byte written
  static constexpr int kWriteTotalConstant = 1000;      // milliseconds per write

  using RxCharHandler = std::function<void(TComPort& sender, int count)>;

  explicit TComPort(QObject* parent = nullptr);
  ~TComPort() override;

  bool connected() const;
  void setConnected(bool on);

  const std::string& port() const { return port_; }
  void setPort(std::string name) { port_ = std::move(name); }

  TBaudRate baudRate() const { return baudRate_; }
  void setBaudRate(TBaudRate rate);
  int customBaudRate() const { return kCustomBaudRate; }

  void beginSetup();
  void endSetup();

  TDTRFlowControl controlDTR() const { return controlDTR_; }
  void setControlDTR(TDTRFlowControl value);

  int receiveBytes(char* buffer, int count);
  int sendText(std::string_view text);

  void setOnRxChar(RxCharHandler handler) { onRxChar_ = std::move(handler); }

  // Tests replace the modem-line calls; null restores the real ones.
  void setModemLines(ModemLines* lines);
  // Whether receive events are being watched (false after a receive error).
  bool watching() const;

 private:
  void open();
  void close();
  void applySetup();
  void applyLineSettings();
  void onReadable();
  void stopWatching();

  std::string port_ = "COM1";
  TBaudRate baudRate_ = TBaudRate::br38400;
  TDTRFlowControl controlDTR_ = TDTRFlowControl::dtrDisable;
  int setupDepth_ = 0;
  int fd_ = -1;
  bool open_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
  RxCharHandler onRxChar_;
  ModemLines* modemLines_ = nullptr;
};

}  // namespace nodeterm
