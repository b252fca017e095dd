// Faults from outside, met by the whole window: the far end of the line vanishing mid-stream, over
// and over; node.dat on a full file system, past a file-size limit and in a read-only directory;
// a second program holding the port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/error_display.h"
#include "app/labels_and_buttons.h"
#include "app/timer.h"
#include "link/com_port.h"
#include "nodes/node_file.h"
#include "support/file_bytes.h"
#include "support/file_faults.h"
#include "support/pty_pair.h"
#include "support/text_difference.h"
#include "window_harness.h"
#include "window_line.h"

namespace nodeterm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessEventsFor;
using test::ProcessEventsUntil;
using test::PtyPair;
using test::ReadFileBytes;
using test::TextDifference;
using test::WriteFileBytes;
using testing::ChoosePort;
using testing::ClickConnectButton;
using testing::WindowHarness;

// The open descriptors of this process, each with what it leads to, but for the toolkit's own:
// Qt's raster painting runs on a thread pool that grows and shrinks by itself, and each of its
// threads holds an eventfd for its event loop. The listing's own descriptor is left out too.
std::set<std::string> Descriptors() {
  std::set<std::string> list;
  const fs::path listing = "/proc/self/fd";
  for (const auto& entry : fs::directory_iterator(listing)) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target == "anon_inode:[eventfd]" || target.ends_with("/fd")) continue;
    list.insert(entry.path().filename().string() + " -> " + target);
  }
  return list;
}

std::string Joined(const std::set<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

// --- the far end vanishing ---

// Counts the wake-ups of the socket notifiers that a port owns, through an application-wide event
// filter: each one is a readable event that the event loop delivered to the port.
class NotifierWakeUps : public QObject {
 public:
  explicit NotifierWakeUps(const QObject& port) : port_(port) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~NotifierWakeUps() override { QCoreApplication::instance()->removeEventFilter(this); }
  int count() const { return count_; }
  void reset() { count_ = 0; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::SockAct && watched->parent() == &port_) ++count_;
    return false;
  }

 private:
  const QObject& port_;
  int count_ = 0;
};

// Line `i` of round `round` of the stream; every line is distinct, so a fragment of another line
// or of another round is noticed.
std::string RoundLine(int round, int i) {
  return std::to_string(round % 250 + 1) + ";" + std::to_string(i % 20) + ";1;0;0;" +
         std::to_string(round) + "." + std::to_string(i) + "\n";
}

constexpr int kHangUps = 100;
constexpr int kLinesBefore = 20;  // written and seen before the far end goes
constexpr int kLinesAfter = 40;   // written just before it goes; a partial line ends them

// The window whose receive events are counted on their way to its handler.
class FarEndVanishes : public ::testing::Test {
 protected:
  FarEndVanishes() {
    form.ComPort1->setOnRxChar([this](TComPort& sender, int count) {
      ++rxEvents;
      form.ComPort1RxChar(&sender, count);
    });
  }

