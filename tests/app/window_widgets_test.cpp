// The window's stand-ins for the toolkit's controls, each on its own: spin edit, editable
// drop-down, key/value grid, tree model and reply timer.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "app/combo_boxes.h"
#include "app/error_memo.h"
#include "app/labels_and_buttons.h"
#include "app/node_tree_model.h"
#include "app/spin_edit.h"
#include "app/text.h"
#include "app/timer.h"
#include "app/value_list_editor.h"
#include "nodes/node_tree.h"
#include "protocol/gateway_line.h"
#include "support/qt_print.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

// A top-level window holding one control, shown and active so it can take the focus.
template <class Control>
struct Hosted {
  // The control's own arguments come first and the host is added last, so a control fits here if
  // its constructor ends with a parent widget. The host then owns both child widgets and deletes
  // them, which is why nothing here does.
  template <class... Args>
  explicit Hosted(Args&&... args) : control(new Control(std::forward<Args>(args)..., &host)) {
    // A second widget that can take the focus. Moving the focus here is how the spin edit tests
    // make the control lose it.
    other = new QLineEdit(&host);
    other->move(0, 40);
    host.resize(300, 200);
    host.show();
    // Focus changes take effect in the active window, so activation comes before the control asks
    // for the focus. The result of the wait is dropped: a timeout does not fail the test at this
    // point.
    QApplication::setActiveWindow(&host);
    (void)QTest::qWaitForWindowActive(&host);
    control->setFocus();
  }
  // Must stay declared before control: members are initialised in declaration order, and control's
  // initialiser passes this widget on as a live parent.
  QWidget host;
  Control* control;
  QLineEdit* other;
};

// --- spin edit ---

class SpinEdit : public ::testing::Test {
 protected:
  SpinEdit() { spin.control->setText("0"); }
  TSpinEdit& edit() { return *spin.control; }
  // The limits, 0 and 255, are what the clamping and stepping cases below count on.
  Hosted<TSpinEdit> spin{0, 255};
};

// One key press and its expected effect. The key alone is sent; text serves to build the expected
// result of an accepted key, and name labels a failure.
struct KeyCase {
  const char* name;
  Qt::Key key;
  const char* text;
  bool refused;
};

TEST_F(SpinEdit, TakesDigitsSignsDecimalSeparatorAndControlKeysOnly) {
  // Taken from the system locale because the accepted separator depends on it; a fixed "." would
  // fail where the locale uses a comma.
  const QString point = QLocale::system().decimalPoint();
  const KeyCase cases[] = {
      {"digit", Qt::Key_7, "7", false},
      {"plus", Qt::Key_Plus, "+", false},
      {"minus", Qt::Key_Minus, "-", false},
      {"letter", Qt::Key_A, "a", true},
      {"blank", Qt::Key_Space, " ", true},
      {"star", Qt::Key_Asterisk, "*", true},
      {"enter", Qt::Key_Return, "\r", true},
      {"backspace", Qt::Key_Backspace, "\b", false},
      {"semicolon", Qt::Key_Semicolon, ";", true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    edit().setText("1");
    // With the caret at the end and nothing selected, an accepted key appends ("1" and 7 give
    // "17"), a refused one leaves "1", and backspace leaves an empty text.
    edit().end(false);
    QSignalSpy refused(&edit(), &TSpinEdit::keyRefused);
    QTest::keyClick(&edit(), c.key, Qt::NoModifier);
    EXPECT_EQ(refused.count(), c.refused ? 1 : 0);
    const QString expected = c.refused                    ? "1"
                             : c.key == Qt::Key_Backspace ? ""
                                                          : "1" + QString::fromLatin1(c.text);
    EXPECT_EQ(edit().text(), expected);
  }
  edit().setText("1");
  edit().end(false);
  QTest::keyClicks(&edit(), point);
  EXPECT_EQ(edit().text(), "1" + point);
}

TEST_F(SpinEdit, TextIsNotClampedWhileTypingOnlyWhenTheFocusLeaves) {
  // Text that reads as an integer outside 0 to 255 is replaced by the nearer limit: "0x100" is 256
  // and becomes "255". "$FF" is 255, within the limits, and keeps its spelling. Text that is no
  // integer, or too big for 32 bits like "99999999999", stays as typed.
  struct {
    const char* typed;
    const char* afterFocusLoss;
  } cases[] = {{"300", "255"},  {"-5", "0"}, {"abc", "abc"}, {"1.5", "1.5"},
               {"", ""},        {"+", "+"},  {"$FF", "$FF"}, {"99999999999", "99999999999"},
               {"0x100", "255"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The previous round left the focus on the other widget; without taking it back there would be
    // no focus loss to test.
    edit().setFocus();
    edit().setText(c.typed);  // pasted or typed: not filtered, not clamped
    EXPECT_EQ(edit().text(), c.typed);
    spin.other->setFocus();
    EXPECT_EQ(edit().text(), c.afterFocusLoss);
  }
}

// Reading does not clamp, so "300" gives 300 despite the limit of 255. Text that does not convert
// gives 0, and so does 2147483648, one more than a signed 32-bit integer holds.
TEST_F(SpinEdit, ValueReadsTheTextByTheIntegerRules) {
  struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"12", 12}, {"300", 300}, {"-3", -3},  {"", 0},
               {"-", 0},   {"1.5", 0},   {"$10", 16}, {"2147483648", 0}};
  for (const auto& c : cases) {
    edit().setText(c.text);
    EXPECT_EQ(edit().Value(), c.value) << c.text;
  }
}

