// The packet composer driven through the send panel with real keys and clicks: every input's
// handler and its rules, read back from the packet label.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <functional>

#include "app/combo_boxes.h"
#include "app/labels_and_buttons.h"
#include "app/spin_edit.h"
#include "app/text.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

using testing::TypeInto;
using testing::WindowHarness;

// Types, clicks and picks in the controls of a fresh window, then compares the text of Label6 with
// six fields joined by semicolons: nID, sID, mType's index, CheckBox1 as 0 or 1, sType's index and
// LabeledEdit1's text. A change of mType refills sType, so a test picks the message type before
// the subtype. Text typed into an id goes into the packet while it is in range, and losing the
// focus corrects it otherwise. gtest builds a new fixture for each test, so a packet starts as
// "0;0;0;0;0;0".
class Composer : public ::testing::Test {
 protected:
  QString packet() { return window->Label6->text(); }
  // Picks an entry of a drop-down by its arrow keys, as a user would.
  void pick(QComboBox* box, int index) {
    // The click near the left edge gives the box the focus before the arrow keys are sent.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    // Signed distance from the present entry: from 0 to 4 is four presses of Down, from 5 to 2
    // three of Up. At -1, with no entry selected, the count starts one below the first entry.
    const int steps = index - box->currentIndex();
    for (int i = 0; i < std::abs(steps); ++i) {
      QTest::keyClick(box, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    }
    // A fatal assertion in a helper returns from the helper only: the calling test records the
    // failure but runs on.
    ASSERT_EQ(box->currentIndex(), index);
  }
  // Tab goes to whichever widget has the focus, so a control must have it already, as it does
  // after TypeInto.
  void focusAway() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }

  WindowHarness window;
};

TEST_F(Composer, AckTogglesItsField) {
  QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
  EXPECT_EQ(packet(), "0;0;0;1;0;0");
  QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
  EXPECT_EQ(packet(), "0;0;0;0;0;0");
}

// The inputs get values that tell the fields apart where they can, so a swapped order shows:
// "12;3;1;1;2;1" has the node id first and the payload last.
TEST_F(Composer, SixInputsGiveTheirFields) {
  TypeInto(window->nID, "12");
  TypeInto(window->sID, "3");
  pick(window->mType, 1);  // "set"
  QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
  pick(window->sType, 2);  // "V_LIGHT"
  EXPECT_EQ(window->sType->currentText(), "V_LIGHT");
  TypeInto(window->LabeledEdit1, "1");
  EXPECT_EQ(packet(), "12;3;1;1;2;1");
}

// The single entry has index 0, so the subtype field is 0 although the message type is 4.
TEST_F(Composer, StreamOffersOnlyOta) {
  pick(window->mType, 4);
  ASSERT_EQ(window->sType->count(), 1);
  EXPECT_EQ(window->sType->itemText(0), "OTA");
  EXPECT_EQ(window->sType->currentIndex(), 0);
  EXPECT_EQ(packet(), "0;0;4;0;0;0");
}

// Index 5 would still be valid in the refilled list of 40, so only an explicit return to the first
// entry turns the field from 5 into 0.
TEST_F(Composer, RequestAfterSetRefillsTheSameNamesAndSelectsTheFirst) {
  pick(window->mType, 1);
  pick(window->sType, 5);
  EXPECT_EQ(packet(), "0;0;1;0;5;0");
  pick(window->mType, 2);
  EXPECT_EQ(window->sType->count(), 40);
  EXPECT_EQ(window->sType->currentIndex(), 0);
  EXPECT_EQ(window->sType->currentText(), "V_TEMP");
  EXPECT_EQ(packet(), "0;0;2;0;0;0");
}

// The index goes into the packet as it is, -1 included. The subtype list then holds one selected
// placeholder entry, so its own field is 0 and not -1.
TEST_F(Composer, TypedMessageTypeWithoutAnEntryGivesMinusOne) {
  TypeInto(window->mType, "x");
  EXPECT_EQ(window->mType->currentIndex(), -1);
  EXPECT_EQ(window->mType->currentText(), "x");
  ASSERT_EQ(window->sType->count(), 1);
  EXPECT_EQ(window->sType->itemText(0), "unsuported");
  EXPECT_EQ(window->sType->currentIndex(), 0);
  EXPECT_EQ(packet(), "0;0;-1;0;0;0");
}

