// Start-up of the real program: from the moment it is started to its window's first shown frame,
// with a node.dat of the large network (about 10,000 items) beside it and without one. Each run
// starts a copy of the nodeterm binary in a directory of its own, on the offscreen platform, with
// the first-frame probe preloaded; the runs alternate and the medians are compared.
//
//   window_startup [--runs N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "line_mix.h"
#include "nodes/node_file.h"
#include "nodes/node_tree.h"
#include "protocol/gateway_line.h"

extern char** environ;

namespace nodeterm::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kGiveUpMs = 30000;  // a run that shows no frame by then has failed

long long MonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The environment of this process with the offscreen platform and the probe.
std::vector<std::string> ProbeEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
      env.emplace_back(*e);
  }
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  env.emplace_back(std::string("LD_PRELOAD=") + FIRST_FRAME_PROBE);
  return env;
}

struct Frame {
  double milliseconds = 0;
  int treeRows = -1;
};

// What the probe printed, or empty when nothing came within the time allowed.
std::string ReadProbe(int fd) {
  std::string out;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, kGiveUpMs) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Frame TimeFirstFrame(const std::string& binary, const std::vector<std::string>& env) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  pid_t pid = 0;
  const long long start = MonotonicNanoseconds();
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + binary);
  const std::string printed = ReadProbe(out[0]);
  ::close(out[0]);
  kill(pid, SIGKILL);  // gone already when the probe saw its frame
  waitpid(pid, nullptr, 0);
  long long frame = 0;
  Frame result;
  if (std::sscanf(printed.c_str(), "first_frame_ns %lld tree_rows %d", &frame, &result.treeRows) !=
      2)
    throw std::runtime_error("no first frame from " + binary);
  result.milliseconds = static_cast<double>(frame - start) / 1e6;
  return result;
}

// A directory with its own copy of the program, and the node file of the network when asked.
std::string PrepareDirectory(const fs::path& dir, bool withNodeFile) {
  fs::create_directories(dir);
  const fs::path binary = dir / "nodeterm";
  fs::copy_file(NODETERM_BINARY, binary, fs::copy_options::overwrite_existing);
  if (withNodeFile) {
    NodeTree tree;
    for (const std::string& line : MixLines()) {
      UpdateNodeTree(tree, *ParseGatewayLine(line).message);
    }
    SaveNodeFile(tree, NodeFilePath(dir.string()));
    std::printf("node.dat: %zu items, %ju bytes\n", tree.count(),
                static_cast<std::uintmax_t>(fs::file_size(NodeFilePath(dir.string()))));
  }
  return binary.string();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Run(int runs) {
  char pattern[] = "/tmp/nodeterm-startup-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  const fs::path base = pattern;
  const std::string plain = PrepareDirectory(base / "without", false);
  const std::string loaded = PrepareDirectory(base / "with", true);
  const std::vector<std::string> env = ProbeEnvironment();

  TimeFirstFrame(plain, env);  // warms the caches for both
  TimeFirstFrame(loaded, env);
  std::vector<double> without, with;
  int rowsWithout = -1, rowsWith = -1;
  for (int i = 0; i < runs; ++i) {
    const Frame a = TimeFirstFrame(plain, env);
    const Frame b = TimeFirstFrame(loaded, env);
    without.push_back(a.milliseconds);
    with.push_back(b.milliseconds);
    rowsWithout = a.treeRows;
    rowsWith = b.treeRows;
  }
  fs::remove_all(base);

  const double medianWithout = Median(without);
  const double medianWith = Median(with);
  std::printf("%d runs each; tree rows at the first frame: %d without, %d with node.dat\n", runs,
              rowsWithout, rowsWith);
  std::printf("result startup_without_ms %.1f\n", medianWithout);
  std::printf("result startup_with_ms %.1f\n", medianWith);
  std::printf("result startup_ratio_percent %.1f\n", 100 * medianWith / medianWithout);
  return rowsWithout == 0 && rowsWith > 0 ? 0 : 1;
}

}  // namespace
}  // namespace nodeterm::bench

int main(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    return nodeterm::bench::Run(runs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_startup: %s\n", error.what());
    return 1;
  }
}
