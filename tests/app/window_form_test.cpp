// The main window as it opens: frame, controls with their places, texts, hints and limits, the
// focus order, the node file at start and at close.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QTreeView>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/combo_boxes.h"
#include "app/error_memo.h"
#include "app/labels_and_buttons.h"
#include "app/spin_edit.h"
#include "app/timer.h"
#include "app/value_list_editor.h"
#include "link/com_port.h"
#include "link/port_list.h"
#include "protocol/catalogue.h"
#include "support/pty_pair.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

using testing::WindowHarness;

// Finds a widget by its Qt object name at any depth below the form. A missing name is recorded as
// a failure here and null comes back, since gtest's ASSERT macros cannot be used in a function
// that returns a value; a caller that dereferences the result has to check it first.
QWidget* Control(TForm1& form, const char* name) {
  auto* widget = form.findChild<QWidget*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Opening with WriteOnly truncates, so the bytes replace whatever the file held, and the QFile
// destructor closes and flushes it before the caller goes on. A failed ASSERT leaves only this
// helper, not the calling test.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Reads without text mode, so line ends come back as stored and "\r\n" can be compared byte for
// byte. A file that cannot be opened records a failure and yields an empty array.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

TEST(WindowFrame, FixedDialogCaptionPlaceAndFont) {
  WindowHarness window;
  TForm1& form = window.form();
  EXPECT_EQ(form.windowTitle(), "Form1");
  EXPECT_EQ(form.size(), QSize(856, 485));
  // Minimum and maximum both equal to the size are what make the window impossible to resize.
  EXPECT_EQ(form.minimumSize(), QSize(856, 485));
  EXPECT_EQ(form.maximumSize(), QSize(856, 485));
  EXPECT_EQ(form.pos(), QPoint(502, 149));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // QFont::family() gives the family that was asked for, not the one the system substitutes, so
  // this holds on machines without that font.
  EXPECT_EQ(form.font().family(), "MS Sans Serif");
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_EQ(form.font().styleHint(), QFont::SansSerif);
  EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
}

// The window carries the tool's own icon, drawn from the SVG file that is installed into the
// icon theme, at every size a title bar or task bar asks for.
TEST(WindowFrame, CarriesTheToolsOwnIcon) {
  WindowHarness window;
  const QIcon icon = window->windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QIcon installed(QStringLiteral(NODETERM_SOURCE_DIR "/data/nodeterm.svg"));
  for (const int size : {16, 32, 48, 128}) {
    SCOPED_TRACE(size);
    // Both sides are brought to one format because QImage's comparison takes images of different
    // formats as different; ARGB32 also keeps the colours unmultiplied by alpha for the pixel
    // checks below.
    const QImage shown = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    // QIcon may hand back a smaller pixmap than asked for, so the size is settled before any pixel
    // is read.
    ASSERT_EQ(shown.size(), QSize(size, size));
    EXPECT_EQ(shown, installed.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32));
    // Drawn, not blank: a transparent corner outside the rounded square, its blue inside.
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
    // The middle column, a sixth of the way down: for size 48 this is the point (24, 8).
    const QRgb inside = shown.pixel(size / 2, size / 6);
    EXPECT_EQ(qAlpha(inside), 255);
    EXPECT_GT(qBlue(inside), qRed(inside) + 40);
  }
}

// One row of the layout table: the object name of a control, the object name of its direct parent,
// and its rectangle as left, top, width and height in that parent's coordinates.
struct Placed {
  const char* name;
  const char* parent;
  QRect rect;
};

