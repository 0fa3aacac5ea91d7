/*
 * Reads one JSON object that arrives in pieces, handing each element of a chosen list to a
 * callback as text and parsing the other outer members into values. Feed takes string bytes in
 * runs and passes the rest to Byte, which follows the outer object and leaves list elements to
 * ElemByte. FTop holds the outer state, FMem the place inside an object element, and FStack the
 * open brackets. An element over its size bound is cut down to some of its members, and reading
 * goes on. A failure is final, and Finish, called after the last piece, tells a complete object
 * from a cut one. Apart from the reader, JsonTextIsCompactForm tests whether a parsed text is
 * already in the writer's form.
 */
#include "comm/transport/json_list_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace talk {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The members of every object in aJson, nested ones included; a stack of
// its own, so that no depth of the document reaches the thread's.
std::size_t MemberCount(const TJson& aJson) {
  // {"a":{"b":1},"c":[{"d":2}]} counts 4: a and c, then b and d. A scalar counts 0.
  std::size_t n = 0;
  std::vector<const TJson*> open{&aJson};
  while (!open.empty()) {
    const TJson& j = *open.back();
    open.pop_back();
    if (j.is_object()) {
      n += j.size();
      for (const auto& [key, value] : j.items())
        if (value.is_structured()) open.push_back(&value);
    } else if (j.is_array()) {
      for (const TJson& value : j)
        if (value.is_structured()) open.push_back(&value);
    }
  }
  return n;
}

}  // namespace

// Needs aParsed to be the document parsed from aText. The test leans towards false: a fraction or
// a 19-digit integer is refused even where the writer would produce the same bytes. {"a":1,"a":2}
// has two keys in the text but one member in the document, so it gives false.
bool JsonTextIsCompactForm(std::string_view aText, const TJson& aParsed) {
  // The parser took the text, so its syntax, its UTF-8 and its literals are
  // sound; only what the writer would write differently is looked for.
  const char* p = aText.data();
  const char* const end = p + aText.size();
  std::size_t keys = 0;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      // A string: the writer keeps every byte but these escapes, which it
      // writes as "\uXXXX" (controls) or as the character itself.
      for (++p;; ++p) {
        if (p >= end) return false;
        const char s = *p;
        if (s == '"') break;
        if (s != '\\') continue;
        if (++p >= end) return false;
        switch (*p) {
          case '"':
          case '\\':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            break;
          default:
            return false;
        }
      }
      ++p;
      // A blank before the colon would be refused anyway, so the very next byte tells a key from a
      // value.
      if (p < end && *p == ':') {
        ++keys;
        ++p;
      }
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // An integer in its shortest form: "-0" is written "0"; more than 18
      // digits may not be an integer of the parser's.
      const char* digits = c == '-' ? p + 1 : p;
      const char* q = digits;
      while (q < end && *q >= '0' && *q <= '9') ++q;
      if (q == digits || q - digits > 18) return false;
      if (c == '-' && *digits == '0') return false;
      // The writer may spell such a number differently: 1e2 comes out as 100.0.
      if (q < end && (*q == '.' || *q == 'e' || *q == 'E')) return false;
      p = q;
      continue;
    }
    switch (c) {
      case '{':
      case '}':
      case '[':
      case ']':
      case ',':
        ++p;
        continue;
      case 't':
      case 'n':
        // The parser has accepted the literal, so its first letter is enough to step over all of
        // it.
        p += 4;
        continue;
      case 'f':
        p += 5;
        continue;
      default:
        // A blank, a NUL or anything else the writer never puts there.
        return false;
    }
  }
  // A key twice leaves one member: the text has more keys than the
  // document.
  return keys == MemberCount(aParsed);
}

TJsonListReader::TJsonListReader(std::string aListKey, TLimits aLimits, TOnItem aOnItem,
                                 TOnOversized aOnOversized)
    : FListKey(std::move(aListKey)),
      FLimits(aLimits),
      FOnItem(std::move(aOnItem)),
      FOnOversized(std::move(aOnOversized)) {}

