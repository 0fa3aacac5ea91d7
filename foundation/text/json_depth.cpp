#include "foundation/text/json_depth.h"

#include <cstring>

namespace vorel {

bool JsonDepthWithin(std::string_view aText, std::size_t aBound) {
  const char* p = aText.data();
  const char* const end = p + aText.size();
  std::size_t depth = 0;
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '"':
        // A string's bytes up to its closing quote, skipping escapes.
        for (;;) {
          const auto* q =
              static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
          if (!q) return true;  // the text ends inside the string
          // The quote ends the string unless an odd run of backslashes
          // comes before it.
          std::size_t slashes = 0;
          for (const char* b = q; b > p && b[-1] == '\\'; --b) ++slashes;
          p = q + 1;
          if (slashes % 2 == 0) break;
        }
        break;
      case '[':
      case '{':
        if (++depth > aBound) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace vorel
