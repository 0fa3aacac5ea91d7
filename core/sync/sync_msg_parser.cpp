#include "core/sync/sync_msg_parser.h"

#include "comm/protocol/client_lib.h"
#include "core/db/db_mgr.h"
#include "foundation/runtime/logger.h"

namespace talk {

namespace {

std::string Text(const TJson& aJson, const char* aKey) {
  return JsonFieldText(aJson, aKey);
}

bool IsOneOf(const std::string& aValue, std::initializer_list<const char*> aList) {
  for (const char* v : aList)
    if (aValue == v) return true;
  return false;
}

}  // namespace

TSyncMsgParser::TSyncMsgParser(std::string aSTID, TDbMgr& aDBMgr,
                               const ISyncChatRoomMgr& aChatRoomMgr)
    : FDbMgr(aDBMgr),
      FTalkUserId(aChatRoomMgr.MyTalkUserId()),
      FSTID(std::move(aSTID)),
      FUserName(aChatRoomMgr.MyUserName()) {}

bool TSyncMsgParser::addPrivateSyncMsg(TJson& aJsonArray, bool aIsRestoreSync) {
  FIsRestoreSync = aIsRestoreSync;
  if (!aJsonArray.is_array()) return true;
  std::vector<std::pair<std::string, TJson>> toStore;
  for (auto& msg : aJsonArray)
    if (msg.is_object() && msg.contains("mcmd")) processIMSG(msg, toStore);
  if (toStore.empty()) return true;
  return FDbMgr.insertTalkMsgPage(toStore, msSendOK);
}

bool TSyncMsgParser::checkIMSGField(const TJson& aJsonMsg) {
  return TVorelJson::fieldExistCheck(aJsonMsg, "id,from,stid,ver,scmd");
}

std::string TSyncMsgParser::parseInviteUserNameList(const std::string& aTo, const std::string& aToN,
                                                    const std::string& aBody) {
  std::vector<std::string> to, names, body;
  strToList(aTo, to, ';');
  strToList(aToN, names, ';');
  strToList(aBody, body, ';');
  std::string out;
  for (const auto& id : body) {
    std::string name = id;
    for (size_t i = 0; i < to.size(); ++i) {
      if (to[i] != id) continue;
      if (i < names.size()) name = names[i];
      break;
    }
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

void TSyncMsgParser::processIMSG(TJson& aJsonMsg,
                                 std::vector<std::pair<std::string, TJson>>& aToStore) {
  try {
    if (!checkIMSGField(aJsonMsg)) return;
    const std::string scmd = Text(aJsonMsg, "scmd");
    const std::string from = Text(aJsonMsg, "from");
    const std::string to = Text(aJsonMsg, "to");
    const std::string stid = Text(aJsonMsg, "stid");
    // This session already holds what it sent; a restore rebuilds it all.
    if (from == FTalkUserId && stid == FSTID && !FIsRestoreSync) return;

    if (!IsOneOf(scmd, {"iv", "ex", "wr", "rd"})) {
      if (IsOneOf(scmd, {"prh", "prb", "priq", "skq", "skr", "prir", "va"})) {
        FHandShakeMsgList.push_back(aJsonMsg);
      } else if (scmd == "oc") {
        FOrgChartNotiJson = aJsonMsg;
        FIsOrgChartUpdate = true;
      } else if (scmd == "ln") {
        FExternalLinkMsgList.push_back(aJsonMsg);
      }
      return;
    }

    // An organisation-wide message lands in the one-to-one room with its
    // sender.
    if (scmd == "wr" && !to.empty() && to[0] == '*') {
      TVorelJson::Replace(aJsonMsg, "to", FTalkUserId);
      TVorelJson::Replace(aJsonMsg, "ton", FUserName);
      TVorelJson::Replace(aJsonMsg, "rmid", from);
    }
    const std::string roomId = getRoomIdByJsonMsg(aJsonMsg, FTalkUserId);
    const std::string fromName = aJsonMsg.contains("fromn") ? Text(aJsonMsg, "fromn") : from;
    const std::string toNames =
        aJsonMsg.contains("ton") ? Text(aJsonMsg, "ton") : Text(aJsonMsg, "to");
    const std::string body = Text(aJsonMsg, "body");
    const bool peerExit = scmd == "ex" && from != FTalkUserId;

    if (!(peerExit && getRoomType(roomId) == rtOneNOne)) doRoomSummary(roomId, scmd, aJsonMsg);

    if (scmd == "iv") {
      TVorelJson::Replace(aJsonMsg, "body",
                          fromName + "님이 " +
                              parseInviteUserNameList(Text(aJsonMsg, "to"), toNames, body) +
                              "님을 초대하였습니다.");
    } else if (peerExit) {
      TVorelJson::Replace(aJsonMsg, "body", fromName + "님이 대화방을 나갔습니다.");
    }
    // Read marks are only summarised.
    if (scmd != "rd") aToStore.emplace_back(roomId, aJsonMsg);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TSyncMsgParser.processIMSG / Exception : ") + e.what());
  }
}

void TSyncMsgParser::doRoomSummary(const std::string& aRoomId, const std::string& aSCMD,
                                   TJson& aJsonMsg) {
  auto& summary = FChatSummaryList[aRoomId];
  if (!summary) summary = std::make_unique<TMSGSummarys>(aRoomId, FTalkUserId);
  summary->updateSummary(aSCMD, aJsonMsg);
}

}  // namespace talk
