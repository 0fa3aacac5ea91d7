// Keys of remote control: the controlling side turns Qt key codes into the
// Windows virtual-key codes that the room messages carry ("Keyboard"), and
// the presenting side turns those codes into X keysyms to replay them.
#pragma once

#include <cstdint>

namespace talk::meet {

// The Hangul/English toggle key; its key-up is replayed as one press and
// release of the Hangul key.
inline constexpr uint16_t CST_VK_HANGUL = 21;
// What an input method reports for a key it consumed; never sent.
inline constexpr uint16_t CST_VK_PROCESSKEY = 229;

// The virtual key for a Qt key code (Qt::Key); aKeypad when the key came with
// Qt's keypad modifier (digits and operators of the number block). 0 for a
// key without a virtual key: the receiver then takes the key from the
// character that travels with it.
uint16_t QtKeyToVirtualKey(int aQtKey, bool aKeypad);

// The shift state the key messages carry ("KeyShift": bit 0 shift, 1 alt,
// 2 ctrl, 9 command) for Qt keyboard modifiers (Qt::KeyboardModifiers).
uint32_t QtModifiersToShiftState(int aQtModifiers);
// Whether Qt's keypad modifier is among aQtModifiers (for QtKeyToVirtualKey).
bool QtModifiersHaveKeypad(int aQtModifiers);

// The X keysym that replays virtual key aVk; 0 for an unknown code.
uint32_t VirtualKeyToKeysym(uint16_t aVk);

// The X keysym of a character (a UTF-32 code point): Latin-1 characters are
// their own keysyms, the others sit in the Unicode keysym range; 0 for none.
uint32_t CharToKeysym(char32_t aChar);

// The keysym to replay for a received key: from the virtual key, or from the
// character when the key is 0; 0 when neither gives one.
uint32_t ReplayKeysym(uint16_t aVk, char32_t aChar);

}  // namespace talk::meet
