// The drop-down lists of the window. TComboBox (mType, sType): editable, typing completes to an
// entry; TComComboBox (ComComboBox1, ComComboBox2): a fixed list of port settings. Both raise
// `changed` for the user's picks and edits only, never for the program's own selections.
#pragma once

#include <QComboBox>
#include <QStringList>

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

 signals:
  void changed();
};

}  // namespace nodeterm
