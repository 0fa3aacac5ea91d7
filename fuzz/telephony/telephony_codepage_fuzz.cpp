// The code-page side of telephony lines, both ways. Input: one byte choosing
// the server's code page, one byte of flags (bit 0: scrambling), then the
// text. The text goes out as a host command (UTF-8, perhaps malformed) and
// comes in as the server's bytes, cut into lines as the receive thread cuts
// them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telephony/key_table.h"
#include "telephony/line_codec.h"
#include "telephony/line_socket.h"
#include "telephony/scramble.h"
#include "telephony/wire_text.h"

namespace {

// Code pages an installation may set: single-byte, double-byte and UTF-8.
constexpr const char* kCodePages[] = {"CP949", "EUC-KR", "ISO-8859-1", "CP1252", "UTF-8", "CP1251"};

bool HasLineEnd(std::string_view bytes) {
  return bytes.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

void CheckSent(std::string_view text, const std::string& codePage, bool scramble) {
  std::string bytes = halvex::ToWire(text, codePage);
  // In an ASCII-compatible code page no character becomes a line end.
  if (!HasLineEnd(text) && HasLineEnd(bytes)) std::abort();
  std::string wire;
  bool ok = halvex::EncodeLine(text, codePage, scramble, halvex::kDefaultKeyTable, wire);
  bool oneLine = halvex::IsOneLine(text, codePage);
  if (!ok) {
    // Refused only for a line end or for a line too long for the server.
    std::size_t length = scramble ? halvex::ScrambleText(bytes).size() : bytes.size();
    if (!wire.empty() || (oneLine && length + 1 <= halvex::kMaxSendLine)) std::abort();
    return;
  }
  if (!oneLine) std::abort();
  // One line: a single line feed, at the end, inside the server's buffer.
  if (wire.size() > halvex::kMaxSendLine || wire.back() != '\n') std::abort();
  std::string_view line(wire.data(), wire.size() - 1);
  if (HasLineEnd(line)) std::abort();
  std::string clear(line);
  if (scramble && !halvex::UnscrambleText(line, clear)) std::abort();
  if (clear != bytes) std::abort();
}

void CheckReceived(std::string_view line, const std::string& codePage, bool scramble) {
  std::string clear;
  bool wellFormed = true;
  std::string text =
      halvex::DecodeLine(line, codePage, scramble, halvex::kDefaultKeyTable, clear, wellFormed);
  if (!IsValidUtf8(text)) std::abort();
  if (!HasLineEnd(clear) && HasLineEnd(text)) std::abort();
  if (!scramble && clear != line) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string codePage = kCodePages[data[0] % std::size(kCodePages)];
  const bool scramble = (data[1] & 1) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  CheckSent(input, codePage, scramble);

  while (!input.empty()) {
    std::size_t end = input.find_first_of(std::string_view("\r\n\0", 3));
    std::size_t take = std::min<std::size_t>({end, input.size(), halvex::kMaxReadLine});
    std::string_view line = input.substr(0, take);
    input.remove_prefix(std::min(input.size(), take == end ? take + 1 : take));
    if (!line.empty()) CheckReceived(line, codePage, scramble);
  }
  return 0;
}
