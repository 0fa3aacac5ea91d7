// The chat message envelope and its ids.
//
// Every message that users exchange through the talk server is one JSON
// object; its keys are in a fixed order on the wire, and keys added later in
// its life ("emoticon", "body"+"bcrp", "rmid", "pmsg", "fileurl", "date") are
// each removed and appended at the end.
//
// Ids:
//  - full talk user id: talk id "#" user id (an e-mail address);
//  - room id: the peer's full talk user id in a one-to-one room, else "RM$",
//    "SM$" or "VM$" + the creator's talk id + local "yyyymmddhhnnsszzz";
//  - message id: "ID" + talk id + local "yyyymmddhhnnsszzz" + one digit 0..8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "comm/json.h"

namespace talk {

enum TTalkBodyDataType {
  tbdtText,
  tbdtHTML,
  tbdtBIN,
  tbdtIMG,
  tbdVCARD,
  tbdRVCARD,
  tbdtGWLINK,
  tbdtEmoticon,
  tbdtMaxCount
};

// The "type" texts, by TTalkBodyDataType.
inline constexpr std::array<std::string_view, tbdtMaxCount> CstTalkBodyDataType = {
    "TEXT", "HTML", "BIN", "IMG", "VCARD", "RVCARD", "GWLINK", "EMOTICON"};

// The push summary of an emoticon, and the prefix of an emoticon's body.
inline constexpr std::string_view cEmoticonSummary =
    "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98";
inline constexpr std::string_view cEmoticonBodyPrefix =
    "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98 : ";

// Push summaries longer than this many characters (UTF-16 units) are cut and
// given "...".
inline constexpr size_t cPushSummaryMaxChars = 80;

class TTalkJsonSpec {
 public:
  TTalkJsonSpec() = delete;

  // A new message id; never the same as the one this process made just
  // before it (safe to call from several threads).
  static std::string MakeMsgId(const std::string& aTalkID);

  // A written message ("scmd" "wr"), or nothing when aToStr is empty (then
  // aRoomId and aPushSummaryMsg stay as they were). An empty aRoomId is set:
  // the sender's own full talk user id for one recipient, a new "RM$" id for
  // more. aPushSummaryMsg receives the summary for "pmsg".
  static std::optional<TJson> MakeTalkMsg(const std::string& aTalkID, const std::string& aUserID,
                                          const std::string& aFromName, const std::string& aToStr,
                                          const std::string& aToNStr,
                                          TTalkBodyDataType aContentType,
                                          const std::string& aContentStr, const std::string& aStID,
                                          std::string& aRoomId, const std::string& aAttach,
                                          int64_t aAttachSize, std::string& aPushSummaryMsg);

  // The push summary of a body of this type.
  static std::string MakePushSummary(TTalkBodyDataType aContentType, const std::string& aContentStr,
                                     const std::string& aAttach);

  // Number of ";" in aToStr.
  static int getReadCntFromTo(std::string_view aToStr);

  // Reads "id", the talk id of "from", "rmid", "scmd" and "body"; true when
  // all five came out non-empty.
  static bool SelectIDsFromJSONData(const TJson& aJson, std::string& aMsgID, std::string& aTalkID,
                                    std::string& aRoomId, std::string& aSCMD, std::string& aBody);

  // The part of a "from" before the first "#" (all of it without "#").
  static std::string ParseTalkIDInFrom(std::string_view aFromStr);

  // The document's UTF-8 bytes as stored and handed on; empty for null.
  static std::string JsonToRawByteString(const TJson& aJson);

  // Forgets the last id (the process's end, and tests).
  static void ResetLastMsgId();
  // Sees every id in the order the process made them, inside the step that
  // makes it (tests check the back-to-back rule with it). nullptr removes it.
  using TMsgIdObserver = void (*)(const std::string& aMsgId, void* aContext);
  static void SetMsgIdObserver(TMsgIdObserver aObserver, void* aContext);
};

}  // namespace talk
