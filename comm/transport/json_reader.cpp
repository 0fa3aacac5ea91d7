#include "comm/transport/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace talk {

namespace {

constexpr int kQuickDepth = 64;

// One pass over the text; any false sends the whole text to the general
// parser, which then decides (so the quick path never has to be right
// about a failure, only about what it accepts).
class TQuickJson {
 public:
  TQuickJson(std::string_view aText, std::size_t aSpare)
      : FPos(aText.data()), FEnd(aText.data() + aText.size()), FSpare(aSpare) {}

  bool Document(TJson& aOut) {
    SkipSpace();
    if (!Value(aOut, 0)) return false;
    SkipSpace();
    return FPos == FEnd;
  }

 private:
  const char* FPos;
  const char* FEnd;
  std::size_t FSpare;

  void SkipSpace() {
    while (FPos != FEnd && (*FPos == ' ' || *FPos == '\n' || *FPos == '\r' || *FPos == '\t'))
      ++FPos;
  }

  bool Literal(std::string_view aWord) {
    if (static_cast<std::size_t>(FEnd - FPos) < aWord.size()) return false;
    if (std::string_view(FPos, aWord.size()) != aWord) return false;
    FPos += aWord.size();
    return true;
  }

  bool Value(TJson& aOut, int aDepth) {
    if (FPos == FEnd) return false;
    switch (*FPos) {
      case '{':
        return Object(aOut, aDepth + 1);
      case '[':
        return Array(aOut, aDepth + 1);
      case '"': {
        std::string s;
        if (!String(s)) return false;
        aOut = std::move(s);
        return true;
      }
      case 't':
        if (!Literal("true")) return false;
        aOut = true;
        return true;
      case 'f':
        if (!Literal("false")) return false;
        aOut = false;
        return true;
      case 'n':
        if (!Literal("null")) return false;
        aOut = nullptr;
        return true;
      default:
        return Number(aOut);
    }
  }

  // Integers only: -?(0|[1-9][0-9]*), as 64-bit signed when negative and
  // unsigned otherwise; a fraction, an exponent or an overflow is left to
  // the general parser.
  bool Number(TJson& aOut) {
    const char* start = FPos;
    const char* p = FPos;
    const bool negative = p != FEnd && *p == '-';
    if (negative) ++p;
    if (p == FEnd || *p < '0' || *p > '9') return false;
    if (*p == '0') {
      ++p;
    } else {
      while (p != FEnd && *p >= '0' && *p <= '9') ++p;
    }
    if (p != FEnd && (*p == '.' || *p == 'e' || *p == 'E')) return false;
    if (negative) {
      std::int64_t v = 0;
      const auto r = std::from_chars(start, p, v);
      if (r.ec != std::errc() || r.ptr != p) return false;
      aOut = v;
    } else {
      std::uint64_t v = 0;
      const auto r = std::from_chars(start, p, v);
      if (r.ec != std::errc() || r.ptr != p) return false;
      aOut = v;
    }
    FPos = p;
    return true;
  }

  bool Utf8(const char*& p) const { return SkipUtf8Sequence(p, FEnd); }

  // A string with the simple escapes; \u is left to the general parser.
  bool String(std::string& aOut) {
    ++FPos;  // the opening quote
    const char* p = FPos;
    const char* run = p;
    bool escaped = false;
    for (;;) {
      if (p == FEnd) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c < 0x80) {
        if (c != '\\') {
          ++p;
          continue;
        }
        if (!escaped) {
          aOut.reserve(static_cast<std::size_t>(p - run) + 16);
          escaped = true;
        }
        aOut.append(run, p);
        if (++p == FEnd) return false;
        switch (*p) {
          case '"':
            aOut += '"';
            break;
          case '\\':
            aOut += '\\';
            break;
          case '/':
            aOut += '/';
            break;
          case 'b':
            aOut += '\b';
            break;
          case 'f':
            aOut += '\f';
            break;
          case 'n':
            aOut += '\n';
            break;
          case 'r':
            aOut += '\r';
            break;
          case 't':
            aOut += '\t';
            break;
          default:
            return false;  // \u and anything else
        }
        run = ++p;
        continue;
      }
      if (!Utf8(p)) return false;
    }
    if (escaped)
      aOut.append(run, p);
    else
      aOut.assign(run, p);
    FPos = p + 1;
    return true;
  }

  // The members of the outermost object are gathered first (keys of an
  // object's members cannot be moved once in it), then placed in an object
  // of their exact number plus the spare room; inner objects are small.
  bool Object(TJson& aOut, int aDepth) {
    if (aDepth > kQuickDepth) return false;
    if (aDepth == 1) {
      thread_local std::vector<std::pair<std::string, TJson>> gathered;
      gathered.clear();
      if (!Members(gathered, aDepth)) return false;
      aOut = TJson::object();
      auto& members = aOut.get_ref<TJson::object_t&>();
      members.reserve(gathered.size() + FSpare);
      for (auto& [key, value] : gathered) members.emplace_back(std::move(key), std::move(value));
      gathered.clear();
      return true;
    }
    aOut = TJson::object();
    return Members(aOut.get_ref<TJson::object_t&>(), aDepth);
  }

  template <class TMembers>
  bool Members(TMembers& members, int aDepth) {
    ++FPos;  // '{'
    SkipSpace();
    if (FPos != FEnd && *FPos == '}') {
      ++FPos;
      return true;
    }
    for (;;) {
      if (FPos == FEnd || *FPos != '"') return false;
      std::string key;
      if (!String(key)) return false;
      SkipSpace();
      if (FPos == FEnd || *FPos != ':') return false;
      ++FPos;
      SkipSpace();
      TJson value;
      if (!Value(value, aDepth)) return false;
      // A repeated key keeps its first place and takes the last value. The
      // lengths and first letters are compared in place before the whole
      // keys: a message's keys are mostly four letters long.
      auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) {
        return m.first.size() == key.size() && m.first[0] == key[0] && m.first == key;
      });
      if (it == members.end())
        members.emplace_back(std::move(key), std::move(value));
      else
        it->second = std::move(value);
      SkipSpace();
      if (FPos == FEnd) return false;
      if (*FPos == '}') {
        ++FPos;
        return true;
      }
      if (*FPos != ',') return false;
      ++FPos;
      SkipSpace();
    }
  }

  bool Array(TJson& aOut, int aDepth) {
    if (aDepth > kQuickDepth) return false;
    ++FPos;  // '['
    aOut = TJson::array();
    auto& items = aOut.get_ref<TJson::array_t&>();
    SkipSpace();
    if (FPos != FEnd && *FPos == ']') {
      ++FPos;
      return true;
    }
    for (;;) {
      TJson value;
      if (!Value(value, aDepth)) return false;
      items.push_back(std::move(value));
      SkipSpace();
      if (FPos == FEnd) return false;
      if (*FPos == ']') {
        ++FPos;
        return true;
      }
      if (*FPos != ',') return false;
      ++FPos;
      SkipSpace();
    }
  }
};

}  // namespace

TJson ReadJson(std::string_view aText, std::size_t aSpareMembers) {
  TJson out;
  // The quick path nests at most kQuickDepth levels; what it leaves to the
  // general parser is bounded first.
  if (TQuickJson(aText, aSpareMembers).Document(out)) return out;
  return ParseJsonText(aText);
}

std::optional<TJson> ReadJsonObject(std::string_view aText, std::size_t aSpareMembers) {
  TJson out = ReadJson(aText, aSpareMembers);
  if (out.is_discarded() || !out.is_object()) return std::nullopt;
  return out;
}

}  // namespace talk
