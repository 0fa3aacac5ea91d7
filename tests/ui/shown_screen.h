// The screen the main window shows (the login, authentication-number or
// home screen), found in its widget tree as a user sees it.
#pragma once

#include <QString>
#include <QWidget>

namespace talk::testing {

// The screen that shows when aForm shows (a screen taken down is hidden at
// once), or null while none does.
inline QWidget* ShownScreen(const QWidget& aForm) {
  for (const char* name : {"fmLogin", "fmRequestAuthNum", "fmMain"})
    for (QWidget* w : aForm.findChildren<QWidget*>(QString::fromLatin1(name)))
      if (w->isVisibleTo(&aForm)) return w;
  return nullptr;
}

}  // namespace talk::testing
