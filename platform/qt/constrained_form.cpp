#include "platform/qt/constrained_form.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace vorel {

TConstrainedForm::TConstrainedForm(QWidget* aParent, TConstrainedFormTimings aTimings)
    : QWidget(aParent) {
  FResizeTimer.setSingleShot(true);
  FResizeTimer.setInterval(aTimings.ResizeSettle);
  QObject::connect(&FResizeTimer, &QTimer::timeout, this, [this] { OnResizeTimer(); });
  QScreen* screen = QGuiApplication::screenAt(pos());
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  if (screen != nullptr) {
    FLastScrDispWorkArea = screen->availableGeometry();
  }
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
  const int w = std::max(width(), FConstraints.MinWidth);
  const int h = std::max(height(), FConstraints.MinHeight);
  if (w != width() || h != height()) {
    resize(w, h);
  }
}

void TConstrainedForm::ExecMinimize() {
  setWindowState(windowState() | Qt::WindowMinimized);
}

void TConstrainedForm::AdjustWindowsPos() {
  const QRect area = FLastScrDispWorkArea;
  if (area.isEmpty()) {
    return;
  }
  const QPoint p = pos();
  // QRect::right() is the last pixel column; the edge lies one past it.
  const int rightEdge = area.x() + area.width();
  const int bottomEdge = area.y() + area.height();
  if (!area.contains(p) || p.x() > rightEdge - 100 || p.y() > bottomEdge - 100) {
    move(area.x() + 20, area.y() + 20);
  }
}

}  // namespace vorel
