// A FUSE file system with one file, served by a thread of the test, that can be made to stop
// answering: from then on a stat of the file waits, as one on a hung network or FUSE mount does,
// until the file system goes away with this object. Mounting it needs root and /dev/fuse.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace nodeterm::test {

class StalledFuse {
 public:
  // Mounts it on the existing directory `mountPoint`; error() tells why that did not happen.
  explicit StalledFuse(std::string mountPoint);
  // Ends the connection (every call still waiting for an answer fails) and unmounts.
  ~StalledFuse();
  StalledFuse(const StalledFuse&) = delete;
  StalledFuse& operator=(const StalledFuse&) = delete;

  bool mounted() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The file: a regular file that opens and reads as empty.
  std::string file() const { return mountPoint_ + "/stalled"; }
  // From now on the file's attributes are never given: a stat of it waits.
  void stall() { stalled_ = true; }

 private:
  void serve();
  void answer(const char* request);

  std::string mountPoint_;
  std::string error_;
  int fd_ = -1;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace nodeterm::test
