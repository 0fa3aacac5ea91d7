// The main window's key presses as the shortcut macros read them: the key's
// virtual-key code (a digit or letter key gives its character, a modifier
// key its own code) with the modifiers held, handed to TMacroMgr, which opens
// the room of the macro that holds the shortcut (Ctrl+1 to Ctrl+9, Ctrl+0).
#pragma once

class QKeyEvent;

namespace talk {

class TMacroMgr;

// The virtual-key code of a key press, or 0 for a key that builds no
// shortcut (keys of the numeric pad, which have their own codes, and keys
// without a character).
int MacroVirtualKey(const QKeyEvent& aEvent);

// Hands a key press of the main window to the shortcut macros.
void DoMacroKey(TMacroMgr& aMacroMgr, const QKeyEvent& aEvent);

}  // namespace talk
