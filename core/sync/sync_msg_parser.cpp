#include "core/sync/sync_msg_parser.h"

#include <cstring>
#include <set>
#include <string_view>

#include "comm/protocol/talk_ids.h"
#include "comm/transport/json_key.h"
#include "core/db/db_mgr.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"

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

// The members of a message that preparing it reads, found in one pass over
// its members: a search per member compared the keys before it each time
// (an object keeps its members in the order they came).
struct TMsgMembers {
  const TJson* Mcmd = nullptr;
  const TJson* Id = nullptr;
  const TJson* From = nullptr;
  const TJson* Stid = nullptr;
  const TJson* Ver = nullptr;
  const TJson* Scmd = nullptr;
  const TJson* To = nullptr;
  const TJson* Rmid = nullptr;
  const TJson* Date = nullptr;
  const TJson* Type = nullptr;
  const TJson* Attach = nullptr;
  const TJson* FileUrl = nullptr;

  // aMsg must be an object; pointers into it hold until it changes.
  explicit TMsgMembers(const TJson& aMsg) {
    for (const auto& [key, value] : aMsg.get_ref<const TJson::object_t&>()) {
      const TJson* v = &value;
      switch (key.size()) {
        case 2:
          if (JsonKeyIs(key, "id"))
            Id = v;
          else if (JsonKeyIs(key, "to"))
            To = v;
          break;
        case 3:
          if (JsonKeyIs(key, "ver")) Ver = v;
          break;
        case 4:
          if (JsonKeyIs(key, "mcmd"))
            Mcmd = v;
          else if (JsonKeyIs(key, "from"))
            From = v;
          else if (JsonKeyIs(key, "stid"))
            Stid = v;
          else if (JsonKeyIs(key, "scmd"))
            Scmd = v;
          else if (JsonKeyIs(key, "rmid"))
            Rmid = v;
          else if (JsonKeyIs(key, "date"))
            Date = v;
          else if (JsonKeyIs(key, "type"))
            Type = v;
          break;
        case 6:
          if (JsonKeyIs(key, "attach")) Attach = v;
          break;
        case 7:
          if (JsonKeyIs(key, "fileurl")) FileUrl = v;
          break;
        default:
          break;
      }
    }
  }
};

// A member's text as JsonFieldText gives it ("" when absent or null).
std::string Text(const TJson* aValue) {
  if (!aValue || aValue->is_null()) return {};
  return aValue->is_string() ? aValue->get<std::string>() : aValue->dump();
}

}  // namespace

TSyncMsgPreparer::TSyncMsgPreparer(std::string aSTID, const ISyncChatRoomMgr& aChatRoomMgr)
    : FTalkUserId(aChatRoomMgr.MyTalkUserId()),
      FSTID(std::move(aSTID)),
      FUserName(aChatRoomMgr.MyUserName()) {}

std::unique_ptr<TSyncPreparedPage> TSyncMsgPreparer::preparePage(TJson& aJsonArray,
                                                                 bool aIsRestoreSync) const {
  return preparePage(aJsonArray, nullptr, aIsRestoreSync);
}

std::unique_ptr<TSyncPreparedPage> TSyncMsgPreparer::preparePage(TJson& aJsonArray,
                                                                 std::vector<std::string>* aTexts,
                                                                 bool aIsRestoreSync) const {
  auto page = std::make_unique<TSyncPreparedPage>();
  if (!aJsonArray.is_array()) return page;
  if (aTexts && aTexts->size() != aJsonArray.size()) aTexts = nullptr;
  page->Msgs.reserve(aJsonArray.size());
  for (size_t i = 0; i < aJsonArray.size(); ++i) {
    TJson& msg = aJsonArray[i];
    if (msg.is_object())
      prepareIMSG(msg, aTexts && !(*aTexts)[i].empty() ? &(*aTexts)[i] : nullptr, aIsRestoreSync,
                  page->Msgs, page->OwnMsgs);
  }
  return page;
}

