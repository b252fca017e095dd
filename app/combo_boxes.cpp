#include "app/combo_boxes.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace nodeterm {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setCompleter(nullptr);
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(8);
  connect(this, &QComboBox::activated, this, [this] {
    lastText_ = currentText();
    emit changed();
  });
  connect(lineEdit(), &QLineEdit::textEdited, this, &TComboBox::textEdited);
}

void TComboBox::refill(const QString& text, const QStringList& entries) {
  clear();
  setEditText(text);
  addItems(entries);
  setCurrentIndex(0);
  lastText_ = currentText();
}

// Enter neither picks nor edits: the box keeps what it shows and raises nothing.
void TComboBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();
    return;
  }
  QComboBox::keyPressEvent(event);
}

int TComboBox::firstEntryBeginningWith(const QString& typed) const {
  if (typed.isEmpty()) return -1;
  for (int i = 0; i < count(); ++i) {
    if (itemText(i).startsWith(typed, Qt::CaseInsensitive)) return i;
  }
  return -1;
}

// A typed text that grew is completed to the first entry beginning with it, the completed part
// selected so the next key replaces it; after erasing, the entry is chosen but the text kept, so
// that Backspace can take characters away. No match: the text stays, no entry is selected.
void TComboBox::textEdited(const QString& typed) {
  const bool grew = typed.size() > lastText_.size();
  const int cursor = lineEdit()->cursorPosition();
  const int entry = firstEntryBeginningWith(typed);
  setCurrentIndex(entry);
  if (entry >= 0 && grew) {
    const QString full = itemText(entry);
    lineEdit()->setText(full);
    lineEdit()->setSelection(static_cast<int>(typed.size()),
                             static_cast<int>(full.size() - typed.size()));
  } else {
    lineEdit()->setText(typed);
    lineEdit()->setCursorPosition(cursor);
  }
  lastText_ = typed;
  emit changed();
}

TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  connect(this, &QComboBox::activated, this, &TComComboBox::changed);
}

}  // namespace nodeterm