// Labels and check boxes widen with their text: their left, top and height are fixed, their
// width is at least this.
const Placed kPlaces[] = {
    {"GroupBox1", "Form1", {8, 8, 577, 65}},
    {"ComComboBox1", "GroupBox1", {8, 24, 81, 21}},
    {"ComComboBox2", "GroupBox1", {96, 24, 81, 21}},
    {"Button2", "GroupBox1", {272, 24, 75, 25}},
    {"BitBtn1", "GroupBox1", {184, 24, 75, 25}},
    {"GroupBox2", "Form1", {8, 80, 577, 89}},
    {"Label1", "GroupBox2", {8, 16, 17, 13}},
    {"Label2", "GroupBox2", {56, 16, 16, 13}},
    {"Label3", "GroupBox2", {104, 16, 65, 13}},
    {"Label4", "GroupBox2", {248, 16, 40, 13}},
    {"LabeledEdit1", "GroupBox2", {376, 32, 137, 21}},
    {"nID", "GroupBox2", {8, 32, 41, 22}},
    {"sID", "GroupBox2", {56, 32, 41, 22}},
    {"CheckBox1", "GroupBox2", {200, 32, 41, 17}},
    {"mType", "GroupBox2", {104, 32, 89, 21}},
    {"sType", "GroupBox2", {248, 32, 121, 21}},
    {"Button1", "GroupBox2", {520, 32, 41, 25}},
    {"Label5", "GroupBox2", {8, 64, 37, 13}},
    {"Label6", "GroupBox2", {56, 64, 51, 13}},
    {"ValueListEditor1", "Form1", {8, 176, 577, 300}},
    {"TreeView1", "Form1", {592, 16, 257, 425}},
    {"ErrorMemo", "Form1", {504, 32, 57, 25}},
    {"Button3", "Form1", {776, 448, 75, 25}},
    {"Button4", "Form1", {592, 448, 81, 25}},
    {"CheckBox2", "Form1", {680, 448, 89, 17}},
};

TEST(WindowControls, EveryControlSitsInItsParentAtItsPlace) {
  WindowHarness window;
  for (const Placed& place : kPlaces) {
    SCOPED_TRACE(place.name);
    QWidget* control = Control(window.form(), place.name);
    ASSERT_NE(control, nullptr);
    // findChild searches the whole tree, so the direct parent has to be checked apart; the
    // rectangle below means nothing against another parent.
    EXPECT_EQ(control->parentWidget()->objectName(), place.parent);
    // Text width depends on the fonts of the machine, so for these two kinds the table's width is
    // only a lower bound: Label6 must start at (56, 64), be 13 high and at least 51 wide.
    if (qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control)) {
      EXPECT_EQ(control->pos(), place.rect.topLeft());
      EXPECT_EQ(control->height(), place.rect.height());
      EXPECT_GE(control->width(), place.rect.width());
    } else {
      EXPECT_EQ(control->geometry(), place.rect);
    }
  }
  const TLabeledEdit* payload = window->LabeledEdit1;
  // The caption is a separate label with no row in the table. It shares the field's left edge,
  // 376, and sits 16 pixels above the field's top of 32.
  EXPECT_EQ(payload->EditLabel()->text(), "payload");
  EXPECT_EQ(payload->EditLabel()->pos(), QPoint(376, 16));
}

// Every visible control of the table, and the payload's caption label, against each sibling:
// labels and check boxes that widen with their text stay clear of their neighbours.
TEST(WindowControls, NoControlOverlapsASibling) {
  WindowHarness window;
  // Pairs a control with its table name. where() reads the geometry when it is called, so a
  // failure message gives the current place, in the form "Button1 at 520,32 41x25".
  struct Seen {
    std::string name;
    QWidget* control;
    std::string where() const {
      const QRect r = control->geometry();
      return name + " at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
             std::to_string(r.width()) + "x" + std::to_string(r.height());
    }
  };
  std::vector<Seen> controls;
  for (const Placed& place : kPlaces) {
    QWidget* control = Control(window.form(), place.name);
    ASSERT_NE(control, nullptr);
    // Hidden controls are left out because they may lie over others: ErrorMemo, hidden at the
    // start, has its rectangle at (504, 32), inside the area of GroupBox1.
    if (control->isVisible()) controls.push_back({place.name, control});
  }
  controls.push_back({"LabeledEdit1.EditLabel", window->LabeledEdit1->EditLabel()});
  // Holds the list by reference and reads each geometry afresh, so the same check can run again
  // after the packet label has grown.
  const auto expectNoOverlap = [&controls] {
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const Seen& a = controls[i];
      // A control that widens past its parent's edge would be cut off without touching any
      // sibling, so containment is checked as well as overlap.
      EXPECT_TRUE(a.control->parentWidget()->rect().contains(a.control->geometry())) << a.where();
      // Starting at i + 1 compares each pair once and never a control with itself.
      for (std::size_t j = i + 1; j < controls.size(); ++j) {
        const Seen& b = controls[j];
        // Geometries are relative to the parent, so the rectangles of two controls can only be
        // compared when they share one.
        if (a.control->parentWidget() != b.control->parentWidget()) continue;
        EXPECT_FALSE(a.control->geometry().intersects(b.control->geometry()))
            << a.where() << " overlaps " << b.where();
      }
    }
  };
  {
    SCOPED_TRACE("as the window opens");
    expectNoOverlap();
  }
  // The packet label widens with the widest packet the inputs compose.
  testing::TypeInto(window->nID, "255");
  testing::TypeInto(window->sID, "255");
  // A text that is not among the selector's entries is composed as -1, in this selector and the
  // next.
  testing::TypeInto(window->mType, "x");
  testing::TypeInto(window->sType, "x");
  QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
  // 25 characters is the field's limit, and W is a wide letter in proportional fonts.
  testing::TypeInto(window->LabeledEdit1, QString(25, u'W'));
  // Makes sure the long text has really reached the label; otherwise the second overlap check
  // would pass on a short one. The fourth field is 1 because CheckBox1 was just clicked.
  ASSERT_EQ(window->Label6->text(), "255;255;-1;1;-1;" + QString(25, u'W'));
  {
    SCOPED_TRACE("with the widest packet");
    expectNoOverlap();
  }
}

