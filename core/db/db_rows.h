// The rows that the local database's stores read and write, as plain values
// without the database: what callers hand to a store and get back from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"

namespace talk {

// (date text "yyyy-mm-dd hh:nn:ss.zzz", message JSON) pairs.
using TDbMsgList = std::vector<std::pair<std::string, TJson>>;

// A page of stored messages as texts, all in one buffer: the stored JSON of
// each message and the columns that a listed message carries (what
// TDbMsgList's objects get as "readcnt", "msgtype" and "msgstate"). For
// readers that take a few members of each message, which need not build
// every value of every message as the objects of a TDbMsgList do.
struct TDbMsgTextPage {
  struct TSpan {
    std::uint32_t Off = 0;
    std::uint32_t Len = 0;
  };
  struct TRow {
    TSpan Date;     // "yyyy-mm-dd hh:nn:ss.zzz", as TDbMsgList's dates
    TSpan Json;     // the stored text, unchecked
    TSpan ReadCnt;  // the read count column as text
    TSpan MsgType;
    std::int64_t MsgState = 0;
  };
  std::string Text;
  std::vector<TRow> Rows;
  // The rows come newest first: dates descending and, within one date, the
  // last stored first (the pages of a room are read that way).
  bool NewestFirst = false;
  // The storage rowid of the newest row of a room's newest page (0 for
  // other pages): where the room's next unseen messages begin.
  std::int64_t NewestRowId = 0;

  std::string_view View(TSpan aSpan) const { return {Text.data() + aSpan.Off, aSpan.Len}; }
  TSpan Add(std::string_view aText);
};

// A contact row (talkbuddys); TBuddy wraps it.
struct TDbBuddyRow {
  std::string FTalkId;
  std::string FUserId;
  std::string FUserName;
  std::string FUserNicName;
  std::string FUserTel;  // without the stored "_" prefix
  std::string FAdditionalJson;
  std::string FPicBase64Img;
  int FThumbNailPicVer = 0;
};

// What a profile page does to one contact row.
enum class TDbBuddyWrite { dbwAdd, dbwProfile, dbwState };

// A macro row (macro); TMacroInfo wraps it.
struct TDbMacroRow {
  std::string FMacroName;
  std::string FRoomId;
  std::string FToList;
  std::string FShortKey;
};

// The column values of one synced message's rows, made from its JSON without
// the database (the JSON text included), so that a sync can make them before
// the store takes its turn.
struct TDbMsgRow {
  std::string RoomId;
  std::string Id;
  TDateTime Date = 0;
  std::string Type;
  std::string To;
  std::int64_t ReadCnt = 0;
  std::string Json;
};

// A stored message in a given state (TDbMgr::getMsgsInState).
struct TDbMsgStateRow {
  std::string MsgId;
  std::string RoomId;
  std::string Type;  // "scmd": "wr", "iv", ...
};

}  // namespace talk