// A step starts from the number the text reads as and the result is then limited: "abc" reads as 0
// and steps up to 1, while "300" goes up to 255, not 301. From 2147483647 a plain 32-bit addition
// would overflow, yet the result must still be 255.
TEST_F(SpinEdit, ArrowsAndUpDownKeysStepWithinTheLimits) {
  struct {
    const char* from;
    Qt::Key key;
    const char* to;
  } cases[] = {{"5", Qt::Key_Up, "6"},     {"5", Qt::Key_Down, "4"},
               {"255", Qt::Key_Up, "255"}, {"0", Qt::Key_Down, "0"},
               {"300", Qt::Key_Up, "255"}, {"abc", Qt::Key_Up, "1"},
               {"-9", Qt::Key_Down, "0"},  {"2147483647", Qt::Key_Up, "255"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    edit().setText(c.from);
    QTest::keyClick(&edit(), c.key);
    EXPECT_EQ(edit().text(), c.to);
  }
  const auto buttons = edit().findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 2);
  // Starting well inside the limits matters: from 0 or 255 one of the two clicks would be
  // swallowed and the pair would not cancel out.
  edit().setText("10");
  for (QToolButton* button : buttons) {
    QTest::mouseClick(button, Qt::LeftButton);
  }
  EXPECT_EQ(edit().text(), "10");  // one step up, one step down
  // The order in which the buttons are found is not assumed; the arrow on the first one decides
  // whether 11 or 9 is expected.
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(edit().text(), buttons[0]->arrowType() == Qt::UpArrow ? "11" : "9");
}

// Typed one by one, the letter and the semicolon would be refused; pasting goes round the key
// filter and keeps them.
TEST_F(SpinEdit, PastedTextIsTakenUnfiltered) {
  QApplication::clipboard()->setText("a;1");
  edit().selectAll();
  QTest::keyClick(&edit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit().text(), "a;1");
}