// One row of the text table: object name, the text the control shows, and its tool tip, where an
// empty hint means that no tool tip is set.
struct Shown {
  const char* name;
  const char* text;
  const char* hint;
};

// Each kind of widget keeps its visible text behind a different getter, so the casts are tried in
// turn; QAbstractButton covers both push buttons and check boxes. A widget of another kind gives a
// null string, which compares equal to an empty expected text.
QString ShownText(QWidget* control) {
  if (auto* box = qobject_cast<QGroupBox*>(control)) return box->title();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
  return {};
}

const Shown kTexts[] = {
    {"GroupBox1", "COM port setting", ""},
    {"ComComboBox2", "38400", ""},
    {"Button2", "Reset DTR", ""},
    {"BitBtn1", "Connect", ""},
    {"GroupBox2", "Send Packet", ""},
    {"Label1", "nID", ""},
    {"Label2", "sID", ""},
    {"Label3", "message-type", ""},
    {"Label4", "sub-type", ""},
    {"LabeledEdit1", "0", "Payload"},
    {"nID", "0", "Node ID"},
    {"sID", "0", "Sensor/Child ID"},
    {"CheckBox1", "ACK", "Enable/Disable ACK"},
    {"mType", "presentation", "messsage Type"},
    {"sType", "S_DOOR", "Sub Type"},
    {"Button1", "Send", ""},
    {"Label5", "Packet:", ""},
    {"Label6", "0;0;0;0;0;0", ""},
    {"Button3", "ClearNode", ""},
    {"Button4", "Clear Gateway", ""},
    {"CheckBox2", "Auto assign ID", ""},
};

TEST(WindowControls, TextsAndHints) {
  WindowHarness window;
  for (const Shown& shown : kTexts) {
    SCOPED_TRACE(shown.name);
    QWidget* control = Control(window.form(), shown.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(ShownText(control), QString::fromLatin1(shown.text));
    EXPECT_EQ(control->toolTip(), QString::fromLatin1(shown.hint));
  }
}

TEST(WindowControls, InitialStateAndLimits) {
  WindowHarness window;
  TForm1& form = window.form();
  EXPECT_EQ(form.nID->MinValue(), 0);
  EXPECT_EQ(form.nID->MaxValue(), 255);
  EXPECT_EQ(form.sID->MinValue(), 0);
  EXPECT_EQ(form.sID->MaxValue(), 255);
  EXPECT_EQ(form.LabeledEdit1->maxLength(), 25);
  EXPECT_FALSE(form.CheckBox1->isChecked());
  EXPECT_FALSE(form.CheckBox2->isChecked());
  ASSERT_EQ(form.mType->count(), 5);
  for (int i = 0; i < 5; ++i) {
    // The order counts as well as the names: the index of the chosen entry is what the packet
    // carries, as "presentation" at index 0 gives the 0 in the third field.
    EXPECT_EQ(form.mType->itemText(i).toStdString(), MessageTypeNames()[std::size_t(i)]);
  }
  EXPECT_EQ(form.mType->currentIndex(), 0);
  EXPECT_TRUE(form.mType->isEditable());
  EXPECT_TRUE(form.sType->isEditable());
  EXPECT_EQ(form.BitBtn1->fontColor(), QColor(0, 0, 255));
  EXPECT_FALSE(form.ComPort1->connected());
  EXPECT_EQ(form.ComPort1->port(), "COM1");
  EXPECT_EQ(form.ComPort1->baudRate(), TBaudRate::br38400);
  // The interval is set although the timer is not running, so state and interval are checked
  // separately.
  EXPECT_FALSE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 1000);
  EXPECT_FALSE(form.ErrorMemo->isVisible());
  EXPECT_TRUE(form.ErrorMemo->lines().isEmpty());
  EXPECT_EQ(form.TreeView1->indentation(), 19);
  EXPECT_EQ(form.TreeView1->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(form.TreeView1->model()->rowCount(), 0);
  EXPECT_TRUE(form.PendingReply().empty());
  EXPECT_TRUE(window.errors().empty());
}

TEST(WindowControls, SubTypeSelectorHoldsThePresentationNamesOnceShown) {
  // With false the harness makes the window without showing it, which lets the test look at the
  // state before show() fills the selector.
  WindowHarness window(false);
  EXPECT_EQ(window->sType->count(), 0);
  EXPECT_EQ(window->sType->currentText(), "");
  window.show();
  // List 0 belongs to message type 0, "presentation", which is the type selected when the window
  // opens.
  const auto& names = SubTypeList(0);
  ASSERT_EQ(window->sType->count(), 26);
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(window->sType->itemText(i).toStdString(), names[std::size_t(i)]);
  }
  EXPECT_EQ(window->sType->currentIndex(), 0);
  EXPECT_EQ(window->sType->currentText(), "S_DOOR");
  EXPECT_EQ(window->Label6->text(), "0;0;0;0;0;0");
}