void TSyncMsgPreparer::prepareIMSG(TJson& aJsonMsg, std::string* aText, bool aIsRestoreSync,
                                   std::vector<TSyncPreparedMsg>& aOut,
                                   std::vector<TSyncOwnMsg>& aOwn) const {
  try {
    TMsgMembers m(aJsonMsg);
    // Not a message ("mcmd"), or without what every message holds.
    if (!m.Mcmd || !m.Id || !m.From || !m.Stid || !m.Ver || !m.Scmd) return;
    std::string scmd = Text(m.Scmd);
    const std::string from = Text(m.From);
    const std::string to = Text(m.To);
    const std::string stid = Text(m.Stid);
    // What the server holds of the user's sending, from any session: a
    // message an earlier run left "sending" is known sent by it.
    if (from == FTalkUserId && (scmd == "wr" || scmd == "iv"))
      aOwn.push_back({Text(m.Id), Text(m.Date)});
    // This session already holds what it sent; a restore rebuilds it all.
    if (from == FTalkUserId && stid == FSTID && !aIsRestoreSync) return;

    if (!IsOneOf(scmd, {"iv", "ex", "wr", "rd"})) {
      TSyncPreparedMsg::TKind kind;
      if (IsOneOf(scmd, {"prh", "prb", "priq", "skq", "skr", "prir", "va"})) {
        kind = TSyncPreparedMsg::pkHandShake;
      } else if (scmd == "oc") {
        // The user's own request to the administrator for the chart comes
        // back in the user's own box (a restore sync, or one sent by another
        // run); it names no chart file and is no chart notice. Taken as one
        // it was refused for its empty address and, being the later message
        // of the page, hid the real notice before it.
        if (getTalkIdByTalkNUserID(from) == getTalkIdByTalkNUserID(FTalkUserId) && !m.FileUrl)
          return;
        kind = TSyncPreparedMsg::pkOrgChart;
      } else if (scmd == "ln") {
        kind = TSyncPreparedMsg::pkExternalLink;
      } else {
        return;
      }
      TSyncPreparedMsg& out = aOut.emplace_back();
      out.Kind = kind;
      out.SCMD = std::move(scmd);
      out.Msg = std::move(aJsonMsg);
      return;
    }

    // An organisation-wide message lands in the one-to-one room with its
    // sender.
    // Whether the message is still as its text says (aText then is its
    // stored text).
    bool asItCame = aText != nullptr;
    if (scmd == "wr" && !to.empty() && to[0] == '*') {
      TVorelJson::Replace(aJsonMsg, "to", FTalkUserId);
      TVorelJson::Replace(aJsonMsg, "ton", FUserName);
      TVorelJson::Replace(aJsonMsg, "rmid", from);
      asItCame = false;
      m = TMsgMembers(aJsonMsg);
    }
    // The message's room (as getRoomIdByJsonMsg finds it).
    std::string roomId = Text(m.Rmid);
    if (getRoomType(roomId) == rtOneNOne)
      roomId = Text(m.To) == FTalkUserId ? Text(m.From) : Text(m.To);
    const bool peerExit = scmd == "ex" && from != FTalkUserId;
    const bool summarize = !(peerExit && getRoomType(roomId) == rtOneNOne);
    // The one change a summary makes to the message, made here so that the
    // stored text has it: a file's or a picture's attachment, when missing.
    if (summarize && scmd == "wr" && !m.Attach) {
      const std::string type = Text(m.Type);
      if ((type == "BIN" || type == "IMG") && TMSGSummarys::fillAttach(aJsonMsg)) asItCame = false;
    }

    // The stored text: invitations and a peer's exit get a body of their own;
    // the summary still sees the body that came.
    std::optional<TJson> stored;
    if (scmd == "iv" || peerExit) {
      const std::string fromName = aJsonMsg.contains("fromn") ? Text(aJsonMsg, "fromn") : from;
      stored = aJsonMsg;
      if (scmd == "iv") {
        const std::string toNames =
            aJsonMsg.contains("ton") ? Text(aJsonMsg, "ton") : Text(aJsonMsg, "to");
        TVorelJson::Replace(*stored, "body",
                            fromName + "님이 " +
                                TSyncMsgParser::parseInviteUserNameList(
                                    Text(aJsonMsg, "to"), toNames, Text(aJsonMsg, "body")) +
                                "님을 초대하였습니다.");
      } else {
        TVorelJson::Replace(*stored, "body", fromName + "님이 대화방을 나갔습니다.");
      }
    }

    TSyncPreparedMsg& out = aOut.emplace_back();
    out.Kind = TSyncPreparedMsg::pkRoom;
    out.Summarize = summarize;
    // Read marks are only summarised.
    if (scmd != "rd") {
      try {
        if (stored)
          out.Row = TDbMgr::MakeMsgRow(roomId, *stored);
        else if (asItCame)
          out.Row = TDbMgr::MakeMsgRow(roomId, aJsonMsg, std::move(*aText));
        else
          out.Row = TDbMgr::MakeMsgRow(roomId, aJsonMsg);
      } catch (const std::exception& e) {
        // Not stored, as the database would refuse it; still summarised.
        vorel::AddLog(vorel::lolInfo, std::string("error : ") + e.what());
      }
    }
    out.SCMD = std::move(scmd);
    out.RoomId = std::move(roomId);
    if (summarize) out.Msg = std::move(aJsonMsg);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TSyncMsgParser.processIMSG / Exception : ") + e.what());
  }
}

// ---------------------------------------------------------------------------

