// The whole tool against the gateway simulator, as a user meets it: connect, watch the network
// fill the log and the tree, let "Auto assign ID" answer the node without an id, close, and find
// the tree again in a new window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>

#include "app/combo_boxes.h"
#include "app/labels_and_buttons.h"
#include "app/timer.h"
#include "app/value_list_editor.h"
#include "link/com_port.h"
#include "nodes/node_tree.h"
#include "support/pty_pair.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using test::ProcessEventsUntil;
using testing::WindowHarness;

const std::string kIdRequest = "255;255;3;0;3;";

// nodeterm-gateway-sim as a child process; the first line it prints is its terminal's path, the
// later ones are the lines it received.
class Simulator {
 public:
  Simulator() {
    process_.start(QStringLiteral(NODETERM_GATEWAY_SIM), {"--pace", "20", "--seed", "7"});
    ProcessEventsUntil([&] { return output().find('\n') != std::string::npos || !running(); });
    path_ = output_.substr(0, output_.find('\n'));
  }
  ~Simulator() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  const std::string& path() const { return path_; }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  const std::string& output() {
    output_ += process_.readAllStandardOutput().toStdString();
    return output_;
  }

 private:
  QProcess process_;
  std::string output_;
  std::string path_;
};

std::vector<std::string> PreOrderTexts(const NodeTree& tree) {
  std::vector<std::string> texts;
  for (const NodeItem* item = FirstItem(tree); item; item = NextItem(tree, *item)) {
    texts.push_back(
        std::string(static_cast<std::size_t>(item->level()), '\t').append(item->text()));
  }
  return texts;
}

bool LogHolds(TForm1& form, const std::function<bool(const std::string&)>& matches) {
  for (const GatewayLogEntry& entry : form.gatewayLog().entries()) {
    if (matches(entry.line)) return true;
  }
  return false;
}

TEST(EndToEnd, LivingNetworkAutoAssignedIdAndTheTreeKeptBetweenRuns) {
  Simulator sim;
  ASSERT_FALSE(sim.path().empty());
  WindowHarness window;
  TForm1& form = window.form();

  // The user ticks "Auto assign ID", picks the port and connects.
  QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
  form.ComComboBox1->addItem(QString::fromStdString(sim.path()));
  form.ComComboBox1->setFocus();
  while (form.ComComboBox1->currentIndex() != form.ComComboBox1->count() - 1) {
    QTest::keyClick(form.ComComboBox1, Qt::Key_Down);
  }
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(window.errors().empty()) << window.errors()[0].text.toStdString();
  ASSERT_EQ(form.BitBtn1->text(), "Disconnect");

  // Lines arrive in the log and build the tree; the first id request arms the reply.
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return LogHolds(form, [](const std::string& l) { return l == kIdRequest; }); }, 20s));
  const qint64 requested = clock.elapsed();
  std::vector<std::string> nodesAtRequest;
  for (const auto& node : form.nodeTree().topLevel()) {
    nodesAtRequest.emplace_back(ItemKey(node->text()));
  }
  EXPECT_GE(form.gatewayLog().count(), 2u);
  EXPECT_NE(FindNodeItem("1", form.nodeTree()), nullptr);
  EXPECT_GE(form.TreeView1->model()->rowCount(), 1);
  EXPECT_TRUE(form.Timer1->isActive());

  // About one second later the simulator receives the reply with the lowest free id.
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return sim.output().find("\n255;255;3;1;4;") != std::string::npos; }, 10s));
  const qint64 answered = clock.elapsed() - requested;
  RecordProperty("reply_after_ms", static_cast<int>(answered));
  EXPECT_GE(answered, 800);
  EXPECT_LE(answered, 5000);  // generous: a loaded machine delays the simulator
  const std::string& output = sim.output();
  const std::size_t at = output.find("\n255;255;3;1;4;") + 15;
  const std::string id = output.substr(at, output.find('\n', at) - at);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(form.PendingReply(), "255;255;3;1;4;" + id + "\n");
  EXPECT_EQ(std::count(nodesAtRequest.begin(), nodesAtRequest.end(), id), 0);  // it was free

  // The node goes on under its new id: its item appears in the tree, its lines in the log.
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return FindNodeItem(id, form.nodeTree()) != nullptr; }, 10s));
  EXPECT_TRUE(LogHolds(form, [&](const std::string& l) { return l.rfind(id + ";", 0) == 0; }));
  EXPECT_TRUE(window.errors().empty());

  // Closing writes node.dat; a new window beside the same file shows the same tree.
  const std::vector<std::string> before = PreOrderTexts(form.nodeTree());
  ASSERT_TRUE(window.closeWindow());
  EXPECT_FALSE(form.ComPort1->connected());
  ASSERT_TRUE(QFile::exists(window.nodeFile()));
  WindowHarness again(true, window.dirPath());
  EXPECT_EQ(PreOrderTexts(again->nodeTree()), before);
  EXPECT_EQ(again->TreeView1->model()->rowCount(),
            static_cast<int>(again->nodeTree().topLevel().size()));
  EXPECT_NE(FindNodeItem(id, again->nodeTree()), nullptr);
  EXPECT_TRUE(again.errors().empty());
}

}  // namespace
}  // namespace nodeterm