TEST(WindowControls, PortAndBaudSelectors) {
  // The system's ports as the window read them: other tests that run meanwhile open and close
  // terminals, so the window is made again should the list change while it was made.
  std::unique_ptr<WindowHarness> window;
  std::vector<std::string> ports;
  // The ports are listed before and after the window is made. Equal lists mean the window most
  // likely read the same one; otherwise the window is dropped and made again, at most ten times.
  for (int attempt = 0; attempt < 10; ++attempt) {
    ports = ListSerialPorts();
    window = std::make_unique<WindowHarness>();
    if (ListSerialPorts() == ports) break;
    // Leaves the pointer null if the last attempt fails too, which is what the ASSERT after the
    // loop detects.
    window.reset();
  }
  ASSERT_TRUE(window) << "the system's ports kept changing";
  TForm1& form = window->form();
  EXPECT_FALSE(form.ComComboBox1->isEditable());
  EXPECT_FALSE(form.ComComboBox2->isEditable());
  ASSERT_EQ(form.ComComboBox1->count(), static_cast<int>(ports.size()));
  int com1 = -1;
  for (int i = 0; i < form.ComComboBox1->count(); ++i) {
    EXPECT_EQ(form.ComComboBox1->itemText(i).toStdString(), ports[std::size_t(i)]);
    // Only the first match counts, in any letter case. Without a COM1 on the system com1 stays -1,
    // which is also Qt's index for no selection, so one comparison below serves both cases.
    if (com1 < 0 && form.ComComboBox1->itemText(i).compare("COM1", Qt::CaseInsensitive) == 0) {
      com1 = i;
    }
  }
  EXPECT_EQ(form.ComComboBox1->currentIndex(), com1);
  ASSERT_EQ(form.ComComboBox2->count(), 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(form.ComComboBox2->itemText(i).toStdString(), BaudTable()[std::size_t(i)].text);
  }
  // Entry 10 is the one that reads "38400", in line with the port's initial baud rate.
  EXPECT_EQ(form.ComComboBox2->currentIndex(), 10);
}

TEST(WindowControls, GatewayLogGridStartsWithItsTitlesAndOneEmptyRow) {
  WindowHarness window;
  TValueListEditor* grid = window->ValueListEditor1;
  QAbstractItemModel* model = grid->model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Time/Date");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Serial Gateway data");
  EXPECT_EQ(grid->columnWidth(0), 122);
  EXPECT_EQ(grid->columnWidth(1), 449);
  // An empty log still shows one blank row, so a row count of 1 does not by itself mean that there
  // is an entry.
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), "");
  EXPECT_EQ(model->data(model->index(0, 1)).toString(), "");
}

TEST(WindowControls, TabKeyWalksTheFocusOrder) {
  WindowHarness window;
  // The first name is repeated at the end to prove that the order wraps round. Focus is checked
  // before each key press, so the Tab after the last name goes unchecked.
  const char* order[] = {
      "ComComboBox1", "ComComboBox2", "Button2", "BitBtn1",   "LabeledEdit1", "nID",
      "sID",          "CheckBox1",    "mType",   "sType",     "Button1",      "ValueListEditor1",
      "TreeView1",    "Button3",      "Button4", "CheckBox2", "ComComboBox1"};
  window->ComComboBox1->setFocus();
  for (const char* name : order) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
}

