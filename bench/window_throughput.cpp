// The whole program against the physical limit: a million lines of a large network through a
// pseudo-terminal, once into a trivial reader that reads and discards, once into the real window
// connected through its own "Connect" button, measured until the last line is in the gateway log
// and in the tree. Also the longest time the window's event loop was blocked while the stream
// ran, and the resident memory along the run. Figures, not pass or fail.
//
//   window_throughput [--lines N] [--rounds R] [--expanded 1] [--hidden 1]
//                     [--stream realistic|hostile|file:PATH] [--rate LINES_PER_SECOND]
//
// --hidden 1: the window is shown once and hidden before the stream, so nothing is drawn: the
// cost of taking lines in alone.
// --stream hostile: long lines, lines of semicolons, malformed short lines and 20 KiB blocks
// among the network's own lines (bench/hostile_mix.h); the figures in bytes as well as lines.
// --stream file:PATH: the lines of a file, repeated. --rate: the stream paced line by line, as a
// slow device sends it, for the window's cost at that rate: its CPU as a share of one core (the
// writer thread's own time left out), its context switches a line and its paints a second; the
// trivial reader is not run then, and "reader" shows the rate.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/labels_and_buttons.h"
#include "app/terminal.h"
#include "app/value_list_editor.h"
#include "hostile_mix.h"
#include "link/com_port.h"
#include "nodes/node_tree.h"
#include "wire_stream.h"

