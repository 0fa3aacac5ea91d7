/*
 * Condenses the messages of one room into summaries. updateSummary dispatches on the command:
 * writes, invitations and exits go in arrival order into one list, read marks into a second list
 * with one entry per reader. Each write, invitation or exit also rebuilds the user list from its
 * own sender and recipients, so that list reflects the latest of them. FLastCMD carries the state
 * between calls that decides whether a write overwrites the previous entry or starts a new one.
 */
#include "core/sync/msg_summarys.h"

#include "comm/protocol/talk_ids.h"
#include "core/rooms/msg_body_crypto.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_util.h"

namespace talk {

std::string JsonFieldText(const TJson& aJson, const char* aKey) {
  auto it = aJson.find(aKey);
  if (it == aJson.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

namespace {

std::string Text(const TJson& aJson, const char* aKey) {
  return JsonFieldText(aJson, aKey);
}

// The fallback applies only when aKey is absent; a key that is present but null or empty gives
// empty text.
std::string TextOr(const TJson& aJson, const char* aKey, const char* aFallbackKey) {
  return aJson.contains(aKey) ? Text(aJson, aKey) : Text(aJson, aFallbackKey);
}

// The last component of a path written with either separator.
std::string FileNamePart(const std::string& aPath) {
  const size_t p = aPath.find_last_of("/\\");
  return p == std::string::npos ? aPath : aPath.substr(p + 1);
}

TDateTime FullDate(const std::string& aText) {
  return vorel::TVorelDateUtil::FullStrToDateTime(aText);
}

}  // namespace

// ---- TTalkUser

void TTalkUser::setMsgReadDateTo(TDateTime Value) {
  // Marks 5, 8 and 7 in turn give the ranges (0, 5], (5, 8] and again (5, 8], as an equal or
  // earlier mark changes neither end.
  if (Value > FMsgReadDateTo) {
    FMsgReadDateFrom = FMsgReadDateTo;
    FMsgReadDateTo = Value;
  }
}

std::string TTalkUser::getString() const {
  return "UserId:" + FUserId + ", TalkId:" + FTalkId + ", UserName:" + FUserName +
         ", ReadFrom:" + vorel::FormatDateTime("yyyy-mm-dd hh:nn:ss", FMsgReadDateFrom) +
         ", ReadTo:" + vorel::FormatDateTime("yyyy-mm-dd hh:nn:ss", FMsgReadDateTo);
}

// ---- TSimpleUser and the list routines

TSimpleUser::TSimpleUser(const std::string& aTalkUserId, std::string aUserName)
    : TalkId(getTalkIdByTalkNUserID(aTalkUserId)),
      UserId(getUserIdByTalkNUserID(aTalkUserId)),
      UserName(std::move(aUserName)) {}

void ListToSimpleUserList(const std::string& aUserList, const std::string& aUserNameList,
                          TSimpleUserList& aTalkUserList) {
  aTalkUserList.clear();
  std::vector<std::string> ids, names;
  vorel::strToList(aUserList, ids, ';');
  vorel::strToList(aUserNameList, names, ';');
  for (size_t i = 0; i < ids.size(); ++i)
    aTalkUserList.push_back(
        std::make_unique<TSimpleUser>(ids[i], i < names.size() ? names[i] : ids[i]));
}

std::string getUserNameBySimpleUsers(const std::string& aTalkId,
                                     const TSimpleUserList& aTalkUserList) {
  for (const auto& u : aTalkUserList)
    if (u->TalkId == aTalkId) return u->UserName;
  return {};
}

// ---- TMSGSummarys

void TMSGSummarys::updateSummary(const std::string& aSCMD, TJson& aJsonMsg) {
  if (aSCMD == "rd")
    updateRDSummary(aJsonMsg);
  else if (aSCMD == "wr")
    updateWRSummary(aJsonMsg);
  else if (aSCMD == "iv")
    updateIVSummary(aJsonMsg);
  else if (aSCMD == "ex")
    updateEXSummary(aJsonMsg);
  // Set after the dispatch because updateWRSummary needs the command before this one. The sequence
  // wr, rd, wr leaves one entry, while wr, ex, wr leaves three.
  if (aSCMD != "rd") FLastCMD = aSCMD;
}

TRDSummary* TMSGSummarys::getRDSummary(const std::string& aFrom) const {
  for (const auto& s : FRDSummaryList) {
    // The cast holds because updateRDSummary alone fills this list, and only with TRDSummary
    // objects.
    auto* rd = static_cast<TRDSummary*>(s.get());
    if (rd->FReadUser == aFrom) return rd;
  }
  return nullptr;
}

std::string TMSGSummarys::getUserNameList() const {
  std::string out;
  for (size_t i = 0; i < FUserList.size(); ++i) {
    if (i) out += ';';
    out += FUserList[i]->UserName;
  }
  return out;
}

void TMSGSummarys::setUserList(const TJson& aJsonMsg) {
  FUserList.clear();
  std::vector<std::string> ids, names;
  // The sender comes first in both lists, so that one index stands for the same user in ids and
  // names.
  vorel::strToList(Text(aJsonMsg, "from") + ";" + Text(aJsonMsg, "to"), ids, ';');
  vorel::strToList(TextOr(aJsonMsg, "fromn", "from") + ";" + TextOr(aJsonMsg, "ton", "to"), names,
                   ';');
  for (size_t i = 0; i < ids.size(); ++i) {
    // The user's own id is skipped here and not removed beforehand, which would shift the
    // positions: with ids "a#1;me#2;c#3" and names "A;Me;C", index 2 still pairs c#3 with "C".
    if (ids[i] == FTalkUserId) continue;
    FUserList.push_back(
        std::make_unique<TSimpleUser>(ids[i], i < names.size() ? names[i] : ids[i]));
  }
}

bool TMSGSummarys::fillAttach(TJson& aJsonMsg) {
  // A message that has the key keeps its value, even an empty one, so a second call changes
  // nothing and returns false.
  if (aJsonMsg.contains("attach")) return false;
  const std::string type = Text(aJsonMsg, "type");
  if (type == "BIN")
    aJsonMsg["attach"] = Text(aJsonMsg, "body");
  else if (type == "IMG")
    aJsonMsg["attach"] = "사진";
  else
    return false;
  return true;
}

void TMSGSummarys::updateWRSummary(TJson& aJsonMsg) {
  setUserList(aJsonMsg);
  // A run of written messages, read marks between them included, keeps
  // only its last message.
  if (FLastCMD != "wr" || FWRSummaryList.empty())
    FWRSummaryList.push_back(std::make_unique<TWRSummary>());
  // The cast holds: either the entry was just pushed above, or the last command was "wr" and the
  // back entry is the one it left, as read marks go to the other list.
  auto& wr = static_cast<TWRSummary&>(*FWRSummaryList.back());
  wr = TWRSummary();
  wr.SenderId = Text(aJsonMsg, "from");
  wr.SenderName = TextOr(aJsonMsg, "fromn", "from");
  wr.SendDate = FullDate(Text(aJsonMsg, "date"));
  wr.MsgId = Text(aJsonMsg, "id");
  wr.Encrypt = IsBcrp(aJsonMsg);
  const std::string type = Text(aJsonMsg, "type");
  // Must run before the texts below, which read "attach". A BIN message without it and with the
  // body "docs/a.pdf" becomes "파일 : a.pdf"; the caller's message keeps the added field.
  fillAttach(aJsonMsg);
  if (type == "BIN") {
    wr.MsgText = "파일 : " + FileNamePart(Text(aJsonMsg, "attach"));
  } else if (type == "IMG") {
    wr.MsgText = "사진 : " + FileNamePart(Text(aJsonMsg, "attach"));
  } else if (type == "EMOTICON") {
    wr.MsgText = "이모티콘";
  } else {
    wr.MsgText = Text(aJsonMsg, "body");
  }
}

void TMSGSummarys::updateIVSummary(const TJson& aJsonMsg) {
  setUserList(aJsonMsg);
  auto iv = std::make_unique<TIVSummary>();
  iv->FInviteUsers = Text(aJsonMsg, "body");
  iv->FInviteFrom = Text(aJsonMsg, "from");
  iv->FInviteDate = FullDate(Text(aJsonMsg, "date"));
  iv->FAllUsers = getUserListByJsonMsg(aJsonMsg, FTalkUserId);
  // Reads FUserList, so setUserList has to run first.
  iv->FAllUserNames = getUserNameList();
  FWRSummaryList.push_back(std::move(iv));
}

void TMSGSummarys::updateEXSummary(const TJson& aJsonMsg) {
  setUserList(aJsonMsg);
  auto ex = std::make_unique<TEXSummary>();
  ex->FExitTalkUserId = Text(aJsonMsg, "from");
  FWRSummaryList.push_back(std::move(ex));
}

void TMSGSummarys::updateRDSummary(const TJson& aJsonMsg) {
  const std::string reader = Text(aJsonMsg, "from");
  // A read mark carries its date in the body.
  const TDateTime date = FullDate(Text(aJsonMsg, "body"));
  TRDSummary* rd = getRDSummary(reader);
  if (!rd) {
    auto made = std::make_unique<TRDSummary>();
    made->FReadUser = reader;
    // The raw pointer is taken before the move and stays valid, since the list owns the object on
    // the heap.
    rd = made.get();
    FRDSummaryList.push_back(std::move(made));
  }
  // Marks may come in any order; the latest date wins, and one that is not above the initial 0
  // leaves the entry at 0.
  if (date > rd->FReadDate) rd->FReadDate = date;
}

}  // namespace talk
