#include "app/error_memo.h"

#include <QTimer>
#include <algorithm>

namespace nodeterm {

TErrorMemo::TErrorMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setMaximumBlockCount(kMaxLines);
  setReadOnly(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  lines_.reserve(kMaxLines + 1);
}

void TErrorMemo::appendLine(const QString& line) {
  lines_.append(line);
  if (lines_.size() > kMaxLines) lines_.removeFirst();
  if (!laidOut_) return;
  unshown_ = std::min<qsizetype>(unshown_ + 1, kMaxLines);
  if (flushQueued_) return;
  flushQueued_ = true;
  QTimer::singleShot(0, this, &TErrorMemo::flush);
}

// The first time the memo is shown its document takes every kept line; from then on it follows.
void TErrorMemo::showEvent(QShowEvent* event) {
  if (!laidOut_) {
    laidOut_ = true;
    unshown_ = lines_.size();
    flush();
  }
  QPlainTextEdit::showEvent(event);
}

void TErrorMemo::flush() {
  flushQueued_ = false;
  if (unshown_ == 0) return;
  const QStringList newest = lines_.sliced(lines_.size() - unshown_);
  unshown_ = 0;
  appendPlainText(newest.join(u'\n'));
}

}  // namespace nodeterm