// The keys as the platform delivers them, to the window rather than to a control, from the focus
// the window gives itself when it opens: Tab goes all the way round, through "Reset DTR" between
// the baud rate and "Connect", and Shift+Tab the same way back; also after "Connect" was clicked
// with the mouse and the port is open.
TEST(WindowControls, TabAndShiftTabAsTypedWalkTheWholeFocusOrder) {
  test::PtyPair pty;
  WindowHarness window;
  const std::vector<std::string> order = {
      "ComComboBox1", "ComComboBox2", "Button2", "BitBtn1",  "LabeledEdit1", "nID",
      "sID",          "CheckBox1",    "mType",   "sType",    "Button1",      "ValueListEditor1",
      "TreeView1",    "Button3",      "Button4", "CheckBox2"};
  // The native window exists only once the widget has been created on the platform, hence the null
  // check before keys are sent to it.
  QWindow* typedInto = window->windowHandle();
  ASSERT_NE(typedInto, nullptr);
  // Returns a placeholder when nothing has the focus, so a lost focus appears as a difference in
  // the lists instead of a null dereference.
  const auto focused = [] {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget->objectName().toStdString() : std::string("(none)");
  };
  // Presses Tab once for each control and notes the focus before the first press and after each
  // one, which gives 17 names for 16 controls. "from" is the index in the order of the control
  // that has the focus now; both directions must end where they began, so walks can follow one
  // another.
  const auto walk = [&](Qt::KeyboardModifiers modifiers, std::size_t from) {
    std::vector<std::string> seen = {focused()};
    for (std::size_t i = 0; i < order.size(); ++i) {
      QTest::keyClick(typedInto, Qt::Key_Tab, modifiers);
      seen.push_back(focused());
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i <= order.size(); ++i) {
      // Going back is written as a step forward by the rest of the circle, which keeps the
      // unsigned index from dropping below zero. With from = 3 and i = 1 the step is 15, and (3 +
      // 15) % 16 = 2 gives "Button2", the one before "BitBtn1"; i = 0 and i = 16 both give step
      // 16, the starting control.
      const std::size_t step = modifiers ? order.size() - i % order.size() : i;
      expected.push_back(order[(from + step) % order.size()]);
    }
    EXPECT_EQ(seen, expected);
  };
  EXPECT_EQ(focused(), "ComComboBox1");  // as the window opened
  walk(Qt::NoModifier, 0);
  walk(Qt::ShiftModifier, 0);

  window->ComComboBox1->addItem(QString::fromStdString(pty.path()));
  window->ComComboBox1->setCurrentIndex(window->ComComboBox1->count() - 1);
  // Qt sends activated() only when a user picks an entry, not for setCurrentIndex(), so the test
  // sends it to stand for the user's choice.
  emit window->ComComboBox1->activated(window->ComComboBox1->currentIndex());
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(window->ComPort1->connected());
  // The click moves the focus to the button, index 3 in the order, which is where the next two
  // walks start.
  ASSERT_EQ(focused(), "BitBtn1");
  walk(Qt::NoModifier, 3);
  walk(Qt::ShiftModifier, 3);
}

// --- node.dat at start and at close ---

TEST(WindowNodeFile, WithoutNodeFileTheTreeStartsEmpty) {
  WindowHarness window;
  EXPECT_EQ(window->nodeTree().count(), 0u);
  EXPECT_TRUE(window.errors().empty());
}

TEST(WindowNodeFile, NodeFileIsLoadedBeforeTheWindowShows) {
  WindowHarness window(false);
  // The file has to be in place before show(), which is when it is read. The number of leading
  // tabs gives the level: node, child, value.
  WriteFile(window.nodeFile(),
            "3 (Weather)\r\n\t1 {S_TEMP} (Outside)\r\n\t\t1 {V_TEMP} (21.5)\r\n");
  window.show();
  QAbstractItemModel* model = window->TreeView1->model();
  ASSERT_EQ(model->rowCount(), 1);
  const QModelIndex node = model->index(0, 0);
  EXPECT_EQ(model->data(node).toString(), "3 (Weather)");
  ASSERT_EQ(model->rowCount(node), 1);
  const QModelIndex child = model->index(0, 0, node);
  EXPECT_EQ(model->data(child).toString(), "1 {S_TEMP} (Outside)");
  EXPECT_EQ(model->data(model->index(0, 0, child)).toString(), "1 {V_TEMP} (21.5)");
  EXPECT_TRUE(window.errors().empty());
  // Loading nodes must leave the packet inputs at their defaults.
  EXPECT_EQ(window->Label6->text(), "0;0;0;0;0;0");
}

