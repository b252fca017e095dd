// The window on a serial line: a pseudo-terminal plays the gateway. Connecting and
// disconnecting, the port and baud selectors, "Reset DTR", sending packets, received lines in the
// log and the tree, and the id reply one second after a line from node 255.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <cerrno>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/combo_boxes.h"
#include "app/error_memo.h"
#include "app/labels_and_buttons.h"
#include "app/spin_edit.h"
#include "app/timer.h"
#include "app/value_list_editor.h"
#include "link/com_port.h"
#include "support/fake_modem_lines.h"
#include "support/pty_pair.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using test::ProcessEventsFor;
using test::ProcessEventsUntil;
using test::PtyPair;
using testing::TypeInto;
using testing::WindowHarness;

class WindowOnALine : public ::testing::Test {
 protected:
  WindowOnALine() {
    // The pseudo-terminal is not among the system's serial ports; the test offers it as one.
    window->ComComboBox1->addItem(QString::fromStdString(pty.path()));
  }

  // Picks the pseudo-terminal in the port selector with the keyboard, then clicks "Connect".
  void connectToLine() {
    choosePort(window->ComComboBox1->count() - 1);
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(window.errors().empty()) << window.errors()[0].text.toStdString();
    ASSERT_TRUE(window->ComPort1->connected());
  }
  void choosePort(int index) { pickWithKeys(window->ComComboBox1, index); }
  void pickWithKeys(QComboBox* box, int index) {
    box->setFocus();
    while (box->currentIndex() != index) {
      QTest::keyClick(box, box->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }
  }
  void clickSend() { QTest::mouseClick(window->Button1, Qt::LeftButton); }
  // Nothing more arrives on the far end within a while.
  void expectSilence(std::chrono::milliseconds wait = 300ms) {
    EXPECT_EQ(pty.readFar(1, wait), "");
  }
  QString logValue(int row) {
    return window->ValueListEditor1->model()->index(row, 1).data().toString();
  }

  PtyPair pty;
  WindowHarness window;
};

TEST_F(WindowOnALine, ConnectAndDisconnectShowTheStateOnTheButton) {
  connectToLine();
  EXPECT_EQ(window->BitBtn1->text(), "Disconnect");
  EXPECT_EQ(window->BitBtn1->fontColor(), QColor(0, 128, 0));
  EXPECT_EQ(window->ComPort1->port(), pty.path());
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  EXPECT_EQ(window->BitBtn1->text(), "Connect");
  EXPECT_EQ(window->BitBtn1->fontColor(), QColor(0, 0, 255));
  EXPECT_FALSE(window->ComPort1->connected());
  EXPECT_TRUE(window.errors().empty());
}

TEST_F(WindowOnALine, FailedConnectShowsTheErrorAndKeepsConnect) {
  window->ComComboBox1->addItem(QStringLiteral("/nonexistent/ttyNone"));
  choosePort(window->ComComboBox1->count() - 1);
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  ASSERT_EQ(window.errors().size(), 1u);
  EXPECT_EQ(window.errors()[0].text, "Unable to open com port (Error: 2)");
  EXPECT_EQ(window->BitBtn1->text(), "Connect");
  EXPECT_EQ(window->BitBtn1->fontColor(), QColor(0, 0, 255));
  EXPECT_FALSE(window->ComPort1->connected());
}

// A port whose name is no valid text (here a link named "tty" and the bytes FF FE) shows
// replacement characters, and opens by exactly its bytes.
TEST_F(WindowOnALine, PortNameThatIsNoTextOpensByItsBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string name = QFile::encodeName(dir.path()).toStdString() + "/tty\xff\xfe";
  ASSERT_EQ(::symlink(pty.path().c_str(), name.c_str()), 0);
  window->ComComboBox1->addPortEntries({name});
  const int entry = window->ComComboBox1->count() - 1;
  EXPECT_TRUE(
      window->ComComboBox1->itemText(entry).endsWith(QString(2, QChar::ReplacementCharacter)));
  choosePort(entry);
  EXPECT_EQ(window->ComPort1->port(), name);
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(window.errors().empty()) << window.errors()[0].text.toStdString();
  ASSERT_TRUE(window->ComPort1->connected());
  ASSERT_TRUE(pty.writeFar("1;0;0;0;6;x\n"));
  EXPECT_TRUE(ProcessEventsUntil([&] { return window->gatewayLog().count() == 1; }));
}

TEST_F(WindowOnALine, ChoosingAPortWhileConnectedCloses) {
  connectToLine();
  window->ComComboBox1->addItem(QStringLiteral("ttyOther"));
  choosePort(window->ComComboBox1->count() - 1);
  EXPECT_FALSE(window->ComPort1->connected());
  EXPECT_EQ(window->BitBtn1->text(), "Connect");
  EXPECT_EQ(window->BitBtn1->fontColor(), QColor(0, 0, 255));
  EXPECT_EQ(window->ComPort1->port(), "ttyOther");
  ASSERT_TRUE(pty.writeFar("1;0;0;0;6;x\n"));
  ProcessEventsFor(100ms);
  EXPECT_EQ(window->gatewayLog().count(), 0u);
}

TEST_F(WindowOnALine, ChoosingABaudRateAppliesItToTheOpenLine) {
  connectToLine();
  const struct {
    int index;
    speed_t speed;
  } cases[] = {{7, B9600}, {13, B115200}, {0, B9600}};  // "Custom" runs at 9600
  for (const auto& c : cases) {
    pickWithKeys(window->ComComboBox2, c.index);
    EXPECT_EQ(window->ComPort1->baudRate(), static_cast<TBaudRate>(c.index));
    termios line{};
    ASSERT_EQ(tcgetattr(pty.nearFd(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), c.speed) << c.index;
  }
  EXPECT_TRUE(window->ComPort1->connected());
  EXPECT_TRUE(window.errors().empty());
}

TEST_F(WindowOnALine, ChoosingABaudRateWhileClosedIsUsedAtTheNextConnect) {
  pickWithKeys(window->ComComboBox2, 12);  // 57600
  EXPECT_FALSE(window->ComPort1->connected());
  connectToLine();
  termios line{};
  ASSERT_EQ(tcgetattr(pty.nearFd(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), speed_t(B57600));
}

TEST_F(WindowOnALine, ResetDtrLeavesTheLineOpenAndDoesNothingWhileClosed) {
  QTest::mouseClick(window->Button2, Qt::LeftButton);
  EXPECT_FALSE(window->ComPort1->connected());
  EXPECT_FALSE(window->resetPulse().isActive());
  connectToLine();
  QTest::mouseClick(window->Button2, Qt::LeftButton);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !window->resetPulse().isActive(); }));
  EXPECT_TRUE(window->ComPort1->connected());
  EXPECT_EQ(window->ComPort1->controlDTR(), TDTRFlowControl::dtrDisable);
  EXPECT_TRUE(window.errors().empty());
}

