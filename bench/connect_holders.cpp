// "Connect" on a system of many processes: the real window, offscreen, on a pseudo-terminal that
// no other process holds, while N other processes keep D descriptors each open (copies of
// /dev/null). The figure is the time from the click on "Connect" to the port being open: the
// look for other holders of the device (link/holder_scan.h) takes most of it. Also the scan
// alone. Medians of several clicks (the port disconnected between them), and the longest click.
// Figures, not pass or fail.
//
//   connect_holders [--processes N] [--descriptors D] [--clicks K]
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/labels_and_buttons.h"
#include "app/terminal.h"
#include "link/com_port.h"
#include "link/holder_scan.h"

namespace nodeterm::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Processes that each hold `descriptors` descriptors and wait to be killed; they also end with
// this program.
class Crowd {
 public:
  Crowd(int processes, int descriptors) {
    int ready[2];
    if (::pipe(ready) != 0) std::exit(2);
    const pid_t parent = ::getpid();
    for (int i = 0; i < processes; ++i) {
      const pid_t child = ::fork();
      if (child < 0) {
        std::perror("fork");
        break;
      }
      if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        ::close(ready[0]);
        const int null = ::open("/dev/null", O_RDONLY);
        for (int d = 1; d < descriptors; ++d) ::dup(null);
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
        for (;;) ::pause();
      }
      children_.push_back(child);
    }
    ::close(ready[1]);
    for (std::size_t seen = 0; seen < children_.size();) {
      char bytes[4096];
      const ssize_t n = ::read(ready[0], bytes, sizeof bytes);
      if (n <= 0) break;
      seen += static_cast<std::size_t>(n);
    }
    ::close(ready[0]);
  }
  ~Crowd() {
    for (const pid_t child : children_) ::kill(child, SIGKILL);
    for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  std::size_t size() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

int Run(int processes, int descriptors, int clicks, int argc, char** argv) {
  const Crowd crowd(processes, descriptors);  // before the toolkit starts its threads
  QApplication application(argc, argv);
  int far = -1, near = -1;
  char name[256] = {};
  if (::openpty(&far, &near, name, nullptr, nullptr) != 0) return 2;
  ::close(near);  // the window is to be the only holder of the near end
  QTemporaryDir dir;
  TForm1 form(QFile::encodeName(dir.path()).toStdString());
  form.show();
  QApplication::processEvents();
  form.ComPort1->setPort(name);

  std::vector<double> click, scan;
  for (int i = 0; i < clicks; ++i) {
    const Clock::time_point start = Clock::now();
    form.BitBtn1->click();  // "Connect"
    const Clock::time_point end = Clock::now();
    if (!form.ComPort1->connected()) {
      std::fprintf(stderr, "Connect failed\n");
      return 1;
    }
    click.push_back(Milliseconds(end - start));
    form.BitBtn1->click();  // "Disconnect"
    QApplication::processEvents();
    struct stat st {};
    ::stat(name, &st);
    const Clock::time_point scanStart = Clock::now();
    const bool held = OtherProcessHolds(DeviceLinkNames(name, st.st_rdev));
    scan.push_back(Milliseconds(Clock::now() - scanStart));
    if (held) std::fprintf(stderr, "another process holds %s\n", name);
  }
  std::printf("processes %zu, descriptors each %d, clicks %d, budget %lld ms\n", crowd.size(),
              descriptors, clicks, static_cast<long long>(kHolderScanBudget.count()));
  std::printf("result click_to_connected_ms %.1f\n", Median(click));
  std::printf("result longest_click_ms %.1f\n", *std::max_element(click.begin(), click.end()));
  std::printf("result holder_scan_ms %.1f\n", Median(scan));
  ::close(far);
  return 0;
}

}  // namespace
}  // namespace nodeterm::bench

int main(int argc, char** argv) {
  int processes = 5000, descriptors = 200, clicks = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--processes") == 0) processes = value;
    if (std::strcmp(argv[i], "--descriptors") == 0) descriptors = value;
    if (std::strcmp(argv[i], "--clicks") == 0) clicks = std::max(1, value);
  }
  int toolkitArgc = 1;
  return nodeterm::bench::Run(processes, descriptors, clicks, toolkitArgc, argv);
}
