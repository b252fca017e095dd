// Other holders of a serial device: the UUCP lock files that the common serial programs leave in
// the lock directory while they use a port. (Processes that have it open without any lock are
// found by the holder scan, link/holder_scan.h.)
#pragma once

#include <string>
#include <vector>

namespace nodeterm {

// The lock directories of the UUCP convention, the first writable one taking the lock.
std::vector<std::string> DefaultLockDirectories();

// The lock file's name for a device path: LCK.. and the base name of the device the path leads
// to (links followed, so /dev/COM1 -> ttyUSB0 is LCK..ttyUSB0).
std::string LockFileName(const std::string& devicePath);

enum class LockOutcome {
  kTaken,     // `lockFile` is ours now
  kNotTaken,  // no lock directory is writable (or none exists): the open goes on without one
  kBusy,      // a live process holds the lock
};

// Takes the lock `name` in the first writable directory of `directories`, after looking into
// every one of them: a lock of another live process, or one that this process took and holds
// still, refuses it; a stale one (its process gone, no process number in it, or our own number
// in a file this process did not make) is removed. Ours holds our process number as ten ASCII
// digits and a line feed.
LockOutcome TakeUucpLock(const std::vector<std::string>& directories, const std::string& name,
                         std::string& lockFile);

// Removes our lock file, if it is still ours, and ends our hold on it.
void ReleaseUucpLock(const std::string& lockFile);

}  // namespace nodeterm