  // Connects, lets lines flow, then closes the far end with lines and a partial line on their way.
  void hangUpMidStream(PtyPair& pty, int round) {
    ChoosePort(form, pty.path());
    ClickConnectButton(form);
    ASSERT_TRUE(form.ComPort1->connected());
    QTest::mouseClick(form.Button4, Qt::LeftButton);  // "Clear Gateway"
    std::string before, after;
    for (int i = 0; i < kLinesBefore; ++i) before += RoundLine(round, i);
    for (int i = kLinesBefore; i < kLinesBefore + kLinesAfter; ++i) after += RoundLine(round, i);
    after += "1;2;1;0;0;unfini";
    ASSERT_TRUE(pty.writeFar(before));
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.gatewayLog().count() >= 1; }));
    ASSERT_TRUE(pty.writeFar(after));
    pty.closeFar();
  }

  // Idle after the hang-up: the dead device wakes nobody.
  void expectNoWakeUpsWhileIdle() {
    rxEvents = 0;
    wakeUps.reset();
    ProcessEventsFor(20ms);
    ASSERT_EQ(rxEvents, 0);
    ASSERT_EQ(wakeUps.count(), 0);
  }

  // What arrived are whole lines, in order, from the start of this round's stream.
  void expectWholeLinesInOrder(int round) {
    const auto& entries = form.gatewayLog().entries();
    EXPECT_GE(entries.size(), 1u);
    EXPECT_LE(entries.size(), static_cast<std::size_t>(kLinesBefore + kLinesAfter));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string expected = RoundLine(round, static_cast<int>(i));
      expected.pop_back();
      ASSERT_EQ(entries[i].line, expected) << i;
    }
  }

  // The user disconnects before the port could notice the device going away.
  void expectDisconnectWorks() {
    const std::size_t errorsBefore = window.errors().size();
    ASSERT_TRUE(form.ComPort1->watching());
    ClickConnectButton(form);
    EXPECT_FALSE(form.ComPort1->connected());
    EXPECT_EQ(form.BitBtn1->text(), "Connect");
    EXPECT_EQ(window.errors().size(), errorsBefore);
  }

  // The port stays open on a device that went away: "Send" says so, "Disconnect" works.
  void expectSendFailsAndDisconnectWorks() {
    const std::size_t errorsBefore = window.errors().size();
    EXPECT_TRUE(form.ComPort1->connected());
    EXPECT_EQ(form.BitBtn1->text(), "Disconnect");
    QTest::mouseClick(form.Button1, Qt::LeftButton);  // "Send"
    ASSERT_EQ(window.errors().size(), errorsBefore + 1);
    EXPECT_EQ(window.errors().back().text, "WriteFile function failed (Error: 5)");
    ClickConnectButton(form);
    EXPECT_FALSE(form.ComPort1->connected());
    EXPECT_EQ(form.BitBtn1->text(), "Connect");
    EXPECT_EQ(window.errors().size(), errorsBefore + 1);
  }

  WindowHarness window;
  TForm1& form = window.form();
  int rxEvents = 0;
  NotifierWakeUps wakeUps{*form.ComPort1};
};

TEST_F(FarEndVanishes, HundredHangUpsMidStreamNoBusyLoopNoLeakedDescriptor) {
  const std::set<std::string> descriptors = Descriptors();
  for (int round = 0; round < kHangUps; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      PtyPair pty;
      ASSERT_NO_FATAL_FAILURE(hangUpMidStream(pty, round));
      if (round % 4 == 3) {  // the user is quicker than the port
        ASSERT_NO_FATAL_FAILURE(expectDisconnectWorks());
      } else {
        ASSERT_TRUE(ProcessEventsUntil([&] { return !form.ComPort1->watching(); }));
        ASSERT_NO_FATAL_FAILURE(expectNoWakeUpsWhileIdle());
        ASSERT_NO_FATAL_FAILURE(expectWholeLinesInOrder(round));
        ASSERT_NO_FATAL_FAILURE(expectSendFailsAndDisconnectWorks());
      }
    }
    const std::set<std::string> now = Descriptors();
    ASSERT_EQ(now, descriptors) << "before:\n" << Joined(descriptors) << "now:\n" << Joined(now);
  }
  EXPECT_TRUE(form.isVisible());
}

// --- a far end that never reads ---

std::vector<QMessageBox*> OpenBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
      boxes.push_back(box);
  return boxes;
}

// "Auto assign ID" ticked, and a far end that keeps asking for an id but never reads (a stuck
// virtual port, a dead bridge). The first reply waits out its write timeout and opens the real
// error box; while that box is open, the later replies fail at once and open no box on top of
// it, and every one of them is counted.
TEST(FarEndNeverReads, OneErrorBoxAtATimeAndEveryFailedReplyCounted) {
  PtyPair pty;
  WindowHarness window;
  TForm1& form = window.form();
  form.errorDisplay().setShower(nullptr);  // the real modal boxes
  ChoosePort(form, pty.path());
  ClickConnectButton(form);
  ASSERT_TRUE(form.ComPort1->connected());
  QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
  ASSERT_TRUE(form.CheckBox2->isChecked());
  ASSERT_TRUE(pty.fillNearOutput());

  const std::string request = "255;255;3;0;3;\n";
  constexpr int kRepeatsWanted = 3;
  std::size_t mostBoxes = 0;
  QString text;
  bool asking = true;
  // The far end asks every 100 ms and looks at the boxes; once enough replies failed while a box
  // was open, it stops asking and closes every box it finds, as a user clicking OK would.
  QTimer farEnd;
  QObject::connect(&farEnd, &QTimer::timeout, [&] {
    const std::vector<QMessageBox*> boxes = OpenBoxes();
    mostBoxes = std::max(mostBoxes, boxes.size());
    if (!boxes.empty()) text = boxes.front()->text();
    if (form.errorDisplay().suppressed() >= kRepeatsWanted || mostBoxes > 1) asking = false;
    if (asking) {
      // A request the terminal has no room for is lost; the next tick asks again.
      if (::write(pty.farFd(), request.data(), request.size()) < 0) return;
    } else {
      for (QMessageBox* box : boxes) box->button(QMessageBox::Ok)->click();
    }
  });
  farEnd.start(100);
  // The boxes' own event loops run inside this wait.
  EXPECT_TRUE(ProcessEventsUntil([&] { return !asking; }, 180s));
  // Then the last reply goes (failing at once, in a box of its own, closed by the far end).
  EXPECT_TRUE(
      ProcessEventsUntil([&] { return !form.Timer1->isActive() && OpenBoxes().empty(); }, 60s));
  farEnd.stop();

  EXPECT_EQ(mostBoxes, 1u);
  EXPECT_EQ(text, QString("WriteFile function failed (Error: %1)").arg(ETIMEDOUT));
  EXPECT_GE(form.errorDisplay().suppressed(), kRepeatsWanted);
  EXPECT_TRUE(form.ComPort1->connected());
  EXPECT_GE(form.gatewayLog().count(), 2u);  // the requests kept arriving
}