// "Reset DTR" watched through the port's modem-line seam, since a pseudo-terminal has no modem
// lines: the pretend device notes when DTR goes on and off.
class ResetDtrOnALine : public WindowOnALine {
 protected:
  class TimedModemLines : public test::FakeModemLines {
   public:
    TimedModemLines() { clock_.start(); }
    int set(int fd, int b) override {
      if (b & TIOCM_DTR) onAt = clock_.nsecsElapsed();
      return FakeModemLines::set(fd, b);
    }
    int clear(int fd, int b) override {
      if (b & TIOCM_DTR) offAt = clock_.nsecsElapsed();
      return FakeModemLines::clear(fd, b);
    }
    qint64 onAt = -1;  // nanoseconds on the test's clock when DTR last went on
    qint64 offAt = -1;

   private:
    QElapsedTimer clock_;
  };

  ResetDtrOnALine() { window->ComPort1->setModemLines(&lines); }
  ~ResetDtrOnALine() override { window->ComPort1->setModemLines(nullptr); }

  void clickReset() { QTest::mouseClick(window->Button2, Qt::LeftButton); }
  // No load on the machine can end such a pulse before the test does.
  void lengthenPulse() { window->resetPulse().setInterval(10min); }
  void connectAndClear() {
    connectToLine();
    ASSERT_FALSE(lines.dtr());
    lines.calls.clear();
  }

