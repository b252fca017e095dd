// TSpinEdit: a number field with up and down arrows (nID, sID). The text is free while typing;
// only the arrows, the Up and Down keys and a move of the focus to another control of the window
// bring a number into range.
#pragma once

#include <QLineEdit>
#include <cstdint>

class QToolButton;

namespace nodeterm {

class TSpinEdit : public QLineEdit {
  Q_OBJECT

 public:
  TSpinEdit(std::int32_t minValue, std::int32_t maxValue, QWidget* parent = nullptr);

  std::int32_t MinValue() const { return minValue_; }
  std::int32_t MaxValue() const { return maxValue_; }
  // The text read by the ParseInteger rules; MinValue when it is not a number. Not clamped.
  std::int32_t Value() const;

  // Sets the text to Value() + delta, kept within the limits.
  void stepBy(int delta);

 signals:
  // A key the field does not take; the system beep has sounded.
  void keyRefused();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool refuses(const QKeyEvent& event) const;
  QString clampedText(std::int64_t value) const;

  std::int32_t minValue_;
  std::int32_t maxValue_;
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace nodeterm
