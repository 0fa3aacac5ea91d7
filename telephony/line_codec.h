// One line between the control's text and the wire, both ways: the code-page
// conversion, the scrambling and the line rules that keep one host command
// one wire line.
#pragma once

#include <string>
#include <string_view>

#include "telephony/key_table.h"

namespace halvex {

// True when neither the host text nor its bytes in `codePage` hold a line
// feed, a carriage return or a zero byte. The converted bytes are checked as
// well: they are what the server splits, and the scrambler stops at a zero.
bool IsOneLine(std::string_view utf8, const std::string& codePage);

// The wire form of one line the control sends: converted to `codePage`,
// scrambled when `scramble`, and ended with a line feed. False (and `wire`
// empty) when the text is not one line (IsOneLine) or the line with its line
// feed would not fit the server's 1024-byte buffer.
bool EncodeLine(std::string_view utf8, const std::string& codePage, bool scramble,
                const TKeyTable& keys, std::string& wire);

// A line as read (terminator gone): unscrambled when `scramble`, into
// `clear` (the server's bytes, which the classifier reads); returns the text
// in UTF-8. `wellFormed` is false when the line was not a scrambled text.
std::string DecodeLine(std::string_view line, const std::string& codePage, bool scramble,
                       const TKeyTable& keys, std::string& clear, bool& wellFormed);

}  // namespace halvex