  TimedModemLines lines;
};

TEST_F(ResetDtrOnALine, PulseHoldsDtrOnWhileTheWindowGoesOn) {
  connectAndClear();
  lengthenPulse();
  clickReset();
  EXPECT_TRUE(lines.dtr());  // the click has returned; the pulse runs on
  EXPECT_EQ(window->ComPort1->controlDTR(), TDTRFlowControl::dtrEnable);
  TypeInto(window->LabeledEdit1, "abc");
  EXPECT_EQ(window->Label6->text(), "0;0;0;0;0;abc");
  ASSERT_TRUE(pty.writeFar("1;0;0;0;6;x\n"));
  EXPECT_TRUE(ProcessEventsUntil([&] { return window->gatewayLog().count() == 1; }));
  EXPECT_TRUE(lines.dtr());
  // A click during the pulse changes nothing: one pulse, still under way and not restarted.
  const int left = window->resetPulse().remainingTime();
  clickReset();
  EXPECT_EQ(lines.calls, (std::vector<std::string>{"get", "set DTR"}));
  EXPECT_TRUE(window->resetPulse().isActive());
  EXPECT_LE(window->resetPulse().remainingTime(), left);
  EXPECT_TRUE(window.errors().empty());
}

TEST_F(ResetDtrOnALine, PulseEndsWithDtrOffAfterItsLength) {
  connectAndClear();
  clickReset();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !window->resetPulse().isActive(); }));
  EXPECT_FALSE(lines.dtr());
  EXPECT_FALSE(lines.rts());
  EXPECT_EQ(window->ComPort1->controlDTR(), TDTRFlowControl::dtrDisable);
  EXPECT_EQ(lines.calls, (std::vector<std::string>{"get", "set DTR", "get", "clear DTR"}));
  EXPECT_GE(lines.offAt - lines.onAt, std::chrono::nanoseconds(kResetPulse).count());
  EXPECT_TRUE(window->ComPort1->connected());
  EXPECT_TRUE(window.errors().empty());
}

// Every way of closing the port during a pulse switches DTR off first, while the device is open,
// and the next connect keeps it off.
TEST_F(ResetDtrOnALine, ClosingThePortDuringAPulseSwitchesDtrOffFirst) {
  window->ComComboBox1->insertItem(0, QStringLiteral("ttyOther"));
  const struct {
    const char* name;
    std::function<void()> close;
  } cases[] = {
      {"Disconnect", [&] { QTest::mouseClick(window->BitBtn1, Qt::LeftButton); }},
      {"another port", [&] { choosePort(0); }},
      {"window closed", [&] { EXPECT_TRUE(window.closeWindow()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectAndClear();
    lengthenPulse();
    clickReset();
    ASSERT_TRUE(lines.dtr());
    c.close();
    EXPECT_FALSE(window->ComPort1->connected());
    EXPECT_FALSE(window->resetPulse().isActive());
    EXPECT_FALSE(lines.dtr());
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"get", "set DTR", "get", "clear DTR"}));
    EXPECT_EQ(window->ComPort1->controlDTR(), TDTRFlowControl::dtrDisable);
  }
  EXPECT_TRUE(window.errors().empty());
}

