// The drop-down lists of the window. TComboBox (mType, sType): editable, typing completes to an
// entry; TComComboBox (ComComboBox1, ComComboBox2): a fixed list of port settings. Both raise
// `changed` for the user's picks and edits only, never for the program's own selections.
#pragma once

#include <QComboBox>
#include <QStringList>
#include <string>
#include <vector>

namespace nodeterm {

class TComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComboBox(QWidget* parent = nullptr);

  // Removes all entries, shows `text`, adds `entries` and selects entry 0; raises no `changed`.
  void refill(const QString& text, const QStringList& entries);

 signals:
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void textEdited(const QString& typed);
  int firstEntryBeginningWith(const QString& typed) const;

  bool erasing_ = false;  // the key being handled takes characters away
  bool typing_ = false;   // textEdited is choosing the entry
};

class TComComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComComboBox(QWidget* parent = nullptr);

  // Port names are bytes, not always valid text: each entry shows its name decoded (bytes that are
  // no text as replacement characters) and keeps the bytes themselves, which portName gives back.
  void addPortEntries(const std::vector<std::string>& names);
  // The name of entry `index` as its bytes; an entry added as plain text (or no entry, -1) gives
  // its shown text encoded as a file name.
  std::string portName(int index) const;

 signals:
  void changed();
};

}  // namespace nodeterm