// --- node.dat that cannot be written ---

const std::string kOldFile = "1 (old)\r\n\t1 {S_TEMP} (kept)\r\n\t\t1 {V_TEMP} (20.5)\r\n";

// A window whose node.dat lies in a directory of its own, which holds the old file; the window
// loads it and then receives a network far larger than the small file systems below.
class NodeFileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nodeterm-node-faults-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    path = NodeFilePath(dir);
  }
  void TearDown() override {
    window.reset();
    tmpfs.reset();
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }

  void openWindowOnTheOldFile() {
    WriteFileBytes(path, kOldFile);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // the file may be written: only the place refuses
    window.emplace(true, QString::fromStdString(dir));
    ASSERT_TRUE(window->errors().empty());
    ASSERT_EQ(window->form().nodeTree().count(), 3u);
    for (int node = 1; node <= 250; ++node) {
      for (int child = 0; child < 10; ++child) {
        window->form().ParsePacket(std::to_string(node) + ";" + std::to_string(child) +
                                   ";1;0;0;21.5");
      }
    }
    ASSERT_GT(NodeFileText(window->form().nodeTree()).size(), kSmallFileSystem);
  }

  // Closing runs into `error` while the fault is armed: the error is shown, the window stays
  // open with the tree, the old file stays whole and nothing else is left beside it. Once the
  // fault is lifted the next close saves the tree.
  void closeFailsUntilLifted(int error, const std::function<void()>& arm,
                             const std::function<void()>& lift) {
    TForm1& form = window->form();
    const std::string tree = NodeFileText(form.nodeTree());
    arm();
    const bool closed = form.close();
    lift();
    EXPECT_FALSE(closed);
    ASSERT_EQ(window->errors().size(), 1u);
    EXPECT_EQ(window->errors()[0].text.toStdString(),
              "Cannot create file \"" + path + "\". " + std::strerror(error) + ".");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(TextDifference(NodeFileText(form.nodeTree()), tree), "");
    EXPECT_EQ(ReadFileBytes(path), kOldFile);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"node.dat"});

    EXPECT_TRUE(form.close());
    EXPECT_EQ(window->errors().size(), 1u);
    EXPECT_EQ(TextDifference(ReadFileBytes(path), tree), "");
  }

  static constexpr std::size_t kSmallFileSystem = 64 * 1024;  // bytes

  std::string dir;
  std::string path;
  std::optional<test::TmpfsMount> tmpfs;
  std::optional<WindowHarness> window;
};