namespace nodeterm::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kReadBuffer = 65536;  // bytes per read of the trivial reader
constexpr auto kGiveUp = 300s;              // a run that takes longer has failed

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double CpuSeconds(const rusage& usage) {
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Voluntary and involuntary context switches.
double Switches(const rusage& usage) {
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A /proc/self/status figure in MiB ("VmRSS", "VmHWM").
double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key = std::string(field) + ':';
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return 0;
}

// A pseudo-terminal: the far end plays the gateway and blocks while the terminal is full; the
// near end's own descriptor keeps the terminal alive while the window opens it by its path.
class Pty {
 public:
  Pty() {
    char name[256] = {};
    if (openpty(&far_, &near_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path_ = name;
    fcntl(far_, F_SETFL, fcntl(far_, F_GETFL) | O_NONBLOCK);
    termios t{};
    tcgetattr(near_, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(near_, TCSANOW, &t);
  }
  ~Pty() {
    ::close(far_);
    ::close(near_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int far() const { return far_; }
  int near() const { return near_; }

 private:
  int far_ = -1;
  int near_ = -1;
  std::string path_;
};

// The physical limit: one thread writes the stream, this one reads it and throws it away.
double TrivialReaderLinesPerSecond(const WireStream& stream) {
  Pty pty;
  std::vector<char> buffer(kReadBuffer);
  const auto start = Clock::now();
  std::atomic<bool> stop = false;
  std::thread writer([&] { WriteStream(pty.far(), stream, stop); });
  std::size_t got = 0;
  while (got < stream.size()) {
    const ssize_t n = ::read(pty.near(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const auto end = Clock::now();
  stop = true;
  writer.join();
  if (got < stream.size()) throw std::runtime_error("trivial reader: stream cut short");
  return static_cast<double>(stream.lines()) / Seconds(end - start);
}

// Sits between the gateway log and its grid model: counts the lines logged (the log itself
// empties every 1001 lines) and samples the resident memory at 10%, 50% and 100% of the stream.
class LineCounter : public GatewayLogObserver {
 public:
  // `next` is the observer the log had: the grid's model.
  LineCounter(GatewayLog& log, GatewayLogObserver* next, std::size_t expected)
      : log_(log), next_(next) {
    for (std::size_t i = 0; i < kSamplePercents.size(); ++i)
      samplePoints_[i] = expected * kSamplePercents[i] / 100;
    log_.setObserver(this);
  }
  ~LineCounter() override { log_.setObserver(next_); }
  LineCounter(const LineCounter&) = delete;
  LineCounter& operator=(const LineCounter&) = delete;

  void entryAppended(const GatewayLogEntry& entry, std::size_t index) override {
    // The counter's cost is part of the window's figure: one compare a line, with the next point.
    ++count_;
    while (sampled_ < samplePoints_.size() && count_ >= samplePoints_[sampled_]) {
      rss_[sampled_++] = StatusMiB("VmRSS");
      if (sampled_ == samplePoints_.size() && onLast) onLast();
    }
    if (next_) next_->entryAppended(entry, index);
  }
  void logCleared() override {
    if (next_) next_->logCleared();
  }

  std::size_t count() const { return count_; }
  std::function<void()> onLast;  // called at the stream's last line
  static constexpr std::array<std::size_t, 3> kSamplePercents = {10, 50, 100};
  const std::array<double, 3>& rss() const { return rss_; }

 private:
  GatewayLog& log_;
  GatewayLogObserver* next_ = nullptr;
  std::array<std::size_t, 3> samplePoints_{};  // the counts at which rss_ is read, in order
  std::size_t sampled_ = 0;
  std::size_t count_ = 0;
  std::array<double, 3> rss_{};
};

// The text the tree's value item shows once the stream's last line has been applied.
std::string LastLineText() {
  NodeTree tree;
  UpdateNodeTree(tree, *ParseGatewayLine(WireStream::kLastLine).message);
  return std::string(tree.topLevel().front()->children().front()->children().front()->text());
}

bool TreeShowsLastLine(const NodeTree& tree, const std::string& expected) {
  const TGatewayMessage last = *ParseGatewayLine(WireStream::kLastLine).message;
  const NodeItem* node = FindNodeItem(std::to_string(last.NodeID), tree);
  const NodeItem* child = node ? FindChildItem(std::to_string(last.ChildID), *node) : nullptr;
  const NodeItem* value = child ? FindChildItem(std::to_string(last.ChildID), *child) : nullptr;
  return value && value->text() == expected;
}

struct WindowRun {
  double linesPerSecond = 0;
  double longestBlockMs = 0;
  std::array<double, 3> rss{};
  double cpuPercent = 0;       // of one core: the whole process but the writer thread
  double switchesPerLine = 0;  // context switches of the same
  double gridPaintsPerSecond = 0;
  double treePaintsPerSecond = 0;
};

// Counts the paint events of a widget while it lives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
  ~PaintCounter() override { widget_->removeEventFilter(this); }
  PaintCounter(const PaintCounter&) = delete;
  PaintCounter& operator=(const PaintCounter&) = delete;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count_;
    return false;
  }
  std::size_t count() const { return count_; }

 private:
  QWidget* widget_;
  std::size_t count_ = 0;
};

// The real window on the near end of a fresh pseudo-terminal, connected through its button.
WindowRun RunWindow(TForm1& form, const WireStream& stream, double linesPerSecond) {
  Pty pty;
  form.ComPort1->setPort(pty.path());
  form.BitBtn1->click();
  if (!form.ComPort1->connected()) throw std::runtime_error("window: connect failed");

  LineCounter counter(form.gatewayLog(),
                      dynamic_cast<GatewayLogObserver*>(form.ValueListEditor1->model()),
                      stream.lines());
  const std::string expected = LastLineText();
  const PaintCounter gridPaints(form.ValueListEditor1->viewport());
  const PaintCounter treePaints(form.TreeView1->viewport());
  QEventLoop loop;
  QTimer tick;  // zero interval: runs whenever the event loop is free, so its gaps are the blocks
  // Paced, the figure is the window's cost: a timer that kept the loop busy, or woke it up, would
  // add to it, so the end is looked for once the last line is in (the longest block then means
  // little).
  const bool paced = linesPerSecond > 0;
  tick.setInterval(paced ? 50 : 0);
  WindowRun run;
  Clock::time_point last = Clock::now();
  Clock::time_point end;
  const auto start = last;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    run.longestBlockMs = std::max(run.longestBlockMs, Milliseconds(now - last));
    last = now;
    const bool done =
        counter.count() >= stream.lines() && TreeShowsLastLine(form.nodeTree(), expected);
    if (done || now - start > kGiveUp) {
      end = now;
      loop.quit();
    }
  });
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, &tick, [&] { tick.start(); });
  if (paced) {
    counter.onLast = [&] { tick.start(); };  // after the line's receive event: its tree update
    giveUp.start(std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUp));
  } else {
    tick.start();
  }
  std::atomic<bool> stop = false;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  rusage writerUsage{};
  std::thread writer([&] {
    if (paced) {
      WritePaced(pty.far(), stream, stop, linesPerSecond);
    } else {
      WriteStream(pty.far(), stream, stop);
    }
    getrusage(RUSAGE_THREAD, &writerUsage);
  });
  loop.exec();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  tick.stop();
  giveUp.stop();
  counter.onLast = nullptr;
  stop = true;
  writer.join();
  form.BitBtn1->click();  // disconnect
  if (counter.count() < stream.lines()) throw std::runtime_error("window: lines missing");
  run.linesPerSecond = static_cast<double>(stream.lines()) / Seconds(end - start);
  run.rss = counter.rss();
  const double cpu = CpuSeconds(after) - CpuSeconds(before) - CpuSeconds(writerUsage);
  run.cpuPercent = 100 * cpu / Seconds(end - start);
  run.switchesPerLine = (Switches(after) - Switches(before) - Switches(writerUsage)) /
                        static_cast<double>(stream.lines());
  run.gridPaintsPerSecond = static_cast<double>(gridPaints.count()) / Seconds(end - start);
  run.treePaintsPerSecond = static_cast<double>(treePaints.count()) / Seconds(end - start);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const char* TextOption(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

std::size_t Option(int argc, char** argv, const char* name, std::size_t fallback) {
  const char* text = TextOption(argc, argv, name, nullptr);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// A file's bytes as the cycle: a recorded stream, or another harness's. Its last line must end
// with a line feed.
std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || bytes.empty() || bytes.back() != '\n') {
    throw std::runtime_error("--stream file:" + path +
                             ": unreadable, empty or not ended by a line feed");
  }
  return bytes;
}

std::string Cycle(const std::string& kind) {
  if (kind == "realistic") return MixBytes();
  if (kind == "hostile") return HostileBytes();
  if (kind.starts_with("file:")) return FileBytes(kind.substr(5));
  throw std::runtime_error("--stream: realistic, hostile or file:PATH, not " + kind);
}

int Run(int argc, char** argv) {
  const std::string kind = TextOption(argc, argv, "--stream", "realistic");
  const WireStream stream(Option(argc, argv, "--lines", 1000000), Cycle(kind));
  const double bytesPerLine = stream.bytesPerLine();
  const std::size_t rounds = std::max<std::size_t>(1, Option(argc, argv, "--rounds", 3));
  QTemporaryDir dir;  // node.dat of the window goes here, not beside the benchmark
  TForm1 form(QFile::encodeName(dir.path()).toStdString());
  form.show();
  QApplication::processEvents();
  const bool expanded = Option(argc, argv, "--expanded", 0) != 0;
  const bool hidden = Option(argc, argv, "--hidden", 0) != 0;
  const auto rate = static_cast<double>(Option(argc, argv, "--rate", 0));
  if (expanded) {  // the whole network shown, every node and child open
    for (const std::string& line : MixLines()) {
      UpdateNodeTree(form.nodeTree(), *ParseGatewayLine(line).message);
    }
    form.TreeView1->expandAll();
    QApplication::processEvents();
  }
  if (hidden) {  // shown once, then hidden (unmapped on a display): nothing is drawn
    form.hide();
    QApplication::processEvents();
  }

  std::printf("%s stream: %zu lines, %.1f bytes a line, %zu rounds, tree %s, window %s\n",
              kind.c_str(), stream.lines(), bytesPerLine, rounds,
              expanded ? "expanded" : "collapsed", hidden ? "hidden" : "shown");
  std::vector<double> reader, window, ratio, block, cpu, switches;
  std::array<std::vector<double>, 3> rss;
  for (std::size_t r = 0; r < rounds; ++r) {
    reader.push_back(rate > 0 ? rate : TrivialReaderLinesPerSecond(stream));
    const WindowRun run = RunWindow(form, stream, rate);
    window.push_back(run.linesPerSecond);
    ratio.push_back(run.linesPerSecond / reader.back());
    block.push_back(run.longestBlockMs);
    cpu.push_back(run.cpuPercent);
    switches.push_back(run.switchesPerLine);
    for (std::size_t i = 0; i < rss.size(); ++i) rss[i].push_back(run.rss[i]);
    std::printf(
        "round %zu: reader %.0f lines/s (%.1f MB/s), window %.0f lines/s (%.1f MB/s, %.1f%%), "
        "longest block %.1f ms, RSS at 10/50/100%%: %.1f / %.1f / %.1f MiB, tree %zu items, "
        "paints a second: grid %.0f, tree %.0f, CPU %.2f%% of a core, %.2f context switches a "
        "line\n",
        r + 1, reader.back(), reader.back() * bytesPerLine / 1e6, window.back(),
        window.back() * bytesPerLine / 1e6, 100 * ratio.back(), block.back(), run.rss[0],
        run.rss[1], run.rss[2], form.nodeTree().count(), run.gridPaintsPerSecond,
        run.treePaintsPerSecond, run.cpuPercent, run.switchesPerLine);
  }
  std::printf("result reader_lines_per_s %.0f\n", Median(reader));
  std::printf("result window_lines_per_s %.0f\n", Median(window));
  std::printf("result reader_mb_per_s %.1f\n", Median(reader) * bytesPerLine / 1e6);
  std::printf("result window_mb_per_s %.1f\n", Median(window) * bytesPerLine / 1e6);
  std::printf("result window_ratio_percent %.1f\n", 100 * Median(ratio));
  std::printf("result longest_block_ms %.1f\n", *std::max_element(block.begin(), block.end()));
  for (std::size_t i = 0; i < rss.size(); ++i) {
    std::printf("result rss_at_%zu_percent_mib %.1f\n", LineCounter::kSamplePercents[i],
                Median(rss[i]));
  }
  std::printf("result peak_rss_mib %.1f\n", StatusMiB("VmHWM"));
  std::printf("result cpu_percent %.2f\n", Median(cpu));
  std::printf("result switches_per_line %.2f\n", Median(switches));
  return 0;
}

}  // namespace
}  // namespace nodeterm::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  try {
    return nodeterm::bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_throughput: %s\n", error.what());
    return 1;
  }
}