TEST(WindowNodeFile, UnreadableNodeFileIsShownAndTheWindowOpensAllTheSame) {
  WindowHarness window(false);
  // The second line jumps from level 0 to level 2 with no item at level 1 to hang from. Loading
  // stops there: the first line stays in the tree and the third is not reached.
  WriteFile(window.nodeFile(), "1 undefined\r\n\t\tdeep\r\n2 undefined\r\n");
  window.show();
  ASSERT_EQ(window.errors().size(), 1u);
  EXPECT_EQ(window.errors()[0].text, "Invalid level (2) for item \"deep\"");
  EXPECT_TRUE(window->isVisible());
  // The filled selector shows that the remaining steps of opening still ran after the load error.
  EXPECT_EQ(window->sType->count(), 26);
  ASSERT_EQ(window->TreeView1->model()->rowCount(), 1);
  EXPECT_EQ(window->TreeView1->model()->index(0, 0).data().toString(), "1 undefined");
}

TEST(WindowNodeFile, ClosingWritesTheTree) {
  WindowHarness window;
  // The fields are node, child, message type, ACK, sub-type and payload. Type 0 with sub-type 6
  // presents child 1 as S_TEMP with the text "Outside"; the next packet, type 1 with sub-type 0,
  // gives it a V_TEMP value. The node itself has no name yet and is saved as "undefined".
  window->ParsePacket("3;1;0;0;6;Outside");
  window->ParsePacket("3;1;1;0;0;21.5");
  EXPECT_TRUE(window.closeWindow());
  EXPECT_EQ(ReadFile(window.nodeFile()),
            "3 undefined\r\n\t1 {S_TEMP} (Outside)\r\n\t\t1 {V_TEMP} (21.5)\r\n");
  EXPECT_TRUE(window.errors().empty());
}

TEST(WindowNodeFile, AnEmptyTreeIsSavedAsAnEmptyFile) {
  WindowHarness window;
  // Written after the window has opened, so it is not loaded; it is there to prove that saving an
  // empty tree truncates the file and does not skip the write.
  WriteFile(window.nodeFile(), "old contents\r\n");
  // Puts a node in the tree so that the click on ClearNode has something to remove.
  window->ParsePacket("4;0;2;0;0;x");
  QTest::mouseClick(window->Button3, Qt::LeftButton);  // ClearNode
  EXPECT_EQ(window->TreeView1->model()->rowCount(), 0);
  EXPECT_TRUE(window.closeWindow());
  EXPECT_EQ(ReadFile(window.nodeFile()), QByteArray());
}

TEST(WindowNodeFile, FailedSaveKeepsTheWindowOpenAndEveryCloseTriesAgain) {
  // Declared before the window so that the directory outlives it; the destructor of QTemporaryDir
  // removes the folder with its contents.
  QTemporaryDir base;
  const QString missing = base.filePath(QStringLiteral("not-yet"));
  // The second argument is the folder for node.dat. It does not exist yet, so the file cannot be
  // created in it.
  WindowHarness window(true, missing);
  window->ParsePacket("5;0;2;0;0;x");
  EXPECT_FALSE(window.closeWindow());
  // The second try must fail in the same way and report again: a refused close may not leave the
  // window believing that it has already saved.
  EXPECT_FALSE(window.closeWindow());
  ASSERT_EQ(window.errors().size(), 2u);
  EXPECT_TRUE(window.errors()[0].text.startsWith("Cannot create file \"" + missing));
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->ComPort1->connected());
  ASSERT_TRUE(QDir().mkpath(missing));
  EXPECT_TRUE(window.closeWindow());
  EXPECT_EQ(ReadFile(missing + "/node.dat"), "5 undefined\r\n");
  // The close that succeeds adds no error to the two from the failed ones.
  EXPECT_EQ(window.errors().size(), 2u);
}

