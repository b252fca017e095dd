#include "receive/receive_path.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nodeterm {

ReceivePath::ReceivePath(GatewayLog& log, DateTimeSource& clock, ParsePacketFn parsePacket)
    : log_(log), clock_(clock), parsePacket_(std::move(parsePacket)) {
  rxLine_.reserve(kRxLineLimit);
}

void ReceivePath::receive(int count, const ReceiveBytesFn& receiveBytes) {
  constexpr int kChunk = static_cast<int>(kRxBufferSize);
  while (count > 0) {
    const int asked = std::min(count, kChunk);
    const int got = std::min(receiveBytes(rxBuffer_.data(), asked), asked);
    if (got <= 0) return;
    take(std::string_view(rxBuffer_.data(), static_cast<std::size_t>(got)));
    count -= got;
  }
}

void ReceivePath::take(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* lineFeed = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t length =
        lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - bytes.data())
                 : bytes.size();
    if (lineFeed && rxLine_.empty() && length <= kRxLineLimit) {
      // A whole line in this chunk is logged and parsed where it lies, without a copy to RxLine.
      endLine(bytes.substr(0, length));
      bytes.remove_prefix(length + 1);
      continue;
    }
    // Bytes past the bound are dropped until the next line feed.
    const std::size_t room = kRxLineLimit - std::min(rxLine_.size(), kRxLineLimit);
    rxLine_.append(bytes.data(), std::min(length, room));
    if (!lineFeed) return;
    bytes.remove_prefix(length + 1);
    endLine(rxLine_);
  }
}

void ReceivePath::endLine(std::string_view line) {
  log_.appendCopies(clock_.gatewayLogStamp(), line);
  if (parsePacket_) parsePacket_(line);
  rxLine_.clear();  // the line may have been RxLine itself
  if (log_.count() > GatewayLog::kMaxEntries) log_.clear();
}

}  // namespace nodeterm
