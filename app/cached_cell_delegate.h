// CachedCellDelegate: the tree's cells, each drawn by the style once. Laying out a cell's text
// (shaping it into glyphs, once to elide it and once to draw it) is most of what drawing a cell
// costs, and the tree draws the same cells again and again: at every layout, for the rows around
// a change, when it scrolls. (The log grid's cells are new lines at nearly every paint.) A cell
// at rest (not selected, current, under the mouse or on an alternate row) is drawn into an image
// of its own, on the view's base colour as it lies under the cell, and shown from there for as
// long as its text, size, font, palette and state stay the same; its size hint is kept the same
// way. The images kept take about as many pixels as the view shows.
#pragma once

#include <QCache>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStyle>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace nodeterm {

class CachedCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit CachedCellDelegate(QAbstractItemView* view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Cells drawn by the style, and cells shown from their image, since the delegate was made.
  int drawn() const { return drawn_; }
  int shownFromImage() const { return shownFromImage_; }

  // Everything the style's drawing of a cell at rest depends on.
  struct Key {
    QString text;
    QSize size;
    QFont font;
    qint64 palette = 0;
    const QStyle* style = nullptr;
    int state = 0;
    int features = 0;
    int alignment = 0;
    int elide = 0;
    int direction = 0;
    int position = 0;
    int ratio = 1;
    bool operator==(const Key&) const = default;
  };

 private:
  QImage drawCell(const QStyleOptionViewItem& option, const QModelIndex& index,
                  const QStyleOptionViewItem& shown, int ratio) const;

  QAbstractItemView* view_;
  mutable QCache<Key, QImage> images_;  // cost: kibibytes
  mutable QCache<Key, QSize> sizes_;
  mutable int drawn_ = 0;
  mutable int shownFromImage_ = 0;
};

size_t qHash(const CachedCellDelegate::Key& key, size_t seed = 0);

}  // namespace nodeterm