TEST_F(SpinEdit, EveryChangeOfTheTextRaisesTheChangeEvent) {
  // Created after the fixture has set "0", so that change is not counted. What follows adds 2 for
  // the keys, 1 for the arrow, 1 for setText and 1 for the clamp from 400 to 255, which makes 5.
  QSignalSpy changes(&edit(), &QLineEdit::textChanged);
  QTest::keyClicks(&edit(), "30");       // two keys
  QTest::keyClick(&edit(), Qt::Key_Up);  // arrow
  edit().setText("400");                 // the program's own
  spin.other->setFocus();                // focus rule
  EXPECT_EQ(changes.count(), 5);
  EXPECT_EQ(edit().text(), "255");
}

// --- editable drop-down ---

class DropDown : public ::testing::Test {
 protected:
  // The first argument is the text to show, the second the new entries. The list order matters
  // below: "set" stands before "stream", so a lone "s" finds "set".
  DropDown() {
    box().refill("presentation", {"presentation", "set", "request", "internal", "stream"});
  }
  TComboBox& box() { return *combo.control; }
  // Selecting the whole text first makes the first typed key replace it. Real key events are
  // needed because completion is a response to typing.
  void retype(const QString& text) {
    QTest::keyClick(&box(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&box(), text);
  }
  Hosted<TComboBox> combo;
};

TEST_F(DropDown, TypingCompletesToTheFirstEntryThatBeginsWithIt) {
  // The match ignores case and shows the entry's own spelling, so "RE" becomes "request". In "sx"
  // the "s" first completes to "set"; the "x" then replaces the completed "et", nothing begins
  // with "sx", and the index falls back to -1 with the typed text kept.
  struct {
    const char* typed;
    int index;
    const char* shown;
  } cases[] = {{"s", 1, "set"}, {"st", 4, "stream"}, {"RE", 2, "request"},
               {"x", -1, "x"},  {"sx", -1, "sx"},    {"internal", 3, "internal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    QSignalSpy changes(&box(), &TComboBox::changed);
    retype(c.typed);
    EXPECT_EQ(box().currentIndex(), c.index);
    EXPECT_EQ(box().currentText(), c.shown);
    EXPECT_EQ(changes.count(), static_cast<int>(strlen(c.typed)));  // one per edit
  }
}

TEST_F(DropDown, BackspaceErasesTheCompletedPart) {
  retype("pr");
  EXPECT_EQ(box().currentText(), "presentation");
  // The first backspace removes just the completed "esentation" and must not complete again, or
  // erasing would get nowhere. The entry stays selected at "pr"; two more presses empty the text
  // and with it the selection.
  QTest::keyClick(&box(), Qt::Key_Backspace);
  EXPECT_EQ(box().lineEdit()->text(), "pr");
  EXPECT_EQ(box().currentIndex(), 0);
  QTest::keyClick(&box(), Qt::Key_Backspace);
  QTest::keyClick(&box(), Qt::Key_Backspace);
  EXPECT_EQ(box().lineEdit()->text(), "");
  EXPECT_EQ(box().currentIndex(), -1);
}

TEST_F(DropDown, PickingRaisesOneChangeAndTheProgramsOwnSelectionsNone) {
  QSignalSpy changes(&box(), &TComboBox::changed);
  QTest::keyClick(&box(), Qt::Key_Down);
  EXPECT_EQ(box().currentIndex(), 1);
  EXPECT_EQ(changes.count(), 1);
  // Selecting, setting the text and refilling from code must stay silent, and so must Return when
  // the user has changed nothing since. The count therefore stays at the 1 from the Down key.
  box().setCurrentIndex(3);
  box().setEditText("anything");
  box().refill("OTA", {"OTA"});
  QTest::keyClick(&box(), Qt::Key_Return);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(box().currentIndex(), 0);
  EXPECT_EQ(box().currentText(), "OTA");
}

TEST(ComComboBox, OnlyTheUsersPickRaisesTheChange) {
  Hosted<TComComboBox> combo;
  combo.control->addItems({"ttyS0", "ttyUSB0"});
  QSignalSpy changes(combo.control, &TComComboBox::changed);
  combo.control->setCurrentIndex(1);
  EXPECT_EQ(changes.count(), 0);
  QTest::keyClick(combo.control, Qt::Key_Up);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(combo.control->currentText(), "ttyS0");
}

// --- labels and buttons ---

TEST(ComComboBox, PortEntriesShowTheirNameAndKeepTheirBytes) {
  Hosted<TComComboBox> combo;
  // The last two names are not valid UTF-8. Their bad bytes show as replacement characters, from
  // which the name cannot be recovered, so portName has to return separately kept bytes or the
  // wrong device path would be opened.
  const std::string names[] = {"ttyUSB0", "tty\xff\xfe", "\xe9t\xe9"};
  combo.control->addPortEntries({names[0], names[1], names[2]});
  combo.control->addItem(QStringLiteral("/dev/ttyGateway"));  // plain text: its encoding
  ASSERT_EQ(combo.control->count(), 4);
  EXPECT_EQ(combo.control->itemText(0), "ttyUSB0");
  EXPECT_EQ(combo.control->itemText(1), QString("tty") + QString(2, QChar::ReplacementCharacter));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(combo.control->portName(i), names[i]) << i;
  EXPECT_EQ(combo.control->portName(3), "/dev/ttyGateway");
  combo.control->setCurrentIndex(-1);
  // With no entry selected the index is -1, which must give an empty name.
  EXPECT_EQ(combo.control->portName(-1), "");
}

TEST(Label, WidensWithItsText) {
  QWidget host;
  TLabel label("0;0;0;0;0;0", &host);
  label.setGeometry(56, 64, 51, 13);
  // Fitting first gives a baseline in whatever font is in use; the 51 pixels set above may be too
  // wide or too narrow for it.
  label.fitWidth();
  const int narrow = label.width();
  // No second call to fitWidth follows: setting the text has to widen the label by itself, while
  // its corner and height stay put.
  label.setText("255;255;-1;1;-1;abcdefghijklmnopqrstuvwxy");
  EXPECT_GT(label.width(), narrow);
  EXPECT_EQ(label.geometry().topLeft(), QPoint(56, 64));
  EXPECT_EQ(label.height(), 13);
  EXPECT_GE(label.width(), label.fontMetrics().horizontalAdvance(label.text()));
}

// --- gateway log grid ---

class LogGrid : public ::testing::Test {
 protected:
  LogGrid() {
    grid.control->setModel(&model);
    grid.control->resize(577, 300);
  }
  void append(int n) {
    // The "=" in the line checks that the text is shown whole in the value column and is not split
    // into key and value there.
    for (int i = 0; i < n; ++i) log.append("10:00:00", "line " + std::to_string(i) + "=x");
  }
  // The order of these three members matters. The model is built on the log, and the grid,
  // declared last, is destroyed first, while the model it shows still exists.
  GatewayLog log;
  GatewayLogModel model{log};
  Hosted<TValueListEditor> grid;
};

TEST_F(LogGrid, FollowsTheLogWithOneEmptyRowWhenEmpty) {
  // Checks the model's signals and indexes at each change made below and aborts on the first
  // inconsistency, so it must exist before the first append.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 1);
  append(3);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(0, 0).data().toString(), "10:00:00");
  EXPECT_EQ(model.index(2, 1).data().toString(), "line 2=x");
  log.clear();
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.index(0, 1).data().toString(), "");
  append(1001);  // the log empties itself after its 1001st entry
  // An emptied log still shows one row, hence the maximum with 1: a count of 0 means 1 row.
  EXPECT_EQ(model.rowCount(), static_cast<int>(std::max<std::size_t>(log.count(), 1)));
}

