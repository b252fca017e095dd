#include "link/port_claim.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

namespace nodeterm {

namespace {

// One claim, readable by the signal handler: `state` says whether the other fields are complete.
struct Claim {
  static constexpr int kFree = 0;
  static constexpr int kFilling = 1;
  static constexpr int kHeld = 2;
  std::atomic<int> state{kFree};
  int fd = -1;
  char lockFile[512] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the claims");

constexpr std::size_t kClaims = 16;
std::array<Claim, kClaims> claims;

// Indexed by signal number; written before the handlers go in.
std::array<struct sigaction, NSIG> previousActions;

bool IsFault(int signal) {
  return std::find(std::begin(kFaultSignals), std::end(kFaultSignals), signal) !=
         std::end(kFaultSignals);
}

bool IsFunction(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Gives the claims back, then puts the handler that was there before ours back in place and lets
// it have the signal: a handler of its own (a sanitizer's report) is called, the default action
// takes place once this handler returns (the signal is blocked until then), an ignored signal
// stays ignored. A fault that was not handled happens again on return, and meets that action.
void OnEndingSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  GiveBackClaims();
  if (signal <= 0 || signal >= NSIG) return;
  const struct sigaction& previous = previousActions[static_cast<std::size_t>(signal)];
  sigaction(signal, &previous, nullptr);
  if (IsFunction(previous)) {
    if (previous.sa_flags & SA_SIGINFO) {
      previous.sa_sigaction(signal, info, context);
    } else {
      previous.sa_handler(signal);
    }
  } else if (previous.sa_handler == SIG_DFL) {
    raise(signal);
  }
  errno = savedErrno;
}

// A stack overflow is a SIGSEGV with no stack left to handle it on: the thread that installs the
// handlers (the window's) gets a stack of its own for them, unless it has one (a sanitizer's).
void ProvideSignalStack() {
  static std::array<char, 64 * 1024> stack;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  stack_t ours{};
  ours.ss_sp = stack.data();
  ours.ss_size = stack.size();
  sigaltstack(&ours, nullptr);
}

void InstallHandlers() {
  ProvideSignalStack();
  for (const int signal : EndingSignals()) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    const bool ignored = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
    if (ignored || (IsFunction(current) && !IsFault(signal))) continue;
    previousActions[static_cast<std::size_t>(signal)] = current;
    struct sigaction ours {};
    ours.sa_sigaction = OnEndingSignal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    sigaction(signal, &ours, nullptr);
  }
}

}  // namespace

// Only async-signal-safe calls: ioctl, unlink.
void GiveBackClaims() {
  for (Claim& claim : claims) {
    if (claim.state.load(std::memory_order_acquire) != Claim::kHeld) continue;
    ioctl(claim.fd, TIOCNXCL);
    if (claim.lockFile[0] != '\0') unlink(claim.lockFile);
    claim.state.store(Claim::kFree, std::memory_order_release);
  }
}

std::vector<int> EndingSignals() {
  std::vector<int> signals(std::begin(kFaultSignals), std::end(kFaultSignals));
  signals.insert(signals.end(), {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGVTALRM, SIGPROF, SIGIO});
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGLOST
  signals.push_back(SIGLOST);
#endif
#ifdef SIGEMT
  signals.push_back(SIGEMT);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

int KeepClaim(int fd, const std::string& lockFile) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  const bool lockFits = lockFile.size() < sizeof(Claim::lockFile);  // else left to go stale
  for (std::size_t i = 0; i < kClaims; ++i) {
    Claim& claim = claims[i];
    int expected = Claim::kFree;
    if (!claim.state.compare_exchange_strong(expected, Claim::kFilling)) continue;
    claim.fd = fd;
    claim.lockFile[0] = '\0';
    if (lockFits) std::memcpy(claim.lockFile, lockFile.c_str(), lockFile.size() + 1);
    claim.state.store(Claim::kHeld, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void DropClaim(int claim) {
  if (claim < 0 || static_cast<std::size_t>(claim) >= kClaims) return;
  claims[static_cast<std::size_t>(claim)].state.store(Claim::kFree, std::memory_order_release);
}

}  // namespace nodeterm
