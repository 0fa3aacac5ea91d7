// The Base64 codec of the telephony line scrambler: the RFC 4648 alphabet
// with "=" padding, no line breaks. The decoder is lenient in the way the
// telephony event server expects of us: it skips every character outside the
// alphabet (blanks, CR, LF included) and never reads past its input.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

std::string Base64Encode(std::string_view bytes);

// Decodes groups of four alphabet or "=" characters: three bytes, two when the
// fourth is "=", one when the third and fourth are. A last group of two or
// three characters without padding gives one or two bytes; a single leftover
// character gives nothing. "=" elsewhere counts as a zero digit.
std::string Base64Decode(std::string_view text);

// True for the 64 alphabet characters (not "=").
bool IsBase64Char(char c);

}  // namespace halvex
