#include "core/rooms/stored_msg.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#include "comm/transport/json_reader.h"

namespace talk {

namespace {

constexpr int kInPlaceDepth = 64;

// One pass over a stored text that checks it as the general parser would
// and lists the members of the outer object. Any false means "not taken on
// in place": the caller parses the text instead, and the parser decides.
class TInPlaceScan {
 public:
  explicit TInPlaceScan(std::string_view aText)
      : FPos(aText.data()), FEnd(aText.data() + aText.size()) {}

  // The outer object's members are appended to aOut (nothing on false).
  bool Object(std::vector<TStoredMember>& aOut) {
    const std::size_t mark = aOut.size();
    SkipSpace();
    if (FPos == FEnd || *FPos != '{') return false;
    if (!Members(&aOut, 1)) {
      aOut.resize(mark);
      return false;
    }
    SkipSpace();
    if (FPos != FEnd) {
      aOut.resize(mark);
      return false;
    }
    return true;
  }

 private:
  const char* FPos;
  const char* FEnd;

  void SkipSpace() {
    while (FPos != FEnd && (*FPos == ' ' || *FPos == '\n' || *FPos == '\r' || *FPos == '\t'))
      ++FPos;
  }

  // At '{'; through the matching '}'. aOut: where the members go (outer
  // object only).
  bool Members(std::vector<TStoredMember>* aOut, int aDepth) {
    if (aDepth > kInPlaceDepth) return false;
    ++FPos;
    SkipSpace();
    if (FPos != FEnd && *FPos == '}') {
      ++FPos;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (FPos == FEnd || *FPos != '"') return false;
      const char* keyStart = FPos + 1;
      bool escaped = false;
      if (!String(escaped) || escaped) return false;  // escaped keys: parsed instead
      const std::string_view key(keyStart, static_cast<std::size_t>(FPos - 1 - keyStart));
      SkipSpace();
      if (FPos == FEnd || *FPos != ':') return false;
      ++FPos;
      SkipSpace();
      const char* valueStart = FPos;
      EJsonKind kind = EJsonKind::jkNone;
      if (!Value(kind, escaped, aDepth)) return false;
      if (aOut)
        aOut->push_back({key,
                         std::string_view(valueStart, static_cast<std::size_t>(FPos - valueStart)),
                         kind, escaped});
      SkipSpace();
      if (FPos == FEnd) return false;
      if (*FPos == ',') {
        ++FPos;
        continue;
      }
      if (*FPos != '}') return false;
      ++FPos;
      return true;
    }
  }

  bool Elements(int aDepth) {
    if (aDepth > kInPlaceDepth) return false;
    ++FPos;
    SkipSpace();
    if (FPos != FEnd && *FPos == ']') {
      ++FPos;
      return true;
    }
    for (;;) {
      SkipSpace();
      EJsonKind kind = EJsonKind::jkNone;
      bool escaped = false;
      if (!Value(kind, escaped, aDepth)) return false;
      SkipSpace();
      if (FPos == FEnd) return false;
      if (*FPos == ',') {
        ++FPos;
        continue;
      }
      if (*FPos != ']') return false;
      ++FPos;
      return true;
    }
  }

  bool Literal(std::string_view aWord) {
    if (static_cast<std::size_t>(FEnd - FPos) < aWord.size()) return false;
    if (std::string_view(FPos, aWord.size()) != aWord) return false;
    FPos += aWord.size();
    return true;
  }

  bool Value(EJsonKind& aKind, bool& aEscaped, int aDepth) {
    if (FPos == FEnd) return false;
    switch (*FPos) {
      case '{':
        aKind = EJsonKind::jkObject;
        return Members(nullptr, aDepth + 1);
      case '[':
        aKind = EJsonKind::jkArray;
        return Elements(aDepth + 1);
      case '"':
        aKind = EJsonKind::jkString;
        return String(aEscaped);
      case 't':
        aKind = EJsonKind::jkBool;
        return Literal("true");
      case 'f':
        aKind = EJsonKind::jkBool;
        return Literal("false");
      case 'n':
        aKind = EJsonKind::jkNull;
        return Literal("null");
      default:
        aKind = EJsonKind::jkInteger;
        return Integer();
    }
  }

