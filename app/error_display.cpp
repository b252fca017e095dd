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
  if (shower_) {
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
  box.exec();
}

}  // namespace nodeterm