// A file loaded only in part is kept as node.dat.bak at the first close, so the part that was
// not loaded survives the save; a file loaded whole leaves no backup.
TEST(WindowNodeFile, FileLoadedInPartIsKeptAsBackupAtTheFirstClose) {
  // "kept" tells whether a backup is expected. The case with byte 0 passes its length explicitly,
  // because a QByteArray made from a plain literal would end at the first zero byte.
  const struct {
    const char* name;
    QByteArray old;
    bool kept;
  } cases[] = {
      {"level error", "1 undefined\r\n\t\tdeep\r\n2 undefined\r\n", true},
      {"byte 0", QByteArray("1 undefined\r\n\0\r\n2 undefined\r\n", 30), true},
      {"whole", "1 undefined\r\n2 undefined\r\n", false},
  };
  for (const auto& c : cases) {
    WindowHarness window(false);
    const QString backup = window.nodeFile() + ".bak";
    WriteFile(window.nodeFile(), c.old);
    window.show();
    // Changes the tree after loading, so the saved file differs from the old one in every case and
    // a backup cannot be mistaken for the save.
    window->ParsePacket("3;1;1;0;0;21.5");
    ASSERT_TRUE(window.closeWindow()) << c.name;
    ASSERT_EQ(QFile::exists(backup), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(ReadFile(backup), c.old) << c.name;
    }
    // Where loading broke off, only the first line reached the tree, so only that line is written
    // back. Child 1 of node 3 was never presented, so its own line takes the type and value of the
    // packet, the same text as the value line below it.
    const QByteArray saved =
        QByteArray(c.kept ? "1 undefined\r\n" : "1 undefined\r\n2 undefined\r\n") +
        "3 undefined\r\n\t1 {V_TEMP} (21.5)\r\n\t\t1 {V_TEMP} (21.5)\r\n";
    EXPECT_EQ(ReadFile(window.nodeFile()), saved) << c.name;
  }
}

// A backup that cannot be made fails the close like any other save: the window stays open and
// node.dat keeps the whole old file; once the obstacle is gone the next close keeps it and saves.
TEST(WindowNodeFile, BackupThatCannotBeMadeKeepsTheWindowOpen) {
  WindowHarness window(false);
  const QByteArray old = "1 undefined\r\n\t\tdeep\r\n";
  const QString backup = window.nodeFile() + ".bak";
  WriteFile(window.nodeFile(), old);
  // A directory that is not empty takes the backup's name, so no file can be created there, and an
  // ordinary remove of the name would fail too.
  ASSERT_TRUE(QDir().mkpath(backup + "/inside"));
  window.show();
  // The first error comes from loading the broken file; the failed close adds the second.
  ASSERT_EQ(window.errors().size(), 1u);
  EXPECT_FALSE(window.closeWindow());
  ASSERT_EQ(window.errors().size(), 2u);
  EXPECT_EQ(window.errors()[1].text, "Cannot create file \"" + backup + "\". Is a directory.");
  EXPECT_TRUE(window->isVisible());
  // The backup comes before the save: had node.dat been written first, the part that was not
  // loaded would be lost with no copy.
  EXPECT_EQ(ReadFile(window.nodeFile()), old);
  ASSERT_TRUE(QDir(backup).removeRecursively());
  EXPECT_TRUE(window.closeWindow());
  EXPECT_EQ(ReadFile(backup), old);
  EXPECT_EQ(ReadFile(window.nodeFile()), "1 undefined\r\n");
  EXPECT_EQ(window.errors().size(), 2u);
}

// --- buttons of the log and the tree ---

TEST(WindowButtons, ClearGatewayAndDoubleClickEmptyTheLog) {
  WindowHarness window;
  QAbstractItemModel* model = window->ValueListEditor1->model();
  // Runs before each way of clearing, so every one starts from two entries. The text "a=b" checks
  // that a value with an equals sign stays whole in the second column.
  const auto fill = [&] {
    window->gatewayLog().append("12:00:00 1 Jan 2025", "1;2;3;0;4;x");
    window->gatewayLog().append("12:00:01 1 Jan 2025", "a=b");
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 1).data().toString(), "a=b");
  };
  fill();
  QTest::mouseClick(window->Button4, Qt::LeftButton);
  EXPECT_EQ(window->gatewayLog().count(), 0u);
  // After clearing, the grid falls back to its single blank row while the log itself counts 0.
  EXPECT_EQ(model->rowCount(), 1);
  fill();
  // Viewport coordinates: x = 50 lies in the first column, 122 wide, and y = 5 in the top row. The
  // later double click at (300, 250) lands below both rows.
  QTest::mouseDClick(window->ValueListEditor1->viewport(), Qt::LeftButton, {}, QPoint(50, 5));
  EXPECT_EQ(window->gatewayLog().count(), 0u);
  fill();
  QTest::mouseDClick(window->ValueListEditor1->viewport(), Qt::LeftButton, {}, QPoint(300, 250));
  EXPECT_EQ(window->gatewayLog().count(), 0u);
}

