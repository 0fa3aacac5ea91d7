// A page of stored messages as the chat view takes it: each message stays
// the stored text, and the few members that a reader asks for are found in
// place when it asks. Building every value of every message (one allocation
// per text, and the freeing) cost as much as the database's SELECT of the
// page; a member read here costs a scan of the text and a copy of the one
// value.
//
// Every answer is the one the parsed object of the message would give (the
// object that TDbMsgList holds, with "readcnt", "msgtype" and "msgstate"
// added as the last members): a text that the in-place reading does not take
// on (\u escapes, fractions and exponents, integers past 64 bits, "-0", a
// byte-order mark, escaped keys, nesting deeper than 64) is parsed into such
// an object when the page is built, and a text that is no JSON object is
// dropped, as the lists drop it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/transport/json.h"
#include "core/db/db_mgr.h"

namespace talk {

// The kind of a member's value; jkFloat only for parsed objects.
enum class EJsonKind : std::uint8_t {
  jkNone,
  jkNull,
  jkBool,
  jkInteger,
  jkFloat,
  jkString,
  jkObject,
  jkArray
};

// One member of a message read in place.
struct TStoredMember {
  std::string_view Key;
  std::string_view Raw;  // the value's text as stored (a string with its quotes)
  EJsonKind Kind = EJsonKind::jkNone;
  bool Escaped = false;  // a string holding escapes
};

class TStoredMsg {
 public:
  // A message read in place: aRaw the stored text, aMembers its members,
  // the rest the listed columns.
  TStoredMsg(std::string_view aDate, std::string_view aRaw, const TStoredMember* aMembers,
             std::uint32_t aCount, std::string_view aReadCnt, std::string_view aMsgType,
             std::int64_t aMsgState);
  // A parsed message.
  TStoredMsg(std::string aDate, TJson aJson);
  // A parsed message kept by the caller, which must outlive the view.
  static TStoredMsg View(const TJson& aJson);
  TStoredMsg(TStoredMsg&&) noexcept;
  TStoredMsg& operator=(TStoredMsg&&) noexcept;
  ~TStoredMsg();

  // The list date, "yyyy-mm-dd hh:nn:ss.zzz".
  std::string_view Date() const { return FDate; }
  bool Has(std::string_view aKey) const { return Kind(aKey) != EJsonKind::jkNone; }
  EJsonKind Kind(std::string_view aKey) const;
  // Missing or null: empty; a string: its text; else the value's JSON text.
  std::string Text(std::string_view aKey) const;
  // An integer member, or a number member cut to an integer; none else.
  std::optional<std::int64_t> Integer(std::string_view aKey) const;
  // A number member's value; none else.
  std::optional<double> Number(std::string_view aKey) const;
  // Text(aSub) of the object member aKey; empty when aKey is no object.
  std::string SubText(std::string_view aKey, std::string_view aSub) const;
  // The parsed object, as TDbMsgList holds it.
  TJson ToJson() const;

 private:
  struct TFound;
  TFound Find(std::string_view aKey) const;

  std::string FOwnDate;
  std::string_view FDate;
  std::string_view FRaw;
  const TStoredMember* FMembers = nullptr;
  std::uint32_t FCount = 0;
  std::string_view FReadCnt;
  std::string_view FMsgType;
  std::int64_t FMsgState = 0;
  std::unique_ptr<TJson> FOwnJson;
  const TJson* FJson = nullptr;  // set for a parsed message
};

// The messages of one load, in the order the database listed them.
class TStoredMsgPage {
 public:
  TStoredMsgPage();
  explicit TStoredMsgPage(TDbMsgTextPage aPage);
  // aNewestFirst: the list runs newest first (dates descending, the last
  // stored first within one date); else it is in storage order.
  explicit TStoredMsgPage(TDbMsgList aList, bool aNewestFirst = false);
  TStoredMsgPage(TStoredMsgPage&&) noexcept;
  TStoredMsgPage& operator=(TStoredMsgPage&&) noexcept;
  ~TStoredMsgPage();

  bool empty() const { return FMsgs.empty(); }
  std::size_t size() const { return FMsgs.size(); }
  const TStoredMsg& operator[](std::size_t i) const { return FMsgs[i]; }
  const TStoredMsg& front() const { return FMsgs.front(); }
  const TStoredMsg& back() const { return FMsgs.back(); }
  std::vector<TStoredMsg>::const_iterator begin() const { return FMsgs.begin(); }
  std::vector<TStoredMsg>::const_iterator end() const { return FMsgs.end(); }
  // The messages by date, oldest first; within one date in the order they
  // were stored (a page read newest first is turned round before sorting).
  std::vector<const TStoredMsg*> ByDate() const;
  // The page as parsed objects.
  TDbMsgList ToMsgList() const;

 private:
  std::unique_ptr<TDbMsgTextPage> FText;  // the buffer the messages view
  std::vector<TStoredMember> FMembers;
  std::vector<TStoredMsg> FMsgs;
  bool FNewestFirst = false;
};

}  // namespace talk
