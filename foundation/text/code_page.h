// Text in the system "ANSI" code page.
//
// Inside the program text is UTF-8. Where the protocols hash or encrypt text
// as ANSI bytes (and where files keep ANSI bytes), it goes through one
// process-wide code-page setting, CP949 unless the deployment says otherwise.
// As on the original desktop platform, a character that the code page lacks
// becomes "?", and so does a malformed input sequence.
#pragma once

#include <string>
#include <string_view>

namespace vorel {

// The code page in force (an iconv name such as "CP949").
std::string AnsiCodePage();
// Replaces the code page for the whole process; throws std::invalid_argument
// when iconv does not know the name. Meant for start-up and tests.
void SetAnsiCodePage(const std::string& name);

// ASCII text is copied as it is between code pages that keep ASCII (CP949,
// EUC-KR, UTF-8, ...) without opening a converter: the C library loads a
// code page's module only for the first text beyond ASCII.

// UTF-8 -> ANSI bytes. Characters outside the code page become '?'.
std::string Utf8ToAnsi(std::string_view utf8);
// ANSI bytes -> UTF-8. Bytes that do not decode become '?'.
std::string AnsiToUtf8(std::string_view ansi);

// The same conversions with an explicit code page (e.g. "EUC-KR" for
// multipart text parts that name their own charset).
std::string Utf8ToCodePage(std::string_view utf8, const std::string& codePage);
std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage);

}  // namespace vorel
