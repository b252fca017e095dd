// What this process claims on the ports it holds open, kept so that every way out that can still
// run code gives it back: the terminal's exclusive flag (TIOCEXCL belongs to the terminal, not to
// the descriptor, so on a pseudo-terminal whose far end stays open it would outlive the process)
// and the UUCP lock file. A normal close gives both back itself; the fatal signals (a crash, an
// abort) are met by a handler that only clears the flags and removes the lock files, then lets
// the signal take its course.
#pragma once

#include <csignal>
#include <string>

namespace nodeterm {

// Records the claim of a port: descriptor `fd` whose exclusive flag this process set, and the
// lock file it made (empty: none). Installs the fatal-signal handlers at the first claim. Gives
// the claim's number for DropClaim, or -1 when the record is full (the port then works all the
// same, only a crash would leave its flag behind).
int KeepClaim(int fd, const std::string& lockFile);

// Forgets claim `claim` (-1: nothing), before the caller clears the flag and closes the port.
void DropClaim(int claim);

// The signals after which a claim is given back by the handler.
// SIGTERM, SIGINT and SIGHUP are not among them: they close the window, and with it the port.
inline constexpr int kClaimSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL,
                                        SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};

}  // namespace nodeterm
