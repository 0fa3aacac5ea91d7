/*
 * Converts one line each way and keeps no state: sending goes from UTF-8 to the code page, then
 * scrambling, then the line feed, and receiving undoes this in reverse.
 */
#include "telephony/line_codec.h"

#include "telephony/line_socket.h"
#include "telephony/scramble.h"
#include "telephony/wire_text.h"

namespace halvex {
namespace {

// The explicit length 3 keeps the zero byte in the set; a plain literal would stop before it.
bool HoldsLineEnd(std::string_view bytes) {
  return bytes.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

bool IsOneLine(std::string_view utf8, const std::string& codePage) {
  return !HoldsLineEnd(utf8) && !HoldsLineEnd(ToWire(utf8, codePage));
}

bool EncodeLine(std::string_view utf8, const std::string& codePage, bool scramble,
                const TKeyTable& keys, std::string& wire) {
  wire.clear();
  if (HoldsLineEnd(utf8)) return false;
  std::string bytes = ToWire(utf8, codePage);
  if (HoldsLineEnd(bytes)) return false;
  if (scramble) bytes = ScrambleText(bytes, keys);
  // Measured after scrambling, as Base64 lengthens the text: 1022 bytes plus the line feed pass,
  // 1023 do not.
  if (bytes.size() + 1 > kMaxSendLine) return false;
  wire = std::move(bytes);
  wire += '\n';
  return true;
}

std::string DecodeLine(std::string_view line, const std::string& codePage, bool scramble,
                       const TKeyTable& keys, std::string& clear, bool& wellFormed) {
  wellFormed = true;
  if (scramble)
    wellFormed = UnscrambleText(line, clear, keys);
  else
    clear.assign(line);
  return FromWire(clear, codePage);
}

}  // namespace halvex