// Completion ignores case: "IN" becomes "internal", and the completed entry refills the subtype
// list just as a picked one does.
TEST_F(Composer, TypedMessageTypeCompletesToItsEntry) {
  TypeInto(window->mType, "IN");
  EXPECT_EQ(window->mType->currentIndex(), 3);
  EXPECT_EQ(window->mType->currentText(), "internal");
  EXPECT_EQ(window->sType->count(), 15);
  EXPECT_EQ(packet(), "0;0;3;0;0;0");
}

// Unlike an unknown message type, an unknown subtype leaves both lists alone; typing "v_hu"
// afterwards finds index 1 again, so -1 is not a dead end.
TEST_F(Composer, TypedSubTypeWithoutAnEntryGivesMinusOne) {
  pick(window->mType, 1);
  TypeInto(window->sType, "zz");
  EXPECT_EQ(window->sType->currentIndex(), -1);
  EXPECT_EQ(packet(), "0;0;1;0;-1;0");
  TypeInto(window->sType, "v_hu");
  EXPECT_EQ(window->sType->currentText(), "V_HUM");
  EXPECT_EQ(packet(), "0;0;1;0;1;0");
}

TEST_F(Composer, IdAboveTheLimitWaitsForTheFocusToLeave) {
  TypeInto(window->nID, "30");
  EXPECT_EQ(packet(), "30;0;0;0;0;0");
  // The third digit is a key of its own, so the packet can be checked between "30", which is
  // composed, and "300", which is not.
  QTest::keyClick(window->nID, Qt::Key_0);
  EXPECT_EQ(window->nID->text(), "300");
  EXPECT_EQ(packet(), "30;0;0;0;0;0");
  focusAway();
  EXPECT_EQ(window->nID->text(), "255");
  EXPECT_EQ(packet(), "255;0;0;0;0;0");
}

// Every real move of the focus to another control of the window brings the id into range.
TEST_F(Composer, IdIsClampedWhenTheFocusMovesToAnotherControl) {
  // Each row leaves nID by another route and names the control that must have the focus
  // afterwards; Tab and Backtab also pin nID's neighbours in the tab order.
  struct {
    const char* move;
    std::function<void()> leave;
    const char* focusedAfter;
  } cases[] = {
      {"Tab", [&] { QTest::keyClick(window->nID, Qt::Key_Tab); }, "sID"},
      {"Backtab", [&] { QTest::keyClick(window->nID, Qt::Key_Backtab); }, "LabeledEdit1"},
      {"mouse", [&] { QTest::mouseClick(window->sType, Qt::LeftButton); }, "sType"},
      {"shortcut", [&] { window->CheckBox1->setFocus(Qt::ShortcutFocusReason); }, "CheckBox1"},
      {"program", [&] { window->mType->setFocus(); }, "mType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.move);
    TypeInto(window->nID, "300");
    ASSERT_EQ(window->nID->text(), "300");
    c.leave();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focusedAfter);
    EXPECT_EQ(window->nID->text(), "255");
    EXPECT_EQ(packet(), "255;0;0;0;0;0");
    // Back to 0, so the 255 expected in the next row cannot be left over from this one.
    TypeInto(window->nID, "0");
  }
}

