#include "ui/mainwin/macro_key.h"

#include <QKeyEvent>

#include "core/settings/macro_mgr.h"

namespace talk {

int MacroVirtualKey(const QKeyEvent& aEvent) {
  switch (aEvent.key()) {
    case Qt::Key_Control:
      return kVkControl;
    case Qt::Key_Shift:
      return kVkShift;
    case Qt::Key_Alt:
      return kVkMenu;
    default:
      break;
  }
  // The pad's digits are other keys than the row's (their codes read as
  // letters), so Ctrl with a pad digit opens no macro.
  if (aEvent.modifiers() & Qt::KeypadModifier) return 0;
  const int key = aEvent.key();
  // Qt names digit and letter keys by their ASCII code, upper-case letters,
  // as the virtual-key codes do.
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return key;
  return 0;
}

void DoMacroKey(TMacroMgr& aMacroMgr, const QKeyEvent& aEvent) {
  const int vk = MacroVirtualKey(aEvent);
  if (vk == 0) return;
  unsigned shift = 0;
  if (aEvent.modifiers() & Qt::ControlModifier) shift |= mssCtrl;
  if (aEvent.modifiers() & Qt::ShiftModifier) shift |= mssShift;
  if (aEvent.modifiers() & Qt::AltModifier) shift |= mssAlt;
  aMacroMgr.doMacroCheck(vk, static_cast<char16_t>(vk), shift);
}

}  // namespace talk
