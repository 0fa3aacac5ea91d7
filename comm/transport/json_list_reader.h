// Reads a JSON object as its text arrives, cut anywhere, and hands over each
// element of one array member (the list) as soon as the element's text is
// complete, so that the object is never held whole: the list may be of any
// length, and the bound applies to each element alone. The object's other
// members are read as they complete and kept (their text bounded together).
//
// An element above the bound is not held: what the reader keeps of it are
// its members (when it is an object) whose key and value fit a small bound
// of their own, handed over in its place with its size. The receiver
// decides what such an element becomes.
//
// The reader finds where keys, values and elements begin and end (strings,
// escapes, brackets, the separators of the two outer levels); each piece's
// own syntax is the JSON parser's to judge: the receiver parses each element
// it gets, the reader each other member. A text that the general parser
// takes whole, whose list appears once and whose pieces are within the
// bounds, gives the same members and the same elements. As for the general
// parser, a NUL byte outside a string ends the text (a body padded with
// zeros)
// (fuzz/comm/json_list_reader_fuzz.cpp checks it on cut input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/transport/json.h"
#include "foundation/text/json_depth.h"

namespace talk {

// True when aText is, byte for byte, the compact text that the document
// parsed from it (aParsed) writes (jsonToBytes): no blanks between tokens,
// no escape the writer would write otherwise ("\/", "\u...."), integers
// in their shortest form of at most 18 digits, no fraction or exponent, no
// key twice in an object. A stored copy of such a text is then the stored
// text of the document without writing it anew. False also where it cannot
// tell cheaply: the caller writes the document.
bool JsonTextIsCompactForm(std::string_view aText, const TJson& aParsed);

class TJsonListReader {
 public:
  struct TLimits {
    // An element's text above this is not held.
    std::size_t ItemBytes = std::size_t{32} << 20;
    // Of an element above ItemBytes, a member is kept when its key's and
    // value's texts together are at most this.
    std::size_t MemberBytes = std::size_t{64} << 10;
    // The texts of the object's other members together (keys included).
    std::size_t RestBytes = std::size_t{1} << 20;
    // Brackets open at once whose kinds are matched (held as one byte a
    // level): the object, the list and vorel::kJsonDepthBound levels of an
    // element. Deeper levels of an element are only counted (the element
    // is handed over and its parse refuses it); deeper text elsewhere is
    // refused.
    std::size_t Depth = vorel::kJsonDepthBound + 2;
  };
  // A complete element's text, not yet parsed; false stops the read.
  using TOnItem = std::function<bool(std::string_view aText)>;
  // An element above ItemBytes: its kept members as an object (empty when
  // it is no object or none fits) and its size in bytes; false stops the
  // read.
  using TOnOversized = std::function<bool(TJson aMembers, std::uint64_t aBytes)>;

  TJsonListReader(std::string aListKey, TLimits aLimits, TOnItem aOnItem,
                  TOnOversized aOnOversized);

  // Reads the next piece of the text. False once the text is known not to
  // be such an object, a bound was passed or a handler stopped the read
  // (Error() says which); every later call is then false too.
  bool Feed(std::string_view aText);
  // The text has ended: true when it was one whole object.
  bool Finish();

  // The object's members other than the list, as read so far, in text
  // order. A list member that is no array stays among them.
  const TJson& Members() const { return FMembers; }
  // The list member appeared (as an array); how many times.
  int ListCount() const { return FListCount; }
  // Why the read failed; empty while it has not. A passed bound starts with
  // "limit".
  const std::string& Error() const { return FError; }

 private:
  // Where the reader is in the object.
  enum TTop : std::uint8_t {
    tStart,      // before the object (a byte-order mark may come first)
    tBom1,       // inside a byte-order mark
    tBom2,       //
    tStartWs,    // after the mark: only blanks, then the object
    tKeyWait,    // after "{": a key or "}"
    tKeyFirst,   // after ",": a key
    tKey,        // inside a key
    tColon,      // after a key
    tValWait,    // after ":"
    tVal,        // inside a member's value
    tListWait,   // after the list's "[": an element or "]"
    tElemWait,   // after an element's ",": an element
    tElem,       // inside an element
    tAfterList,  // after the list's "]"
    tDone,       // after the object: only blanks
    tEnded,      // a NUL byte after the object ended the text (zero padding)
    tFailed
  };
  // Where the reader is among an element's members (an object element).
  enum TMem : std::uint8_t {
    emNone,  // the element is no object, or its object has closed
    emKeyWait,
    emKeyFirst,
    emKey,
    emColon,
    emValWait,
    emVal,
    emBroken  // not the form of members: no longer followed
  };
  // Of an oversized element, the members kept at the most (a message has
  // about fifteen).
  static constexpr std::size_t kKeptMembers = 256;
  struct TSpan {
    std::size_t KeyStart, KeyEnd, ValStart, ValEnd;
  };

  bool Fail(std::string aWhy);
  void Byte(const char* p);
  void ElemByte(const char* p);
  // Appends to what the current place collects.
  void Take(const char* p, std::size_t n);
  void TakeElem(const char* p, std::size_t n);
  void TakeMember(std::string& aTo, const char* p, std::size_t n);
  bool Push(char c);
  bool Pop(char c);
  void BeginElem();
  void EndElem();
  void EndValue();
  void MemberStart();
  void MemberEnd();
  void GoOversized();
  void KeepMember(std::string_view aKey, std::string_view aValue);

  const std::string FListKey;
  const TLimits FLimits;
  TOnItem FOnItem;
  TOnOversized FOnOversized;

  TTop FTop = tStart;
  std::vector<char> FStack;   // the brackets open, "{" or "["
  std::uint64_t FDeeper = 0;  // levels of an element open beyond Depth
  bool FInString = false;
  bool FEscape = false;
  // The member of the object being read.
  std::string FKeyText;  // its key's text, quotes included
  std::string FKey;      // its key
  std::string FVal;      // its value's text
  std::size_t FRestUsed = 0;
  TJson FMembers = TJson::object();
  int FListCount = 0;
  // The element being read.
  std::string FElem;
  std::uint64_t FElemBytes = 0;
  bool FOversized = false;
  TMem FMem = emNone;
  std::vector<TSpan> FSpans;  // its members so far (while it is held)
  TSpan FCur{};               // the member being read (offsets into FElem)
  // Of an oversized element: the member being read and what is kept.
  std::string FMemKey, FMemVal;
  bool FMemDropped = false;
  TJson FKept;
  std::string FError;
};

}  // namespace talk