// Keeps the first reason when several failures follow one another, and returns false so that
// callers can return its result directly.
bool TJsonListReader::Fail(std::string aWhy) {
  if (FTop != tFailed) {
    FError = std::move(aWhy);
    FTop = tFailed;
  }
  return false;
}

bool TJsonListReader::Push(char c) {
  if (FStack.size() >= FLimits.Depth) {
    // Inside an element, deeper levels are only counted: the element is
    // the receiver's to refuse, and the page goes on past it.
    if (FTop != tElem) return Fail("limit: nesting deeper than the bound");
    ++FDeeper;
    return true;
  }
  FStack.push_back(c);
  return true;
}

bool TJsonListReader::Pop(char c) {
  // Levels past the bound are the innermost, so they close first. Their kind was not recorded and
  // is not compared.
  if (FDeeper > 0) {
    --FDeeper;
    return true;
  }
  const char open = c == '}' ? '{' : '[';
  if (FStack.empty() || FStack.back() != open) return Fail("brackets do not match");
  FStack.pop_back();
  return true;
}

void TJsonListReader::Take(const char* p, std::size_t n) {
  switch (FTop) {
    case tKey:
      FKeyText.append(p, n);
      break;
    case tVal:
      FVal.append(p, n);
      break;
    case tElem:
      TakeElem(p, n);
      // An element has its own bound, so its bytes do not count towards RestBytes.
      return;
    default:
      return;
  }
  // Finished members and the one being read count together, so a huge member fails while it
  // arrives. With RestBytes 100 and 90 used, a key of 4 and a value of 6 pass, and one more byte
  // fails.
  if (FRestUsed + FKeyText.size() + FVal.size() > FLimits.RestBytes)
    Fail("limit: the members beside the list are larger than the bound");
}

void TJsonListReader::TakeElem(const char* p, std::size_t n) {
  // Dropped bytes are counted too; the oversized callback gets the element's full length.
  FElemBytes += n;
  if (!FOversized) {
    // With ItemBytes 10 and 8 bytes held, a run of 3 does not fit: GoOversized saves what it can
    // of the 8, then the run goes to the member buffers if it belongs to a key or value.
    if (FElem.size() + n <= FLimits.ItemBytes) {
      FElem.append(p, n);
      return;
    }
    GoOversized();
  }
  if (FMem == emKey)
    TakeMember(FMemKey, p, n);
  else if (FMem == emVal)
    TakeMember(FMemVal, p, n);
}

void TJsonListReader::TakeMember(std::string& aTo, const char* p, std::size_t n) {
  if (FMemDropped) return;
  // Key and value share one bound. Passing it frees both buffers, and the rest of this member is
  // ignored until MemberStart clears the flag.
  if (FMemKey.size() + FMemVal.size() + n > FLimits.MemberBytes) {
    FMemDropped = true;
    std::string().swap(FMemKey);
    std::string().swap(FMemVal);
    return;
  }
  aTo.append(p, n);
}

// Runs once per element, before the bytes that did not fit are taken. The spans are offsets into
// FElem, so the finished members must be parsed out of it before the buffer is released.
void TJsonListReader::GoOversized() {
  FOversized = true;
  FKept = TJson::object();
  for (const TSpan& s : FSpans)
    if ((s.KeyEnd - s.KeyStart) + (s.ValEnd - s.ValStart) <= FLimits.MemberBytes)
      KeepMember(std::string_view(FElem).substr(s.KeyStart, s.KeyEnd - s.KeyStart),
                 std::string_view(FElem).substr(s.ValStart, s.ValEnd - s.ValStart));
  // The member being read goes on in the member buffers.
  FMemKey.clear();
  FMemVal.clear();
  FMemDropped = false;
  const std::string_view elem(FElem);
  const auto keep = [&](std::string& aTo, std::size_t aFrom, std::size_t aTo_) {
    TakeMember(aTo, elem.data() + aFrom, aTo_ - aFrom);
  };
  // FMem tells which offsets of FCur are already set: in a key only KeyStart, after it KeyEnd too,
  // and in a value also ValStart.
  switch (FMem) {
    case emKey:
      keep(FMemKey, FCur.KeyStart, elem.size());
      break;
    case emColon:
    case emValWait:
      keep(FMemKey, FCur.KeyStart, FCur.KeyEnd);
      break;
    case emVal:
      keep(FMemKey, FCur.KeyStart, FCur.KeyEnd);
      keep(FMemVal, FCur.ValStart, elem.size());
      break;
    default:
      break;
  }
  // elem looks into this buffer, so it is released only after the last copy. The swap gives the
  // memory back, which clear() need not do.
  std::string().swap(FElem);
  FSpans.clear();
}