TEST_F(LogGrid, KeysAreReadOnlyAndEditedValuesChangeOnlyTheShownText) {
  append(2);
  EXPECT_FALSE(model.flags(model.index(1, 0)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.flags(model.index(1, 1)) & Qt::ItemIsEditable);
  log.clear();
  EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);  // the empty row
  append(2);
  TValueListEditor& view = *grid.control;
  view.setFocus();
  view.setCurrentIndex(model.index(1, 1));
  QTest::keyClick(&view, Qt::Key_F2);
  // The cell editor takes the focus when it opens, so it can be reached as the focus widget
  // without knowing its type.
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "edited");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the editor commits through a queued call
  EXPECT_EQ(model.index(1, 1).data().toString(), "edited");
  EXPECT_EQ(log.entries()[1].line, "line 1=x");
  view.setCurrentIndex(model.index(1, 0));
  QTest::keyClick(&view, Qt::Key_F2);
  EXPECT_EQ(QApplication::focusWidget(), &view);  // no editor opened on a key
}

TEST_F(LogGrid, AppendingKeepsTheSelectionAndTheScrollPosition) {
  append(50);
  TValueListEditor& view = *grid.control;
  view.setCurrentIndex(model.index(3, 1));
  // Set after the current cell, because making a cell current can itself scroll the grid and would
  // spoil the position being checked.
  view.verticalScrollBar()->setValue(2);
  append(100);
  QApplication::processEvents();
  EXPECT_EQ(view.currentIndex(), model.index(3, 1));
  EXPECT_EQ(view.selectionModel()->selectedIndexes(), QModelIndexList{model.index(3, 1)});
  EXPECT_EQ(view.verticalScrollBar()->value(), 2);
}

