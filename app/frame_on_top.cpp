#include "app/frame_on_top.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace nodeterm {

namespace {

// A child of the area as large as it, above its other children; it takes no input and covers
// only the frame's width along the edge, so a repaint of the cells inside does not reach it.
class FrameOnTop : public QWidget {
 public:
  explicit FrameOnTop(QAbstractScrollArea& area) : QWidget(&area), area_(area) {
    setObjectName(QStringLiteral("FrameOnTop"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    area.installEventFilter(this);
    follow();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
        event->type() == QEvent::LayoutRequest) {
      follow();
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(&area_);
    option.rect = rect();
    option.frameShape = area_.frameShape();
    option.lineWidth = area_.lineWidth();
    option.midLineWidth = area_.midLineWidth();
    if (area_.frameShadow() == QFrame::Sunken) option.state |= QStyle::State_Sunken;
    if (area_.frameShadow() == QFrame::Raised) option.state |= QStyle::State_Raised;
    area_.style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, &area_);
  }

 private:
  void follow() {
    setGeometry(area_.rect());
    // One pixel more than the frame: at a fractional scale its line lies partly inside.
    const int width = area_.frameWidth() + 1;
    setMask(QRegion(rect()) - QRegion(rect().adjusted(width, width, -width, -width)));
    raise();
  }

  QAbstractScrollArea& area_;
};

}  // namespace

void KeepFrameOnTop(QAbstractScrollArea& area) {
  if (area.frameWidth() > 0) new FrameOnTop(area);
}

}  // namespace nodeterm
