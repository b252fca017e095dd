// ErrorMemo: the hidden memo that mirrors the error log. Its newest lines are kept as data; text
// is laid out only once the memo is shown, so a burst of rejected lines costs no layout at all
// while it is hidden, and a queued batch per turn of the event loop when it is shown.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

#include "protocol/error_log.h"

namespace nodeterm {

class TErrorMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = static_cast<int>(ErrorLog::kMaxEntries);  // as the log keeps

  explicit TErrorMemo(QWidget* parent = nullptr);

  void appendLine(const QString& line);
  // All lines, the newest kMaxLines.
  QStringList lines() const { return lines_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void flush();

  QStringList lines_;      // the newest kMaxLines lines
  qsizetype unshown_ = 0;  // newest lines not yet in the document (once it is laid out)
  bool laidOut_ = false;   // the document follows lines_ (the memo has been shown)
  bool flushQueued_ = false;
};

}  // namespace nodeterm
