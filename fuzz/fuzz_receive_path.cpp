// Fuzzes the receive path: the input is cut into byte batches of sizes taken from the input
// itself, and every line goes through the parser into a tree, as in the window.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nodes/node_tree.h"
#include "protocol/gateway_line.h"
#include "protocol/time_stamp.h"
#include "receive/gateway_log.h"
#include "receive/receive_path.h"

namespace {

class FixedClock : public nodeterm::DateTimeSource {
 public:
  nodeterm::LocalTime now() override { return {2026, 12, 22, 14, 3, 27, 0}; }
  std::string shortDate(const nodeterm::LocalTime&) override { return "22.12.2026"; }
  std::string longTime(const nodeterm::LocalTime&) override { return "14:03:27"; }
};

class CountingObserver : public nodeterm::GatewayLogObserver {
 public:
  void entryAppended(const nodeterm::GatewayLogEntry&, std::size_t) override { ++appended; }
  void logCleared() override {}
  std::size_t appended = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  FixedClock clock;
  nodeterm::GatewayLog log;
  CountingObserver observer;
  log.setObserver(&observer);
  nodeterm::NodeTree tree;
  std::size_t parsed = 0;
  nodeterm::ReceivePath path(log, clock, [&](std::string_view line) {
    ++parsed;
    const auto result = nodeterm::ParseGatewayLine(line);
    if (result.accepted()) nodeterm::UpdateNodeTree(tree, *result.message);
  });

  // The first byte picks the batch size; the rest is the stream.
  static constexpr std::size_t kSteps[] = {1, 2, 7, 64, 255, 1024, 2052, 2053, 4097, 65536};
  const std::size_t step = kSteps[data[0] % std::size(kSteps)];
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  std::size_t offset = 0;
  while (offset < length) {
    const std::size_t batch = std::min(step, length - offset);
    std::size_t served = 0;
    path.receive(static_cast<int>(batch), [&](char* buffer, int count) {
      const std::size_t n = std::min<std::size_t>(count, batch - served);
      std::memcpy(buffer, stream + offset + served, n);
      served += n;
      return static_cast<int>(n);
    });
    if (served != batch) std::abort();
    offset += batch;
    if (log.count() > nodeterm::GatewayLog::kMaxEntries) std::abort();
    if (path.rxLine().size() > nodeterm::ReceivePath::kRxLineLimit) std::abort();
  }

  const auto feeds = static_cast<std::size_t>(std::count(stream, stream + length, '\n'));
  if (observer.appended != feeds || parsed != feeds) std::abort();
  return 0;
}