  // -?(0|[1-9][0-9]*) within 64-bit signed, written as the parser's object
  // would write it back ("-0" is not).
  bool Integer() {
    const char* start = FPos;
    const char* p = FPos;
    if (p != FEnd && *p == '-') ++p;
    if (p == FEnd || *p < '0' || *p > '9') return false;
    if (*p == '0') {
      ++p;
      if (p - start == 2) return false;  // "-0"
    } else {
      while (p != FEnd && *p >= '0' && *p <= '9') ++p;
    }
    if (p != FEnd && (*p == '.' || *p == 'e' || *p == 'E')) return false;
    std::int64_t v = 0;
    const auto r = std::from_chars(start, p, v);
    if (r.ec != std::errc() || r.ptr != p) return false;
    FPos = p;
    return true;
  }

  // Past the bytes from p that need no look (printable ASCII other than the
  // quote and the backslash), eight at a time: most of a stored text.
  static_assert(std::endian::native == std::endian::little);
  const char* PlainRun(const char* p) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    while (FEnd - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      // A byte that is zero, below 0x20 or 0x80 and above sets its high bit.
      const std::uint64_t special =
          ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | (w - kOnes * 0x20) | w;
      // The lowest flag is exact (a borrow only runs upwards): the first
      // byte that needs a look.
      if (const std::uint64_t hit = special & kHighs) return p + (std::countr_zero(hit) >> 3);
      p += 8;
    }
    return p;
  }

  bool Utf8(const char*& p) const { return SkipUtf8Sequence(p, FEnd); }

  // At '"'; through the closing quote. Simple escapes only (\u is parsed
  // instead).
  bool String(bool& aEscaped) {
    const char* p = FPos + 1;
    for (;;) {
      p = PlainRun(p);
      if (p == FEnd) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c < 0x80) {
        if (c == '\\') {
          if (++p == FEnd) return false;
          switch (*p) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
              aEscaped = true;
              break;
            default:
              return false;
          }
        }
        ++p;
        continue;
      }
      if (!Utf8(p)) return false;
    }
    FPos = p + 1;
    return true;
  }
};

// The text of a checked string value (quotes included in aRaw).
std::string StringText(std::string_view aRaw, bool aEscaped) {
  const std::string_view in = aRaw.substr(1, aRaw.size() - 2);
  if (!aEscaped) return std::string(in);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    switch (in[++i]) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:  // '"', '\\', '/'
        out += in[i];
    }
  }
  return out;
}

// Keys are short: the length and the first byte settle most comparisons.
bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// A member read in place as JsonValueText would give it.
std::string MemberText(const TStoredMember& aMember) {
  switch (aMember.Kind) {
    case EJsonKind::jkNull:
      return {};
    case EJsonKind::jkString:
      return StringText(aMember.Raw, aMember.Escaped);
    case EJsonKind::jkObject:
    case EJsonKind::jkArray:
      return ReadJson(aMember.Raw).dump();  // written back as the object would be
    default:
      return std::string(aMember.Raw);  // integers and literals are written back as stored
  }
}

std::string JsonValueText(const TJson& aValue) {
  if (aValue.is_null()) return {};
  return aValue.is_string() ? aValue.get<std::string>() : aValue.dump();
}

EJsonKind KindOf(const TJson& aValue) {
  switch (aValue.type()) {
    case TJson::value_t::null:
      return EJsonKind::jkNull;
    case TJson::value_t::boolean:
      return EJsonKind::jkBool;
    case TJson::value_t::number_integer:
    case TJson::value_t::number_unsigned:
      return EJsonKind::jkInteger;
    case TJson::value_t::number_float:
      return EJsonKind::jkFloat;
    case TJson::value_t::string:
      return EJsonKind::jkString;
    case TJson::value_t::object:
      return EJsonKind::jkObject;
    case TJson::value_t::array:
      return EJsonKind::jkArray;
    default:
      return EJsonKind::jkNone;
  }
}

// Replaces a key as the listed objects get their columns: erase, then
// append.
void PutLast(TJson& aObj, std::string_view aKey, TJson aValue) {
  auto& members = aObj.get_ref<TJson::object_t&>();
  const auto it =
      std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == aKey; });
  if (it != members.end()) members.erase(it);
  members.emplace_back(std::string(aKey), std::move(aValue));
}

}  // namespace

// A member found either in place (Member) or in the parsed object (Json).
struct TStoredMsg::TFound {
  EJsonKind Kind = EJsonKind::jkNone;
  const TStoredMember* Member = nullptr;
  const TJson* Json = nullptr;
  std::string_view Column;  // "readcnt" and "msgtype"
  std::int64_t State = 0;   // "msgstate"
};