TSyncMsgParser::TSyncMsgParser(std::string aSTID, TDbMgr& aDBMgr,
                               const ISyncChatRoomMgr& aChatRoomMgr)
    : FDbMgr(aDBMgr),
      FPreparer(std::move(aSTID), aChatRoomMgr),
      FTalkUserId(aChatRoomMgr.MyTalkUserId()) {}

bool TSyncMsgParser::addPreparedSyncMsgs(std::vector<std::unique_ptr<TSyncParserObject>>& aPages,
                                         bool aIsRestoreSync) {
  FIsRestoreSync = aIsRestoreSync;
  std::vector<TSyncPreparedMsg*> msgs;
  for (auto& page : aPages)
    if (auto* prepared = dynamic_cast<TSyncPreparedPage*>(page.get()))
      for (TSyncPreparedMsg& msg : prepared->Msgs) msgs.push_back(&msg);
  // Stored first, in one transaction: a message the database holds already
  // (a page fetched again after a crash, a box renumbered and synced again
  // from its start) is neither summarised nor announced again, and nothing
  // of pages the database did not take is applied. The rows stay in their
  // pages: the caller frees the pages where they were made.
  std::vector<const TDbMsgRow*> toStore;
  std::vector<TSyncPreparedMsg*> storing;  // beside toStore
  toStore.reserve(msgs.size());
  storing.reserve(msgs.size());
  for (TSyncPreparedMsg* msg : msgs) {
    if (msg->Kind != TSyncPreparedMsg::pkRoom || !msg->Row) continue;
    toStore.push_back(&*msg->Row);
    storing.push_back(msg);
  }
  if (!toStore.empty()) {
    std::vector<bool> stored;
    if (!FDbMgr.insertTalkMsgRows(toStore, msSendOK, &stored)) return false;
    for (size_t i = 0; i < storing.size(); ++i)
      if (i >= stored.size() || !stored[i]) storing[i]->Summarize = false;
  }
  // A room's summary keeps only the last of a run of written messages (read
  // marks between them leave the run whole): a written message that a later
  // one of the same run replaces is not summarised, which spares a
  // catch-up most of its summaries (one room's backlog is one long run).
  std::set<std::string_view> runGoesOn;  // rooms whose run a later message continues
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
    TSyncPreparedMsg& msg = **it;
    if (msg.Kind != TSyncPreparedMsg::pkRoom || !msg.Summarize || msg.SCMD == "rd") continue;
    if (msg.SCMD != "wr") {
      runGoesOn.erase(msg.RoomId);
    } else if (!runGoesOn.insert(msg.RoomId).second) {
      msg.Summarize = false;
    }
  }
  for (auto& page : aPages) {
    auto* prepared = dynamic_cast<TSyncPreparedPage*>(page.get());
    if (!prepared) continue;
    for (TSyncPreparedMsg& msg : prepared->Msgs) applyIMSG(msg);
    for (TSyncOwnMsg& own : prepared->OwnMsgs) FOwnMsgs.push_back(std::move(own));
  }
  return true;
}

void TSyncMsgParser::applyIMSG(TSyncPreparedMsg& aMsg) {
  try {
    switch (aMsg.Kind) {
      case TSyncPreparedMsg::pkHandShake:
        FHandShakeMsgList.push_back(std::move(aMsg.Msg));
        return;
      case TSyncPreparedMsg::pkOrgChart:
        FOrgChartNotiJson = std::move(aMsg.Msg);
        FIsOrgChartUpdate = true;
        return;
      case TSyncPreparedMsg::pkExternalLink:
        FExternalLinkMsgList.push_back(std::move(aMsg.Msg));
        return;
      case TSyncPreparedMsg::pkRoom:
        break;
    }
    if (aMsg.Summarize) doRoomSummary(aMsg.RoomId, aMsg.SCMD, aMsg.Msg);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TSyncMsgParser.processIMSG / Exception : ") + e.what());
  }
}

bool TSyncMsgParser::checkIMSGField(const TJson& aJsonMsg) {
  return TVorelJson::fieldExistCheck(aJsonMsg, "id,from,stid,ver,scmd");
}

std::string TSyncMsgParser::parseInviteUserNameList(const std::string& aTo, const std::string& aToN,
                                                    const std::string& aBody) {
  std::vector<std::string> to, names, body;
  vorel::strToList(aTo, to, ';');
  vorel::strToList(aToN, names, ';');
  vorel::strToList(aBody, body, ';');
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

void TSyncMsgParser::doRoomSummary(const std::string& aRoomId, const std::string& aSCMD,
                                   TJson& aJsonMsg) {
  auto& summary = FChatSummaryList[aRoomId];
  if (!summary) summary = std::make_unique<TMSGSummarys>(aRoomId, FTalkUserId);
  summary->updateSummary(aSCMD, aJsonMsg);
}

}  // namespace talk