// The keyboard moves the current cell, and the grid scrolls to keep it in sight; appending
// afterwards neither scrolls nor moves it.
TEST_F(LogGrid, KeyboardNavigationScrollsToTheCurrentCell) {
  append(200);
  TValueListEditor& view = *grid.control;
  view.setFocus();
  view.setCurrentIndex(model.index(0, 1));
  // The cell must lie wholly inside the visible area; one cut off at the edge counts as out of
  // sight.
  const auto inSight = [&view] {
    return view.viewport()->rect().contains(view.visualRect(view.currentIndex()));
  };
  // The cases build on one another, each starting at the row where the last one stopped: Down 40
  // times from row 0 gives 40, then Up 30 times gives 10. Reordering them changes the expected
  // rows.
  struct {
    const char* keys;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int presses;
    int row;  // -1: somewhere below the first screen
  } cases[] = {
      {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, 1, 199},
      {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, 1, 0},
      {"Down x 40", Qt::Key_Down, Qt::NoModifier, 40, 40},
      {"Up x 30", Qt::Key_Up, Qt::NoModifier, 30, 10},
      {"Page Down x 3", Qt::Key_PageDown, Qt::NoModifier, 3, -1},
      {"Page Up x 5", Qt::Key_PageUp, Qt::NoModifier, 5, 0},
      {"Ctrl+End again", Qt::Key_End, Qt::ControlModifier, 1, 199},
      {"Home", Qt::Key_Home, Qt::NoModifier, 1, 199},  // to the key column of that row
      {"Page Up", Qt::Key_PageUp, Qt::NoModifier, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    for (int i = 0; i < c.presses; ++i) QTest::keyClick(&view, c.key, c.modifiers);
    QApplication::processEvents();
    if (c.row >= 0) {
      EXPECT_EQ(view.currentIndex().row(), c.row);
    } else {
      EXPECT_GT(view.currentIndex().row(), 20);
    }
    EXPECT_TRUE(inSight());
  }
  // The cases left the current cell in the key column; Ctrl+End brings it to the last row and the
  // value column, which is the cell (199, 1) expected below.
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  QApplication::processEvents();
  const int scrolled = view.verticalScrollBar()->value();
  EXPECT_GT(scrolled, 0);
  append(100);
  model.beginBatch();  // as a receive event appends
  append(50);
  model.endBatch();
  QApplication::processEvents();
  EXPECT_EQ(view.currentIndex(), model.index(199, 1));
  EXPECT_EQ(view.selectionModel()->selectedIndexes(), QModelIndexList{model.index(199, 1)});
  EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
}

// A cell shows a bounded prefix of a long line, the editor and the log all of it; a row that
// comes back after the log emptied shows its new line.
TEST_F(LogGrid, LongLinesShowABoundedPrefix) {
  // 1048576 letters and a tail of 3, so the editor's text must be 1048579 characters long. Losing
  // the end would show in that size and in the comparison with the log.
  const std::string huge = std::string(1 << 20, 'a') + "end";
  log.append("10:00:00", huge);
  log.append("10:00:01", "short");
  const QString shown = model.index(0, 1).data().toString();
  EXPECT_EQ(shown, QString(kShownTextLength, u'a') + QChar(0x2026));
  EXPECT_EQ(model.index(0, 1).data().toString(), shown);
  EXPECT_EQ(model.index(0, 1).data(Qt::EditRole).toString().size(), qsizetype(huge.size()));
  EXPECT_EQ(log.entries()[0].line, huge);
  EXPECT_EQ(model.index(1, 1).data().toString(), "short");
  grid.control->viewport()->repaint();
  log.clear();
  log.append("10:00:02", std::string(300, 'b'));
  EXPECT_EQ(model.index(0, 1).data().toString(), QString(kShownTextLength, u'b') + QChar(0x2026));
  // An edited value follows the same display rule as a logged one: the cell is cut, while the edit
  // role returns the full 400 characters, so reopening the editor loses nothing.
  EXPECT_TRUE(model.setData(model.index(0, 1), QString(400, u'c'), Qt::EditRole));
  EXPECT_EQ(model.index(0, 1).data().toString(), QString(kShownTextLength, u'c') + QChar(0x2026));
  EXPECT_EQ(model.index(0, 1).data(Qt::EditRole).toString(), QString(400, u'c'));
}

TEST_F(LogGrid, DoubleClickOnTheGridOrItsTitlesIsReported) {
  append(2);
  QSignalSpy clicks(grid.control, &TValueListEditor::dblClick);
  QTest::mouseDClick(grid.control->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
  // Near the foot of the 300-pixel grid, with just two rows filled. The titles are a separate
  // widget with a viewport of their own, so their click has to be reported separately.
  QTest::mouseDClick(grid.control->viewport(), Qt::LeftButton, {}, QPoint(200, 250));
  QHeaderView* header = grid.control->horizontalHeader();
  QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, QPoint(300, header->height() / 2));
  EXPECT_EQ(clicks.count(), 3);
}

// --- node tree model ---

TEST(NodeTreeModel, FollowsTheTreeThroughUpdatesBatchesAndClearing) {
  NodeTree tree;
  NodeTreeModel model(tree);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QTreeView view;
  view.setModel(&model);
  // Node 5 is known from a single message that gives it no name, and still gets an item, "5
  // undefined". Node 3 ends with three children, and the values for child 1 hang one level below
  // it.
  const char* lines[] = {"3;255;3;0;11;Weather", "3;1;0;0;6;Outside", "3;1;1;0;0;21.5",
                         "3;1;1;0;1;60",         "5;0;2;0;0;x",       "3;2;1;0;0;19.0"};
  for (const char* line : lines) UpdateNodeTree(tree, *ParseGatewayLine(line).message);
  ASSERT_EQ(model.rowCount(), 2);
  const QModelIndex node = model.index(0, 0);
  EXPECT_EQ(node.data().toString(), "3 (Weather)");
  ASSERT_EQ(model.rowCount(node), 3);
  const QModelIndex child = model.index(1, 0, node);
  EXPECT_EQ(child.data().toString(), "1 {S_TEMP} (Outside)");
  EXPECT_EQ(model.index(0, 0, child).data().toString(), "1 {V_HUM} (60)");
  EXPECT_EQ(model.parent(model.index(0, 0, child)), child);
  EXPECT_EQ(model.index(1, 0).data().toString(), "5 undefined");
  EXPECT_FALSE(model.flags(child) & Qt::ItemIsEditable);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
  // Inside the batch the views hear nothing, not even of the clearing; endBatch then announces
  // everything as one reset. The rename to "9 (Loaded)" is made before that, so the first text a
  // view reads is the final one.
  tree.beginBatch();
  tree.clear();
  NodeItem& loaded = tree.appendTopLevel("9 undefined");
  tree.appendChild(loaded, "1 x");
  tree.setText(loaded, "9 (Loaded)");
  EXPECT_EQ(inserts.count(), 0);
  EXPECT_EQ(resets.count(), 0);
  tree.endBatch();
  EXPECT_EQ(resets.count(), 1);
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.index(0, 0).data().toString(), "9 (Loaded)");
  tree.clear();
  EXPECT_EQ(model.rowCount(), 0);
}

