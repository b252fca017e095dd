// What this process claims on the ports it holds open, kept so that every way out that can still
// run code gives it back: the terminal's exclusive flag (TIOCEXCL belongs to the terminal, not to
// the descriptor, so on a pseudo-terminal whose far end stays open it would outlive the process)
// and the UUCP lock file. A normal close gives both back itself; every other signal that would
// end the process is met by a handler that only clears the flags and removes the lock files, then
// lets the signal take its course.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace nodeterm {

// Records the claim of a port: descriptor `fd` whose exclusive flag this process set, and the
// lock file it made (empty: none). Installs the signal handlers at the first claim. Gives the
// claim's number for DropClaim, or -1 when the record is full (the port then works all the same,
// only a signal would leave its flag behind).
int KeepClaim(int fd, const std::string& lockFile);

// Forgets claim `claim` (-1: nothing), before the caller clears the flag and closes the port.
void DropClaim(int claim);

// Clears the exclusive flag and removes the lock file of every claim kept, and forgets them; the
// ports stay open. Async-signal-safe: for an end that cannot close the ports.
void GiveBackClaims();

// The faults, the abort and the exceeded resource limits: after the claims are given back, a
// handler that was there before ours (a sanitizer's report) still gets the signal.
inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL,
                                        SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};

// Every signal whose default action ends the process and that a handler can catch: the faults
// above, and the others (the requests to stop, SIGPIPE, the timers, SIGUSR1 and SIGUSR2, the
// real-time signals, ...). One of the others is met only while it keeps its default action when
// the handlers go in: a program that handles it itself (the window takes the requests to stop
// and closes, and with it the port) or ignores it has decided what it does.
std::vector<int> EndingSignals();

}  // namespace nodeterm