// The primary button's double click empties the log wherever it lands on the grid; the other
// buttons' double clicks keep it.
TEST(WindowButtons, PrimaryDoubleClickAnywhereOnTheLogEmptiesIt) {
  // A place is a function, not a fixed point, because the target depends on the live grid: row and
  // header positions, or an editor that has to be opened first.
  struct Place {
    const char* name;
    // Gives the widget to click and the point within it, after any preparation (an open editor).
    std::function<std::pair<QWidget*, QPoint>(TValueListEditor&)> find;
  };
  // A point 5 pixels below the top edge of row r, wherever the grid has laid that row out.
  const auto row = [](TValueListEditor& grid, int r) { return grid.rowViewportPosition(r) + 5; };
  const Place places[] = {
      {"key cell",
       [&](TValueListEditor& g) {
         return std::pair{g.viewport(), QPoint(20, row(g, 0))};
       }},
      {"value cell",
       [&](TValueListEditor& g) {
         return std::pair{g.viewport(), QPoint(300, row(g, 1))};
       }},
      {"empty area below the rows",
       [](TValueListEditor& g) {
         return std::pair{g.viewport(), QPoint(300, 250)};
       }},
      {"open cell editor",
       [](TValueListEditor& g) {
         // F2 opens the editor on the current cell and the editor takes the focus, so the focus
         // widget is the one to click. If no editor opened, the focus would still be on the grid
         // and the check below fails.
         g.setFocus();
         g.setCurrentIndex(g.model()->index(1, 1));
         QTest::keyClick(&g, Qt::Key_F2);
         QWidget* editor = QApplication::focusWidget();
         EXPECT_NE(editor, &g);
         return std::pair{editor, QPoint(10, editor->height() / 2)};
       }},
      {"title",
       [](TValueListEditor& g) {
         QHeaderView* header = g.horizontalHeader();
         // The header is a scroll area of its own and receives mouse events on its viewport, not
         // on the grid's.
         return std::pair{header->viewport(), QPoint(300, header->height() / 2)};
       }},
      {"column divider in the title row",
       [](TValueListEditor& g) {
         // The left edge of section 1 is the divider between the two columns, where a double click
         // on a Qt header can ask for a column to be fitted to its contents. Here it must empty
         // the log, and the width of 122 checked below must stay.
         QHeaderView* header = g.horizontalHeader();
         return std::pair{header->viewport(),
                          QPoint(header->sectionViewportPosition(1), header->height() / 2)};
       }},
  };
  for (const Place& place : places) {
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
      SCOPED_TRACE(std::string(place.name) + (button == Qt::LeftButton    ? ", left"
                                              : button == Qt::RightButton ? ", right"
                                                                          : ", middle"));
      // Each place and button gets a new window, 18 in all, so an emptied log or an open editor
      // cannot carry over into the next case.
      WindowHarness window;
      window->gatewayLog().append("12:00:00 1 Jan 2025", "1;2;3;0;4;x");
      window->gatewayLog().append("12:00:01 1 Jan 2025", "a=b");
      const auto [target, at] = place.find(*window->ValueListEditor1);
      ASSERT_NE(target, nullptr);
      QTest::mouseDClick(target, button, {}, at);
      if (button == Qt::LeftButton) {
        EXPECT_EQ(window->gatewayLog().count(), 0u);
        EXPECT_EQ(window->ValueListEditor1->model()->rowCount(), 1);
        EXPECT_EQ(window->ValueListEditor1->columnWidth(0), 122);  // no column fitted
      } else {
        // Both entries must survive, also where the click lands on the title or in an open editor.
        EXPECT_EQ(window->gatewayLog().count(), 2u);
      }
    }
  }
}

TEST(WindowButtons, ClearNodeEmptiesTheTreeButNotTheFile) {
  WindowHarness window(false);
  WriteFile(window.nodeFile(), "7 undefined\r\n");
  window.show();
  ASSERT_EQ(window->TreeView1->model()->rowCount(), 1);
  QTest::mouseClick(window->Button3, Qt::LeftButton);
  EXPECT_EQ(window->nodeTree().count(), 0u);
  EXPECT_EQ(window->TreeView1->model()->rowCount(), 0);
  // The button leaves the file alone; it is closing the window that writes the emptied tree to it.
  EXPECT_EQ(ReadFile(window.nodeFile()), "7 undefined\r\n");
}

}  // namespace
}  // namespace nodeterm