// An item shows a bounded prefix of a long text; the tree keeps every byte; a changed text
// shows its own prefix.
TEST(NodeTreeModel, LongTextsShowABoundedPrefix) {
  NodeTree tree;
  NodeTreeModel model(tree);
  const std::string huge = "7 " + std::string(3 << 20, 'x');
  NodeItem& node = tree.appendTopLevel(huge);
  NodeItem& child = tree.appendChild(node, "1 {S_TEMP} (Outside)");
  const QString ellipsis(QChar(0x2026));
  // The "7 " counts toward the limit, leaving room for kShownTextLength - 2 letters. The ellipsis
  // comes on top, so the shown text is one character longer than the limit.
  EXPECT_EQ(model.index(0, 0).data().toString(),
            "7 " + QString(kShownTextLength - 2, u'x') + ellipsis);
  EXPECT_EQ(model.index(0, 0).data().toString().size(), kShownTextLength + 1);
  EXPECT_EQ(model.index(0, 0, model.index(0, 0)).data().toString(), "1 {S_TEMP} (Outside)");
  EXPECT_EQ(node.text(), huge);
  tree.setText(node, "7 " + std::string(1000, 'y'));
  EXPECT_EQ(model.index(0, 0).data().toString(),
            "7 " + QString(kShownTextLength - 2, u'y') + ellipsis);
  // Exactly at the limit nothing is cut, so no ellipsis may appear.
  tree.setText(child, std::string(kShownTextLength, 'z'));
  EXPECT_EQ(model.index(0, 0, model.index(0, 0)).data().toString(),
            QString(kShownTextLength, u'z'));
  // The references node and child must not be used after this. The new item takes over row 0 and
  // has to show its own text, not one remembered for that row.
  tree.clear();
  tree.appendTopLevel("8 " + std::string(500, 'w'));
  EXPECT_EQ(model.index(0, 0).data().toString(),
            "8 " + QString(kShownTextLength - 2, u'w') + ellipsis);
}