// The field's own context menu and another window take the focus for a while without moving it
// within the window: the text stays as typed until the focus really moves on.
TEST_F(Composer, IdIsNotClampedWhileTheFocusIsAwayFromTheWindow) {
  TypeInto(window->sID, "300");
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(4, 4),
                               window->sID->mapToGlobal(QPoint(4, 4)));
  // The menu is still open when sendEvent returns, which is why it can be fetched as the active
  // popup and closed by hand.
  QApplication::sendEvent(window->sID, &rightClick);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(window->sID->text(), "300");
  menu->close();
  EXPECT_EQ(QApplication::focusWidget(), window->sID);
  EXPECT_EQ(window->sID->text(), "300");

  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_EQ(window->sID->text(), "300");
  window.show();  // active again, the focus back in the field
  EXPECT_EQ(QApplication::focusWidget(), window->sID);
  EXPECT_EQ(window->sID->text(), "300");
  EXPECT_EQ(packet(), "0;30;0;0;0;0");  // composed at "30", not at "300"

  // The same field is clamped after all, which shows that the earlier losses of focus only
  // postponed the correction.
  QTest::keyClick(window->sID, Qt::Key_Tab);
  EXPECT_EQ(window->sID->text(), "255");
  EXPECT_EQ(packet(), "0;255;0;0;0;0");
}

// A lone minus recomposes at once with 0, while an emptied id leaves the packet at 7, even after
// the focus has gone. The click on CheckBox1 composes from all inputs anew, and there the empty id
// reads as 0.
TEST_F(Composer, LoneMinusCountsAsZeroAndAnEmptyIdWaits) {
  TypeInto(window->sID, "5");
  EXPECT_EQ(packet(), "0;5;0;0;0;0");
  TypeInto(window->sID, "-");
  EXPECT_EQ(packet(), "0;0;0;0;0;0");
  TypeInto(window->nID, "7");
  EXPECT_EQ(packet(), "7;0;0;0;0;0");
  TypeInto(window->nID, "");
  EXPECT_EQ(window->nID->text(), "");
  EXPECT_EQ(packet(), "7;0;0;0;0;0");
  focusAway();
  EXPECT_EQ(window->nID->text(), "");
  QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
  EXPECT_EQ(packet(), "0;0;0;1;0;0");
}

TEST_F(Composer, NegativeIdIsRaisedToTheLowerBoundWhenTheFocusLeaves) {
  // Starts from 9 so that the 0 caused by the minus is a visible change.
  TypeInto(window->sID, "9");
  EXPECT_EQ(packet(), "0;9;0;0;0;0");
  TypeInto(window->sID, "-4");
  EXPECT_EQ(window->sID->text(), "-4");
  EXPECT_EQ(packet(), "0;0;0;0;0;0");  // the lone minus recomposed; -4 did not
  focusAway();
  EXPECT_EQ(window->sID->text(), "0");
}

TEST_F(Composer, ArrowsStepTheIdWithinItsLimits) {
  QTest::mouseClick(window->nID, Qt::LeftButton);
  QTest::keyClick(window->nID, Qt::Key_Up);
  EXPECT_EQ(packet(), "1;0;0;0;0;0");
  QTest::keyClick(window->nID, Qt::Key_Down);
  // The second Down is tried at 0, the lower limit, and must not give -1.
  QTest::keyClick(window->nID, Qt::Key_Down);
  EXPECT_EQ(window->nID->text(), "0");
  EXPECT_EQ(packet(), "0;0;0;0;0;0");
}

// The payload handler writes "0" into the field itself as soon as the text is empty; an emptied id
// stays empty.
TEST_F(Composer, ErasedPayloadBecomesZero) {
  TypeInto(window->LabeledEdit1, "abc");
  EXPECT_EQ(packet(), "0;0;0;0;0;abc");
  TypeInto(window->LabeledEdit1, "");
  EXPECT_EQ(window->LabeledEdit1->text(), "0");
  EXPECT_EQ(packet(), "0;0;0;0;0;0");
}

