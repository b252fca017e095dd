#include "app/combo_boxes.h"

#include <QByteArray>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>

namespace nodeterm {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setCompleter(nullptr);
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(8);
  connect(this, &QComboBox::activated, this, &TComboBox::changed);
  connect(lineEdit(), &QLineEdit::textEdited, this, &TComboBox::textEdited);
  // A chosen entry is shown from its start, as a narrow box would otherwise hide its beginning.
  connect(this, &QComboBox::currentIndexChanged, this, [this] {
    if (!typing_) lineEdit()->setCursorPosition(0);
  });
}

void TComboBox::refill(const QString& text, const QStringList& entries) {
  clear();
  setEditText(text);
  addItems(entries);
  setCurrentIndex(0);
}

// Enter neither picks nor edits: the box keeps what it shows and raises nothing.
void TComboBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();
    return;
  }
  erasing_ = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
             event->matches(QKeySequence::Cut);
  QComboBox::keyPressEvent(event);
  erasing_ = false;
}

int TComboBox::firstEntryBeginningWith(const QString& typed) const {
  if (typed.isEmpty()) return -1;
  for (int i = 0; i < count(); ++i) {
    if (itemText(i).startsWith(typed, Qt::CaseInsensitive)) return i;
  }
  return -1;
}

// A typed text is completed to the first entry beginning with it, the completed part selected so
// the next key replaces it; after erasing, the entry is chosen but the text kept, so that
// Backspace can take characters away. No match: the text stays, no entry is selected.
void TComboBox::textEdited(const QString& typed) {
  const bool grew = !erasing_;
  const int cursor = lineEdit()->cursorPosition();
  const int entry = firstEntryBeginningWith(typed);
  typing_ = true;
  setCurrentIndex(entry);
  typing_ = false;
  if (entry >= 0 && grew) {
    const QString full = itemText(entry);
    lineEdit()->setText(full);
    lineEdit()->setSelection(static_cast<int>(typed.size()),
                             static_cast<int>(full.size() - typed.size()));
  } else {
    lineEdit()->setText(typed);
    lineEdit()->setCursorPosition(cursor);
  }
  emit changed();
}

TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  connect(this, &QComboBox::activated, this, &TComComboBox::changed);
}

void TComComboBox::addPortEntries(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
    addItem(QFile::decodeName(bytes), bytes);
  }
}

std::string TComComboBox::portName(int index) const {
  const QVariant data = index >= 0 ? itemData(index) : QVariant();
  const QByteArray bytes = data.typeId() == QMetaType::QByteArray
                               ? data.toByteArray()
                               : QFile::encodeName(index >= 0 ? itemText(index) : currentText());
  return bytes.toStdString();
}

}  // namespace nodeterm
