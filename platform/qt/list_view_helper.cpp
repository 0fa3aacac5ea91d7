/*
 * Answers questions about the rows of an item view from the geometry Qt reports, with all rows
 * taken as direct children of the view's root index. The row count guards the visible range, and
 * the point lookup feeds the right-press selection.
 */
#include "platform/qt/list_view_helper.h"

#include <QItemSelectionModel>
#include <algorithm>

namespace vorel {

namespace {

int RowCount(const QAbstractItemView& aView) {
  const QAbstractItemModel* model = aView.model();
  return model != nullptr ? model->rowCount(aView.rootIndex()) : 0;
}

// Needs a model: GetIndexInView calls it only after RowCount gave a nonzero count.
QModelIndex Row(const QAbstractItemView& aView, int aRow) {
  return aView.model()->index(aRow, 0, aView.rootIndex());
}

}  // namespace

bool TScrollListViewHelper::GetIndexInView(const QAbstractItemView& aView, int& aStartIndex,
                                           int& aEndIndex) {
  const int count = RowCount(aView);
  if (count == 0) {
    return false;
  }
  const QRect first = aView.visualRect(Row(aView, 0));
  const int r = first.height();
  if (r <= 0) {
    return false;  // rows not laid out yet
  }
  // The first row's top lies the scroll offset above the viewport, whichever
  // scroll mode the view uses.
  const long long p = std::max(0, -first.top());
  const long long v = aView.viewport()->height();
  // With r = 20, a first row top of -50 and v = 100, p is 50: start 50 / 20 = 2, end 150 / 20 = 7,
  // or 4 in a list of five rows.
  aStartIndex = static_cast<int>(std::min<long long>(p / r, count - 1));
  aEndIndex = static_cast<int>(std::min<long long>((p + v) / r, count - 1));
  return true;
}

QModelIndex TScrollListViewHelper::GetItemByPoint(const QAbstractItemView& aView, int X, int Y) {
  return aView.indexAt(QPoint(X, Y));
}

QModelIndex TScrollListViewHelper::SelectOnMouseRightDown(QAbstractItemView& aView, int X, int Y) {
  const QModelIndex index = GetItemByPoint(aView, X, Y);
  if (index.isValid() && aView.selectionModel() != nullptr) {
    aView.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  }
  return index;
}

}  // namespace vorel
