// The error display: the full-stop rule, the program's title as caption, the real modal box, and
// that an error ends its handler without crossing the event loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <stdexcept>
#include <string>

#include "app/error_display.h"
#include "app/labels_and_buttons.h"
#include "app/text.h"
#include "nodes/node_file.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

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
  display.setShower([&](const QString& caption, const QString& text) {
    EXPECT_EQ(caption, ProgramTitle(QCoreApplication::applicationFilePath()));
    shown.push_back(text);
  });
  int steps = 0;
  EXPECT_TRUE(display.run([&] { ++steps; }));
  EXPECT_FALSE(display.run([&] {
    ++steps;
    throw std::runtime_error("Port Not Open");
    ++steps;
  }));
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
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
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

// The label that shows the box's text: the visible one that holds a text (the icon's holds
// none).
QLabel* ShownTextLabel(const QMessageBox& box) {
  for (QLabel* label : box.findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty()) return label;
  }
  return nullptr;
}

// What the real box showed: its text format and the text its label shows. A label of the
// toolkit's own is read from the document it lays out, which holds the visible characters of
// rich and plain text alike; the box's own text label draws its text as plain text.
struct BoxSeen {
  bool opened = false;
  Qt::TextFormat format = Qt::AutoText;
  QString visible;
};

// Watches for the next modal box, reads it and closes it with its OK button.
class BoxWatcher {
 public:
  BoxWatcher() {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll_.stop();
      seen_.opened = true;
      seen_.format = box->textFormat();
      if (QLabel* label = ShownTextLabel(*box)) {
        if (label->objectName() == QStringLiteral("BoxText")) {
          seen_.visible = label->textFormat() == Qt::PlainText ? label->text() : QString();
        } else {
          label->setTextInteractionFlags(Qt::TextSelectableByMouse);  // plain text gets one too
          (void)label->sizeHint();                                    // lays the text out
          if (auto* document = label->findChild<QTextDocument*>()) {
            seen_.visible = document->toPlainText();
          }
        }
      }
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) QTest::mouseClick(ok, Qt::LeftButton);
    });
    poll_.start(20);
  }
  const BoxSeen& seen() const { return seen_; }

 private:
  QTimer poll_;
  BoxSeen seen_;
};

// A node.dat item that reads as markup: the start-up box quotes it literally, in plain text.
TEST(ErrorDisplay, StartUpBoxShowsAQuotedItemLiterally) {
  QTemporaryDir dir;
  {
    QFile file(QDir(dir.path()).filePath(QStringLiteral("node.dat")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1 a\r\n\t\t<b>bold</b> &amp; <i>x</i>\r\n");
  }
  TForm1 form(QFile::encodeName(dir.path()).toStdString());
  BoxWatcher watcher;
  form.show();  // FormShow reads node.dat; the box is closed before show returns
  ASSERT_TRUE(watcher.seen().opened);
  EXPECT_EQ(watcher.seen().format, Qt::PlainText);
  EXPECT_EQ(watcher.seen().visible, "Invalid level (2) for item \"<b>bold</b> &amp; <i>x</i>\"");
  form.hide();
}

// Every message goes through the same box: markup in a port name or a system text stays text.
TEST(ErrorDisplay, BoxShowsMarkupAndEntitiesLiterally) {
  const char* messages[] = {"Unable to open com port <u>x</u>", "a &lt;b&gt; <br> c",
                            "<html><h1>big</h1></html>"};
  QWidget owner;
  owner.show();
  ErrorDisplay display(&owner);
  for (const char* message : messages) {
    SCOPED_TRACE(message);
    BoxWatcher watcher;
    display.show(message);
    ASSERT_TRUE(watcher.seen().opened);
    EXPECT_EQ(watcher.seen().format, Qt::PlainText);
    EXPECT_EQ(watcher.seen().visible, QString::fromStdString(ErrorBoxText(message)));
  }
}

// What of `text` lies in view in a rectangle of `size` when it is laid out in lines of that
// width, breaking between words where it can and inside a word where it must: the lines that fit
// in the height, each cut to the width.
QString InView(const QString& text, const QFont& font, QSize size) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal bottom = 0;
  QString seen;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(size.width());
    bottom += line.height();
    if (bottom > size.height() || line.naturalTextWidth() > size.width()) break;
    seen += text.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return seen;
}

// The level error quotes a line of 256 characters without a blank: the box stays well inside the
// screen, and its text, unchanged, wraps inside the quote so that its end and the "…" are in view.
TEST(ErrorDisplay, ALongUnbrokenQuoteWrapsInsideTheScreenToItsLastCharacter) {
  const QString quote = QString(255, u'x') + u'Z';
  const QString message = "Invalid level (2) for item \"" + quote + QChar(0x2026) + "\"";
  QWidget owner;
  owner.show();
  ErrorDisplay display(&owner);
  QRect screen, frame, text;
  QString boxText, inView;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    screen = box->screen()->availableGeometry();
    frame = box->frameGeometry();
    boxText = box->text();
    if (QLabel* label = ShownTextLabel(*box)) {
      text =
          QRect(label->mapTo(box, label->contentsRect().topLeft()), label->contentsRect().size());
      inView = InView(label->text(), label->font(), text.size());
      EXPECT_EQ(label->text(), box->text());
    }
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(20);
  display.show(message.toStdString());
  EXPECT_EQ(boxText, message);  // the text itself stays as it is
  EXPECT_TRUE(screen.contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " on "
      << screen.width() << "x" << screen.height();
  EXPECT_LE(frame.width(), screen.width() * 2 / 3);
  ASSERT_FALSE(text.isEmpty());
  EXPECT_TRUE(QRect(QPoint(0, 0), frame.size()).contains(text));
  EXPECT_EQ(inView, message);  // to its last characters
}

// A message quoting a path of 3,800 bytes: the box stays inside the screen, its OK button on it,
// and the text, unchanged, scrolls inside the box to its last characters.
TEST(ErrorDisplay, AVeryLongMessageScrollsInsideABoxNoTallerThanTheScreen) {
  QString path;
  while (path.size() < 3800) path += QStringLiteral("/a-folder-name-%1").arg(path.size());
  const QString message = "Cannot create file \"" + path + "/node.dat\". Permission denied";
  QWidget owner;
  owner.show();
  ErrorDisplay display(&owner);
  QRect screen, frame, ok;
  int scrollRange = -1;
  bool endInView = false;
  QString shownText;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    screen = box->screen()->availableGeometry();
    frame = box->frameGeometry();
    QAbstractButton* button = box->button(QMessageBox::Ok);
    ok = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    if (auto* area = box->findChild<QScrollArea*>()) {
      QScrollBar* bar = area->verticalScrollBar();
      scrollRange = bar->maximum();
      bar->setValue(bar->maximum());
      QApplication::processEvents();
      if (QLabel* label = ShownTextLabel(*box)) {
        shownText = label->text();
        // The last line lies inside the area's view once it is scrolled to its end.
        const QPoint end = label->mapTo(area->viewport(), label->rect().bottomLeft());
        endInView = area->viewport()->rect().contains(end + QPoint(0, -2));
      }
    }
    button->click();
  });
  poll.start(20);
  display.show(message.toStdString());
  EXPECT_LE(frame.height(), screen.height())
      << frame.height() << " on a screen " << screen.height() << " pixels tall";
  EXPECT_TRUE(screen.contains(frame));
  EXPECT_TRUE(screen.contains(ok));
  EXPECT_GT(scrollRange, 0);
  EXPECT_TRUE(endInView);
  EXPECT_EQ(shownText, message + ".");
}

