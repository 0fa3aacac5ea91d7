// Received telephony lines, as the receive thread sees them: cut at a line
// end or zero byte and at 2047 bytes, unscrambled, classified.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telephony/base64.h"
#include "telephony/line_socket.h"
#include "telephony/parse.h"
#include "telephony/scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    std::size_t end = input.find_first_of(std::string_view("\r\n\0", 3));
    std::size_t take = std::min<std::size_t>({end, input.size(), halvex::kMaxReadLine});
    std::string_view line = input.substr(0, take);
    input.remove_prefix(std::min(input.size(), take == end ? take + 1 : take));
    if (line.empty()) continue;

    int code = halvex::CParse::ParseEventCode(line);
    if (code < 0 || code > 901) std::abort();
    std::string clear;
    bool wellFormed = halvex::UnscrambleText(line, clear);
    halvex::CParse::ParseEventCode(clear);
    if (clear.find('\0') != std::string::npos) std::abort();
    // Whatever was read as a scrambled text reads back the same once
    // scrambled again.
    if (wellFormed) {
      std::string again;
      if (!halvex::UnscrambleText(halvex::ScrambleText(clear), again) || again != clear)
        std::abort();
    }
    if (halvex::Base64Decode(halvex::Base64Encode(line)) != line) std::abort();
  }
  return 0;
}
