// The error display: an error that leaves an event handler ends it and is shown in a modal
// critical box with one OK button. No exception crosses Qt's event loop.
#pragma once

#include <QString>
#include <QStringList>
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
  // From now on no box opens, as when the program ends and nobody is left to close one: every
  // error, and every one still waiting for a box that is open, goes to `reporter` at once.
  void reportTo(Shower reporter) { reporter_ = std::move(reporter); }
  // Shows the message; while a box is open (its event loop runs on), a different message waits
  // until it closes, and one that is open or waiting already is not shown again: it is counted
  // and reported on standard error when its box closes.
  void show(std::string_view message);
  // How many messages were not shown because the same one was open or waiting.
  int suppressed() const { return suppressed_; }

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
  void showInTurn(const QString& caption, const QString& text);
  void holdBack(const QString& text);
  void present(const QString& caption, const QString& text);
  void showBox(const QString& caption, const QString& text);

  QWidget* owner_;
  Shower shower_;
  Shower reporter_;
  bool showing_ = false;  // a box is open
  QString open_;          // its text
  int openRepeats_ = 0;   // how often its text came again meanwhile
  QStringList waiting_;   // different texts, shown one after the other when it closes
  QList<int> waitingRepeats_;
  int suppressed_ = 0;
};

}  // namespace nodeterm
