// The error display: the full-stop rule, the program's title as caption, the real modal box, and
// that an error ends its handler without crossing the event loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>

#include "app/error_display.h"
#include "app/labels_and_buttons.h"
#include "support/window_harness.h"

namespace nodeterm {
namespace {

// The appended full stop depends on the code of the last character: above 46 gets one, 46 and
// below does not, so ')' (41) and a blank (32) end the text as they are. Byte 0xe9 has to count as
// 233; read as a signed char it would be -23 and get none.
TEST(ErrorBoxText, FullStopOnlyAfterACharacterAboveTheFullStop) {
  struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Port Not Open", "Port Not Open."},
      {"WriteFile function failed (Error: 5)", "WriteFile function failed (Error: 5)"},
      {"", ""},
      {"ends with a full stop.", "ends with a full stop."},
      {"ends with a minus -", "ends with a minus -"},   // '-' is 45
      {"ends with a slash /", "ends with a slash /."},  // '/' is 47
      {"ends with a blank ", "ends with a blank "},
      {"ends in digit 7", "ends in digit 7."},
      {"Invalid level (2) for item \"x\"", "Invalid level (2) for item \"x\""},  // '"' is 34,
      {"Latin-1 \xe9", "Latin-1 \xe9."}};
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

// The name is cut at its first dot, not its last, so MY.TOOL.EXE gives My and .hidden gives an
// empty title. Letters after the first become lower case, while the first stays as it is.
TEST(ProgramTitle, FileNameWithoutFolderAndExtensionsFirstLetterKept) {
  struct {
    const char* path;
    const char* title;
  } cases[] = {{"/usr/local/bin/nodeterm", "nodeterm"},
               {"/opt/NodeTerm.exe", "Nodeterm"},
               {"C:/Tools/MY.TOOL.EXE", "My"},
               {"relative/ABC", "Abc"},
               {"/x/.hidden", ""},
               {"n", "n"}};
  for (const auto& c : cases) EXPECT_EQ(ProgramTitle(c.path), c.title) << c.path;
}

TEST(ErrorDisplay, RunShowsWhatLeavesTheHandlerAndTellsWhetherItEnded) {
  ErrorDisplay display(nullptr);
  std::vector<QString> shown;
  // Takes the place of the modal box, so run() returns without a click on OK.
  display.setShower([&](const QString& caption, const QString& text) {
    EXPECT_EQ(caption, ProgramTitle(QCoreApplication::applicationFilePath()));
    shown.push_back(text);
  });
  int steps = 0;
  EXPECT_TRUE(display.run([&] { ++steps; }));
  // The increment after the throw must not happen: this handler adds one step, which makes the
  // total 2.
  EXPECT_FALSE(display.run([&] {
    ++steps;
    throw std::runtime_error("Port Not Open");
    ++steps;
  }));
  // An int carries no message to show, so a fixed text is expected for it.
  EXPECT_FALSE(display.run([] { throw 42; }));
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(shown, (std::vector<QString>{"Port Not Open.", "Unknown error."}));
}

// The real box: modal, critical, one OK button, the caption and the text; closed by clicking OK.
TEST(ErrorDisplay, ShowsAModalCriticalBoxWithOneOkButton) {
  QWidget owner;
  owner.show();
  ErrorDisplay display(&owner);
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  bool okIsTheButton = false;
  QTimer poll;
  // show() does not return while the box is open, so the box is inspected from a timer that fires
  // inside its event loop. The timer has to be started before show().
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    // Copied out here because the checks below run after the box has closed.
    caption = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = static_cast<int>(box->buttons().size());
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    okIsTheButton = ok != nullptr;
    if (ok) QTest::mouseClick(ok, Qt::LeftButton);
  });
  poll.start(20);
  display.show("Unable to open com port (Error: 2)");  // returns once the box is closed
  EXPECT_EQ(caption, ProgramTitle(QCoreApplication::applicationFilePath()));
  EXPECT_EQ(text, "Unable to open com port (Error: 2)");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(okIsTheButton);
}

TEST(ErrorDisplay, ErrorInAHandlerLeavesTheWindowWorking) {
  testing::WindowHarness window;
  QTest::mouseClick(window->Button1, Qt::LeftButton);  // Send before Connect
  QTest::mouseClick(window->Button1, Qt::LeftButton);
  // Asserted, not just expected, because the next line reads the second entry.
  ASSERT_EQ(window.errors().size(), 2u);
  EXPECT_EQ(window.errors()[1].text, "Port Not Open.");
  QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
  EXPECT_EQ(window->Label6->text(), "0;0;0;1;0;0");
}

}  // namespace
}  // namespace nodeterm
