// A private X server (Xvfb) on a display number of its own, for tests of the real program on a
// real display: started by the constructor, ended with the object or at once when the test asks.
#pragma once

#include <sys/types.h>

#include <string>

namespace nodeterm::test {

class PrivateXServer {
 public:
  PrivateXServer();  // running() tells whether it started; error() why not
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return pid_ > 0 && !display_.empty(); }
  const std::string& error() const { return error_; }
  // The value of DISPLAY for its clients: ":N".
  const std::string& display() const { return display_; }
  // Kills the server (SIGKILL), as a crash of the server or the end of a remote session does,
  // and waits for its end.
  void kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace nodeterm::test
