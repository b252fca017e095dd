#include "app/cached_cell_delegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QtGlobal>
#include <algorithm>

namespace nodeterm {

namespace {

constexpr int kSizesKept = 1024;  // size hints, one for each text shown lately

// Drawn by the style under a cell at rest: the view's base colour, where it is one colour, and
// nothing else (no selection, focus frame, hover or alternate row; the models give no background).
bool AtRest(const QStyleOptionViewItem& option) {
  constexpr int kBusy = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver |
                        QStyle::State_Editing;
  return !(option.state & kBusy) && !(option.features & QStyleOptionViewItem::Alternate) &&
         option.backgroundBrush.style() == Qt::NoBrush;
}

QPalette::ColorGroup Group(const QStyleOptionViewItem& option) {
  if (!(option.state & QStyle::State_Enabled)) return QPalette::Disabled;
  return option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
}

// The cost of an image in the cache, in kibibytes.
int Cost(const QImage& image) {
  return static_cast<int>(std::max<qsizetype>(1, image.sizeInBytes() / 1024));
}

}  // namespace

size_t qHash(const CachedCellDelegate::Key& key, size_t seed) {
  return qHashMulti(seed, key.text, key.size.width(), key.size.height(), key.font, key.palette,
                    key.state, key.features, key.ratio);
}

CachedCellDelegate::CachedCellDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view) {
  sizes_.setMaxCost(kSizesKept);
}

QSize CachedCellDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QStyleOptionViewItem shown = option;
  initStyleOption(&shown, index);
  const QWidget* widget = shown.widget ? shown.widget : view_;
  Key key{shown.text,
          shown.features & QStyleOptionViewItem::WrapText ? shown.rect.size() : QSize(),
          shown.font,
          0,
          widget->style(),
          0,
          static_cast<int>(shown.features),
          0,
          0,
          0,
          0,
          1};
  if (const QSize* size = sizes_.object(key)) return *size;
  const QSize size = QStyledItemDelegate::sizeHint(option, index);
  sizes_.insert(key, new QSize(size));
  return size;
}

void CachedCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  QStyleOptionViewItem shown = option;
  initStyleOption(&shown, index);
  const QWidget* widget = shown.widget ? shown.widget : view_;
  const qreal ratio = painter->device()->devicePixelRatioF();
  const auto wholeRatio = static_cast<int>(ratio);
  const QBrush base = shown.palette.brush(Group(shown), QPalette::Base);
  if (!AtRest(shown) || base.style() != Qt::SolidPattern || !base.isOpaque() ||
      ratio != static_cast<qreal>(wholeRatio) || wholeRatio < 1 || shown.rect.isEmpty() ||
      !painter->transform().isIdentity()) {
    ++drawn_;
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const Key key{shown.text,
                shown.rect.size(),
                shown.font,
                shown.palette.cacheKey(),
                widget->style(),
                static_cast<int>(shown.state),
                static_cast<int>(shown.features),
                static_cast<int>(shown.displayAlignment),
                static_cast<int>(shown.textElideMode),
                static_cast<int>(shown.direction),
                static_cast<int>(shown.viewItemPosition),
                wholeRatio};
  if (const QImage* image = images_.object(key)) {
    ++shownFromImage_;
    painter->drawImage(shown.rect.topLeft(), *image);
    return;
  }
  auto* image = new QImage(drawCell(option, index, shown, wholeRatio));
  painter->drawImage(shown.rect.topLeft(), *image);
  // As many pixels as the view shows, at four bytes each.
  const QSize area = view_->viewport()->size() * wholeRatio;
  const qsizetype kept =
      std::max<qsizetype>(64, qsizetype{area.width()} * area.height() * 4 / 1024);
  if (images_.maxCost() != kept) images_.setMaxCost(kept);
  const int cost = Cost(*image);
  images_.insert(key, image, cost);  // a cell larger than the whole cache is not kept
}

// The style draws the cell on the base colour at the image's origin, as it would in the view.
QImage CachedCellDelegate::drawCell(const QStyleOptionViewItem& option, const QModelIndex& index,
                                    const QStyleOptionViewItem& shown, int ratio) const {
  ++drawn_;
  QImage image(shown.rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(shown.palette.color(Group(shown), QPalette::Base));
  QPainter painter(&image);
  QStyleOptionViewItem atOrigin = option;
  atOrigin.rect.moveTo(0, 0);
  QStyledItemDelegate::paint(&painter, atOrigin, index);
  return image;
}

}  // namespace nodeterm
