// The node directory at the size of a large network: 250 nodes with 20 children each and their
// values (about 10,000 items). Figures, not pass or fail.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "line_mix.h"
#include "nodes/node_file.h"
#include "nodes/node_id.h"
#include "nodes/node_tree.h"
#include "protocol/error_log.h"
#include "protocol/gateway_line.h"
#include "protocol/time_stamp.h"
#include "receive/packet_handler.h"
#include "receive/receive_path.h"

namespace nodeterm {
namespace {

constexpr int kNodes = 250;
constexpr int kChildren = 20;

// Every child's presentation and one value, node by node: the lines a network sends at start.
std::vector<std::string> NetworkLines() {
  std::vector<std::string> lines;
  for (int node = 1; node <= kNodes; ++node) {
    lines.push_back(std::to_string(node) + ";255;3;0;11;Sketch " + std::to_string(node));
    for (int child = 0; child < kChildren; ++child) {
      const std::string prefix = std::to_string(node) + ";" + std::to_string(child) + ";";
      lines.push_back(prefix + "0;0;6;Sensor " + std::to_string(child));
      lines.push_back(prefix + "1;0;0;21." + std::to_string(child));
    }
  }
  return lines;
}

// Set messages spread over all nodes and children: what a running network sends.
std::vector<std::string> TrafficLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 4096; ++i) {
    const int node = 1 + (i * 97) % kNodes;
    const int child = (i * 31) % kChildren;
    lines.push_back(std::to_string(node) + ";" + std::to_string(child) + ";1;0;" +
                    std::to_string(i % 3) + ";" + std::to_string(1000 + i) + ".5");
  }
  return lines;
}

TGatewayMessage Parse(const std::string& line) {
  return *ParseGatewayLine(line).message;
}

std::vector<TGatewayMessage> Messages(const std::vector<std::string>& lines) {
  std::vector<TGatewayMessage> messages;
  for (const auto& line : lines) messages.push_back(Parse(line));
  return messages;
}

void BuildNetwork(NodeTree& tree) {
  for (const auto& line : NetworkLines()) UpdateNodeTree(tree, Parse(line));
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/nodeterm-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The window's road for a line once it is logged, without the window: PacketHandler over the
// 10,000-item tree, the error log and the id assignment, "Auto assign ID" ticked.
class ReplyFlag : public ReplyTimer {
 public:
  bool enabled() const override { return on_; }
  void setEnabled(bool on) override { on_ = on; }

 private:
  bool on_ = false;
};

struct LineRoad {
  explicit LineRoad(DateTimeSource& clock)
      : packets(tree, assignment, errorLog, clock, [] { return true; }) {
    BuildNetwork(tree);
  }

  NodeTree tree;
  ErrorLog errorLog;
  ReplyFlag timer;
  NodeIdAssignment assignment{tree, timer, [](const std::string&) {}};
  PacketHandler packets;
};

void BM_UpdateNodeTree(benchmark::State& state) {
  NodeTree tree;
  BuildNetwork(tree);
  const auto messages = Messages(TrafficLines());
  std::size_t i = 0;
  for (auto _ : state) {
    UpdateNodeTree(tree, messages[i]);
    i = (i + 1) % messages.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["items"] = static_cast<double>(tree.count());
}
BENCHMARK(BM_UpdateNodeTree);

// The parser alone, for the share of the line's road that is not the tree's.
void BM_ParseGatewayLine(benchmark::State& state) {
  const auto lines = TrafficLines();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseGatewayLine(lines[i]));
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseGatewayLine);

// The realistic mix: presentations and values of every child, spread over all nodes.
void BM_ParseLineMix(benchmark::State& state) {
  const auto lines = bench::MixLines();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseGatewayLine(lines[i]));
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLineMix);

// The same into one message, as the window parses: no result built per line.
void BM_ParseIntoLineMix(benchmark::State& state) {
  const auto lines = bench::MixLines();
  TGatewayMessage msg;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseGatewayLineInto(lines[i], msg));
    benchmark::ClobberMemory();
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseIntoLineMix);

