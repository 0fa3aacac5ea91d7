/*
 * Translates keys in two steps, from Qt key codes to Windows virtual keys and from virtual keys or
 * characters to X keysyms. Keys in contiguous runs (digits, letters, number block, function keys)
 * are computed by offset, and the rest are found in small tables by Lookup. Zero means "no key"
 * throughout, both as a table miss and as a final result, so callers can test it directly. The
 * functions keep no state and depend only on their arguments.
 */
#include "meeting/remote/key_map.h"

#include <cstddef>
#include <utility>

namespace talk::meet {
namespace {

// Qt::Key values (stable across Qt 5 and 6); the test checks them against
// Qt's own enumeration.
enum : int {
  // Qt's non-character keys start at 0x01000000, far above the printable codes, so a test for less
  // than 0x80 separates the two groups.
  kQtEscape = 0x01000000,
  kQtTab = 0x01000001,
  kQtBacktab = 0x01000002,
  kQtBackspace = 0x01000003,
  kQtReturn = 0x01000004,
  kQtEnter = 0x01000005,
  kQtInsert = 0x01000006,
  kQtDelete = 0x01000007,
  kQtPause = 0x01000008,
  kQtPrint = 0x01000009,
  kQtClear = 0x0100000b,
  kQtHome = 0x01000010,
  kQtEnd = 0x01000011,
  kQtLeft = 0x01000012,
  kQtUp = 0x01000013,
  kQtRight = 0x01000014,
  kQtDown = 0x01000015,
  kQtPageUp = 0x01000016,
  kQtPageDown = 0x01000017,
  kQtShift = 0x01000020,
  kQtControl = 0x01000021,
  kQtMeta = 0x01000022,
  kQtAlt = 0x01000023,
  kQtCapsLock = 0x01000024,
  kQtNumLock = 0x01000025,
  kQtScrollLock = 0x01000026,
  // F1 to F24 are consecutive here and in the virtual keys and keysyms, so only the two ends are
  // named and the rest follow by offset.
  kQtF1 = 0x01000030,
  kQtF24 = 0x01000047,
  kQtMenu = 0x01000055,
  kQtAltGr = 0x01001103,
  kQtHangul = 0x01001131,
  kQtHangulHanja = 0x01001134,
};

// Windows virtual keys used below.
enum : uint16_t {
  // Digits and letters need no constants, since their virtual keys equal the ASCII codes of '0' to
  // '9' and 'A' to 'Z'.
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkClear = 0x0C,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,
  kVkPause = 0x13,
  kVkCapital = 0x14,
  kVkHanja = 0x19,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkSnapshot = 0x2C,
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVkLWin = 0x5B,
  kVkRWin = 0x5C,
  kVkApps = 0x5D,
  // The number block's digits follow one another up to 0x69, so only the first is named.
  kVkNumpad0 = 0x60,
  kVkMultiply = 0x6A,
  kVkAdd = 0x6B,
  kVkSeparator = 0x6C,
  kVkSubtract = 0x6D,
  kVkDecimal = 0x6E,
  kVkDivide = 0x6F,
  kVkF1 = 0x70,
  kVkF24 = 0x87,
  kVkNumLock = 0x90,
  kVkScroll = 0x91,
  kVkLShift = 0xA0,
  kVkRShift = 0xA1,
  kVkLControl = 0xA2,
  kVkRControl = 0xA3,
  kVkLMenu = 0xA4,
  kVkRMenu = 0xA5,
  kVkOem1 = 0xBA,       // ; :
  kVkOemPlus = 0xBB,    // = +
  kVkOemComma = 0xBC,   // , <
  kVkOemMinus = 0xBD,   // - _
  kVkOemPeriod = 0xBE,  // . >
  kVkOem2 = 0xBF,       // / ?
  kVkOem3 = 0xC0,       // ` ~
  kVkOem4 = 0xDB,       // [ {
  kVkOem5 = 0xDC,       // \ |
  kVkOem6 = 0xDD,       // ] }
  kVkOem7 = 0xDE,       // ' "
};

// Qt keys of the printable block, by the key of a US keyboard they sit on
// (Qt reports the shifted character's code: '!' for Shift+1).
constexpr std::pair<char, uint16_t> kPunctuation[] = {
    {'!', '1'},         {'@', '2'},         {'#', '3'},          {'$', '4'},
    {'%', '5'},         {'^', '6'},         {'&', '7'},          {'*', '8'},
    {'(', '9'},         {')', '0'},         {';', kVkOem1},      {':', kVkOem1},
    {'=', kVkOemPlus},  {'+', kVkOemPlus},  {',', kVkOemComma},  {'<', kVkOemComma},
    {'-', kVkOemMinus}, {'_', kVkOemMinus}, {'.', kVkOemPeriod}, {'>', kVkOemPeriod},
    {'/', kVkOem2},     {'?', kVkOem2},     {'`', kVkOem3},      {'~', kVkOem3},
    {'[', kVkOem4},     {'{', kVkOem4},     {'\\', kVkOem5},     {'|', kVkOem5},
    {']', kVkOem6},     {'}', kVkOem6},     {'\'', kVkOem7},     {'"', kVkOem7},
    {' ', kVkSpace},
};

// Several Qt keys can share one virtual key: Tab and Backtab both give Tab, Return and the number
// block's Enter both give Return. That difference is lost for the receiver. Qt's Meta does not
// tell left from right and is sent as the left Windows key.
constexpr std::pair<int, uint16_t> kQtSpecial[] = {
    {kQtEscape, kVkEscape},    {kQtTab, kVkTab},           {kQtBacktab, kVkTab},
    {kQtBackspace, kVkBack},   {kQtReturn, kVkReturn},     {kQtEnter, kVkReturn},
    {kQtInsert, kVkInsert},    {kQtDelete, kVkDelete},     {kQtPause, kVkPause},
    {kQtPrint, kVkSnapshot},   {kQtClear, kVkClear},       {kQtHome, kVkHome},
    {kQtEnd, kVkEnd},          {kQtLeft, kVkLeft},         {kQtUp, kVkUp},
    {kQtRight, kVkRight},      {kQtDown, kVkDown},         {kQtPageUp, kVkPrior},
    {kQtPageDown, kVkNext},    {kQtShift, kVkShift},       {kQtControl, kVkControl},
    {kQtMeta, kVkLWin},        {kQtAlt, kVkMenu},          {kQtAltGr, kVkRMenu},
    {kQtCapsLock, kVkCapital}, {kQtNumLock, kVkNumLock},   {kQtScrollLock, kVkScroll},
    {kQtMenu, kVkApps},        {kQtHangul, CST_VK_HANGUL}, {kQtHangulHanja, kVkHanja},
};

// Consulted only for keys with the keypad modifier; the same characters without it are found in
// kPunctuation and give the main block's keys.
constexpr std::pair<char, uint16_t> kKeypad[] = {
    {'*', kVkMultiply}, {'+', kVkAdd},     {',', kVkSeparator},
    {'-', kVkSubtract}, {'.', kVkDecimal}, {'/', kVkDivide},
};

// X keysyms (X11/keysymdef.h values).
constexpr std::pair<uint16_t, uint32_t> kVkKeysyms[] = {
    {kVkBack, 0xff08},    {kVkTab, 0xff09},        {kVkClear, 0xff0b},    {kVkReturn, 0xff0d},
    {kVkShift, 0xffe1},   {kVkControl, 0xffe3},    {kVkMenu, 0xffe9},     {kVkPause, 0xff13},
    {kVkCapital, 0xffe5}, {CST_VK_HANGUL, 0xff31}, {kVkHanja, 0xff34},    {kVkEscape, 0xff1b},
    {kVkSpace, 0x0020},   {kVkPrior, 0xff55},      {kVkNext, 0xff56},     {kVkEnd, 0xff57},
    {kVkHome, 0xff50},    {kVkLeft, 0xff51},       {kVkUp, 0xff52},       {kVkRight, 0xff53},
    {kVkDown, 0xff54},    {kVkSnapshot, 0xff61},   {kVkInsert, 0xff63},   {kVkDelete, 0xffff},
    {kVkLWin, 0xffeb},    {kVkRWin, 0xffec},       {kVkApps, 0xff67},     {kVkMultiply, 0xffaa},
    {kVkAdd, 0xffab},     {kVkSeparator, 0xffac},  {kVkSubtract, 0xffad}, {kVkDecimal, 0xffae},
    {kVkDivide, 0xffaf},  {kVkNumLock, 0xff7f},    {kVkScroll, 0xff14},   {kVkLShift, 0xffe1},
    {kVkRShift, 0xffe2},  {kVkLControl, 0xffe3},   {kVkRControl, 0xffe4}, {kVkLMenu, 0xffe9},
    {kVkRMenu, 0xffea},   {kVkOem1, ';'},          {kVkOemPlus, '='},     {kVkOemComma, ','},
    {kVkOemMinus, '-'},   {kVkOemPeriod, '.'},     {kVkOem2, '/'},        {kVkOem3, '`'},
    {kVkOem4, '['},       {kVkOem5, '\\'},         {kVkOem6, ']'},        {kVkOem7, '\''},
};

// Returns the value of the first match, or zero when the key is absent, so no entry may use zero
// as a real value. K is deduced from both arguments and must agree, which is why callers cast the
// key to the table's type.
template <typename K, typename V, size_t N>
V Lookup(const std::pair<K, V> (&aTable)[N], K aKey) {
  for (const auto& [k, v] : aTable)
    if (k == aKey) return v;
  return V{};
}

}  // namespace

uint16_t QtKeyToVirtualKey(int aQtKey, bool aKeypad) {
  // The keypad goes first, because its digits and operators carry the same Qt codes as those of
  // the main block. '5' gives 0x65 with aKeypad and 0x35 without.
  if (aKeypad) {
    if (aQtKey >= '0' && aQtKey <= '9') return static_cast<uint16_t>(kVkNumpad0 + aQtKey - '0');
    // A keypad key that is not in kKeypad falls through to the general rules: '=' ends as
    // kVkOemPlus, and Home on the number block as the ordinary kVkHome.
    if (aQtKey > 0 && aQtKey < 0x80)
      if (uint16_t vk = Lookup(kKeypad, static_cast<char>(aQtKey))) return vk;
  }
  // Qt names letter keys by their capitals whatever the Shift state, so only 'A' to 'Z' are
  // expected here.
  if ((aQtKey >= '0' && aQtKey <= '9') || (aQtKey >= 'A' && aQtKey <= 'Z'))
    return static_cast<uint16_t>(aQtKey);
  // The range test also keeps the cast to char lossless. A printable code without an entry gives 0
  // here and is not looked up further.
  if (aQtKey > 0 && aQtKey < 0x80) return Lookup(kPunctuation, static_cast<char>(aQtKey));
  // F5 is 0x01000034, four above F1, and gives 0x70 + 4 = 0x74.
  if (aQtKey >= kQtF1 && aQtKey <= kQtF24) return static_cast<uint16_t>(kVkF1 + aQtKey - kQtF1);
  return Lookup(kQtSpecial, aQtKey);
}

// Qt::KeyboardModifier values.
enum : int {
  // Each modifier is a single bit, so they can be combined and tested one by one.
  kQtShiftModifier = 0x02000000,
  kQtControlModifier = 0x04000000,
  kQtAltModifier = 0x08000000,
  kQtMetaModifier = 0x10000000,
  kQtKeypadModifier = 0x20000000,
};

// The bit order differs from Qt's, so each flag is moved by itself: Shift with Ctrl, 0x06000000,
// gives 1 + 4 = 5. The keypad flag has no bit in the result; it matters only for choosing the
// virtual key.
uint32_t QtModifiersToShiftState(int aQtModifiers) {
  uint32_t s = 0;
  if (aQtModifiers & kQtShiftModifier) s |= 1u << 0;
  if (aQtModifiers & kQtAltModifier) s |= 1u << 1;
  if (aQtModifiers & kQtControlModifier) s |= 1u << 2;
  if (aQtModifiers & kQtMetaModifier) s |= 1u << 9;
  return s;
}

bool QtModifiersHaveKeypad(int aQtModifiers) {
  return (aQtModifiers & kQtKeypadModifier) != 0;
}

uint32_t VirtualKeyToKeysym(uint16_t aVk) {
  // Digits have the same code as virtual key, character and keysym.
  if (aVk >= '0' && aVk <= '9') return aVk;
  // The letter keys' unshifted keysyms: a key, not a character, is replayed.
  if (aVk >= 'A' && aVk <= 'Z') return aVk + ('a' - 'A');
  // Number block 3 is 0x63 and gives 0xffb3.
  if (aVk >= kVkNumpad0 && aVk <= kVkNumpad0 + 9) return 0xffb0u + (aVk - kVkNumpad0);
  // F24 is 0x87, 23 above F1, and gives 0xffbe + 23 = 0xffd5.
  if (aVk >= kVkF1 && aVk <= kVkF24) return 0xffbeu + (aVk - kVkF1);
  // The generic Shift, Ctrl and Alt codes share the keysyms of the left-hand keys, so a sender
  // that does not know the side presses the left one.
  return Lookup(kVkKeysyms, aVk);
}

uint32_t CharToKeysym(char32_t aChar) {
  // Control characters give no keysym, so Tab or Return can be replayed only through its virtual
  // key. This also covers the character 0, which stands for none.
  if (aChar < 0x20 || aChar == 0x7f || (aChar >= 0x80 && aChar < 0xa0)) return 0;
  if (aChar <= 0xff) return aChar;
  // Surrogate halves and values beyond the last code point are not characters.
  if (aChar > 0x10ffff || (aChar >= 0xd800 && aChar <= 0xdfff)) return 0;
  // For example, U+AC00 becomes 0x0100ac00.
  return 0x01000000u + aChar;
}

// A virtual key that is not 0 decides alone: if it has no keysym the result is 0, and the
// character is not tried.
uint32_t ReplayKeysym(uint16_t aVk, char32_t aChar) {
  return aVk != 0 ? VirtualKeyToKeysym(aVk) : CharToKeysym(aChar);
}

}  // namespace talk::meet