TStoredMsg::TStoredMsg(std::string_view aDate, std::string_view aRaw, const TStoredMember* aMembers,
                       std::uint32_t aCount, std::string_view aReadCnt, std::string_view aMsgType,
                       std::int64_t aMsgState)
    : FDate(aDate),
      FRaw(aRaw),
      FMembers(aMembers),
      FCount(aCount),
      FReadCnt(aReadCnt),
      FMsgType(aMsgType),
      FMsgState(aMsgState) {}

TStoredMsg::TStoredMsg(std::string aDate, TJson aJson)
    : FOwnDate(std::move(aDate)), FOwnJson(std::make_unique<TJson>(std::move(aJson))) {
  FDate = FOwnDate;
  FJson = FOwnJson.get();
}

TStoredMsg TStoredMsg::View(const TJson& aJson) {
  TStoredMsg m({}, {}, nullptr, 0, {}, {}, 0);
  m.FJson = &aJson;
  return m;
}

TStoredMsg::TStoredMsg(TStoredMsg&& aOther) noexcept {
  *this = std::move(aOther);
}

TStoredMsg& TStoredMsg::operator=(TStoredMsg&& aOther) noexcept {
  if (this == &aOther) return *this;
  const bool ownDate = aOther.FDate.data() == aOther.FOwnDate.data() && !aOther.FOwnDate.empty();
  FOwnDate = std::move(aOther.FOwnDate);
  FDate = ownDate ? std::string_view(FOwnDate) : aOther.FDate;
  FRaw = aOther.FRaw;
  FMembers = aOther.FMembers;
  FCount = aOther.FCount;
  FReadCnt = aOther.FReadCnt;
  FMsgType = aOther.FMsgType;
  FMsgState = aOther.FMsgState;
  FOwnJson = std::move(aOther.FOwnJson);
  FJson = aOther.FJson;
  return *this;
}

TStoredMsg::~TStoredMsg() = default;

TStoredMsg::TFound TStoredMsg::Find(std::string_view aKey) const {
  TFound f;
  if (FJson) {
    if (!FJson->is_object()) return f;
    const auto it = FJson->find(aKey);
    if (it == FJson->end()) return f;
    f.Kind = KindOf(*it);
    f.Json = &*it;
    return f;
  }
  // The listed columns come last and replace stored members of their names.
  if (aKey == "readcnt") {
    f.Kind = EJsonKind::jkString;
    f.Column = FReadCnt;
    return f;
  }
  if (aKey == "msgtype") {
    f.Kind = EJsonKind::jkString;
    f.Column = FMsgType;
    return f;
  }
  if (aKey == "msgstate") {
    f.Kind = EJsonKind::jkInteger;
    f.State = FMsgState;
    return f;
  }
  // The parser keeps the last of equal keys.
  for (std::uint32_t i = FCount; i-- > 0;) {
    if (SameKey(FMembers[i].Key, aKey)) {
      f.Kind = FMembers[i].Kind;
      f.Member = &FMembers[i];
      return f;
    }
  }
  return f;
}

EJsonKind TStoredMsg::Kind(std::string_view aKey) const {
  return Find(aKey).Kind;
}

std::string TStoredMsg::Text(std::string_view aKey) const {
  const TFound f = Find(aKey);
  if (f.Json) return JsonValueText(*f.Json);
  if (f.Member) return MemberText(*f.Member);
  if (f.Kind == EJsonKind::jkString) return std::string(f.Column);
  if (f.Kind == EJsonKind::jkInteger) return std::to_string(f.State);
  return {};
}

std::optional<std::int64_t> TStoredMsg::Integer(std::string_view aKey) const {
  const TFound f = Find(aKey);
  if (f.Json) {
    if (f.Json->is_number_integer()) return f.Json->get<std::int64_t>();
    if (f.Json->is_number()) return static_cast<std::int64_t>(f.Json->get<double>());
    return std::nullopt;
  }
  if (f.Kind != EJsonKind::jkInteger) return std::nullopt;
  if (!f.Member) return f.State;
  std::int64_t v = 0;
  std::from_chars(f.Member->Raw.data(), f.Member->Raw.data() + f.Member->Raw.size(), v);
  return v;
}

std::optional<double> TStoredMsg::Number(std::string_view aKey) const {
  const TFound f = Find(aKey);
  if (f.Json) {
    if (f.Json->is_number()) return f.Json->get<double>();
    return std::nullopt;
  }
  if (f.Kind != EJsonKind::jkInteger) return std::nullopt;
  return static_cast<double>(*Integer(aKey));
}

