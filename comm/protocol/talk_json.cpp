/*
 * Builds and reads the chat message envelope. MakeTalkMsg settles the room id, draws a message id
 * from the process-wide maker, computes the push summary and then fills the object. The maker
 * keeps the last millisecond and its used digits under a lock, which is what makes ids unique
 * across threads. The remaining routines take fields back out of a message or turn it into bytes.
 */
#include "comm/protocol/talk_json.h"

#include <cmath>
#include <mutex>

#include "foundation/crypto/secure_random.h"
#include "foundation/text/utf16.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

constexpr unsigned cMsgIdDigits = 9;

}  // namespace

std::string TMsgIdMaker::Make(const std::string& aTalkID) {
  constexpr double msPerDay = 86400000.0;
  std::lock_guard<std::mutex> g(FLock);
  int64_t ms = static_cast<int64_t>(std::nearbyint(vorel::Now() * msPerDay));
  // Covers both a second id in the same millisecond and a clock that went back: the last
  // millisecond is reused, and left for the next one only when all nine digits are taken (mask
  // 511).
  if (FLastMs != 0 && ms <= FLastMs) {
    ms = FLastMs;
    if (FDigitsTaken == (1u << cMsgIdDigits) - 1) ++ms;
  }
  if (ms != FLastMs) {
    FLastMs = ms;
    FDigitsTaken = 0;
  }
  // A random one of the digits still free in this millisecond.
  unsigned free = 0;
  for (unsigned d = 0; d < cMsgIdDigits; ++d)
    if (!(FDigitsTaken & (1u << d))) ++free;
  // At least one digit is free here, since a full mask has moved on to a new millisecond; the
  // search below therefore needs no bound.
  unsigned pick = vorel::SecureRandomBelow(free);
  unsigned digit = 0;
  // pick counts down on free digits only. With 0 and 2 taken and pick 1, digit 1 lowers it to 0
  // and digit 3 is chosen.
  for (;; ++digit)
    if (!(FDigitsTaken & (1u << digit)) && pick-- == 0) break;
  FDigitsTaken |= 1u << digit;
  return "ID" + aTalkID +
         vorel::TVorelDateUtil::FullDatetimeToStrEx(static_cast<double>(ms) / msPerDay) +
         std::to_string(digit);
}

std::string TTalkJsonSpec::MakeMsgId(const std::string& aTalkID) {
  // One maker for all callers; a second instance could repeat an id, as each knows only its own
  // digits.
  static TMsgIdMaker maker;
  return maker.Make(aTalkID);
}

// Counts separators, not recipients: "a;b" gives 1, so MakeTalkMsg adds one for "rcnt".
int TTalkJsonSpec::getReadCntFromTo(std::string_view aToStr) {
  int n = 0;
  for (char c : aToStr)
    if (c == ';') ++n;
  return n;
}

std::string TTalkJsonSpec::MakePushSummary(TTalkBodyDataType aContentType,
                                           const std::string& aContentStr,
                                           const std::string& aAttach) {
  if (aContentType == tbdtBIN || aContentType == tbdtIMG) return aAttach;
  if (aContentType == tbdtEmoticon) return std::string(cEmoticonSummary);
  // Exactly 80 units pass unchanged; 81 are cut to 80 and become 83 with the dots.
  if (vorel::Utf16Length(aContentStr) <= cPushSummaryMaxChars) return aContentStr;
  return vorel::Utf16Left(aContentStr, cPushSummaryMaxChars) + "...";
}

std::optional<TJson> TTalkJsonSpec::MakeTalkMsg(const TTalkMsgHeader& aHeader,
                                                const TTalkMsgBody& aBody, std::string& aRoomId,
                                                std::string& aPushSummaryMsg) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  const int count = getReadCntFromTo(aHeader.ToStr);
  const std::string from = aHeader.TalkID + "#" + aHeader.UserID;
  if (aRoomId.empty())
    aRoomId = count == 0 ? from
                         : "RM$" + aHeader.TalkID +
                               vorel::TVorelDateUtil::FullDatetimeToStrEx(vorel::Now());
  const std::string msgId = MakeMsgId(aHeader.TalkID);
  // The value indexes the table of type texts below, so one outside the enum falls back to text
  // instead of reading past the table.
  const int type =
      (aBody.ContentType >= 0 && aBody.ContentType < tbdtMaxCount) ? aBody.ContentType : tbdtText;
  aPushSummaryMsg =
      MakePushSummary(static_cast<TTalkBodyDataType>(type), aBody.ContentStr, aBody.Attach);

  TJson m = TJson::object();
  m["mcmd"] = "imsg";
  m["id"] = msgId;
  m["from"] = from;
  m["fromn"] = aHeader.FromName;
  m["stid"] = aHeader.StID;
  m["to"] = aHeader.ToStr;
  m["ton"] = aHeader.ToNStr;
  m["ver"] = 2;
  m["scmd"] = "wr";
  m["type"] = std::string(CstTalkBodyDataType[type]);
  m["body"] = aBody.ContentStr;
  if (!aBody.Attach.empty()) {
    m["attach"] = aBody.Attach;
    m["attachsz"] = aBody.AttachSize;
  }
  m["rcnt"] = count + 1;
  m["rmid"] = aRoomId;
  return m;
}

namespace {

std::string StringField(const TJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return {};
  return it->dump();
}

}  // namespace

bool TTalkJsonSpec::SelectIDsFromJSONData(const TJson& aJson, std::string& aMsgID,
                                          std::string& aTalkID, std::string& aRoomId,
                                          std::string& aSCMD, std::string& aBody) {
  // If a key is missing, the outputs keep what the caller passed in and the final test judges
  // those values, so pass empty strings.
  if (aJson.is_object() && TVorelJson::fieldExistCheck(aJson, "id,from,rmid,scmd,body")) {
    aMsgID = StringField(aJson, "id");
    aTalkID = ParseTalkIDInFrom(StringField(aJson, "from"));
    aRoomId = StringField(aJson, "rmid");
    aSCMD = StringField(aJson, "scmd");
    aBody = StringField(aJson, "body");
  }
  return !aMsgID.empty() && !aTalkID.empty() && !aRoomId.empty() && !aSCMD.empty() &&
         !aBody.empty();
}

std::string TTalkJsonSpec::ParseTalkIDInFrom(std::string_view aFromStr) {
  return std::string(aFromStr.substr(0, aFromStr.find('#')));
}

std::string TTalkJsonSpec::JsonToRawByteString(const TJson& aJson) {
  // dump would write a null document as the text "null".
  if (aJson.is_null()) return {};
  // Invalid UTF-8 inside a string is replaced rather than thrown: stored
  // documents must always write.
  return aJson.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace talk