void TJsonListReader::KeepMember(std::string_view aKey, std::string_view aValue) {
  // Caps the kept members, so an element with endless small ones cannot grow FKept.
  if (FKept.size() >= kKeptMembers) return;
  const TJson key = TJson::parse(aKey.begin(), aKey.end(), nullptr, false);
  if (!key.is_string()) return;
  // A member nested past the bound is not kept.
  TJson value = ParseJsonText(aValue);
  if (value.is_discarded()) return;
  FKept[key.get<std::string>()] = std::move(value);
}

void TJsonListReader::MemberStart() {
  // Called before the opening quote is taken, so the offset is that of the quote itself.
  FCur.KeyStart = FElem.size();
  if (FOversized) {
    FMemKey.clear();
    FMemVal.clear();
    FMemDropped = false;
  }
}

void TJsonListReader::MemberEnd() {
  if (FOversized) {
    if (!FMemDropped) KeepMember(FMemKey, FMemVal);
    return;
  }
  // Called before the "," or "}" is taken, so the span leaves it out. In {"a":12, the key spans 1
  // to 4 and the value 5 to 7.
  FCur.ValEnd = FElem.size();
  if (FSpans.size() < kKeptMembers) FSpans.push_back(FCur);
}

void TJsonListReader::BeginElem() {
  FElem.clear();
  FElemBytes = 0;
  FOversized = false;
  FMem = emNone;
  FSpans.clear();
  FTop = tElem;
}

// Hands over the finished element. A missing callback counts as consent; one that returns false
// ends the whole reading through Fail. FElem is reused or released after the call.
void TJsonListReader::EndElem() {
  bool go;
  if (!FOversized) {
    go = !FOnItem || FOnItem(FElem);
    // A large element's buffer is let go; a small one's serves the next.
    if (FElem.capacity() > (std::size_t{1} << 20)) std::string().swap(FElem);
  } else {
    go = !FOnOversized || FOnOversized(std::move(FKept), FElemBytes);
    FKept = TJson();
  }
  FSpans.clear();
  FMem = emNone;
  if (!go) Fail("stopped by the receiver");
}

void TJsonListReader::EndValue() {
  // An empty value, as in {"a":,"b":1}, gets here as empty text and fails.
  const TJson value = ParseJsonText(FVal);
  if (value.is_discarded()) {
    Fail("a member's value is not JSON or nests past the bound");
    return;
  }
  FRestUsed += FKeyText.size() + FVal.size();
  FMembers[FKey] = value;
  FVal.clear();
  FKeyText.clear();
}

