#include "comm/protocol/talk_json.h"

#include <mutex>

#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/text/utf16.h"

namespace talk {

namespace {

std::mutex gMsgIdLock;
std::string gLastMsgId;
TTalkJsonSpec::TMsgIdObserver gObserver = nullptr;
void* gObserverContext = nullptr;

}  // namespace

std::string TTalkJsonSpec::MakeMsgId(const std::string& aTalkID) {
  // The comparison with the last id and its replacement are one step.
  std::lock_guard<std::mutex> g(gMsgIdLock);
  for (;;) {
    std::string id = "ID" + aTalkID + vorel::TVorelDateUtil::FullDatetimeToStrEx(vorel::Now()) +
                     std::to_string(vorel::SecureRandomBelow(9));
    if (id != gLastMsgId) {
      gLastMsgId = id;
      if (gObserver) gObserver(id, gObserverContext);
      return id;
    }
  }
}

void TTalkJsonSpec::ResetLastMsgId() {
  std::lock_guard<std::mutex> g(gMsgIdLock);
  gLastMsgId.clear();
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

std::optional<TJson> TTalkJsonSpec::MakeTalkMsg(
    const std::string& aTalkID, const std::string& aUserID, const std::string& aFromName,
    const std::string& aToStr, const std::string& aToNStr, TTalkBodyDataType aContentType,
    const std::string& aContentStr, const std::string& aStID, std::string& aRoomId,
    const std::string& aAttach, int64_t aAttachSize, std::string& aPushSummaryMsg) {
  if (aToStr.empty()) return std::nullopt;
  const int count = getReadCntFromTo(aToStr);
  const std::string from = aTalkID + "#" + aUserID;
  if (aRoomId.empty())
    aRoomId = count == 0
                  ? from
                  : "RM$" + aTalkID + vorel::TVorelDateUtil::FullDatetimeToStrEx(vorel::Now());
  const std::string msgId = MakeMsgId(aTalkID);
  const int type = (aContentType >= 0 && aContentType < tbdtMaxCount) ? aContentType : tbdtText;
  aPushSummaryMsg = MakePushSummary(static_cast<TTalkBodyDataType>(type), aContentStr, aAttach);

  TJson m = TJson::object();
  m["mcmd"] = "imsg";
  m["id"] = msgId;
  m["from"] = from;
  m["fromn"] = aFromName;
  m["stid"] = aStID;
  m["to"] = aToStr;
  m["ton"] = aToNStr;
  m["ver"] = 2;
  m["scmd"] = "wr";
  m["type"] = std::string(CstTalkBodyDataType[type]);
  m["body"] = aContentStr;
  if (!aAttach.empty()) {
    m["attach"] = aAttach;
    m["attachsz"] = aAttachSize;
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
