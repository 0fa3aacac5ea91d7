#include "comm/protocol/talk_json.h"

#include <cmath>
#include <mutex>

#include "foundation/crypto/secure_random.h"
#include "foundation/text/utf16.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

// An id is "ID", the talk id, the time to the millisecond and one digit from
// 0 to 8, so a millisecond holds nine ids. The last millisecond used and the
// digits taken in it are kept: a tenth id in the same millisecond, or one
// made while the clock stands behind it, takes the next millisecond. The
// time in an id may so run ahead of the clock during a burst, and ids never
// repeat in the process (the server refuses a second message with an id it
// has, and the message would be lost).
std::mutex gMsgIdLock;
int64_t gLastMsgIdMs = 0;   // 0: none made yet
unsigned gDigitsTaken = 0;  // bit d: digit d was used in gLastMsgIdMs
constexpr unsigned cMsgIdDigits = 9;
TTalkJsonSpec::TMsgIdObserver gObserver = nullptr;
void* gObserverContext = nullptr;

}  // namespace

std::string TTalkJsonSpec::MakeMsgId(const std::string& aTalkID) {
  constexpr double msPerDay = 86400000.0;
  std::lock_guard<std::mutex> g(gMsgIdLock);
  int64_t ms = static_cast<int64_t>(std::nearbyint(vorel::Now() * msPerDay));
  if (gLastMsgIdMs != 0 && ms <= gLastMsgIdMs) {
    ms = gLastMsgIdMs;
    if (gDigitsTaken == (1u << cMsgIdDigits) - 1) ++ms;
  }
  if (ms != gLastMsgIdMs) {
    gLastMsgIdMs = ms;
    gDigitsTaken = 0;
  }
  // A random one of the digits still free in this millisecond.
  unsigned free = 0;
  for (unsigned d = 0; d < cMsgIdDigits; ++d)
    if (!(gDigitsTaken & (1u << d))) ++free;
  unsigned pick = vorel::SecureRandomBelow(free);
  unsigned digit = 0;
  for (;; ++digit)
    if (!(gDigitsTaken & (1u << digit)) && pick-- == 0) break;
  gDigitsTaken |= 1u << digit;
  std::string id = "ID" + aTalkID +
                   vorel::TVorelDateUtil::FullDatetimeToStrEx(static_cast<double>(ms) / msPerDay) +
                   std::to_string(digit);
  if (gObserver) gObserver(id, gObserverContext);
  return id;
}

void TTalkJsonSpec::ResetLastMsgId() {
  std::lock_guard<std::mutex> g(gMsgIdLock);
  gLastMsgIdMs = 0;
  gDigitsTaken = 0;
}

void TTalkJsonSpec::SetMsgIdObserver(TMsgIdObserver aObserver, void* aContext) {
  std::lock_guard<std::mutex> g(gMsgIdLock);
  gObserver = aObserver;
  gObserverContext = aContext;
}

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
  if (aJson.is_null()) return {};
  // Invalid UTF-8 inside a string is replaced rather than thrown: stored
  // documents must always write.
  return aJson.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace talk
