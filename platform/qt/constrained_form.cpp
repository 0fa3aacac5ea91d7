/*
 * Each resize restarts a single-shot timer, so the minimum is checked only once resizing pauses. A
 * correction is itself a resize and starts the timer again; that run finds the size right and ends
 * the cycle.
 */
#include "platform/qt/constrained_form.h"

#include <algorithm>

namespace vorel {

TConstrainedForm::TConstrainedForm(QWidget* aParent, TConstrainedFormTimings aTimings)
    : QWidget(aParent) {
  FResizeTimer.setSingleShot(true);
  FResizeTimer.setInterval(aTimings.ResizeSettle);
  QObject::connect(&FResizeTimer, &QTimer::timeout, this, [this] { OnResizeTimer(); });
}

TConstrainedForm::~TConstrainedForm() {
  FResizeTimer.stop();
}

void TConstrainedForm::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  FResizeTimer.start();
}

void TConstrainedForm::OnResizeTimer() {
  FResizeTimer.stop();
  const Qt::WindowStates abnormal =
      Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
  if (!isVisible() || (windowState() & abnormal) != 0) {
    return;
  }
  // With a minimum of 400 by 300, a form of 350 by 500 becomes 400 by 500.
  const int w = std::max(width(), FConstraints.MinWidth);
  const int h = std::max(height(), FConstraints.MinHeight);
  if (w != width() || h != height()) {
    resize(w, h);
  }
}

void TConstrainedForm::ExecMinimize() {
  // Adding the flag keeps a maximized form marked as maximized while it is minimised.
  setWindowState(windowState() | Qt::WindowMinimized);
}

}  // namespace vorel
