// What the log grid and the tree view, which repaint only what changed, take for a change of
// everything.
#pragma once

#include <QAbstractItemModel>
#include <QEvent>
#include <QObject>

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

// Calls `layOutWhole` (a member of `view`) before every change of `model` that the views' models
// do not make: a layout change, or columns inserted, removed or moved, or rows moved. Should one
// come, the view lays out and repaints whole.
template <typename View>
void LayOutWholeOnOtherChanges(const QAbstractItemModel& model, View* view,
                               void (View::*layOutWhole)()) {
  QObject::connect(&model, &QAbstractItemModel::layoutAboutToBeChanged, view, layOutWhole);
  QObject::connect(&model, &QAbstractItemModel::columnsAboutToBeInserted, view, layOutWhole);
  QObject::connect(&model, &QAbstractItemModel::columnsAboutToBeRemoved, view, layOutWhole);
  QObject::connect(&model, &QAbstractItemModel::columnsAboutToBeMoved, view, layOutWhole);
  QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeMoved, view, layOutWhole);
}

}  // namespace nodeterm
