// The error display: an error that leaves an event handler ends it and is shown in a modal
// critical box with one OK button. No exception crosses Qt's event loop.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace nodeterm {

// The box's text: the message, with "." appended when it is not empty and its last byte is
// above '.'.
std::string ErrorBoxText(std::string_view message);

// The program's title: the executable's file name without its folder and without everything
// from its first ".", every letter after the first in lower case.
QString ProgramTitle(const QString& executablePath);

class ErrorDisplay {
 public:
  // Shows one error; the default opens the modal box. Tests record instead of blocking.
  using Shower = std::function<void(const QString& caption, const QString& text)>;

  explicit ErrorDisplay(QWidget* owner);

  void setShower(Shower shower) { shower_ = std::move(shower); }
  void show(std::string_view message);

  // Runs a handler; an error that leaves it is shown. Gives whether the handler ran to its end.
  template <class Handler>
  bool run(Handler&& handler) noexcept {
    try {
      handler();
      return true;
    } catch (const std::exception& e) {
      showSafely(e.what());
    } catch (...) {
      showSafely(kUnknownError);
    }
    return false;
  }

  static constexpr const char* kUnknownError = "Unknown error";

 private:
  void showSafely(const char* message) noexcept;
  void showBox(const QString& caption, const QString& text);

  QWidget* owner_;
  Shower shower_;
};

}  // namespace nodeterm
