// The quick JSON reader against the general parser on arbitrary bytes: both
// fail, or both give the same values of the same types in the same order.
// And where the sync would keep a text as it came (it says the text is the
// compact form of what was read), writing the document gives that text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comm/transport/json.h"
#include "comm/transport/json_list_reader.h"
#include "comm/transport/json_reader.h"

namespace {

bool Same(const talk::TJson& a, const talk::TJson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto ib = b.items().begin();
    for (const auto& [key, value] : a.items()) {
      if (key != ib.key() || !Same(value, ib.value())) return false;
      ++ib;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!Same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The general parser behind the depth bound (what outside text gets).
  const talk::TJson general = talk::ParseJsonText(text);
  const talk::TJson quick = talk::ReadJson(text);
  if (general.is_discarded() != quick.is_discarded()) std::abort();
  if (!general.is_discarded() && !Same(general, quick)) std::abort();
  if (!quick.is_discarded() && talk::JsonTextIsCompactForm(text, quick) &&
      talk::jsonToBytes(quick) != text)
    std::abort();
  return 0;
}
