// The program has no command line: the toolkit's own options (-reverse, -style, -platform,
// -qwindowgeometry and the like) change nothing, while its environment variables still work.
// Each run starts a copy of the real binary in a directory of its own with a probe preloaded
// that reports the shown window's state and ends the process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <string>
#include <vector>

#include "support/qt_print.h"

extern char** environ;

namespace nodeterm {
namespace {

constexpr int kGiveUpMs = 60000;  // a run that reports nothing by then has failed

using Report = QMap<QString, QString>;

Report ParseReport(const QByteArray& printed) {
  Report report;
  for (const QByteArray& line : printed.split('\n')) {
    const qsizetype blank = line.indexOf(' ');
    if (line == "end") report.insert(QStringLiteral("end"), {});
    if (blank > 0) report.insert(QString::fromUtf8(line.left(blank)), line.mid(blank + 1));
  }
  return report;
}

std::string ReportText(const Report& report) {
  std::string text;
  for (auto it = report.begin(); it != report.end(); ++it) {
    text += it.key().toStdString() + "=" + it.value().toStdString() + "; ";
  }
  return text;
}

class CommandLine : public ::testing::Test {
 protected:
  CommandLine() {
    binary_ = dir_.filePath(QStringLiteral("nodeterm"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(NODETERM_BINARY), binary_));
  }

  // The environment of this test with the offscreen platform, the probe and `extra`.
  static QProcessEnvironment Environment(const QMap<QString, QString>& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_SCALE_FACTOR", "QT_STYLE_OVERRIDE", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "LD_PRELOAD"}) {
      env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(WINDOW_STATE_PROBE));
    // A sanitizer build's runtime is not first in line when the probe is preloaded.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));
    for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
    return env;
  }

  Report run(const QStringList& arguments, const QMap<QString, QString>& extra = {}) {
    QProcess process;
    process.setProcessEnvironment(Environment(extra));
    process.setWorkingDirectory(dir_.path());
    process.start(binary_, arguments);
    if (!process.waitForFinished(kGiveUpMs)) {
      process.kill();
      process.waitForFinished();
    }
    errors_ = process.readAllStandardError();
    return ParseReport(process.readAllStandardOutput());
  }

  QTemporaryDir dir_;
  QString binary_;
  QByteArray errors_;  // what the last run wrote on standard error
};

TEST_F(CommandLine, WithoutArgumentsTheWindowIsTheDescribedOne) {
  const Report report = run({});
  ASSERT_TRUE(report.contains("end")) << ReportText(report);
  EXPECT_EQ(report["platform"], "offscreen");
  EXPECT_EQ(report["application_direction"], QString::number(Qt::LeftToRight));
  EXPECT_EQ(report["window_direction"], QString::number(Qt::LeftToRight));
  EXPECT_EQ(report["style_sheet"], "0");
  EXPECT_EQ(report["caption"], "Form1");
  EXPECT_EQ(report["place"], "502 149 856 485");
  EXPECT_EQ(report["scale"], "1");
  EXPECT_EQ(report["desktop_file"], "org.nodeterm.nodeterm");  // its desktop entry's id
  EXPECT_EQ(report["icon"], "1");
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("node.dat"))));
}

TEST_F(CommandLine, ToolkitOptionsAndOtherArgumentsChangeNothing) {
  const QString styleSheet = dir_.filePath(QStringLiteral("red.qss"));
  {
    QFile file(styleSheet);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("* { color: red; background: green; }\n");
  }
  const Report plain = run({});
  ASSERT_TRUE(plain.contains("end")) << ReportText(plain);
  const QString otherStyle = plain["style"].compare("fusion", Qt::CaseInsensitive) == 0
                                 ? QStringLiteral("windows")
                                 : QStringLiteral("fusion");
  const QStringList cases[] = {
      {"-reverse"},
      {"--reverse"},
      {"-style", otherStyle},
      {"-style=" + otherStyle},
      {"-platform", "minimal"},
      {"-platform", "xcb"},  // no display here: the toolkit would give up
      {"-qwindowgeometry", "300x200+10+20"},
      {"-geometry", "300x200+10+20"},
      {"-qwindowtitle", "Other"},
      {"-stylesheet", styleSheet},
      {"-stylesheet=" + styleSheet},
      {"-reverse", "-style", otherStyle, "-platform", "minimal", "-qwindowtitle", "x"},
      {"COM3", "node.dat", "--help"},
  };
  for (const QStringList& arguments : cases) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const Report report = run(arguments);
    EXPECT_EQ(report, plain) << ReportText(report);
  }
}

// Arguments of any kind get one line that says they are ignored, and the window opens as without
// them; a start without arguments writes nothing.
TEST_F(CommandLine, ArgumentsGetOneLineSayingTheyAreIgnored) {
  // A runtime directory of its own keeps the toolkit's remark on a missing one out of the way.
  const QMap<QString, QString> environment = {{"XDG_RUNTIME_DIR", dir_.path()}};
  const Report plain = run({}, environment);
  ASSERT_TRUE(plain.contains("end")) << ReportText(plain);
  EXPECT_EQ(errors_, "");
  struct Case {
    QStringList arguments;
    QByteArray line;
  };
  const Case cases[] = {
      {{"--version"}, "nodeterm: takes no arguments and ignores them: --version\n"},
      {{"--help"}, "nodeterm: takes no arguments and ignores them: --help\n"},
      {{"-h", "COM3", "-style", "windows"},
       "nodeterm: takes no arguments and ignores them: -h COM3 -style windows\n"},
      {{"two\nlines"}, "nodeterm: takes no arguments and ignores them: two?lines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const Report report = run(c.arguments, environment);
    EXPECT_EQ(report, plain) << ReportText(report);
    EXPECT_EQ(errors_, c.line);
  }
}

// The tests and the benchmarks pick the platform and the scale through the environment.
TEST_F(CommandLine, ToolkitEnvironmentVariablesStillWork) {
  const Report minimal = run({}, {{"QT_QPA_PLATFORM", "minimal"}});
  ASSERT_TRUE(minimal.contains("end")) << ReportText(minimal);
  EXPECT_EQ(minimal["platform"], "minimal");
  const Report scaled = run({}, {{"QT_SCALE_FACTOR", "2"}});
  ASSERT_TRUE(scaled.contains("end")) << ReportText(scaled);
  EXPECT_EQ(scaled["scale"], "2");
  EXPECT_EQ(scaled["place"], "502 149 856 485");  // in the window's own pixels
  const Report reversed = run({"-reverse"}, {{"QT_SCALE_FACTOR", "2"}});
  EXPECT_EQ(reversed, scaled) << ReportText(reversed);
}

// A start with no argument vector at all (not even the program's name) still opens the window.
TEST_F(CommandLine, StartsWithAnEmptyArgumentVector) {
  const QProcessEnvironment env = Environment();
  std::vector<std::string> texts;
  for (const QString& entry : env.toStringList()) texts.push_back(entry.toStdString());
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {nullptr};
  const std::string path = binary_.toStdString();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  QFile reader;
  ASSERT_TRUE(reader.open(out[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
  const QByteArray printed = reader.readAll();  // until the probe's exit closes the pipe
  int status = 0;
  waitpid(pid, &status, 0);
  const Report report = ParseReport(printed);
  ASSERT_TRUE(report.contains("end")) << ReportText(report);
  EXPECT_EQ(report["caption"], "Form1");
  EXPECT_EQ(report["place"], "502 149 856 485");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace nodeterm
