// End to end: the gateway simulator on its pseudo-terminal, read by the port class through the
// receive path, answered the way the tool answers a node without an id.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "link/com_port.h"
#include "link/port_list.h"
#include "protocol/gateway_line.h"
#include "protocol/time_stamp.h"
#include "receive/gateway_log.h"
#include "receive/receive_path.h"
#include "support/pty_pair.h"

namespace nodeterm {
namespace {

using namespace std::chrono_literals;
using test::ProcessEventsUntil;

const std::string kStartup = "0;255;3;0;14;Gateway startup complete.";
const std::string kIdRequest = "255;255;3;0;3;";

// nodeterm-gateway-sim as a child process; its first line of output is the terminal's path.
class Simulator {
 public:
  explicit Simulator(const QStringList& arguments) {
    process_.start(NODETERM_GATEWAY_SIM, arguments);
    ProcessEventsUntil([&] { return output().find('\n') != std::string::npos || finished(); });
    const std::size_t end = output_.find('\n');
    if (end != std::string::npos) path_ = output_.substr(0, end);
  }

  ~Simulator() {
    if (finished()) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

  const std::string& path() const { return path_; }
  bool finished() { return process_.state() == QProcess::NotRunning; }
  bool waitFinished() {
    return ProcessEventsUntil([&] { return finished(); }, 10s);
  }
  void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
  QProcess& process() { return process_; }

  // Everything printed on stdout so far.
  const std::string& output() {
    output_ += process_.readAllStandardOutput().toStdString();
    return output_;
  }
  std::string errors() { return process_.readAllStandardError().toStdString(); }

 private:
  QProcess process_;
  std::string output_;
  std::string path_;
};

// The tool's side of the link: port, receive path and the lines it hands to the parser.
class Controller {
 public:
  Controller() {
    port.setOnRxChar([this](TComPort& sender, int count) {
      path_.receive(count, [&](char* buffer, int n) { return sender.receiveBytes(buffer, n); });
    });
  }

  void connect(const std::string& device) {
    port.setPort(device);
    port.setConnected(true);
  }

  bool waitForLine(const std::function<bool(const std::string&)>& matches,
                   std::chrono::milliseconds timeout = 10s) {
    return ProcessEventsUntil([&] { return std::any_of(lines.begin(), lines.end(), matches); },
                              timeout);
  }
  bool waitForLine(const std::string& line) {
    return waitForLine([&](const std::string& l) { return l == line; });
  }
  bool waitForLines(std::size_t count) {
    return ProcessEventsUntil([&] { return lines.size() >= count; }, 20s);
  }

  TComPort port;
  std::vector<std::string> lines;  // as handed to the parser, in order

 private:
  GatewayLog log_;
  SystemDateTime clock_;
  ReceivePath path_{log_, clock_, [this](std::string_view line) { lines.emplace_back(line); }};
};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(SimulatorTest, PlaysTheNetworkAndTakesTheIdItIsGiven) {
  Simulator sim({"--pace", "5", "--seed", "4"});
  ASSERT_FALSE(sim.path().empty()) << sim.errors();
  Controller tool;
  tool.connect(sim.path());

  ASSERT_TRUE(tool.waitForLine(kIdRequest));
  EXPECT_EQ(tool.lines.front(), kStartup);  // nothing is sent before a program listens
  for (const char* sketch :
       {"1;255;3;0;11;Weather Station", "2;255;3;0;11;Door Sensor", "3;255;3;0;11;Power Meter"})
    EXPECT_NE(std::find(tool.lines.begin(), tool.lines.end(), sketch), tool.lines.end()) << sketch;
  EXPECT_NE(std::find(tool.lines.begin(), tool.lines.end(), "1;0;0;0;6;Outside"), tool.lines.end());

  EXPECT_EQ(tool.port.sendText("255;255;3;1;4;42\n"), 17);
  ASSERT_TRUE(tool.waitForLine("42;255;3;0;11;Motion Sensor"));
  ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return StartsWith(l, "42;0;1;0;16;"); }));
  ASSERT_TRUE(tool.waitForLine(
      [](const std::string& l) { return l.find(";255;3;0;0;") != std::string::npos; }));
  EXPECT_NE(sim.output().find("\n255;255;3;1;4;42\n"), std::string::npos);  // printed as received

