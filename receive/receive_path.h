// The receive path: bytes from the port become lines; each line is logged, then parsed.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/time_stamp.h"
#include "receive/gateway_log.h"

namespace nodeterm {

class ReceivePath {
 public:
  static constexpr std::size_t kRxBufferSize = 2052;  // bytes taken from the port per read
  static constexpr std::size_t kRxLineLimit = 4096;   // bytes kept of a line; the rest dropped

  using ParsePacketFn = std::function<void(std::string_view line)>;
  // Reads up to `count` waiting bytes into `buffer`; gives the number read.
  using ReceiveBytesFn = std::function<int(char* buffer, int count)>;

  ReceivePath(GatewayLog& log, DateTimeSource& clock, ParsePacketFn parsePacket);

  // Receive event: takes all `count` waiting bytes through RxBuffer, in chunks when needed.
  void receive(int count, const ReceiveBytesFn& receiveBytes);

  // Takes bytes in order; at each line feed: log entry, parse, RxLine emptied, log bound.
  void take(std::string_view bytes);

  const std::string& rxLine() const { return rxLine_; }
  void clearRxLine() { rxLine_.clear(); }

 private:
  void endLine(std::string_view line);

  GatewayLog& log_;
  DateTimeSource& clock_;
  ParsePacketFn parsePacket_;
  std::array<char, kRxBufferSize> rxBuffer_{};
  std::string rxLine_;
};

}  // namespace nodeterm
