#include "app/error_display.h"

#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "app/node_file_place.h"
#include "app/text.h"

namespace nodeterm {

namespace {

constexpr int kBoxTextMaxWidth = 400;         // pixels; and at most a third of the screen's width
constexpr qreal kUnlimitedWidth = 1'000'000;  // pixels: lines end only at line feeds
constexpr int kTextShareOfScreen = 60;        // percent of the screen's height, at most
constexpr int kLeastTextHeight = 100;         // pixels, however small the screen
constexpr int kFallbackScreenHeight = 768;    // pixels, when the box has no screen yet

// Lays `text` out in lines of `width` pixels, breaking between words where it can and inside a
// word where it must; gives the height. Line feeds end lines.
qreal LayOutLines(QTextLayout& layout, const QString& text, const QFont& font, qreal width) {
  layout.setText(QString(text).replace(u'\n', QChar::LineSeparator));
  layout.setFont(font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return height;
}

// The box's text as plain text, as wide as its longest line up to kBoxTextMaxWidth and a third
// of the screen; a longer line wraps, inside a word where it must, so that every character stays
// in view. The toolkit's own label wraps only between words: a long word (a quoted line without
// blanks, a path) made the box as wide as the screen and was still cut off.
class BoxText : public QLabel {
 public:
  BoxText(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("BoxText"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);  // its height follows its width
  }

  QSize sizeHint() const override {
    const int width = preferredWidth();
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
  int heightForWidth(int width) const override {
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    const qreal height =
        LayOutLines(layout, text(), font(), width - margins.left() - margins.right());
    return static_cast<int>(std::ceil(height)) + margins.top() + margins.bottom();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextLayout layout;
    LayOutLines(layout, text(), font(), contentsRect().width());
    layout.draw(&painter, contentsRect().topLeft());
  }

 private:
  int preferredWidth() const {
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    LayOutLines(layout, text(), font(), kUnlimitedWidth);
    const int natural = static_cast<int>(std::ceil(layout.maximumWidth()));
    const int screenWidth = screen() ? screen()->availableGeometry().width() : 3 * kBoxTextMaxWidth;
    return std::min({natural, kBoxTextMaxWidth, screenWidth / 3}) + margins.left() +
           margins.right();
  }
};

// BoxText, scrolling inside the box where it would make the box taller than the screen (a
// message quoting a path of thousands of bytes): the box's button stays on the screen.
class BoxTextArea : public QScrollArea {
 public:
  BoxTextArea(BoxText* text, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("BoxTextArea"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(text);
    viewport()->setAutoFillBackground(false);
    text->setAutoFillBackground(false);
  }

  QSize sizeHint() const override {
    const QSize text = widget()->sizeHint();
    const int most = mostHeight();
    if (text.height() <= most) return text;
    return {text.width() + verticalScrollBar()->sizeHint().width(), most};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  // What the text may take of the screen's height: the rest leaves room for the box's button,
  // its margins and the window's title bar.
  int mostHeight() const {
    const int screenHeight =
        screen() ? screen()->availableGeometry().height() : kFallbackScreenHeight;
    return std::max(kLeastTextHeight, screenHeight * kTextShareOfScreen / 100);
  }
};

// The box keeps its own label, which holds its text, out of sight; BoxText takes its place.
void ShowTextWrapped(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label || !box.layout()) return;
  auto* text = new BoxText(box.text(), &box);
  text->setContentsMargins(label->contentsMargins());
  auto* area = new BoxTextArea(text, &box);
  QLayoutItem* replaced = box.layout()->replaceWidget(label, area);
  if (!replaced) {
    delete area;
    return;
  }
  delete replaced;
  label->hide();
}

}  // namespace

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
  ShowTextWrapped(box);
  box.exec();
}

}  // namespace nodeterm
