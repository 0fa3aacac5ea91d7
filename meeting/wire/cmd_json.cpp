/*
 * Builds, writes and reads the JSON text of meeting commands. Outgoing commands are assembled pair
 * by pair with the put overloads, flattened by Dump and handed to a socket by SendData. Incoming
 * text goes through CreateFromStr to a recursive-descent reader that builds the same value type,
 * and the typed getters then look keys up in a shared name table. Scalars carry their written text
 * beside their value, so a number is written again exactly as it was received. Errors travel as
 * EJsonType until one of the tolerant entry points turns them into a default.
 */
#include "meeting/wire/cmd_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "foundation/runtime/logger.h"
#include "foundation/text/json_depth.h"
#include "foundation/text/utf16.h"

namespace talk {

// Indexed by EJsonKeyField, so the order here must match the enum exactly. The compiler does not
// notice a name left out: the names after it shift by one place and the last entry becomes null.
// Add a key at the same position in both lists, before the end marker.
const char* const CstJsonKeyField[fdMaxCount + 1] = {"CMD",
                                                     "UName",
                                                     "UEmail",
                                                     "UPeerIP",
                                                     "URealIP",
                                                     "apikey",
                                                     "MeetID",
                                                     "STID",
                                                     "DestSTID",
                                                     "SockID",
                                                     "StreamSvrIP",
                                                     "StreamSvrPort",
                                                     "Msg",
                                                     "Result",
                                                     "Port",
                                                     "JoinCount",
                                                     "JoinList",
                                                     "Work",
                                                     "TRID",
                                                     "LockEmail",
                                                     "Domain",
                                                     "OrgVer",
                                                     "CtrlInfo",
                                                     "SubCMD",
                                                     "ChUserCount",
                                                     "ChSTID",
                                                     "ChUserID",
                                                     "ChUserStatus",
                                                     "ChUserDnCount",
                                                     "ChUserDnStatus",
                                                     "ChUserSTID",
                                                     "Bps",
                                                     "BpsAcqTime",
                                                     "CamFPS",
                                                     "CamQuant",
                                                     "CamKeyInt",
                                                     "ScrFPS",
                                                     "ScrQuant",
                                                     "ScrKeyInt",
                                                     "NoiseVol",
                                                     "NoiseLogVol",
                                                     "SetFlag",
                                                     "MousePointX",
                                                     "MousePointY",
                                                     "MouseDown",
                                                     "KeyMode",
                                                     "Keyboard",
                                                     "KeyShift",
                                                     "KeyboardChar",
                                                     "UdpBoundPort",
                                                     "MeetTitle",
                                                     "AudioInfo",
                                                     "CamInfo",
                                                     "ScreenInfo",
                                                     "HostInfo",
                                                     "PresenterInfo",
                                                     "MouseOwnerInfo",
                                                     "OSVer",
                                                     "AudioCaptureTick",
                                                     "AEC",
                                                     "NS",
                                                     "AGC",
                                                     "CapActive",
                                                     "Mixer",
                                                     "MixAvIn",
                                                     "MixAvOut",
                                                     "DX",
                                                     "DXIn",
                                                     "DXOut",
                                                     "CapBuf",
                                                     "Users",
                                                     "UserChSTID",
                                                     "UserChBuf",
                                                     "UserChStreamGetSz",
                                                     "UserChStreamAvailSz",
                                                     "STRM_SZ",
                                                     "STRM_AVSZ",
                                                     "active",
                                                     "interval",
                                                     "VOPLR",
                                                     "WSTRM_SZ",
                                                     "WSTRM_AVSZ",
                                                     "U_ST_ID",
                                                     "EncBuf",
                                                     "--END--"};

std::string FormatJsonDouble(double v) {
  if (!std::isfinite(v)) return "0";  // JSON has no form for them
  char buf[40];
  // Whole values below 1e15 print all their digits, so 512.0 gives "512". Larger ones take the
  // general form, where 1e15 becomes "1e+15", and fractions keep at most 15 significant digits.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.15g", v);
  }
  return buf;
}

TJsonValue TJsonValue::Bool(bool b) {
  TJsonValue v;
  v.FKind = Kind::Bool;
  v.FBool = b;
  v.FText = b ? "true" : "false";
  return v;
}
TJsonValue TJsonValue::Int(int64_t i) {
  TJsonValue v;
  v.FKind = Kind::Number;
  // The double is exact only up to 2^53, while the text keeps every digit of a larger integer;
  // Dump uses the text.
  v.FNumber = static_cast<double>(i);
  v.FText = std::to_string(i);
  return v;
}
TJsonValue TJsonValue::Double(double d) {
  TJsonValue v;
  v.FKind = Kind::Number;
  v.FText = FormatJsonDouble(d);
  // The value is read back from the text so that the two agree: 1/3 is held as 0.333333333333333,
  // and a NaN or infinity as 0.
  v.FNumber = std::strtod(v.FText.c_str(), nullptr);
  return v;
}
TJsonValue TJsonValue::String(std::string s) {
  TJsonValue v;
  v.FKind = Kind::String;
  v.FText = std::move(s);
  return v;
}
TJsonValue TJsonValue::Array() {
  TJsonValue v;
  v.FKind = Kind::Array;
  return v;
}
TJsonValue TJsonValue::Object() {
  TJsonValue v;
  v.FKind = Kind::Object;
  return v;
}

