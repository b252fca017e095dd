// Fuzzes the receive road: the input is cut into byte batches of sizes taken from the input
// itself, and every line takes the window's road: the gateway log, then PacketHandler with the
// error log, the tree and the id assignment ("Auto assign ID" ticked or not, by the input).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "nodes/node_id.h"
#include "nodes/node_tree.h"
#include "protocol/error_log.h"
#include "protocol/gateway_numbers.h"
#include "protocol/time_stamp.h"
#include "receive/gateway_log.h"
#include "receive/packet_handler.h"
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

struct FlagTimer : nodeterm::ReplyTimer {
  bool on = false;
  bool enabled() const override { return on; }
  void setEnabled(bool enable) override { on = enable; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  FixedClock clock;
  nodeterm::GatewayLog log;
  CountingObserver observer;
  log.setObserver(&observer);
  nodeterm::NodeTree tree;
  FlagTimer timer;
  nodeterm::NodeIdAssignment assignment(tree, timer, [](const std::string&) {});
  nodeterm::ErrorLog errorLog;
  // The first byte picks the batch size and whether the box is ticked; the rest is the stream.
  static constexpr std::size_t kSteps[] = {1, 2, 7, 64, 255, 1024, 2052, 2053, 4097, 65536};
  const std::size_t step = kSteps[data[0] % std::size(kSteps)];
  const bool ticked = data[0] >= 128;
  nodeterm::PacketHandler handler(tree, assignment, errorLog, clock, [ticked] { return ticked; });
  std::size_t parsed = 0;
  std::string armed;  // the reply armed last
  nodeterm::ReceivePath path(log, clock, [&](std::string_view line) {
    ++parsed;
    handler.ParsePacket(line);
    // A new reply is armed only while ticked, and carries the lowest id the tree does not hold.
    if (assignment.PendingReply() == armed) return;
    armed = assignment.PendingReply();
    const std::optional<int> id = nodeterm::FindFreeNodeID(tree);
    if (!ticked || !timer.on || !id || armed != nodeterm::NodeIdReply(*id)) std::abort();
  });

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
  if (errorLog.count() > nodeterm::ErrorLog::kMaxEntries) std::abort();
  // The node without an id never gets an item.
  if (nodeterm::FindNodeItem(std::to_string(nodeterm::kUnassignedNodeId), tree)) std::abort();
  if (timer.on && !ticked) std::abort();
  return 0;
}
