// What the log grid and the tree view, which repaint only what changed, take for a change of
// everything.
#pragma once

#include <QEvent>

namespace nodeterm {

// Whether a change of a view (its style, font, palette, direction or locale) changes how its
// rows look or where they sit: the view then lays out and repaints whole.
inline bool ChangesRows(QEvent::Type change) {
  switch (change) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::LocaleChange:
      return true;
    default:
      return false;
  }
}

}  // namespace nodeterm