std::string TStoredMsg::SubText(std::string_view aKey, std::string_view aSub) const {
  const TFound f = Find(aKey);
  if (f.Kind != EJsonKind::jkObject) return {};
  if (f.Json) {
    const auto it = f.Json->find(aSub);
    return it == f.Json->end() ? std::string() : JsonValueText(*it);
  }
  std::vector<TStoredMember> members;
  if (!TInPlaceScan(f.Member->Raw).Object(members)) {
    // The page checked the whole text, so this is only a safeguard.
    const TJson sub = ReadJson(f.Member->Raw);
    const auto it = sub.find(aSub);
    return it == sub.end() ? std::string() : JsonValueText(*it);
  }
  for (std::size_t i = members.size(); i-- > 0;)
    if (SameKey(members[i].Key, aSub)) return MemberText(members[i]);
  return {};
}

TJson TStoredMsg::ToJson() const {
  if (FJson) return *FJson;
  TJson obj = ReadJson(FRaw, 3);
  PutLast(obj, "readcnt", std::string(FReadCnt));
  PutLast(obj, "msgtype", std::string(FMsgType));
  PutLast(obj, "msgstate", FMsgState);
  return obj;
}

// ---- The page -------------------------------------------------------------------------

TStoredMsgPage::TStoredMsgPage() = default;
TStoredMsgPage::TStoredMsgPage(TStoredMsgPage&&) noexcept = default;
TStoredMsgPage& TStoredMsgPage::operator=(TStoredMsgPage&&) noexcept = default;
TStoredMsgPage::~TStoredMsgPage() = default;

TStoredMsgPage::TStoredMsgPage(TDbMsgTextPage aPage)
    : FText(std::make_unique<TDbMsgTextPage>(std::move(aPage))), FNewestFirst(FText->NewestFirst) {
  const TDbMsgTextPage& page = *FText;
  // First every row's members (the vector may still move), then the views.
  struct TRange {
    std::uint32_t First = 0, Count = 0;
    bool InPlace = false;
  };
  std::vector<TRange> ranges(page.Rows.size());
  FMembers.reserve(page.Rows.size() * 16);
  for (std::size_t i = 0; i < page.Rows.size(); ++i) {
    const std::size_t before = FMembers.size();
    ranges[i].InPlace = TInPlaceScan(page.View(page.Rows[i].Json)).Object(FMembers);
    ranges[i].First = static_cast<std::uint32_t>(before);
    ranges[i].Count = static_cast<std::uint32_t>(FMembers.size() - before);
  }
  FMsgs.reserve(page.Rows.size());
  for (std::size_t i = 0; i < page.Rows.size(); ++i) {
    const TDbMsgTextPage::TRow& row = page.Rows[i];
    if (ranges[i].InPlace) {
      FMsgs.emplace_back(page.View(row.Date), page.View(row.Json),
                         FMembers.data() + ranges[i].First, ranges[i].Count, page.View(row.ReadCnt),
                         page.View(row.MsgType), row.MsgState);
      continue;
    }
    std::optional<TJson> obj = ReadJsonObject(page.View(row.Json), 3);
    if (!obj) continue;  // unreadable: dropped, as the lists drop it
    PutLast(*obj, "readcnt", std::string(page.View(row.ReadCnt)));
    PutLast(*obj, "msgtype", std::string(page.View(row.MsgType)));
    PutLast(*obj, "msgstate", row.MsgState);
    FMsgs.emplace_back(std::string(page.View(row.Date)), std::move(*obj));
  }
}

TStoredMsgPage::TStoredMsgPage(TDbMsgList aList, bool aNewestFirst) : FNewestFirst(aNewestFirst) {
  FMsgs.reserve(aList.size());
  for (auto& e : aList) FMsgs.emplace_back(std::move(e.first), std::move(e.second));
}

std::vector<const TStoredMsg*> TStoredMsgPage::ByDate() const {
  std::vector<const TStoredMsg*> out;
  out.reserve(FMsgs.size());
  for (const TStoredMsg& m : FMsgs) out.push_back(&m);
  // Within one millisecond (a burst, a catch-up) only the storage order
  // tells the messages apart: a page read newest first has it reversed.
  if (FNewestFirst) std::reverse(out.begin(), out.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const TStoredMsg* a, const TStoredMsg* b) { return a->Date() < b->Date(); });
  return out;
}

TDbMsgList TStoredMsgPage::ToMsgList() const {
  TDbMsgList list;
  list.reserve(FMsgs.size());
  for (const TStoredMsg& m : FMsgs) list.emplace_back(std::string(m.Date()), m.ToJson());
  return list;
}

}  // namespace talk
