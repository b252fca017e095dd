/*
 * Serves a tiny file system by speaking the kernel's FUSE protocol directly over /dev/fuse. Once
 * the mount succeeds, a thread runs serve, which reads one request at a time and passes it to
 * answer, which writes at most one reply. The test's thread steers it only through the atomics
 * stalled_ and stop_. A failed mount leaves error_ set and no thread, so the destructor has
 * nothing to undo.
 */
#include "stalled_fuse.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace nodeterm::test {

namespace {

constexpr std::uint64_t kRoot = FUSE_ROOT_ID;
constexpr std::uint64_t kFile = 2;
// Must stay the name that file() appends to the mount point.
constexpr const char* kFileName = "stalled";

// The size stays 0, which agrees with the empty answer to FUSE_READ.
fuse_attr Attributes(std::uint64_t node) {
  fuse_attr attr{};
  attr.ino = node;
  attr.mode = node == kRoot ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  attr.nlink = node == kRoot ? 2 : 1;
  attr.blksize = 4096;
  return attr;
}

}  // namespace

StalledFuse::StalledFuse(std::string mountPoint) : mountPoint_(std::move(mountPoint)) {
  fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  // rootmode is read as octal: 40000 is S_IFDIR, a directory like the root in Attributes.
  const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("stalledfuse", mountPoint_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    // Taken before close, which may change errno.
    error_ = std::string("mount: ") + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  server_ = std::thread([this] { serve(); });
}

StalledFuse::~StalledFuse() {
  if (!server_.joinable()) return;
  // serve notices this within about 50 ms, the limit of its poll; without that limit the join
  // could wait forever on an idle mount.
  stop_ = true;
  server_.join();  // it closes the device, which ends the connection
  ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

void StalledFuse::serve() {
  // The kernel refuses a read into a buffer smaller than FUSE_MIN_READ_BUFFER.
  std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 64 * 1024);
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // ENOENT means the request was interrupted before it was read; the connection itself goes on.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) break;  // unmounted
    answer(buffer.data());
  }
  ::close(fd_);
}

void StalledFuse::answer(const char* request) {
  fuse_in_header in{};
  std::memcpy(&in, request, sizeof in);
  const char* body = request + sizeof in;
  std::vector<char> payload;
  const auto give = [&payload](const auto& value) {
    payload.resize(sizeof value);
    std::memcpy(payload.data(), &value, sizeof value);
  };
  int error = 0;
  switch (in.opcode) {
    case FUSE_INIT: {
      fuse_init_in init{};
      // Copies just the leading fields, the only ones used being max_readahead; the reply's flags
      // stay 0, so no optional feature is turned on.
      std::memcpy(&init, body, sizeof init.major + sizeof init.minor + sizeof init.max_readahead);
      fuse_init_out out{};
      out.major = FUSE_KERNEL_VERSION;
      out.minor = FUSE_KERNEL_MINOR_VERSION;
      out.max_readahead = init.max_readahead;
      out.max_write = 4096;
      out.time_gran = 1;
      give(out);
      break;
    }
    case FUSE_LOOKUP:
      if (in.nodeid == kRoot && std::strcmp(body, kFileName) == 0) {
        fuse_entry_out out{};
        out.nodeid = kFile;
        out.attr = Attributes(kFile);  // valid for no time: every stat asks again
        give(out);
      } else {
        error = -ENOENT;
      }
      break;
    case FUSE_GETATTR:
      // Lookups still succeed while stalled, but their attributes expire at once, so a stat goes
      // on to this request and waits here. The thread itself stays free to answer others.
      if (in.nodeid != kRoot && stalled_) return;  // never answered
      {
        fuse_attr_out out{};
        out.attr = Attributes(in.nodeid);
        give(out);
      }
      break;
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
      fuse_open_out out{};
      out.fh = 1;
      give(out);
      break;
    }
    // For a read, a reply without data means end of file.
    case FUSE_READ:
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_FLUSH:
    case FUSE_DESTROY:
      break;  // no data
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      return;  // these take no answer
    default:
      error = -ENOSYS;
  }
  fuse_out_header out{};
  // Counts the header too: an open gives 16 + 16 = 32 bytes, an error just 16.
  out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? payload.size() : 0));
  out.error = error;
  // The kernel matches a reply to its waiting call by this number.
  out.unique = in.unique;
  std::vector<char> reply(sizeof out);
  std::memcpy(reply.data(), &out, sizeof out);
  if (error == 0) reply.insert(reply.end(), payload.begin(), payload.end());
  // Header and payload go out in one write, since the kernel takes each write as a whole reply.
  [[maybe_unused]] const ssize_t written = ::write(fd_, reply.data(), reply.size());
}

}  // namespace nodeterm::test
