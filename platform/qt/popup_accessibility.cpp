#include "platform/qt/popup_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QWidget>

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

}  // namespace

void InstallPopupAccessibility() {
  QAccessible::installFactory(&ApplicationFactory);
}

}  // namespace vorel
