// Other processes that have a serial device open without any lock (another terminal, `cat`,
// ModemManager probing a new USB device), found as fuser finds them but through /proc alone: the
// link /proc/PID/fd/N names the file a descriptor leads to, and reading a link never reaches that
// file. A stat of the descriptor would, and would wait as long as the file's own file system does
// (a stalled FUSE or network mount: many seconds). A link names the file as the holder's own mount
// namespace sees it, so a sandbox's own /dev/pts/3 (another devpts instance) reads like ours; a
// descriptor whose link reads right is therefore told apart by the mount and inode that the
// kernel gives in /proc/PID/fdinfo/N and the holder's mount table, again without reaching the
// file. The scan has a time budget and shares its work among a few threads, so Connect answers at
// once even on a system of many processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace nodeterm {

// How long one scan may take at most. On a system of very many processes it then ends before it
// has looked at them all, and what it has not seen does not refuse the open.
inline constexpr std::chrono::milliseconds kHolderScanBudget{200};

// The names that /proc/PID/fd links give the character device `device`, which this process
// reaches at `path`: the path with its links resolved, and the kernel's own name for the device
// number (from /proc/tty/drivers: /dev/ttyUSB0, /dev/pts/3) where that name leads to the device.
std::vector<std::string> DeviceLinkNames(const std::string& path, dev_t device);

// Whether a process other than this one has a descriptor whose link is one of `names` and that
// may lead to the device of that name here: a terminal of another devpts instance does not (nor
// a file of ours other than the name's), a device node of the name in another mount namespace
// does, as its device number is not known without a stat. As far as this user may look into
// /proc/PID/fd (another user's processes stay unseen to anyone but root) and as far as the scan
// gets within `budget`.
bool OtherProcessHolds(const std::vector<std::string>& names,
                       std::chrono::milliseconds budget = kHolderScanBudget,
                       const std::string& procRoot = "/proc");

}  // namespace nodeterm