TEST(ErrorDisplay, ErrorInAHandlerLeavesTheWindowWorking) {
  testing::WindowHarness window;
  QTest::mouseClick(window->Button1, Qt::LeftButton);  // Send before Connect
  QTest::mouseClick(window->Button1, Qt::LeftButton);
  ASSERT_EQ(window.errors().size(), 2u);
  EXPECT_EQ(window.errors()[1].text, "Port Not Open.");
  QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
  EXPECT_EQ(window->Label6->text(), "0;0;0;1;0;0");
}

// Messages mix the program's own UTF-8 with foreign bytes: each well-formed UTF-8 sequence shows
// as its character, every other byte as its Latin-1 character.
TEST(FromMixedBytes, UnicodeSequencesAsCharactersOtherBytesAsLatin1) {
  const struct {
    const char* bytes;
    const char16_t* shown;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac"},
      {"caf\xe9", u"caf\u00e9"},
      {"\xe9\xe9\xe2\x80\xa6", u"\u00e9\u00e9\u2026"},  // a Latin-1 text, then "…"
      {"\xff\xfe/\xc3\xa9", u"\u00ff\u00fe/\u00e9"},
      {"\xe2\x82", u"\u00e2\u0082"},                      // a sequence cut short
      {"\xc0\xaf", u"\u00c0\u00af"},                      // an overlong form
      {"\xed\xa0\x80", u"\u00ed\u00a0\u0080"},            // a surrogate
      {"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80!", u"\U0001F600!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FromMixedBytes(c.bytes), QString::fromUtf16(c.shown)) << c.bytes;
}

// A line of megabytes in node.dat: the level error quotes a prefix of a few hundred characters
// and "…", shown right whatever the text's bytes are; the tree is left as the load left it.
TEST(ErrorDisplay, LevelErrorShowsABoundedPrefixOfAHugeItem) {
  const std::string euro = "\xE2\x82\xAC";
  std::string utf8;
  while (utf8.size() < (1u << 20)) utf8 += euro;
  const struct {
    const char* name;
    std::string text;
    QString shown;
  } cases[] = {
      {"latin-1", std::string(1u << 20, '\xe9'),
       QString(static_cast<qsizetype>(kQuotedTextMax), QChar(0xe9))},
      {"utf-8", utf8, QString(static_cast<qsizetype>(kQuotedTextMax / 3), QChar(0x20ac))},
      {"ascii", std::string(1u << 20, 'a'),
       QString(static_cast<qsizetype>(kQuotedTextMax), QChar('a'))},
  };
  for (const auto& c : cases) {
    testing::WindowHarness window(false);
    QFile file(window.nodeFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString("1 a\r\n\t\t" + c.text + "\r\n"));
    file.close();
    window.show();
    ASSERT_EQ(window.errors().size(), 1u) << c.name;
    EXPECT_EQ(window.errors()[0].text,
              "Invalid level (2) for item \"" + c.shown + QChar(0x2026) + "\"")
        << c.name;
    EXPECT_EQ(window->nodeTree().count(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace nodeterm
