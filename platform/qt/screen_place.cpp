#include "platform/qt/screen_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace vorel {

namespace {

QRect AreaFor(const QWidget* aParent, QPoint aAt, QSize aSize, int aMargin) {
  const QScreen* screen = aParent ? aParent->window()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::screenAt(aAt);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return QRect();
  const QRect area = screen->availableGeometry();
  // The margin where the window fits inside it, else the whole area.
  const QRect inner = area.adjusted(aMargin, aMargin, -aMargin, -aMargin);
  return inner.width() >= aSize.width() && inner.height() >= aSize.height() ? inner : area;
}

// The window's size with its frame where the window system gave it one.
QSize FrameSize(const QWidget& aWindow) {
  const QSize frame = aWindow.frameGeometry().size();
  return frame.isValid() ? frame.expandedTo(aWindow.size()) : aWindow.size();
}

// Keeps its window's rule-given place on the screen whenever the window is
// shown (its size may have grown with its layout since it was placed).
class TScreenKeeper final : public QObject {
 public:
  TScreenKeeper(QWidget& aWindow, QPoint aTopLeft, const QWidget* aParent, int aMargin)
      : QObject(&aWindow),
        FWindow(&aWindow),
        FTopLeft(aTopLeft),
        FParent(const_cast<QWidget*>(aParent)),
        FMargin(aMargin) {
    setObjectName(kName);
    aWindow.installEventFilter(this);
  }
  static constexpr const char* kName = "vorelScreenKeeper";
  void Place() {
    const QSize size = FrameSize(*FWindow);
    FWindow->move(KeepInsideArea(FTopLeft, size, AreaFor(FParent, FTopLeft, size, FMargin)));
  }
  void Retarget(QPoint aTopLeft, const QWidget* aParent, int aMargin) {
    FTopLeft = aTopLeft;
    FParent = const_cast<QWidget*>(aParent);
    FMargin = aMargin;
  }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aWatched == FWindow && aEvent->type() == QEvent::Show) Place();
    return false;
  }

 private:
  QWidget* FWindow;
  QPoint FTopLeft;
  QPointer<QWidget> FParent;  // gone: the screen under the place
  int FMargin;
};

}  // namespace

QPoint KeepInsideArea(QPoint aTopLeft, QSize aSize, const QRect& aArea) {
  if (!aArea.isValid()) return aTopLeft;
  const int x = std::max(aArea.left(), std::min(aTopLeft.x(), aArea.right() + 1 - aSize.width()));
  const int y = std::max(aArea.top(), std::min(aTopLeft.y(), aArea.bottom() + 1 - aSize.height()));
  return {x, y};
}

void PlaceOnParentScreen(QWidget& aWindow, QPoint aTopLeft, const QWidget* aParent, int aMargin) {
  // One keeper per window (no meta-object of its own: found by its name).
  auto* keeper = static_cast<TScreenKeeper*>(aWindow.findChild<QObject*>(
      QString::fromLatin1(TScreenKeeper::kName), Qt::FindDirectChildrenOnly));
  if (keeper)
    keeper->Retarget(aTopLeft, aParent, aMargin);
  else
    keeper = new TScreenKeeper(aWindow, aTopLeft, aParent, aMargin);
  keeper->Place();
}

}  // namespace vorel