// One byte outside a string (a string's bytes are taken in runs by Feed).
void TJsonListReader::Byte(const char* p) {
  const char c = *p;
  // A NUL after the object ends the text, and Feed ignores what follows it; a NUL earlier, outside
  // a string, is a failure.
  if (c == '\0' && FTop != tFailed) {
    if (FTop == tDone)
      FTop = tEnded;
    else
      Fail("the text ended before the object");
    return;
  }
  switch (FTop) {
    case tStart:
      // A UTF-8 byte order mark is accepted only as the first three bytes, before any blank.
      if (c == '\xEF') {
        FTop = tBom1;
        return;
      }
      FTop = tStartWs;
      [[fallthrough]];
    case tStartWs:
      if (IsBlank(c)) return;
      if (c != '{') {
        Fail("the text is no object");
        return;
      }
      if (Push('{')) FTop = tKeyWait;
      return;
    case tBom1:
      if (c != '\xBB') Fail("the text is no object");
      // Fail may just have set tFailed, which must not be overwritten.
      FTop = FTop == tFailed ? tFailed : tBom2;
      return;
    case tBom2:
      if (c != '\xBF') Fail("the text is no object");
      FTop = FTop == tFailed ? tFailed : tStartWs;
      return;
    // tKeyWait follows "{" and allows "}" at once; tKeyFirst follows "," and does not, so {}
    // passes and {"a":1,} fails.
    case tKeyWait:
    case tKeyFirst:
      if (IsBlank(c)) return;
      if (c == '"') {
        FKeyText.clear();
        // Set before Take, which picks the buffer by FTop.
        FTop = tKey;
        Take(p, 1);
        FInString = true;
        return;
      }
      if (c == '}' && FTop == tKeyWait) {
        if (Pop('}')) FTop = tDone;
        return;
      }
      Fail("a key was expected");
      return;
    case tColon:
      if (IsBlank(c)) return;
      if (c != ':') {
        Fail("\":\" was expected");
        return;
      }
      FTop = tValWait;
      return;
    case tValWait: {
      if (IsBlank(c)) return;
      const TJson key = TJson::parse(FKeyText.begin(), FKeyText.end(), nullptr, false);
      if (!key.is_string()) {
        Fail("a key is not a JSON string");
        return;
      }
      FKey = key.get<std::string>();
      // The list key with a value that is no array is read as an ordinary member. If the list
      // occurs twice, the elements of both are handed out.
      if (c == '[' && FKey == FListKey) {
        ++FListCount;
        FRestUsed += FKeyText.size();
        FKeyText.clear();
        if (Push('[')) FTop = tListWait;
        return;
      }
      FVal.clear();
      FTop = tVal;
      // c is already the value's first byte and is handled as such below.
      [[fallthrough]];
    }
    case tVal:
      // With one bracket open, the comma belongs to the outer object. In "a":[1,2], the first
      // comma comes at size 2 and is kept as text; the second ends the value.
      if (FStack.size() == 1 && (c == ',' || c == '}')) {
        EndValue();
        if (FTop == tFailed) return;
        if (c == ',') {
          FTop = tKeyFirst;
        } else if (Pop('}')) {
          FTop = tDone;
        }
        return;
      }
      if (c == '{' || c == '[') {
        if (!Push(c)) return;
      } else if (c == '}' || c == ']') {
        if (!Pop(c)) return;
      } else if (c == '"') {
        FInString = true;
      }
      Take(p, 1);
      return;
    case tListWait:
    // As with keys, [] passes and [1,] fails.
    case tElemWait:
      if (IsBlank(c)) return;
      if (c == ']' && FTop == tListWait) {
        if (Pop(']')) FTop = tAfterList;
        return;
      }
      if (c == ',' || c == ']') {
        Fail("an element was expected");
        return;
      }
      // Blanks before an element are dropped, but those after it stay in its text: [1 , 2] gives
      // "1 " and "2".
      BeginElem();
      ElemByte(p);
      return;
    case tElem:
      ElemByte(p);
      return;
    case tAfterList:
      if (IsBlank(c)) return;
      if (c == ',') {
        FTop = tKeyFirst;
      } else if (c == '}') {
        if (Pop('}')) FTop = tDone;
      } else {
        Fail("\",\" or \"}\" was expected");
      }
      return;
    case tDone:
      if (!IsBlank(c)) Fail("text after the object");
      return;
    case tKey:  // a key's bytes come with its string
    case tEnded:
    case tFailed:
      return;
  }
}