  // Every line is one the parser accepts; no id requests once the node has its id.
  const auto presented =
      std::find(tool.lines.begin(), tool.lines.end(), "42;255;3;0;11;Motion Sensor");
  EXPECT_EQ(std::find(presented, tool.lines.end(), kIdRequest), tool.lines.end());
  for (const std::string& line : tool.lines) EXPECT_TRUE(ParseGatewayLine(line).accepted()) << line;

  sim.signal(SIGTERM);
  ASSERT_TRUE(sim.waitFinished());
  EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sim.process().exitCode(), 0);
}

TEST(SimulatorTest, LinkNamesTheTerminalForThePortListUntilExit) {
  QTemporaryDir dev;
  ASSERT_TRUE(dev.isValid());
  const std::string link = dev.filePath("ttyGateway").toStdString();
  Simulator sim({"--link", QString::fromStdString(link), "--pace", "5"});
  ASSERT_FALSE(sim.path().empty()) << sim.errors();
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.path());
  EXPECT_EQ(ListSerialPorts(dev.filePath("no-sys").toStdString(), dev.path().toStdString()),
            std::vector<std::string>{"ttyGateway"});

  Controller tool;
  tool.connect(link);
  ASSERT_TRUE(tool.waitForLine(kStartup));

  sim.signal(SIGINT);
  ASSERT_TRUE(sim.waitFinished());
  EXPECT_EQ(sim.process().exitCode(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  // The far end went away: the port stops watching and gives the device back.
  EXPECT_TRUE(ProcessEventsUntil([&] { return !tool.port.watching(); }));
  EXPECT_TRUE(tool.port.connected());
}

TEST(SimulatorTest, RefusesToReplaceAFileWithItsLink) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string file = dir.filePath("ttyGateway").toStdString();
  std::ofstream(file) << "keep me";
  Simulator sim({"--link", QString::fromStdString(file)});
  ASSERT_TRUE(sim.waitFinished());
  EXPECT_EQ(sim.process().exitCode(), 1);
  EXPECT_TRUE(sim.path().empty());
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

// Flood mode, stopping by itself: every line arrives, and a seed always plays the same network.
std::vector<std::string> FloodLines(const char* seed, int count) {
  Simulator sim({"--flood", "--lines", QString::number(count), "--seed", seed});
  EXPECT_FALSE(sim.path().empty()) << sim.errors();
  Controller tool;
  tool.connect(sim.path());
  EXPECT_TRUE(tool.waitForLines(static_cast<std::size_t>(count)));
  tool.port.setConnected(false);  // the simulator ends once its listener has gone
  EXPECT_TRUE(sim.waitFinished());
  EXPECT_EQ(sim.process().exitCode(), 0);
  return tool.lines;
}

TEST(SimulatorTest, FloodDeliversEveryLineAndTheSeedFixesThem) {
  const std::vector<std::string> first = FloodLines("11", 5000);
  ASSERT_EQ(first.size(), 5000u);
  EXPECT_EQ(first.front(), kStartup);
  EXPECT_TRUE(FloodLines("11", 5000) == first);
  EXPECT_FALSE(FloodLines("12", 5000) == first);
}

TEST(SimulatorTest, RejectsBadArguments) {
  for (const QStringList& arguments : {QStringList{"--pace", "fast"}, QStringList{"--lines"},
                                       QStringList{"--what"}, QStringList{"--seconds=-1"}}) {
    Simulator sim(arguments);
    ASSERT_TRUE(sim.waitFinished());
    EXPECT_EQ(sim.process().exitCode(), 2) << arguments.join(' ').toStdString();
    EXPECT_NE(sim.errors().find("usage: nodeterm-gateway-sim"), std::string::npos);
  }
}

}  // namespace
}  // namespace nodeterm
