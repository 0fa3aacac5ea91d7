// Text between the host and the wire. Hosts pass UTF-8; the telephony event
// server speaks its own code page (CP949 unless the installation says
// otherwise). The control converts with iconv on its own, so that the shared
// library needs nothing beyond the C library.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

// True when `codePage` can carry the line protocol: iconv converts between it
// and UTF-8, and every ASCII character is the same one byte both ways (the
// single-byte code pages, and multibyte ones such as CP949, EUC-KR, UTF-8).
// Refused: the empty name, UTF-16 and UTF-32 in any byte order, UCS-2 and
// UCS-4, UTF-7 and the ISO-2022 forms. In those a character can carry
// line-feed or zero bytes (U+0A0A is two line feeds in UTF-16LE), so one host
// command would leave as several wire lines or be cut by the scrambler.
bool IsUsableCodePage(const std::string& codePage);

// A character that the target lacks, or a malformed input sequence, becomes
// "?", as the server's own platform does; with UTF-8 on the wire too, so that
// hosts always get well-formed UTF-8. An unknown code page passes the bytes
// through unchanged.
std::string ToWire(std::string_view utf8, const std::string& codePage);
std::string FromWire(std::string_view bytes, const std::string& codePage);

}  // namespace halvex