// A node.dat item of megabytes (only the file can make one): the tree view shows its prefix,
// paints, and the closing save writes every byte back.
TEST(NodeTreeModel, HugeNodeFileItemIsShownShortAndSavedWhole) {
  testing::WindowHarness window(false);
  // The file holds one item per line, ended by a carriage return and a line feed, with a leading
  // tab marking a child.
  const QByteArray file = "5 " + QByteArray(4 << 20, 'x') + "\r\n\t1 {S_TEMP} (Outside)\r\n";
  {
    // The block closes the file at its end, so the bytes are written out before the window loads
    // them.
    QFile out(window.nodeFile());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
  }
  window.show();
  ASSERT_TRUE(window.errors().empty());
  QAbstractItemModel* model = window->TreeView1->model();
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->index(0, 0).data().toString(),
            "5 " + QString(kShownTextLength - 2, u'x') + QChar(0x2026));
  EXPECT_EQ(window->nodeTree().topLevel().front()->text().size(), std::size_t{(4 << 20) + 2});
  window->TreeView1->expandAll();
  window->TreeView1->viewport()->repaint();
  ASSERT_TRUE(window.closeWindow());
  QFile saved(window.nodeFile());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both arrays of over 4 million bytes
  // on a mismatch.
  EXPECT_TRUE(saved.readAll() == file);
}

