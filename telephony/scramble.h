// The telephony line scrambler. A line is Base64-encoded, each character of
// that text is shifted down by the key table entry (i mod 10), and the shifted
// bytes are Base64-encoded again; unscrambling runs the inverse steps. It only
// keeps lines from being read at a glance: the key table is shared with every
// server and is no secret.
//
// The work buffers grow with their input, so a long received line (up to 2047
// bytes) unscrambles whole instead of spilling over a fixed buffer.
#pragma once

#include <string>
#include <string_view>

#include "telephony/key_table.h"

namespace halvex {

// The scrambled form of `text` up to its first zero byte. Never fails for a
// valid key table; an empty text gives an empty text.
std::string ScrambleText(std::string_view text, const TKeyTable& keys = kDefaultKeyTable);

// The clear form of a scrambled text, as the server's lines are read: the
// decoders skip stray characters and every intermediate text ends at its
// first zero byte, so `out` always holds the best reading of the input.
// Returns false when the input was not a scrambled text as ScrambleText
// makes them (a character outside Base64, a group cut short, an
// intermediate character that was not Base64, or a zero byte in the clear
// text); the callers decide whether such a reading is used.
bool UnscrambleText(std::string_view text, std::string& out,
                    const TKeyTable& keys = kDefaultKeyTable);

}  // namespace halvex