// What the window does per line once it is logged: parse, then the tree update (and the id step).
// The mix has no rejected line, so the clock is not read.
void BM_ParseAndUpdateLineMix(benchmark::State& state) {
  SystemDateTime clock;
  LineRoad road(clock);
  const auto lines = bench::MixLines();
  std::size_t i = 0;
  for (auto _ : state) {
    road.packets.ParsePacket(lines[i]);
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["items"] = static_cast<double>(road.tree.count());
}
BENCHMARK(BM_ParseAndUpdateLineMix);

// The same for the mix's lines about the first 25 nodes only: what a network of that size sends,
// whose items stay in the cache, so that the figure is the work per line rather than the memory's
// wait.
void BM_ParseAndUpdateSmallNetworkMix(benchmark::State& state) {
  SystemDateTime clock;
  LineRoad road(clock);
  std::vector<std::string> lines;
  for (const auto& line : bench::MixLines()) {
    if (Parse(line).NodeID <= 25) lines.push_back(line);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    road.packets.ParsePacket(lines[i]);
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndUpdateSmallNetworkMix);

// The parser's other form, which builds a result per line, with the tree update: beside the
// window's road above for comparison.
void BM_ParseAndUpdateNodeTree(benchmark::State& state) {
  NodeTree tree;
  BuildNetwork(tree);
  const auto lines = TrafficLines();
  std::size_t i = 0;
  for (auto _ : state) {
    const ParseResult result = ParseGatewayLine(lines[i]);
    if (result.accepted()) UpdateNodeTree(tree, *result.message);
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndUpdateNodeTree);

// A clock as the window's: it reads the seconds of the system's tick clock through a virtual
// function, keeps the local time of the latest second read and its texts while their second
// lasts, and gives its gateway-log stamp again while both readings of a line fall in the second
// that both readings of the stamp fell in.
class SecondClock : public DateTimeSource {
 public:
  LocalTime now() override {
    const std::time_t second = readSecond();
    if (second != latest_)
      reading_ = LocalTime{2025, 1, 1, 12, 0, static_cast<int>(second % 60), 0};
    earlier_ = latest_;
    latest_ = second;
    return reading_;
  }
  std::string shortDate(const LocalTime&) override { return date_; }
  std::string longTime(const LocalTime& t) override {
    if (t.second != timeSecond_) {
      timeSecond_ = t.second;
      time_ = t.second < 10 ? "12:00:0" + std::to_string(t.second)
                            : "12:00:" + std::to_string(t.second);
    }
    return time_;
  }
  const std::string& gatewayLogStamp() override {
    const std::time_t time = readSecond();
    const std::time_t date = readSecond();
    if (time == stampSecond_ && date == stampSecond_) return stamp_;
    GatewayLogStamp(*this, stamp_);
    stampSecond_ = earlier_ == latest_ ? latest_ : -1;
    return stamp_;
  }

 protected:
  virtual std::time_t readSecond() { return std::time(nullptr); }

 private:
  std::time_t earlier_ = -1;
  std::time_t latest_ = -1;
  LocalTime reading_;
  const std::string date_ = "01.01.2025";
  int timeSecond_ = -1;
  std::string time_;
  std::time_t stampSecond_ = -1;
  std::string stamp_;
};

// The window's road for a line without the window: cut from the bytes, stamped, logged (emptied
// every 1001 lines), parsed and applied to the 10,000-item tree.
void BM_ReceiveLineMix(benchmark::State& state) {
  SecondClock clock;
  LineRoad road(clock);
  GatewayLog log;
  ReceivePath path(log, clock, [&road](std::string_view line) { road.packets.ParsePacket(line); });
  const std::string bytes = bench::MixBytes();
  for (auto _ : state) path.take(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bench::kMixLines));
}
BENCHMARK(BM_ReceiveLineMix)->Unit(benchmark::kMillisecond);

// The whole network arriving into an empty tree: mostly appends.
void BM_BuildNetworkTree(benchmark::State& state) {
  const auto messages = Messages(NetworkLines());
  for (auto _ : state) {
    NodeTree tree;
    for (const auto& msg : messages) UpdateNodeTree(tree, msg);
    benchmark::DoNotOptimize(tree.count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}
BENCHMARK(BM_BuildNetworkTree)->Unit(benchmark::kMillisecond);

void BM_FindNodeItem(benchmark::State& state) {
  NodeTree tree;
  BuildNetwork(tree);
  int id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindNodeItem(std::to_string(1 + id), tree));
    id = (id + 1) % (kNodes + 10);  // some misses
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindNodeItem);

// Ids 1 to 250 are taken: the search runs 251 lookups.
void BM_FindFreeNodeID(benchmark::State& state) {
  NodeTree tree;
  BuildNetwork(tree);
  for (auto _ : state) benchmark::DoNotOptimize(FindFreeNodeID(tree));
}
BENCHMARK(BM_FindFreeNodeID);

// Writes the temporary file, syncs it to the disk and renames it over node.dat.
void BM_SaveNodeFile(benchmark::State& state) {
  NodeTree tree;
  BuildNetwork(tree);
  const TempDir dir;
  const std::string path = NodeFilePath(dir.path());
  for (auto _ : state) SaveNodeFile(tree, path);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree.count()));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_SaveNodeFile)->Unit(benchmark::kMillisecond);

void BM_LoadNodeFile(benchmark::State& state) {
  NodeTree source;
  BuildNetwork(source);
  const TempDir dir;
  const std::string path = NodeFilePath(dir.path());
  SaveNodeFile(source, path);
  for (auto _ : state) {
    auto tree = std::make_unique<NodeTree>();  // empty, as at start-up
    LoadNodeFile(*tree, path);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(source.count()));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadNodeFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nodeterm
