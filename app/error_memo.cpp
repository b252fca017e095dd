#include "app/error_memo.h"

#include <QTimer>

namespace nodeterm {

TErrorMemo::TErrorMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setMaximumBlockCount(kMaxLines);
  setReadOnly(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
}

void TErrorMemo::appendLine(const QString& line) {
  pending_.append(line);
  if (pending_.size() > kMaxLines) pending_.removeFirst();
  if (flushQueued_) return;
  flushQueued_ = true;
  QTimer::singleShot(0, this, &TErrorMemo::flush);
}

void TErrorMemo::flush() {
  flushQueued_ = false;
  if (pending_.isEmpty()) return;
  appendPlainText(pending_.join(u'\n'));
  pending_.clear();
}

QStringList TErrorMemo::lines() {
  flush();
  if (document()->isEmpty()) return {};
  return toPlainText().split(u'\n');
}

}  // namespace nodeterm
