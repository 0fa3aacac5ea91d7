// Placing a dialog or popup by a rule (at the mouse, half a view's width to
// its left, ...) so that it lies wholly on its parent's screen: moved inside
// the screen's available area where the rule would put part of it past an
// edge. The place is kept again when the window is shown, once its layout
// has given it its final size.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace vorel {

// aTopLeft moved the least so that a window of aSize lies inside aArea; a
// window larger than the area keeps the area's left or top edge. An invalid
// area leaves aTopLeft as it is.
QPoint KeepInsideArea(QPoint aTopLeft, QSize aSize, const QRect& aArea);

// Moves the top-level aWindow to aTopLeft kept on the screen of aParent's
// window (without a parent: the screen under aTopLeft, else the primary
// one), now and at every later show; aMargin pixels off the screen's edges
// where the window fits within them.
void PlaceOnParentScreen(QWidget& aWindow, QPoint aTopLeft, const QWidget* aParent,
                         int aMargin = 0);

}  // namespace vorel