TEST_F(NodeFileFaults, FullFileSystem) {
  tmpfs.emplace(dir, kSmallFileSystem);
  if (!tmpfs->mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(tmpfs->error());
  ASSERT_NO_FATAL_FAILURE(openWindowOnTheOldFile());
  closeFailsUntilLifted(
      ENOSPC, [] {}, [&] { ASSERT_TRUE(tmpfs->resize(16 * kSmallFileSystem)); });
}

TEST_F(NodeFileFaults, WriteStoppedPartWay) {
  ASSERT_NO_FATAL_FAILURE(openWindowOnTheOldFile());
  std::optional<test::FileSizeLimit> limit;
  closeFailsUntilLifted(
      EFBIG, [&] { limit.emplace(kSmallFileSystem); }, [&] { limit.reset(); });
}

TEST_F(NodeFileFaults, ReadOnlyDirectory) {
  ASSERT_NO_FATAL_FAILURE(openWindowOnTheOldFile());
  std::optional<test::UnprivilegedFiles> identity;
  identity.emplace();
  const bool permissionsApply = test::UnprivilegedFiles::PermissionsApply();
  identity.reset();
  if (!permissionsApply) GTEST_SKIP() << "cannot take an unprivileged file-system identity here";
  closeFailsUntilLifted(
      EACCES,
      [&] {
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        identity.emplace();
      },
      [&] {
        identity.reset();
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
      });
}

// --- a second program holding the port ---

constexpr const char* kHolderPort = "NODETERM_TEST_HOLDER_PORT";

// The second program: this test binary started again, holding the port with a port object of
// its own, in a process of its own, until its standard input closes.
void HoldPortUntilInputCloses(const char* path) {
  TComPort port;
  port.setPort(path);
  ASSERT_NO_THROW(port.setConnected(true));
  std::cout << "held" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  port.setConnected(false);
}

class SecondProgram {
 public:
  explicit SecondProgram(const std::string& port) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kHolderPort, QString::fromStdString(port));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    process_.start(QCoreApplication::applicationFilePath(), {QString::fromStdString(filter)});
  }
  ~SecondProgram() {
    process_.kill();
    process_.waitForFinished(10000);
  }

  // Waits until it holds the port, or has ended without.
  bool holds() {
    const auto held = [&] { return output().find("held\n") != std::string::npos; };
    ProcessEventsUntil([&] { return held() || process_.state() == QProcess::NotRunning; }, 60s);
    return held();
  }
  // Lets go of the port and ends; gives its whole output.
  std::string letGo() {
    process_.closeWriteChannel();
    process_.waitForFinished(60000);
    return output();
  }
  int exitCode() const { return process_.exitCode(); }
  // What it printed so far.
  const std::string& output() {
    output_ += process_.readAll().toStdString();
    return output_;
  }

 private:
  QProcess process_;
  std::string output_;
};

TEST(SecondProgramHoldsThePort, ExactErrorThenTheToolConnectsOnceItLetsGo) {
  if (const char* held = std::getenv(kHolderPort)) {
    HoldPortUntilInputCloses(held);
    return;
  }
  PtyPair pty;
  pty.closeNear();  // this process's own descriptor would make it a holder in the other's eyes
  SecondProgram holder(pty.path());
  ASSERT_TRUE(holder.holds()) << holder.output();

  WindowHarness window;
  TForm1& form = window.form();
  ChoosePort(form, pty.path());
  const std::set<std::string> descriptors = Descriptors();
  // Root gets past the terminal's exclusive flag but not past the lock; anyone else is stopped
  // by the flag.
  const int code = ::geteuid() == 0 ? EWOULDBLOCK : EBUSY;
  const QString text = QString("Unable to open com port (Error: %1)").arg(code);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ClickConnectButton(form);
    ASSERT_EQ(window.errors().size(), static_cast<std::size_t>(attempt));
    EXPECT_EQ(window.errors().back().text, text);
    EXPECT_FALSE(form.ComPort1->connected());
    EXPECT_EQ(form.BitBtn1->text(), "Connect");
    EXPECT_EQ(form.BitBtn1->fontColor(), QColor(0, 0, 255));
    EXPECT_EQ(Descriptors(), descriptors);
  }

  const std::string output = holder.letGo();
  EXPECT_EQ(holder.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

  ClickConnectButton(form);
  ASSERT_EQ(window.errors().size(), 2u) << window.errors().back().text.toStdString();
  ASSERT_TRUE(form.ComPort1->connected());
  EXPECT_EQ(form.BitBtn1->text(), "Disconnect");
  ASSERT_TRUE(pty.writeFar("7;1;0;0;6;Cellar\n7;1;1;0;0;12.5\n"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.gatewayLog().count() == 2; }));
  EXPECT_EQ(form.gatewayLog().entries()[1].line, "7;1;1;0;0;12.5");
  EXPECT_EQ(NodeFileText(form.nodeTree()),
            "7 undefined\r\n\t1 {S_TEMP} (Cellar)\r\n\t\t1 {V_TEMP} (12.5)\r\n");
}

}  // namespace
}  // namespace nodeterm