// One byte of an element, outside a string. The list's "[" is the second
// bracket open, an object element's "{" the third.
void TJsonListReader::ElemByte(const char* p) {
  const char c = *p;
  const std::size_t depth = FStack.size();
  // Only the object and its list are open, so "," or "]" ends the element. Beyond brackets and
  // strings its syntax is not checked here: tru is handed over as it stands.
  if (depth == 2) {
    if (c == ',' || c == ']') {
      EndElem();
      if (FTop == tFailed) return;
      if (c == ',') {
        FTop = tElemWait;
      } else if (Pop(']')) {
        FTop = tAfterList;
      }
      return;
    }
    if (c == '{' && FElemBytes == 0) {
      if (!Push(c)) return;
      FMem = emKeyWait;
      TakeElem(p, 1);
      return;
    }
  } else if (depth == 3 && FMem != emNone && FMem != emBroken) {
    // Among the members of an object element.
    switch (FMem) {
      case emKeyWait:
      case emKeyFirst:
        if (IsBlank(c)) break;
        if (c == '"') {
          MemberStart();
          FMem = emKey;
          TakeElem(p, 1);
          FInString = true;
          return;
        }
        if (c == '}' && FMem == emKeyWait) {
          if (!Pop('}')) return;
          FMem = emNone;
          TakeElem(p, 1);
          return;
        }
        // Member tracking stops for this element, while its brackets are still followed so that
        // its end is found.
        FMem = emBroken;
        break;
      case emColon:
        if (IsBlank(c)) break;
        FMem = c == ':' ? emValWait : emBroken;
        break;
      case emValWait:
        if (IsBlank(c)) break;
        FCur.ValStart = FElem.size();
        FMem = emVal;
        break;  // the value's first byte, below
      case emVal:
        if (c == ',' || c == '}') {
          // The member is closed and FMem moved on before the byte is taken; otherwise an
          // oversized element would add the "," or "}" to the member's value.
          MemberEnd();
          if (c == ',') {
            FMem = emKeyFirst;
          } else {
            if (!Pop('}')) return;
            FMem = emNone;
          }
          TakeElem(p, 1);
          return;
        }
        break;
      default:
        break;
    }
  }
  if (c == '{' || c == '[') {
    if (!Push(c)) return;
  } else if (c == '}' || c == ']') {
    if (!Pop(c)) return;
    // Reached, for example, by {"a":} where the "}" was taken for the value's start; the object is
    // closed, so no member is open.
    if (FStack.size() == 2 && FMem != emBroken) FMem = emNone;
  } else if (c == '"') {
    FInString = true;
  }
  TakeElem(p, 1);
}

// All state lives in the fields, so a piece may end anywhere, even inside a key or a number.
bool TJsonListReader::Feed(std::string_view aText) {
  if (FTop == tFailed) return false;
  const char* p = aText.data();
  const char* const end = p + aText.size();
  while (p < end && FTop != tEnded) {
    if (FInString) {
      // The escaped byte is taken unexamined, so a quote after a backslash does not end the
      // string, even when the backslash closed the previous piece.
      if (FEscape) {
        FEscape = false;
        Take(p, 1);
        ++p;
      } else {
        // A string's bytes up to its next quote or escape, in one run.
        const char* q = p;
        while (q < end && *q != '"' && *q != '\\') ++q;
        if (q > p) Take(p, static_cast<std::size_t>(q - p));
        p = q;
        if (p == end) break;
        Take(p, 1);
        if (*p == '\\') {
          FEscape = true;
        } else {
          FInString = false;
          if (FTop == tKey) {
            FTop = tColon;
          } else if (FTop == tElem && FMem == emKey && FStack.size() == 3) {
            // The closing quote has been taken by now, so the span includes it and the key parses
            // as a JSON string.
            FCur.KeyEnd = FElem.size();
            FMem = emColon;
          }
        }
        ++p;
      }
    } else {
      Byte(p);
      ++p;
    }
    // Take and Byte return nothing; a failure inside them shows only in FTop.
    if (FTop == tFailed) return false;
  }
  return FTop != tFailed;
}

bool TJsonListReader::Finish() {
  if (FTop == tFailed) return false;
  // Needed because Feed also returns true for text that merely stops early.
  if ((FTop != tDone && FTop != tEnded) || FInString)
    return Fail("the text ended before the object");
  return true;
}

}  // namespace talk