TEST_F(Composer, PayloadTakesAtMostTwentyFiveCharacters) {
  TypeInto(window->LabeledEdit1, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(window->LabeledEdit1->text(), "abcdefghijklmnopqrstuvwxy");
  EXPECT_EQ(packet(), "0;0;0;0;0;abcdefghijklmnopqrstuvwxy");
}

// The payload goes out as 8-bit bytes: every way of putting a character without such a code into
// the field is refused whole, with the beep, and the field and the packet stay as they were.
TEST_F(Composer, PayloadRefusesCharactersWithoutAnEightBitCode) {
  TLabeledEdit* field = window->LabeledEdit1;
  // These characters have no key code here, so the event carries the text itself with Key_unknown.
  const auto type = [field](const QString& text) {
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text, Qt::NoModifier);
  };
  const auto paste = [field](const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  };
  struct {
    const char* way;
    std::function<void()> edit;
  } cases[] = {
      {"typed l with stroke", [&] { type(QStringLiteral("\u0142")); }},
      {"typed euro sign", [&] { type(QStringLiteral("\u20AC")); }},
      {"typed emoji", [&] { type(QStringLiteral("\U0001F600")); }},
      {"input method",
       [&] {
         QInputMethodEvent composed;
         composed.setCommitString(QStringLiteral("\u20AC"));
         QApplication::sendEvent(field, &composed);
       }},
      {"pasted, mixed", [&] { paste(QStringLiteral("x\u0142\u20ACy")); }},
      {"pasted from the menu",
       [&] {
         // The digit alone would be accepted; together with the euro sign it must be refused too.
         QApplication::clipboard()->setText(QStringLiteral("1\u20AC"));
         field->paste();
       }},
      {"dropped",
       [&] {
         // The drag and drop events keep only a pointer to the data, so it has to outlive both.
         QMimeData data;
         data.setText(QStringLiteral("d\u0142"));
         QDragEnterEvent enter({2, 2}, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(field, &enter);  // makes the field the drop's target
         QDropEvent drop({2, 2}, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(field, &drop);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    TypeInto(field, "ab");
    // Created per row and after "ab" is typed, so it counts the signals of this one edit.
    QSignalSpy refused(field, &TLabeledEdit::inputRefused);
    c.edit();
    EXPECT_EQ(refused.count(), 1);
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(packet(), "0;0;0;0;0;ab");
  }
}

TEST_F(Composer, PayloadTakesLatinOneCharactersAndKeepsItsLength) {
  TLabeledEdit* field = window->LabeledEdit1;
  QSignalSpy refused(field, &TLabeledEdit::inputRefused);
  TypeInto(field, "a");
  // U+00E9 is within Latin-1, so it is accepted and becomes the single byte E9 in the packet.
  QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QStringLiteral("\u00E9"), {});
  QApplication::clipboard()->setText(QStringLiteral(";\u00FC\u00B5"));
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), QStringLiteral("a\u00E9;\u00FC\u00B5"));
  EXPECT_EQ(ToLatin1(packet()), "0;0;0;0;0;a\xE9;\xFC\xB5");
  TypeInto(field, "abcdefghijklmnopqrstuvwx");  // 24 characters
  QApplication::clipboard()->setText(QStringLiteral("yz"));
  // Only one place is left, so "y" goes in and "z" is dropped: text that is too long is cut, not
  // refused whole.
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "abcdefghijklmnopqrstuvwxy");  // cut at 25
  QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QStringLiteral("\u20AC"), {});
  EXPECT_EQ(field->text(), "abcdefghijklmnopqrstuvwxy");
  EXPECT_EQ(refused.count(), 0);  // a full field takes no more, without the refusal's beep
}

// The separator is not escaped: "a;b" makes the packet look like seven fields, the last two being
// the payload.
TEST_F(Composer, PayloadIsTakenAsTyped) {
  TypeInto(window->LabeledEdit1, "a;b");
  EXPECT_EQ(packet(), "0;0;0;0;0;a;b");
}

TEST_F(Composer, SendBeforeConnectShowsPortNotOpen) {
  QTest::mouseClick(window->Button1, Qt::LeftButton);
  // Fatal, because the next lines read the first error.
  ASSERT_EQ(window.errors().size(), 1u);
  EXPECT_EQ(window.errors()[0].text, "Port Not Open.");
  EXPECT_EQ(window.errors()[0].caption, ProgramTitle(QCoreApplication::applicationFilePath()));
  // The failed send leaves the composed packet as it was.
  EXPECT_EQ(packet(), "0;0;0;0;0;0");
}

}  // namespace
}  // namespace nodeterm