// One rule for every view: up to kShownTextLength characters as they are, beyond that the first
// kShownTextLength and "…"; bytes are one character each.
TEST(ShownText, KeepsShortTextsAndCutsLongOnes) {
  const QString ellipsis(QChar(0x2026));
  // The cases at the limit and one past it pin the boundary: one character too many drops that
  // character and adds the ellipsis. The 0xe9 bytes check that each becomes a single character.
  struct {
    std::string bytes;
    QString shown;
  } cases[] = {
      {"", ""},
      {"7 (Weather)", "7 (Weather)"},
      {std::string(kShownTextLength, 'a'), QString(kShownTextLength, u'a')},
      {std::string(kShownTextLength + 1, 'a'), QString(kShownTextLength, u'a') + ellipsis},
      {std::string(kShownTextLength + 5, '\xe9'),
       QString(kShownTextLength, QChar(0xe9)) + ellipsis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownText(c.bytes), c.shown) << c.bytes.size();
    // The same text passed as a converted string must be cut in the same place as the raw bytes.
    EXPECT_EQ(ShownText(FromLatin1(c.bytes)), c.shown) << c.bytes.size();
  }
}

// --- hidden error memo ---

TEST(ErrorMemo, KeepsTheNewestThousandLines) {
  TErrorMemo memo;
  for (int i = 0; i < 1005; ++i) memo.appendLine(QString::number(i));
  QApplication::processEvents();
  memo.appendLine("last");
  const QStringList lines = memo.lines();
  ASSERT_EQ(lines.size(), 1000);
  EXPECT_EQ(lines.front(), "6");
  EXPECT_EQ(lines.back(), "last");
}

// While hidden the memo lays out nothing; once shown its document holds every kept line and
// follows the new ones.
TEST(ErrorMemo, LaysOutTextOnlyOnceShown) {
  TErrorMemo memo;
  for (int i = 0; i < 1003; ++i) memo.appendLine(QString::number(i));
  QApplication::processEvents();
  EXPECT_EQ(memo.lines().size(), 1000);
  // The document is still empty although lines() already returns 1000, so the kept lines must live
  // outside the document.
  EXPECT_TRUE(memo.document()->isEmpty());
  memo.show();
  QApplication::processEvents();
  EXPECT_EQ(memo.toPlainText().split(u'\n'), memo.lines());
  memo.appendLine("shown");
  QApplication::processEvents();
  // The new line pushes the oldest out of the document as well as out of the list; trimming just
  // one of them would make the two differ.
  EXPECT_EQ(memo.document()->blockCount(), 1000);
  EXPECT_EQ(memo.toPlainText().split(u'\n'), memo.lines());
  EXPECT_EQ(memo.lines().back(), "shown");
}

// --- reply timer ---

TEST(ReplyTimerStandIn, EnablingARunningTimerDoesNotRestartIt) {
  TTimer timer;
  EXPECT_EQ(timer.interval(), 1000);
  EXPECT_FALSE(timer.enabled());
  timer.setEnabled(true);
  EXPECT_TRUE(timer.enabled());
  QTest::qWait(200);
  timer.setEnabled(true);  // re-arming: the interval under way runs on
  // After about 200 ms a timer that ran on has at most some 800 ms left, a restarted one nearly
  // 1000, so 900 tells the two apart.
  EXPECT_LT(timer.remainingTime(), 900);
  timer.setEnabled(false);
  EXPECT_FALSE(timer.enabled());
  timer.setEnabled(true);  // a disabled timer starts a full interval
  EXPECT_GT(timer.remainingTime(), 900);
}

}  // namespace
}  // namespace nodeterm
