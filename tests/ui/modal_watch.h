// A person at the screen for the dialogs that the code under test opens
// modally (a folder dialog, a message box): a timer, started before the call
// that opens one and run by the dialog's own event loop, hands each dialog
// of type T that shows among the top-level widgets to an action, which
// answers it through its keys and buttons. And the keys a person types.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace talk::testing {

template <class T>
class TModalWatch {
 public:
  explicit TModalWatch(std::function<void(T&)> aAct) : FAct(std::move(aAct)) {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<T*>(w);
        // Each showing once: one the action has not closed is left alone.
        if (!d || !d->isVisible() || d == FLast) continue;
        // Keys go where a person's go once the dialog is the active window
        // (a field without the focus is rewritten by its dialog); a platform
        // that activates no window gets the keys after half a second.
        if (!d->isActiveWindow() && ++FWaits < 50) {
          d->activateWindow();
          return;
        }
        FWaits = 0;
        FLast = d;
        ++FShown;
        FAct(*d);
        return;
      }
    });
    FTimer.start();
  }
  // How many dialogs of the type have shown so far.
  int Shown() const { return FShown; }

 private:
  std::function<void(T&)> FAct;
  QTimer FTimer;
  QPointer<T> FLast;
  int FShown = 0;
  int FWaits = 0;
};

// Sends a key's press and release to aTo, as the keyboard does.
inline void PressKey(QWidget* aTo, int aKey, Qt::KeyboardModifiers aMods = Qt::NoModifier,
                     const QString& aText = QString()) {
  QKeyEvent press(QEvent::KeyPress, aKey, aMods, aText);
  QApplication::sendEvent(aTo, &press);
  QKeyEvent release(QEvent::KeyRelease, aKey, aMods, aText);
  QApplication::sendEvent(aTo, &release);
}

// Types aText into aTo one key at a time (printable ASCII and beyond; a
// character without a key of its own is typed by its text).
inline void TypeKeys(QWidget* aTo, const QString& aText) {
  for (const QChar c : aText) {
    const char16_t u = c.toUpper().unicode();
    const int key = u >= 0x20 && u < 0x7F ? static_cast<int>(u) : Qt::Key_unknown;
    PressKey(aTo, key, Qt::NoModifier, QString(c));
  }
}

}  // namespace talk::testing