TJsonValue& TJsonValue::Add(std::string aKey, TJsonValue aValue) {
  // A default-constructed value is null, not an object, so it must come from Object() before pairs
  // can be added.
  if (FKind != Kind::Object) throw EJsonType("not an object");
  FMembers.emplace_back(std::move(aKey), std::move(aValue));
  return *this;
}
TJsonValue& TJsonValue::Push(TJsonValue aValue) {
  if (FKind != Kind::Array) throw EJsonType("not an array");
  FItems.push_back(std::move(aValue));
  return *this;
}
const TJsonValue* TJsonValue::Find(std::string_view aKey) const {
  // A linear scan in insertion order; when a key was added twice, the earlier pair wins here
  // although both are written by Dump.
  for (const auto& m : FMembers)
    if (m.first == aKey) return &m.second;
  return nullptr;
}

namespace {

void DumpString(std::string& out, const std::string& s) {
  out.push_back('"');
  // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and
  // fall into the control-character branch below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// A recursive-descent reader with the program's depth bound for outside JSON
// (a command nests two levels; a peer's deep nesting must not exhaust the
// stack).
class TJsonReader {
 public:
  explicit TJsonReader(std::string_view s) : s_(s) {}
  // Exactly one value is accepted, with whitespace around it; "{} x" fails at the x.
  TJsonValue ParseAll() {
    TJsonValue v = Value(0);
    Ws();
    if (i_ != s_.size()) Fail("trailing characters");
    return v;
  }

 private:
  static constexpr int kMaxDepth = static_cast<int>(vorel::kJsonDepthBound);
  // Reports the byte offset reached so far. It does not return, which is why callers have no code
  // for the failed case after it.
  [[noreturn]] void Fail(const char* what) {
    throw EJsonType(std::string("JSON ") + what + " at " + std::to_string(i_));
  }
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool Lit(std::string_view w) {
    // The position moves only on a match, so the caller can try one word after another. What
    // follows the word is not looked at: in "truex" the x is rejected by whichever caller reads
    // on.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  // depth: the arrays and objects open around the value.
  TJsonValue Value(int depth) {
    Ws();
    if (i_ >= s_.size()) Fail("ends early");
    const char c = s_[i_];
    // Checked before descending, so the recursion of Value, Obj and Arr is bounded. The outermost
    // container is opened at depth 0, which allows exactly kMaxDepth nested levels; plain values
    // are accepted at the deepest level too.
    if ((c == '{' || c == '[') && depth >= kMaxDepth) Fail("nested too deeply");
    if (c == '{') return Obj(depth);
    if (c == '[') return Arr(depth);
    if (c == '"') return TJsonValue::String(Str());
    if (Lit("true")) return TJsonValue::Bool(true);
    if (Lit("false")) return TJsonValue::Bool(false);
    if (Lit("null")) return TJsonValue::Null();
    // Anything unrecognised ends up here as well and fails as "bad value", because a number needs
    // at least one digit.
    return Num();
  }
  TJsonValue Obj(int depth) {
    TJsonValue o = TJsonValue::Object();
    ++i_;
    Ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return o;
    }
    for (;;) {
      Ws();
      // A key is required on each pass, so a trailing comma as in {"a":1,} is an error, while the
      // empty object has already returned above.
      if (i_ >= s_.size() || s_[i_] != '"') Fail("expects a key");
      std::string k = Str();
      Ws();
      if (i_ >= s_.size() || s_[i_] != ':') Fail("expects ':'");
      ++i_;
      // Add appends without looking for the key, so repeated keys in the input all survive, in
      // their order.
      o.Add(std::move(k), Value(depth + 1));
      Ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return o;
      }
      Fail("expects ',' or '}'");
    }
  }
  TJsonValue Arr(int depth) {
    TJsonValue a = TJsonValue::Array();
    ++i_;
    Ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return a;
    }
    for (;;) {
      // After a comma another value must follow: in "[1,]" the closing bracket reaches Num and
      // fails.
      a.Push(Value(depth + 1));
      Ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return a;
      }
      Fail("expects ',' or ']'");
    }
  }
  uint32_t Hex4() {
    // The length is checked once for all four digits, so the loop can index without further
    // checks. "00e9" builds up as 0, 0, 0xE, 0xE9.
    if (i_ + 4 > s_.size()) Fail("bad escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<uint32_t>(h - 'A' + 10);
      else
        Fail("bad escape");
    }
    return v;
  }
  // Entered with the position on the opening quote and left just past the closing one. Unescaped
  // bytes are copied as they are, so UTF-8 text passes through unchanged; raw control characters
  // must have been escaped.
  std::string Str() {
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) Fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) Fail("bad escape");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            const size_t save = i_;
            i_ += 2;
            const uint32_t lo = Hex4();
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              i_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character stands in for it.
            cp = 0xFFFD;
          }
          vorel::AppendUtf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }
  TJsonValue Num() {
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    // Returns whether at least one digit was consumed, which makes "-", "1." and "1e" errors.
    auto digits = [&] {
      const size_t b = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > b;
    };
    if (!digits()) Fail("bad value");
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) Fail("bad number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) Fail("bad number");
    }
    // The copy gives strtod the terminating null that a string_view does not promise, and also
    // becomes the kept text.
    std::string text(s_.substr(start, i_ - start));
    const double d = std::strtod(text.c_str(), nullptr);
    // The number keeps its written form, so that getString gives the sender's.
    return TJsonValue::NumberFromText(std::move(text), d);
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// Text and value are stored without comparing them. The text must be a valid JSON number, because
// DumpTo writes it out unquoted and unchecked.
TJsonValue TJsonValue::NumberFromText(std::string aText, double aValue) {
  TJsonValue v;
  v.FKind = Kind::Number;
  v.FNumber = aValue;
  v.FText = std::move(aText);
  return v;
}

