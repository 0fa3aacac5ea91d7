// Operations the scrolling lists share: which rows are in view (pictures are
// loaded only for those), the row under a point, and selecting on a right
// press. Rows are taken as equally
// high, as every list of the program draws them.
#pragma once

#include <QAbstractItemView>
#include <QModelIndex>
#include <QPoint>

namespace vorel {

class TScrollListViewHelper {
 public:
  // False for an empty list. Otherwise, with p the scroll offset in pixels, v
  // the viewport's height and r the first row's height: aStartIndex =
  // trunc(p / r), aEndIndex = trunc((p + v) / r) cut to the last row.
  static bool GetIndexInView(const QAbstractItemView& aView, int& aStartIndex, int& aEndIndex);
  // The first row whose rectangle holds the viewport point (left and top
  // inclusive, right and bottom exclusive); invalid when none does.
  static QModelIndex GetItemByPoint(const QAbstractItemView& aView, int X, int Y);
  // The row under the viewport point becomes the current and only selected
  // row and is returned (invalid, selection untouched, when there is none).
  static QModelIndex SelectOnMouseRightDown(QAbstractItemView& aView, int X, int Y);
};

}  // namespace vorel
