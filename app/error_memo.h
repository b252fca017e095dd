// ErrorMemo: the hidden memo that mirrors the error log. Entries are queued and added in one go
// when the event loop is next idle, so a burst of rejected lines costs no layout per line.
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
  // All lines, queued ones included.
  QStringList lines();

 private:
  void flush();

  QStringList pending_;
  bool flushQueued_ = false;
};

}  // namespace nodeterm
