// Base64 over UTF-16 strings whose characters stand for bytes (the low 8
// bits of each character). Serves the string forms of the ARIA cipher.
// It never reports bad input: a bad character turns into wrong bytes.
#pragma once

#include <string>
#include <string_view>

namespace vorel::cxBase64 {

std::u16string Base64Encode(std::u16string_view aText);
// Skips CR and LF; a last group of fewer than four characters is dropped.
std::u16string Base64Decode(std::u16string_view aText);

}  // namespace vorel::cxBase64
