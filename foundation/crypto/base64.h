// Base64 and Base64url (RFC 4648 sections 4 and 5) as the crypto facade and
// the dialer bridge speak them.
//
// The decoders are deliberately lenient in the way peers rely on: they stop at
// the first character outside the alphabet ("=" included) and size the result
// from the number of four-character groups, so that well-formed input gives
// its true length and bad input gives a shorter (or zero-filled) result. None
// of them throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/text/bytes.h"

namespace vorel {

// Standard alphabet; "=" padding when aWithPadding. Empty for empty input.
TBytes syn_Base64Encode(const TBytes& aData, bool aWithPadding);
// URL-safe alphabet ("-" and "_"), over 8-bit strings and byte arrays.
std::string syn_Base64URLEncode(std::string_view aData, bool aWithPadding);
TBytes syn_Base64URLEncode(const TBytes& aData, bool aWithPadding);

// Empty unless the length is a non-zero multiple of 4.
TBytes syn_Base64Decode(const TBytes& aText);
std::string syn_Base64URLDecode(const char* aText, std::size_t aLen);
std::string syn_Base64URLDecode(std::string_view aText);
// Needs only a non-zero length: decodes length div 4 groups and ignores one
// to three trailing characters.
TBytes syn_Base64URLDecode(const TBytes& aText);

// True for non-empty standard Base64 text: letters, digits, "+" and "/",
// then at most two "=" of padding and nothing after them.
bool IsBase64Text(std::string_view aText);

}  // namespace vorel
