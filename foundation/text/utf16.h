// UTF-16 views of UTF-8 text.
//
// Lengths and cuts that the protocols and files count in characters are
// counted in UTF-16 code units, as the original desktop client counted them.
// A cut never splits a surrogate pair: it stops before the pair instead.
// Malformed UTF-8 and lone surrogates decode to U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorel {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Number of UTF-16 code units that `utf8` takes.
size_t Utf16Length(std::string_view utf8);

// The longest prefix of `utf8` that takes at most `units` UTF-16 code units.
std::string Utf16Left(std::string_view utf8, size_t units);

// Appends code point `cp` to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace vorel
