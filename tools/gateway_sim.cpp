// nodeterm-gateway-sim: a serial gateway with a small sensor network behind it, on a
// pseudo-terminal, so that the tool can be tried and tested without hardware.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim_network.h"
#include "tools/sim_options.h"
#include "tools/sim_pty.h"

namespace nodeterm::sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kLongestWait{100};  // limits, hang-ups and listeners are checked this often
constexpr milliseconds kLinger{1000};      // after the last line, time for the listener to read it
constexpr std::size_t kOutputBuffer = 65536;  // bytes generated ahead in flood mode
constexpr std::size_t kLongestLine = 65536;   // a received line without end is cut here

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int) {
  stopRequested = 1;
}

// SIGINT, SIGTERM and SIGHUP stay blocked except while waiting, so a stop is never missed between
// the test of the flag and the wait. Gives the mask to wait with.
sigset_t SetUpSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&stopSignals, s);
    sigaction(s, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t waitMask;
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waitMask, s);
  return waitMask;
}

timespec ToTimespec(milliseconds duration) {
  const long ms = std::max<long>(0, static_cast<long>(duration.count()));
  return {ms / 1000, (ms % 1000) * 1000000};
}

class SimRunner {
 public:
  SimRunner(const SimOptions& options, int master)
      : options_(options), master_(master), network_(options.seed) {}

  void run(const sigset_t& waitMask);

 private:
  bool limitReached(Clock::time_point now) const;
  void produce(Clock::time_point now);
  void send(const std::string& line);
  void writeOutput();
  void readInput();
  void takeLine(const std::string& line);
  milliseconds waitTime(Clock::time_point now) const;

  const SimOptions& options_;
  int master_;
  SimNetwork network_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point nextLine_ = start_;
  long sent_ = 0;
  std::string output_;  // lines not yet taken by the terminal
  std::string input_;   // received bytes since the last line feed
};

void SimRunner::run(const sigset_t& waitMask) {
  std::optional<Clock::time_point> lingerUntil;
  while (!stopRequested) {
    const Clock::time_point now = Clock::now();
    const bool listening = HasListener(master_);
    if (limitReached(now) && output_.empty()) {
      if (!lingerUntil) lingerUntil = now + kLinger;
      if (now >= *lingerUntil || !listening) return;
    }
    if (listening) {
      produce(now);
      writeOutput();
    }
    pollfd p{master_, static_cast<short>(POLLIN | (output_.empty() ? 0 : POLLOUT)), 0};
    const timespec wait = ToTimespec(listening ? waitTime(now) : kLongestWait);
    // Without a listener the terminal reports a hang-up at once: just sleep then.
    if (ppoll(&p, listening ? 1 : 0, &wait, &waitMask) > 0 && (p.revents & POLLIN)) readInput();
  }
}

bool SimRunner::limitReached(Clock::time_point now) const {
  return (options_.lines >= 0 && sent_ >= options_.lines) ||
         (options_.seconds >= 0 && now - start_ >= std::chrono::duration<double>(options_.seconds));
}

void SimRunner::produce(Clock::time_point now) {
  while (!limitReached(now) && output_.size() < kOutputBuffer) {
    if (!options_.flood) {
      if (now < nextLine_) return;
      nextLine_ = std::max(nextLine_ + milliseconds(options_.paceMs), now);
    }
    send(network_.nextLine());
    if (!options_.flood) return;
  }
}

void SimRunner::send(const std::string& line) {
  output_ += line;
  output_ += '\n';
  ++sent_;
  if (options_.verbose) std::fprintf(stderr, "> %s\n", line.c_str());
}

void SimRunner::writeOutput() {
  while (!output_.empty()) {
    const ssize_t n = write(master_, output_.data(), output_.size());
    if (n <= 0) return;  // full; the wait watches for room
    output_.erase(0, static_cast<std::size_t>(n));
  }
}

void SimRunner::readInput() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // nothing more, or the listener has gone (EIO)
    for (char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
      if (c != '\n') input_ += c;
      if (c == '\n' || input_.size() >= kLongestLine) {
        takeLine(input_);
        input_.clear();
      }
    }
  }
}

void SimRunner::takeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  network_.received(line);
}

milliseconds SimRunner::waitTime(Clock::time_point now) const {
  if (limitReached(now) || options_.flood) return kLongestWait;
  if (!output_.empty()) return kLongestWait;  // waiting for room in the terminal
  return std::clamp(std::chrono::ceil<milliseconds>(nextLine_ - now), milliseconds(0),
                    kLongestWait);
}

int Run(const SimOptions& options) {
  const sigset_t waitMask = SetUpSignals();  // before the link exists, so a stop removes it
  SimPty pty;
  std::string error;
  if (!OpenSimPty(pty, error)) {
    std::fprintf(stderr, "nodeterm-gateway-sim: %s\n", error.c_str());
    return 1;
  }
  SimLink link;
  if (!options.link.empty() && !link.create(options.link, pty.path, error)) {
    std::fprintf(stderr, "nodeterm-gateway-sim: %s\n", error.c_str());
    close(pty.master);
    return 1;
  }
  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);
  if (!options.link.empty())
    std::fprintf(stderr, "nodeterm-gateway-sim: %s -> %s\n", options.link.c_str(),
                 pty.path.c_str());
  SimRunner(options, pty.master).run(waitMask);
  close(pty.master);
  return 0;
}

}  // namespace

}  // namespace nodeterm::sim

int main(int argc, char** argv) {
  using namespace nodeterm::sim;
  const ParsedOptions parsed = ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "nodeterm-gateway-sim: %s\n%s", parsed.error.c_str(), SimUsage());
    return 2;
  }
  if (parsed.options->help) {
    std::fputs(SimUsage(), stdout);
    return 0;
  }
  return Run(*parsed.options);
}
