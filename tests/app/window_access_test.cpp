// The window by keyboard and through a screen reader's eyes: Return and the keypad's Enter press
// a focused button as Space does, and nowhere else do they change what they did; every control
// has an accessible name from its caption, its hint or a name of its own.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>
#include <map>
#include <string>

#include "app/combo_boxes.h"
#include "app/error_memo.h"
#include "app/labels_and_buttons.h"
#include "app/spin_edit.h"
#include "app/value_list_editor.h"
#include "window_harness.h"

namespace nodeterm {
namespace {

using testing::WindowHarness;

QString Name(QObject* control) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
  return face ? face->text(QAccessible::Name) : QStringLiteral("(no interface)");
}

QString Value(QObject* control) {
  return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Value);
}

// The labels a screen reader finds for the control (its Label relation).
QStringList LabelTexts(QObject* control) {
  QStringList texts;
  for (const auto& [face, relation] :
       QAccessible::queryAccessibleInterface(control)->relations(QAccessible::Label)) {
    if (qobject_cast<QLabel*>(face->object())) texts.append(face->text(QAccessible::Name));
  }
  return texts;
}

// --- Return on buttons ---

TEST(WindowKeys, ReturnAndKeypadEnterPressEveryFocusedButtonAsSpaceDoes) {
  WindowHarness window;
  const QList<QPushButton*> buttons = window->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 5);
  for (QPushButton* button : buttons) {
    SCOPED_TRACE(button->objectName().toStdString());
    QSignalSpy clicks(button, &QPushButton::clicked);
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.size() == 1; }, 2000));
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.size() == 2; }, 2000));
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.size() == 3; }, 2000));
    // Return with Ctrl or Alt is someone else's key.
    QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(button, Qt::Key_Return, Qt::AltModifier);
    QTest::qWait(300);  // longer than a pressed button shows itself pressed
    EXPECT_EQ(clicks.size(), 3);
  }
}

TEST(WindowKeys, AHeldReturnPressesTheButtonOnce) {
  WindowHarness window;
  QSignalSpy clicks(window->Button4, &QPushButton::clicked);
  window->Button4->setFocus();
  QKeyEvent first(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
  QApplication::sendEvent(window->Button4, &first);
  for (int i = 0; i < 5; ++i) QApplication::sendEvent(window->Button4, &repeated);
  QTest::qWait(300);
  EXPECT_EQ(clicks.size(), 1);
}

// Return in a field, a spin edit, a list or a view presses no button and leaves the text as it
// was typed; the field's own Return (returnPressed) is still raised.
TEST(WindowKeys, ReturnElsewhereDoesWhatItDidAndPressesNoButton) {
  WindowHarness window;
  std::map<QPushButton*, std::unique_ptr<QSignalSpy>> clicks;
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    clicks[button] = std::make_unique<QSignalSpy>(button, &QPushButton::clicked);
  }
  QSignalSpy payloadReturn(window->LabeledEdit1, &QLineEdit::returnPressed);
  QWidget* controls[] = {window->LabeledEdit1, window->nID,       window->sID,
                         window->mType,        window->sType,     window->ComComboBox1,
                         window->ComComboBox2, window->CheckBox1, window->ValueListEditor1,
                         window->TreeView1,    window->CheckBox2};
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->objectName().toStdString());
    control->setFocus();
    const QString before = window->Label6->text();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(window->Label6->text(), before);
  }
  QTest::qWait(300);
  for (const auto& [button, spy] : clicks) {
    EXPECT_EQ(spy->size(), 0) << button->objectName().toStdString();
  }
  EXPECT_EQ(payloadReturn.size(), 2);
  EXPECT_TRUE(window.errors().empty());
}

// --- names ---

TEST(WindowNames, EveryControlHasTheNameOfItsCaptionHintOrOwn) {
  WindowHarness window;
  const std::pair<QWidget*, const char*> names[] = {
      {window->GroupBox1, "COM port setting"},
      {window->ComComboBox1, "Port"},
      {window->ComComboBox2, "Baud rate"},
      {window->Button2, "Reset DTR"},
      {window->BitBtn1, "Connect"},
      {window->GroupBox2, "Send Packet"},
      {window->LabeledEdit1, "payload"},
      {window->nID, "nID"},
      {window->sID, "sID"},
      {window->CheckBox1, "ACK"},
      {window->mType, "message-type"},
      {window->sType, "sub-type"},
      {window->Button1, "Send"},
      {window->ValueListEditor1, "Gateway log"},
      {window->TreeView1, "Node tree"},
      {window->ErrorMemo, "Error log"},
      {window->Button3, "ClearNode"},
      {window->Button4, "Clear Gateway"},
      {window->CheckBox2, "Auto assign ID"},
  };
  for (const auto& [control, name] : names) {
    EXPECT_EQ(Name(control), name) << control->objectName().toStdString();
  }
  // The lists' entries are their values, not their names.
  EXPECT_EQ(Value(window->ComComboBox2), "38400");
  EXPECT_EQ(Value(window->mType), "presentation");
  EXPECT_EQ(Value(window->sType), "S_DOOR");
  // The hints stay the descriptions.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(window->nID)->text(QAccessible::Description),
            "Node ID");
  // The caption labels are their fields' labels for a screen reader too.
  const std::pair<QWidget*, const char*> labelled[] = {
      {window->nID, "nID"},
      {window->sID, "sID"},
      {window->mType, "message-type"},
      {window->sType, "sub-type"},
      {window->LabeledEdit1, "payload"},
  };
  for (const auto& [control, label] : labelled) {
    EXPECT_EQ(LabelTexts(control), QStringList{QString::fromLatin1(label)})
        << control->objectName().toStdString();
  }
}

TEST(WindowNames, TheSpinEditsArrowsAndEveryFocusableControlHaveANameOfTheirOwn) {
  WindowHarness window;
  for (TSpinEdit* spin : {window->nID, window->sID}) {
    QStringList arrows;
    for (QToolButton* arrow : spin->findChildren<QToolButton*>()) arrows.append(Name(arrow));
    arrows.sort();
    EXPECT_EQ(arrows, (QStringList{"Step down", "Step up"})) << spin->objectName().toStdString();
  }
  // No control that takes the focus is named only by its group, its value or nothing.
  std::map<QString, QString> seen;
  for (QWidget* control : window->findChildren<QWidget*>()) {
    if (control->focusPolicy() == Qt::NoFocus || control->focusProxy()) continue;
    if (control->window() != &window.form()) continue;  // a list's drop-down
    const QString name = Name(control);
    SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
    EXPECT_FALSE(name.isEmpty());
    EXPECT_NE(name, "Send Packet");
    EXPECT_NE(name, "COM port setting");
    EXPECT_TRUE(seen.emplace(name, control->objectName()).second)
        << "the same name as " << seen[name].toStdString() << ": " << name.toStdString();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    if (face->role() == QAccessible::ComboBox) {
      EXPECT_NE(name, Value(control));
    }
  }
  EXPECT_GE(seen.size(), 15u);
}

}  // namespace
}  // namespace nodeterm
