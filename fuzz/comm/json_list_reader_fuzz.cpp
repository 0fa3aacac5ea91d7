// The list reader on arbitrary bytes, fed in pieces whose sizes the first
// input byte picks: it never crashes or holds an element above its bound;
// where it reads the text whole, the general parser takes the text too and
// gives the same members and elements; where the general parser takes a
// text whose list appears once and whose pieces fit the bounds, the reader
// takes it too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "comm/transport/json_list_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  const size_t cut = 1 + aData[0] % 17;
  const std::string_view text(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  talk::TJsonListReader::TLimits limits;
  limits.ItemBytes = 4096;
  limits.MemberBytes = 256;
  limits.RestBytes = 4096;
  limits.Depth = 64;
  std::vector<talk::TJson> items;
  bool badItem = false, oversized = false;
  talk::TJsonListReader reader(
      "msglist", limits,
      [&](std::string_view aItem) {
        if (aItem.size() > limits.ItemBytes) std::abort();
        talk::TJson j = talk::TJson::parse(aItem.begin(), aItem.end(), nullptr, false);
        badItem = badItem || j.is_discarded();
        items.push_back(std::move(j));
        return true;
      },
      [&](talk::TJson aKept, uint64_t aBytes) {
        if (aBytes <= limits.ItemBytes || !aKept.is_object()) std::abort();
        oversized = true;
        return true;
      });
  bool ok = true;
  for (size_t at = 0; ok && at < text.size(); at += cut) ok = reader.Feed(text.substr(at, cut));
  ok = ok && reader.Finish();
  const talk::TJson whole = talk::TJson::parse(text.begin(), text.end(), nullptr, false);
  if (ok && !badItem && !oversized) {
    if (!whole.is_object()) std::abort();
    talk::TJson members = whole;
    std::vector<talk::TJson> list;
    if (reader.ListCount() == 1) {
      const auto it = whole.find("msglist");
      if (it == whole.end() || !it->is_array()) std::abort();
      list.assign(it->begin(), it->end());
      members.erase("msglist");
    }
    // (A list beside a member of its name that is no array: the parser keeps
    // only the last of the two.)
    if (reader.ListCount() <= 1 && !reader.Members().contains("msglist") &&
        (members != reader.Members() || list != items))
      std::abort();
  }
  if (!ok && whole.is_object() && reader.ListCount() <= 1 &&
      reader.Error().rfind("limit", 0) != 0 && reader.Error() != "stopped by the receiver")
    std::abort();
  return 0;
}
