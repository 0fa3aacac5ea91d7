// Text between the host and the wire. Hosts pass UTF-8; the telephony event
// server speaks its own code page (CP949 unless the installation says
// otherwise). The control converts with iconv on its own, so that the shared
// library needs nothing beyond the C library.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

// True when iconv can convert between UTF-8 and `codePage`.
bool IsKnownCodePage(const std::string& codePage);

// A character that the target lacks, or a malformed input sequence, becomes
// "?", as the server's own platform does. An unknown code page passes the
// bytes through unchanged.
std::string ToWire(std::string_view utf8, const std::string& codePage);
std::string FromWire(std::string_view bytes, const std::string& codePage);

}  // namespace halvex