// Appends to one shared string through the whole recursion, so nested values need no temporary
// strings.
void TJsonValue::DumpTo(std::string& out) const {
  switch (FKind) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
    case Kind::Number:
      // Written from the text, not from the value: a number read as "1.50" goes out as "1.50".
      out += FText;
      break;
    case Kind::String:
      DumpString(out, FText);
      break;
    case Kind::Array: {
      out.push_back('[');
      for (size_t i = 0; i < FItems.size(); ++i) {
        if (i) out.push_back(',');
        FItems[i].DumpTo(out);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      // Pairs leave in the order they were added, duplicates included, which gives commands their
      // fixed key order.
      for (size_t i = 0; i < FMembers.size(); ++i) {
        if (i) out.push_back(',');
        DumpString(out, FMembers[i].first);
        out.push_back(':');
        FMembers[i].second.DumpTo(out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string TJsonValue::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

TJsonValue TJsonValue::Parse(std::string_view aText) {
  // The reader only views aText, but the returned tree owns copies of its strings, so aText may be
  // released afterwards.
  return TJsonReader(aText).ParseAll();
}

// --- TCmdJsonObj ---

namespace {
const TJsonValue* Member(const TJsonValue& aJson, std::string_view aKey) {
  // A value that is not an object counts as having no keys, so the typed getters return their
  // defaults for it instead of throwing.
  return aJson.IsObject() ? aJson.Find(aKey) : nullptr;
}
}  // namespace

const TJsonValue* TCmdJsonObj::getJSONValue(const TJsonValue& aJson, EJsonKeyField fd) {
  return Member(aJson, CstJsonKeyField[fd]);
}

int32_t TCmdJsonObj::getInt(const TJsonValue& aJson, EJsonKeyField fd) {
  const TJsonValue* v = getJSONValue(aJson, fd);
  if (!v) return 0;
  // A key that is present with a null or a quoted number is a type error; only an absent key reads
  // as 0.
  if (!v->IsNumber()) throw EJsonType(std::string("not a number: ") + CstJsonKeyField[fd]);
  const double d = v->NumberValue();
  // The range is tested before the cast, since converting an out-of-range double to an integer is
  // undefined. 5.0 and 5e0 read as 5, while 5.5, 3000000000 and 1e999 (infinity) throw.
  if (d != std::trunc(d) || d < std::numeric_limits<int32_t>::min() ||
      d > std::numeric_limits<int32_t>::max())
    throw EJsonType(std::string("not an integer: ") + CstJsonKeyField[fd]);
  return static_cast<int32_t>(d);
}

bool TCmdJsonObj::getBoolean(const TJsonValue& aJson, EJsonKeyField fd) {
  const TJsonValue* v = getJSONValue(aJson, fd);
  if (!v) return false;
  if (!v->IsBool()) throw EJsonType(std::string("not a Boolean: ") + CstJsonKeyField[fd]);
  return v->BoolValue();
}

std::string TCmdJsonObj::getString(const TJsonValue& aJson, std::string_view aName) {
  const TJsonValue* v = Member(aJson, aName);
  if (!v) return {};
  // Unlike getInt and getBoolean, no kind is refused: scalars give their text, so 1.50 reads as
  // "1.50", and the rest is dumped, so null reads as "null" and an object as its compact JSON.
  if (v->IsString() || v->IsNumber() || v->IsBool()) return v->Text();
  return v->Dump();
}
std::string TCmdJsonObj::getString(const TJsonValue& aJson, EJsonKeyField fd) {
  return getString(aJson, std::string_view(CstJsonKeyField[fd]));
}

// The put overloads append and never replace, so putting the same key twice yields two pairs. They
// return the object for chaining and throw EJsonType when aJson is not an object.
TJsonValue& TCmdJsonObj::put(TJsonValue& aJson, EJsonKeyField fd, int32_t v) {
  return aJson.Add(CstJsonKeyField[fd], TJsonValue::Int(v));
}
TJsonValue& TCmdJsonObj::put(TJsonValue& aJson, EJsonKeyField fd, const std::string& v) {
  return aJson.Add(CstJsonKeyField[fd], TJsonValue::String(v));
}
// Needed for string literals: without this overload a const char* would convert to bool in
// preference to std::string, and the text would be written as true.
TJsonValue& TCmdJsonObj::put(TJsonValue& aJson, EJsonKeyField fd, const char* v) {
  return aJson.Add(CstJsonKeyField[fd], TJsonValue::String(v));
}
TJsonValue& TCmdJsonObj::put(TJsonValue& aJson, EJsonKeyField fd, bool v) {
  return aJson.Add(CstJsonKeyField[fd], TJsonValue::Bool(v));
}
TJsonValue& TCmdJsonObj::put(TJsonValue& aJson, EJsonKeyField fd, double v) {
  return aJson.Add(CstJsonKeyField[fd], TJsonValue::Double(v));
}
// Takes a free name for keys that are not in the table.
TJsonValue& TCmdJsonObj::put(TJsonValue& aJson, const std::string& aName, const std::string& v) {
  return aJson.Add(aName, TJsonValue::String(v));
}

int32_t TCmdJsonObj::GetResult(const TJsonValue& aJson) {
  try {
    // An absent result reads as 0, which equals CST_RET_SUCCESS; only a value that is not a 32-bit
    // integer gives CST_RET_UNKNOWN.
    return getInt(aJson, fdResult);
  } catch (const EJsonType&) {
    return CST_RET_UNKNOWN;
  }
}
uint8_t TCmdJsonObj::GetSTID(const TJsonValue& aJson) {
  try {
    return static_cast<uint8_t>(getInt(aJson, fdSTID));
  } catch (const EJsonType&) {
    // The same 0 comes back for a missing key, so callers cannot tell the two cases apart.
    return 0;
  }
}
uint8_t TCmdJsonObj::GetDestSTID(const TJsonValue& aJson) {
  try {
    return static_cast<uint8_t>(getInt(aJson, fdDestSTID));
  } catch (const EJsonType&) {
    return 0;
  }
}
bool TCmdJsonObj::GetSockID(const TJsonValue& aJson, int32_t& aId) {
  try {
    // aId is assigned only when getInt succeeds, so on false it keeps the caller's value. A
    // missing key counts as success and sets it to 0.
    aId = getInt(aJson, fdSockID);
    return true;
  } catch (const EJsonType&) {
    return false;
  }
}
std::string TCmdJsonObj::GetUserEmail(const TJsonValue& aJson) {
  return getString(aJson, fdUserEmail);
}
std::string TCmdJsonObj::GetUserRealIP(const TJsonValue& aJson) {
  return getString(aJson, fdUserRealIP);
}
std::string TCmdJsonObj::GetMeetTitle(const TJsonValue& aJson) {
  return getString(aJson, fdMeetTitle);
}

TJsonValue TCmdJsonObj::CreateFromStr(std::string_view aText) {
  try {
    TJsonValue v = TJsonValue::Parse(aText);
    // Valid JSON of another kind, such as "[1]", is treated like malformed text. Callers can test
    // IsObject, since the getters would read a null value as all defaults.
    return v.IsObject() ? v : TJsonValue{};
  } catch (const EJsonType&) {
    return {};
  }
}

bool TCmdJsonObj::SendData(const TJsonValue& aJson, ICmdSocket* aSocket) {
  if (!aSocket) return false;
  try {
    // Dump runs inside the try as well, so a failure while building the text is logged and
    // reported as false like one while sending. There is no retry; that is left to the caller.
    if (aSocket->SendJSONStr(aJson.Dump())) return true;
    vorel::AddLog(vorel::lolInfo, "SendJSONStr fail");
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn, std::string("TCmdObj.SendData Exception : ") + e.what());
  }
  return false;
}

}  // namespace talk
