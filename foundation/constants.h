// Values of our own choosing that every client (and the loopback peers) must
// share. The original leaves them to the implementer; changing one breaks
// compatibility with every installation that uses the old value, so each entry
// says what must match it.
//
// Keys and salts that an installation may need to replace are also readable
// through the deployment settings (foundation/deploy_settings.h), with the
// value here as the default.
#pragma once

namespace vorel::constants {

// The 64-character alphabet of the RSA text form (6 bits per character) in
// which peers exchange secret-room keys. Every client must use this exact
// string, or room keys sent between them decrypt to garbage.
inline constexpr char kRsaTextAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ._";

// The first bytes of the ARIA key-schedule constants C1, C2 and C3 (the other
// fifteen bytes of each are the standard's). Every party that exchanges
// meeting chat lines must use these values.
inline constexpr unsigned char kAriaC1FirstByte = 0x3a;
inline constexpr unsigned char kAriaC2FirstByte = 0xc5;
inline constexpr unsigned char kAriaC3FirstByte = 0x69;

}  // namespace vorel::constants
