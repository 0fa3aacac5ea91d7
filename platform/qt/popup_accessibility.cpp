#include "platform/qt/popup_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QScrollArea>
#include <QWidget>

#include <optional>
#include <utility>

namespace vorel {

namespace {

// The popup windows that show, in the order the application lists its
// top-level widgets.
QWidgetList ShownPopups() {
  QWidgetList out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowType() == Qt::Popup && w->isVisible()) out.append(w);
  return out;
}

class TApplicationWithPopups : public QAccessibleApplication {
 public:
  int childCount() const override {
    return QAccessibleApplication::childCount() + static_cast<int>(ShownPopups().size());
  }
  QAccessibleInterface* child(int aIndex) const override {
    const int own = QAccessibleApplication::childCount();
    if (aIndex < own) return QAccessibleApplication::child(aIndex);
    const QWidgetList popups = ShownPopups();
    const qsizetype i = aIndex - own;
    return i < popups.size() ? QAccessible::queryAccessibleInterface(popups.at(i)) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* aChild) const override {
    const int own = QAccessibleApplication::indexOfChild(aChild);
    if (own >= 0 || !aChild) return own;
    const qsizetype i = ShownPopups().indexOf(qobject_cast<QWidget*>(aChild->object()));
    return i < 0 ? -1 : QAccessibleApplication::childCount() + static_cast<int>(i);
  }
};

QAccessibleInterface* ApplicationFactory(const QString&, QObject* aObject) {
  if (aObject && aObject == QCoreApplication::instance() && qobject_cast<QApplication*>(aObject))
    return new TApplicationWithPopups;
  return nullptr;
}

// The part of the screen the scroll areas around aWidget show, in global
// coordinates; nullopt when no scroll area's viewport holds the widget.
std::optional<QRect> ViewportClip(const QWidget* aWidget) {
  std::optional<QRect> clip;
  for (const QWidget* w = aWidget; w && !w->isWindow(); w = w->parentWidget()) {
    const auto* area = qobject_cast<const QScrollArea*>(w->parentWidget());
    if (!area || area->viewport() != w) continue;
    const QRect shown(w->mapToGlobal(QPoint(0, 0)), w->size());
    clip = clip ? clip->intersected(shown) : shown;
  }
  return clip;
}

// The interface Qt made for a widget made in a scroll area, with its extent
// cut to what the viewports show, and off screen where they show none of it.
// Everything else is the interface Qt made (the cache keeps and deletes it).
class TClippedWidget : public QAccessibleInterface {
 public:
  explicit TClippedWidget(QAccessibleInterface* aInner) : FInner(aInner) {}
  bool isValid() const override { return FInner->isValid(); }
  QObject* object() const override { return FInner->object(); }
  QWindow* window() const override { return FInner->window(); }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation aMatch) const override {
    return FInner->relations(aMatch);
  }
  QAccessibleInterface* focusChild() const override { return FInner->focusChild(); }
  QAccessibleInterface* childAt(int aX, int aY) const override { return FInner->childAt(aX, aY); }
  QAccessibleInterface* parent() const override { return FInner->parent(); }
  QAccessibleInterface* child(int aIndex) const override { return FInner->child(aIndex); }
  int childCount() const override { return FInner->childCount(); }
  int indexOfChild(const QAccessibleInterface* aChild) const override {
    return FInner->indexOfChild(aChild);
  }
  QString text(QAccessible::Text aText) const override { return FInner->text(aText); }
  void setText(QAccessible::Text aText, const QString& aValue) override {
    FInner->setText(aText, aValue);
  }
  QRect rect() const override {
    const QRect whole = FInner->rect();
    const std::optional<QRect> clip = Clip();
    if (!clip) return whole;
    const QRect shown = whole.intersected(*clip);
    return shown.isEmpty() ? whole : shown;
  }
  QAccessible::Role role() const override { return FInner->role(); }
  QAccessible::State state() const override {
    QAccessible::State s = FInner->state();
    const std::optional<QRect> clip = Clip();
    if (clip && !FInner->rect().intersects(*clip)) s.offscreen = true;
    return s;
  }
  QColor foregroundColor() const override { return FInner->foregroundColor(); }
  QColor backgroundColor() const override { return FInner->backgroundColor(); }
  void* interface_cast(QAccessible::InterfaceType aType) override {
    return FInner->interface_cast(aType);
  }
  void virtual_hook(int aId, void* aData) override { FInner->virtual_hook(aId, aData); }

 private:
  std::optional<QRect> Clip() const {
    const auto* w = qobject_cast<const QWidget*>(FInner->object());
    return w ? ViewportClip(w) : std::nullopt;
  }

  QAccessibleInterface* FInner;
};

// The widget whose interface Qt's own factories are making for a wrapper.
thread_local const QObject* gMaking = nullptr;

QAccessibleInterface* ScrollAreaFactory(const QString&, QObject* aObject) {
  if (!aObject || aObject == gMaking || !aObject->isWidgetType()) return nullptr;
  // A widget's interface is often made while the widget is built, before
  // its page is put in the scroll area's viewport: any scroll area above it
  // will do, the clip is found when asked.
  const auto* w = static_cast<QWidget*>(aObject);
  bool inArea = false;
  for (const QWidget* p = w->parentWidget(); p && !inArea; p = p->parentWidget())
    inArea = qobject_cast<const QScrollArea*>(p) != nullptr;
  if (!inArea) return nullptr;
  const QObject* outer = std::exchange(gMaking, aObject);
  QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(aObject);
  gMaking = outer;
  return inner ? new TClippedWidget(inner) : nullptr;
}

// A plain widget that is a window of its own (a room's, the main one, a
// notice) is a frame, as the window system shows it; Qt gives such a widget
// the role of a pane inside one ("filler"). Dialogs, menus and every other
// widget class keep the role Qt's own factories give them.
QAccessibleInterface* WindowFactory(const QString& aClassName, QObject* aObject) {
  if (aClassName != QLatin1String("QWidget") || !aObject || !aObject->isWidgetType())
    return nullptr;
  auto* w = static_cast<QWidget*>(aObject);
  const Qt::WindowType type = w->windowType();
  if (!w->isWindow() || (type != Qt::Window && type != Qt::Tool)) return nullptr;
  return new QAccessibleWidget(w, QAccessible::Window);
}

}  // namespace

void InstallPopupAccessibility() {
  QAccessible::installFactory(&ApplicationFactory);
}

void InstallScrollAreaAccessibility() {
  QAccessible::installFactory(&ScrollAreaFactory);
}

void InstallWindowAccessibility() {
  QAccessible::installFactory(&WindowFactory);
}

}  // namespace vorel
