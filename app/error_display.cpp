#include "app/error_display.h"

#include <QFileInfo>
#include <QMessageBox>

#include "app/node_file_place.h"
#include "app/text.h"

namespace nodeterm {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

QString ProgramTitle(const QString& executablePath) {
  QString name = QFileInfo(executablePath).fileName();
  name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

ErrorDisplay::ErrorDisplay(QWidget* owner) : owner_(owner) {}

void ErrorDisplay::show(std::string_view message) {
  const QString caption = ProgramTitle(ExecutableFileName());
  const QString text = FromMixedBytes(ErrorBoxText(message));
  if (reporter_) {
    reporter_(caption, text);
  } else if (showing_) {
    holdBack(text);
  } else {
    showInTurn(caption, text);
  }
}

// Shows the text, then every text that came while its box was open, one box at a time.
void ErrorDisplay::showInTurn(const QString& caption, const QString& text) {
  struct Showing {
    ErrorDisplay& display;
    ~Showing() {
      display.showing_ = false;
      display.open_.clear();
      display.waiting_.clear();
      display.waitingRepeats_.clear();
    }
  } showing{*this};
  showing_ = true;
  open_ = text;
  openRepeats_ = 0;
  for (;;) {
    present(caption, open_);
    if (openRepeats_ > 0)
      qWarning("%s (%d more times while its box was open)", qUtf8Printable(open_), openRepeats_);
    if (waiting_.isEmpty()) break;
    open_ = waiting_.takeFirst();
    openRepeats_ = waitingRepeats_.takeFirst();
  }
}

void ErrorDisplay::holdBack(const QString& text) {
  if (text == open_) {
    ++openRepeats_;
    ++suppressed_;
    return;
  }
  const qsizetype waiting = waiting_.indexOf(text);
  if (waiting >= 0) {
    ++waitingRepeats_[waiting];
    ++suppressed_;
    return;
  }
  waiting_.append(text);
  waitingRepeats_.append(0);
}

void ErrorDisplay::present(const QString& caption, const QString& text) {
  if (reporter_) {
    reporter_(caption, text);
  } else if (shower_) {
    shower_(caption, text);
  } else {
    showBox(caption, text);
  }
}

void ErrorDisplay::showSafely(const char* message) noexcept {
  try {
    show(message);
  } catch (...) {
    // Nothing is left to show an error with; the event loop goes on.
  }
}

void ErrorDisplay::showBox(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner_);
  box.setTextFormat(Qt::PlainText);  // messages quote received texts, files and paths as they are
  box.exec();
}

}  // namespace nodeterm
