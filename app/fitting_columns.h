// The gateway log's value column gives way to the vertical scroll bar: a grid whose columns fit
// its width never shows a horizontal scroll bar, which would hide a row and, on an edit or
// Ctrl+End, push the time column out of view.
#pragma once

class QTableView;

namespace nodeterm {

// From now on, whenever the view's cell area changes its width, the last column takes the width
// the columns before it leave, up to `widest` pixels.
void FitLastColumn(QTableView& view, int widest);

}  // namespace nodeterm
