// A main window in a temporary directory, shown and active on the offscreen platform, whose
// error display records what it would show instead of opening a modal box.
#pragma once

#include <QApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/terminal.h"
#include "support/qt_print.h"

namespace nodeterm::testing {

struct ShownError {
  QString caption;
  QString text;
};

class WindowHarness {
 public:
  // Creates the window for `directory` (a fresh temporary directory when empty); shows it unless
  // told not to.
  explicit WindowHarness(bool show = true, const QString& directory = {}) {
    form_ = std::make_unique<TForm1>(
        QFile::encodeName(directory.isEmpty() ? dir_.path() : directory).toStdString());
    form_->errorDisplay().setShower([this](const QString& caption, const QString& text) {
      errors_.push_back({caption, text});
    });
    if (show) this->show();
  }
  ~WindowHarness() {
    if (form_) form_->hide();
  }

  void show() {
    form_->show();
    QApplication::setActiveWindow(form_.get());
    (void)QTest::qWaitForWindowActive(form_.get());
  }

  TForm1& form() { return *form_; }
  TForm1* operator->() { return form_.get(); }
  const std::vector<ShownError>& errors() const { return errors_; }
  QString dirPath() const { return dir_.path(); }
  QString nodeFile() const { return dir_.filePath(QStringLiteral("node.dat")); }

  // Closes the window as its close button would; gives whether it closed.
  bool closeWindow() { return form_->close(); }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<TForm1> form_;
  std::vector<ShownError> errors_;
};

// Replaces the whole text of a focusable field by typing, as a user would: focus, select all,
// then the keys.
inline void TypeInto(QWidget* field, const QString& text) {
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty()) {
    QTest::keyClick(field, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(field, text);
  }
}

}  // namespace nodeterm::testing