// A device that refuses the switch: the error shows, and the pulse still ends with DTR off as the
// port's setting, so that the next open or baud change does not switch DTR on.
TEST_F(ResetDtrOnALine, RefusedSwitchShowsTheErrorAndThePulseStillEnds) {
  connectAndClear();
  lines.error = EIO;
  clickReset();
  ASSERT_EQ(window.errors().size(), 1u);
  EXPECT_EQ(window.errors()[0].text, "SetCommState function failed (Error: 5)");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !window->resetPulse().isActive(); }));
  EXPECT_EQ(window->ComPort1->controlDTR(), TDTRFlowControl::dtrDisable);
  EXPECT_TRUE(window->ComPort1->connected());
  // Switching off was refused too, and said so.
  ASSERT_EQ(window.errors().size(), 2u);
  EXPECT_EQ(window.errors()[1].text, "SetCommState function failed (Error: 5)");
}

TEST_F(WindowOnALine, SendWritesThePacketAndOneLineFeed) {
  connectToLine();
  TypeInto(window->nID, "12");
  TypeInto(window->sID, "3");
  pickWithKeys(window->mType, 1);
  QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
  pickWithKeys(window->sType, 2);
  TypeInto(window->LabeledEdit1, "1");
  clickSend();
  EXPECT_EQ(pty.readFar(13), "12;3;1;1;2;1\n");
  expectSilence();
  clickSend();  // the same line again
  EXPECT_EQ(pty.readFar(13), "12;3;1;1;2;1\n");
  EXPECT_EQ(window->Label6->text(), "12;3;1;1;2;1");
  EXPECT_EQ(window->gatewayLog().count(), 0u);  // a sent packet is not logged
}

TEST_F(WindowOnALine, PayloadSemicolonsGoOutUnchanged) {
  connectToLine();
  TypeInto(window->LabeledEdit1, "a;b");
  clickSend();
  EXPECT_EQ(pty.readFar(14), "0;0;0;0;0;a;b\n");
}

TEST_F(WindowOnALine, SendBeforeConnectWritesNothing) {
  choosePort(window->ComComboBox1->count() - 1);
  clickSend();
  ASSERT_EQ(window.errors().size(), 1u);
  EXPECT_EQ(window.errors()[0].text, "Port Not Open.");
  expectSilence();
}

TEST_F(WindowOnALine, ReceivedLinesFillTheLogTheTreeAndTheErrorLog) {
  connectToLine();
  ASSERT_TRUE(pty.writeFar("3;255;3;0;11;Weather\n3;1;0;0;6;Outside\r\nbad\n3;1;1;0;0;21"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->gatewayLog().count() == 3; }));
  EXPECT_EQ(logValue(0), "3;255;3;0;11;Weather");
  EXPECT_EQ(logValue(1), "3;1;0;0;6;Outside\r");
  EXPECT_EQ(logValue(2), "bad");
  // The rejected line left the last message as the line before it made it.
  const TGatewayMessage& last = window->lastMessage();
  EXPECT_EQ(std::tie(last.NodeID, last.ChildID, last.MsgType, last.Ack, last.SubType),
            std::make_tuple(3, 1, 0, 0, 6));
  EXPECT_EQ(last.Payload, "Outside");
  ASSERT_TRUE(pty.writeFar(".5\n"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->gatewayLog().count() == 4; }));
  EXPECT_EQ(logValue(3), "3;1;1;0;0;21.5");
  QAbstractItemModel* tree = window->TreeView1->model();
  ASSERT_EQ(tree->rowCount(), 1);
  const QModelIndex node = tree->index(0, 0);
  EXPECT_EQ(node.data().toString(), "3 (Weather)");
  ASSERT_EQ(tree->rowCount(node), 2);
  EXPECT_EQ(tree->index(1, 0, node).data().toString(), "1 {S_TEMP} (Outside)");
  EXPECT_EQ(tree->index(0, 0, tree->index(1, 0, node)).data().toString(), "1 {V_TEMP} (21.5)");
  const QStringList errors = window->ErrorMemo->lines();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].endsWith(" Error Packet : parse argument < 5")) << errors[0].toStdString();
  EXPECT_FALSE(window->ValueListEditor1->model()->index(0, 0).data().toString().isEmpty());
}

TEST_F(WindowOnALine, ConnectClickDropsAHalfReceivedLine) {
  connectToLine();
  ASSERT_TRUE(pty.writeFar("1;0;0;0;"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->receivePath().rxLine() == "1;0;0;0;"; }));
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);  // disconnect
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);  // connect again
  ASSERT_TRUE(window->ComPort1->connected());
  ASSERT_TRUE(pty.writeFar("2;0;0;0;6;x\n"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->gatewayLog().count() == 1; }));
  EXPECT_EQ(logValue(0), "2;0;0;0;6;x");
}

TEST_F(WindowOnALine, AutoAssignAnswersANodeWithoutIdAboutOneSecondLater) {
  connectToLine();
  QTest::mouseClick(window->CheckBox2, Qt::LeftButton);
  ASSERT_TRUE(window->CheckBox2->isChecked());
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(pty.writeFar("255;255;3;0;3;0\n"));
  const std::string reply = pty.readFar(16, 10s);
  const qint64 elapsed = clock.elapsed();
  EXPECT_EQ(reply, "255;255;3;1;4;1\n");
  EXPECT_GE(elapsed, 800);
  EXPECT_LE(elapsed, 5000);  // generous: a loaded machine delays the window's turns
  EXPECT_EQ(window->nodeTree().count(), 0u);
  EXPECT_FALSE(window->Timer1->isActive());
  expectSilence(1200ms);  // one reply only
}

TEST_F(WindowOnALine, WithoutAutoAssignNodesWithoutIdGetNoAnswer) {
  connectToLine();
  ASSERT_TRUE(pty.writeFar("255;255;3;0;3;0\n"));
  expectSilence(1500ms);
  QTest::mouseClick(window->CheckBox2, Qt::LeftButton);  // ticking later answers nothing old
  expectSilence(1200ms);
}

TEST_F(WindowOnALine, ClosingTheWindowClosesThePortSavesAndDropsThePendingReply) {
  connectToLine();
  ASSERT_TRUE(pty.writeFar("4;0;0;0;6;t\n"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->nodeTree().count() == 2; }));
  QTest::mouseClick(window->CheckBox2, Qt::LeftButton);
  ASSERT_TRUE(pty.writeFar("255;255;3;0;3;0\n"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->Timer1->isActive(); }));
  ASSERT_TRUE(window.closeWindow());
  EXPECT_FALSE(window->ComPort1->connected());
  EXPECT_FALSE(window->Timer1->isActive());
  QFile saved(window.nodeFile());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "4 undefined\r\n\t0 {S_TEMP} (t)\r\n");
  expectSilence(1500ms);
  EXPECT_TRUE(window.errors().empty());
}

TEST(WindowOnALineClosing, FailedSaveStillClosesThePortAndTheWindowStays) {
  PtyPair pty;
  QTemporaryDir base;
  const QString missing = base.filePath(QStringLiteral("gone"));
  WindowHarness window(true, missing);
  window->ComComboBox1->addItem(QString::fromStdString(pty.path()));
  window->ComComboBox1->setFocus();
  QTest::keyClick(window->ComComboBox1, Qt::Key_End);
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(window->ComPort1->connected());
  EXPECT_FALSE(window.closeWindow());
  ASSERT_EQ(window.errors().size(), 1u);
  EXPECT_TRUE(window.errors()[0].text.startsWith("Cannot create file"));
  EXPECT_FALSE(window->ComPort1->connected());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->BitBtn1->text(), "Disconnect");  // closing leaves the button as it was
  ASSERT_TRUE(pty.writeFar("1;0;0;0;6;x\n"));
  ProcessEventsFor(100ms);
  EXPECT_EQ(window->gatewayLog().count(), 0u);
}

}  // namespace
}  // namespace nodeterm
