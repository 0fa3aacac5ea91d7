// Sending from a room: texts, files, pictures and emoticons become chat
// messages that are encrypted, stored as msTrySend and queued to the publish
// agent; invitations, exits and forced exits take the same road.
#include <filesystem>

#include "comm/agents/msg_pub_agent.h"
#include "comm/protocol/talk_ids.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/msg_body_crypto.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/file_info.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_util.h"
#include "platform/qt/img_lib.h"

namespace talk {

namespace {

// Turns what the user does in a room into JSON messages for the publish agent. Texts, files and
// emoticons are built in plain form and meet in SendBuiltMsg, which encrypts, records and queues
// them; a retry goes back through the same path. Invitations and exits build their own messages
// and register a pending entry with the room manager before they publish. The two PubComplete
// methods take the results, refresh the room list and, for invitations, settle the read dates of
// the invited members.
constexpr const char* kSendClass = "TChatRoom";
// "이모티콘을 전송할 수 없습니다. emoticonid : "
constexpr const char* kSendEmoticonFailed =
    "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98\xEC\x9D\x84 \xEC\xA0\x84\xEC\x86\xA1"
    "\xED\x95\xA0 \xEC\x88\x98 \xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. emoticonid : ";
// "이모티콘을 전송할 수 없습니다. 필드 파싱 오류. emoticonid : "
constexpr const char* kSendEmoticonFieldFailed =
    "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98\xEC\x9D\x84 \xEC\xA0\x84\xEC\x86\xA1"
    "\xED\x95\xA0 \xEC\x88\x98 \xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xED\x95\x84"
    "\xEB\x93\x9C \xED\x8C\x8C\xEC\x8B\xB1 \xEC\x98\xA4\xEB\xA5\x98. emoticonid : ";
constexpr const char* kSendInviteBy = "\xEB\x8B\x98\xEC\x9D\xB4 ";  // "님이 "
// "님을 초대하였습니다."
constexpr const char* kSendInvited =
    "\xEB\x8B\x98\xEC\x9D\x84 \xEC\xB4\x88\xEB\x8C\x80\xED\x95\x98\xEC\x98\x80\xEC\x8A\xB5"
    "\xEB\x8B\x88\xEB\x8B\xA4.";
constexpr const char* kSendNoticeName = "QelloTalk";
// "비밀대화방 메시지": a secret room's push summary, whatever was sent. The
// summary travels beside the sealed body and the server reads it for its push
// notices, so in a secret room it names no text, file or emoticon.
constexpr const char* kSecretPushSummary =
    "\xEB\xB9\x84\xEB\xB0\x80\xEB\x8C\x80\xED\x99\x94\xEB\xB0\xA9 \xEB\xA9\x94\xEC\x8B\x9C"
    "\xEC\xA7\x80";

// The last component of a local path.
std::string SendFileName(const std::string& aPath) {
  // A name without a slash is returned whole; "/tmp/a.png" gives "a.png".
  const size_t p = aPath.find_last_of('/');
  return p == std::string::npos ? aPath : aPath.substr(p + 1);
}

// Callers start their text with a dot, so that a line reads "TChatRoom.trySendMsg / ...".
void SendLog(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, std::string(kSendClass) + aText);
}

}  // namespace

// Marks a member whose invitation has no publish result yet. AddUserFromUI sets it and
// msgIVPubComplete looks for exactly this value, so both must take it from here.
TDateTime TChatRoom::PlaceholderInviteDate() {
  return vorel::TVorelDateUtil::FullStrToDateTime("2015-01-01 00:00:00.000");
}

// Expects a complete message whose body is still plain. aMsg is a private copy: it is stored first
// and only then changed for the recipient, so the stored row and the published message differ in
// "pmsg" and, in a one-to-one room, in "rmid".
void TChatRoom::SendBuiltMsg(TJson aMsg, const std::string& aPushSummary,
                             const std::string& aAttachPath, std::optional<TJson>& aJsonMsg) {
  // Comes before everything else, so that the stored row and the queued message carry the same
  // encrypted body.
  EncryptJsonBodyField(aMsg, FSecretKey);
  {
    // The message, its file's source and the room's record in one durable
    // commit: each commit syncs the log, and the publish waits for them.
    TDbMgr::TWriteGroup group(Db());
    // Recorded before the publish is queued, so that the message is already on file as msTrySend
    // while its result is outstanding.
    Db().insertTalkMsg(FRoomId, aMsg, msTrySend);
    // The source of an attachment is recorded at once, so that a message
    // whose upload failed can be sent again from it.
    if (!aAttachPath.empty())
      Db().SaveMetaInfoOfFile(JsonFieldText(aMsg, "id"), SendFileName(aAttachPath), aAttachPath,
                              FRoomId);
    FRecentDate = vorel::Now();
    // The body is encrypted by now, hence the request to decrypt it for the summary. Without a
    // manager the summary is empty.
    FRecentMsg = FChatRoomMgr ? FChatRoomMgr->getMsgBodyByMsgType(aMsg, true) : std::string();
    Db().updateRoomInfo(FRoomId, FCachedTalkUserIdList, FCachedTalkUserIdNameList, MyTalkUserId(),
                        "", FRecentDate, false);
  }
  FRecentSenderTalkUserId = JsonFieldText(aMsg, "from");
  if (FChatRoomMgr) FChatRoomMgr->doChatRoomUIUpdate(this);
  // The peer files a one-to-one room under its sender; the stored copy
  // keeps the peer's id.
  if (GetChatRoomType() == rtOneNOne) TVorelJson::Replace(aMsg, "rmid", MyTalkUserId());
  // Set after the insert, so this summary goes only into the outgoing copy.
  TVorelJson::Replace(aMsg, "pmsg", FIsSecret ? std::string(kSecretPushSummary) : aPushSummary);
  // Without a publisher the message stays stored as msTrySend and the caller still receives it.
  if (FTalkMgr && FTalkMgr->Publish) {
    // A text body is already encrypted and needs no keys. An attachment is still a plain local
    // path here, so the session key and the room's key go along with the request.
    if (aAttachPath.empty())
      FTalkMgr->Publish(std::make_unique<TMsgPubAgtReqData>(aMsg, "", "", ""));
    else
      FTalkMgr->Publish(
          std::make_unique<TMsgPubAgtReqData>(aMsg, aAttachPath, FTalkMgr->SessKey, FSecretKey));
  }
  // The caller gets the outgoing form: encrypted body, replaced "pmsg" and, in a one-to-one room,
  // the user's own id as "rmid".
  aJsonMsg = std::move(aMsg);
}

// With aFileAttach, aMsg is a path instead of a text. aJsonMsg stays empty whenever nothing was
// stored or queued, which is how tryMsgRetry recognises a failure.
void TChatRoom::trySendMsg(const std::string& aMsg, std::optional<TJson>& aJsonMsg,
                           bool aFileAttach, const std::string& aMacFilePath) {
  aJsonMsg.reset();
  // Trimming serves only this test; a text with outer blanks is sent unchanged.
  if (vorel::Trim(aMsg).empty()) return;
  std::string body = aMsg;
  TTalkBodyDataType contentType = tbdtText;
  std::string attach;
  std::string attachPath;
  int64_t size = 0;
  if (aFileAttach) {
    SendLog(vorel::lolDebug, ".trySendMsg / aMsg : " + aMsg + ", aMacFilePath : " + aMacFilePath);
    // aMacFilePath, when given, is where the file is read from, while aMsg still supplies the name
    // shown to the recipient: "/a/report.pdf" with "/tmp/x1" sends the content of x1 as
    // report.pdf.
    attachPath = aMacFilePath.empty() ? aMsg : aMacFilePath;
    std::error_code ec;
    // The error_code overload reports a bad path as false instead of throwing. Directories are
    // refused here too.
    if (!std::filesystem::is_regular_file(attachPath, ec)) {
      SendLog(vorel::lolWarn, ".trySendMsg / File Not Exist. filename : " + aMsg);
      return;
    }
    SendLog(vorel::lolDebug, ".trySendMsg / File Attachment : " + aMsg);
    std::string ext;
    std::string thumbnail;
    if (vorel::TFmxImgLib::IsImageFormat(attachPath, ext))
      thumbnail = vorel::TFmxImgLib::JpegThumbnailFromImageFile(attachPath, 120, 50);
    // The thumbnail decides the type, not the format alone: a picture that yields no thumbnail is
    // still sent, as an ordinary file with its name as body.
    if (!vorel::Trim(thumbnail).empty()) {
      // Only the thumbnail travels in the body; the full picture goes as the attachment.
      body = "data:image/jpg;base64," + thumbnail;
      contentType = tbdtIMG;
    } else {
      body = SendFileName(aMsg);
      contentType = tbdtBIN;
    }
    attach = SendFileName(aMsg);
    std::string err;
    size = vorel::getFileSize(attachPath, err);
    // Covers both a failed size query, where err has the reason, and an empty file, where err may
    // be blank.
    if (size <= 0) {
      SendLog(vorel::lolError, ".trySendMsg / ErrMsg : " + (err.empty() ? "empty file" : err));
      return;
    }
  }
  std::string roomId = FRoomId;
  std::string pushSummary;
  std::optional<TJson> msg = TTalkJsonSpec::MakeTalkMsg(
      SendHeader(FCachedTalkUserIdList, FCachedTalkUserIdNameList),
      {.ContentType = contentType, .ContentStr = body, .Attach = attach, .AttachSize = size},
      roomId, pushSummary);
  if (!msg) return;
  // The message's id only: its body and the session id ("stid") never
  // reach the log, at any level.
  SendLog(vorel::lolDebug, ".trySendMsg / Json : id " + JsonFieldText(*msg, "id") + ", type " +
                               JsonFieldText(*msg, "type"));
  SendBuiltMsg(std::move(*msg), pushSummary, attachPath, aJsonMsg);
}

// Despite its name, aEmoticonId is the JSON text of an emoticon object. {"desc":"smile"} yields
// the body prefix followed by "smile", and the whole object is attached as "emoticon".
void TChatRoom::trySendEmoticon(const std::string& aEmoticonId, std::optional<TJson>& aJsonMsg) {
  aJsonMsg.reset();
  if (vorel::Trim(aEmoticonId).empty()) return;
  const TJson emoticon = ParseJsonText(aEmoticonId);
  if (!emoticon.is_object()) {
    SendLog(vorel::lolError, ".trySendEmoticon / JSON Parsing error / EmoticonID : " + aEmoticonId);
    if (IRoomDesktop* d = Desktop()) d->ShowMessage(kSendEmoticonFailed + aEmoticonId);
    return;
  }
  if (!emoticon.contains("desc")) {
    SendLog(vorel::lolError,
            ".trySendEmoticon / JSON Field(desc) Paring error / EmoticonID : " + aEmoticonId);
    if (IRoomDesktop* d = Desktop()) d->ShowMessage(kSendEmoticonFieldFailed + aEmoticonId);
    return;
  }
  std::string roomId = FRoomId;
  std::string pushSummary;
  std::optional<TJson> msg = TTalkJsonSpec::MakeTalkMsg(
      SendHeader(FCachedTalkUserIdList, FCachedTalkUserIdNameList),
      {.ContentType = tbdtEmoticon,
       .ContentStr = std::string(cEmoticonBodyPrefix) + JsonFieldText(emoticon, "desc")},
      roomId, pushSummary);
  if (!msg) return;
  // Must precede SendBuiltMsg, so that both the stored row and the published message contain the
  // object.
  TVorelJson::Replace(*msg, "emoticon", emoticon);
  SendBuiltMsg(std::move(*msg), pushSummary, "", aJsonMsg);
}

// Returns an empty string both when no source was recorded and when the recorded file has gone;
// tryMsgRetry then gives up.
std::string TChatRoom::StoredFileOf(const std::string& aMsgId) const {
  const std::string path = Db().GetSavedFileName(aMsgId);
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

// Sends the content again through trySendMsg. For a file the "body" is its path, which is why
// isFile is passed on as aFileAttach.
std::optional<TJson> TChatRoom::tryMsgRetry(const std::string& aMsgId) {
  std::optional<TJson> old = Db().getMsgByMsgId(aMsgId);
  if (!old) return std::nullopt;
  const std::string type = JsonFieldText(*old, "type");
  const bool isFile = type == "BIN" || type == "IMG";
  // A file is sent again from its local source (recorded when it was first
  // sent), so its upload runs again.
  const std::string body = isFile ? StoredFileOf(aMsgId) : DecryptJsonBodyField(*old, FSecretKey);
  if (body.empty()) return std::nullopt;
  std::optional<TJson> result;
  trySendMsg(body, result, isFile);
  // The old row goes only after its replacement is stored and queued, so a failed retry loses
  // nothing.
  if (result) Db().deleteTalkMsg(aMsgId);
  return result;
}

// aRoomId may name another room than this one: AddUserFromUI calls it on a one-to-one room to
// invite into a new group. Recipients therefore come from the target. True means that the
// invitation was recorded, not that it was delivered.
bool TChatRoom::tryInvite(std::optional<TJson>& aJsonMsg, const std::string& aRoomId,
                          const std::string& aUserList, const std::string& aInviteMent) {
  if (vorel::Trim(aRoomId).empty() || vorel::Trim(aUserList).empty() || !FChatRoomMgr) return false;
  std::shared_ptr<TChatRoom> target = FChatRoomMgr->getChatRoom(aRoomId);
  if (!target) return false;
  const std::string to = target->TalkUserIdList();
  const std::string ton = target->TalkUserIdNameList();
  std::optional<TJson> msg;
  if (target->GetChatRoomType() == rtVM)
    msg = TTalkJsonSpec::MakeVAMeetInviteMsg(SendHeader(to, ton), aRoomId, aUserList, FVAState,
                                             FVAInfo, FVAJoinList);
  else
    msg = TTalkJsonSpec::MakeInviteMsg(SendHeader(to, ton), aRoomId, aUserList);
  if (!msg) return false;
  // The stored copy shows the readable sentence, while the published message keeps the body that
  // the builder gave it.
  TJson stored = *msg;
  TVorelJson::Replace(stored, "body", aInviteMent);
  Db().insertTalkMsg(aRoomId, stored, msTrySend);
  Db().setChatRoomAddUsers(aRoomId, to, ton, MyTalkUserId(), FRecentMsg, "", vorel::Now());
  FChatRoomMgr->doChatRoomUIUpdate(target.get());
  std::vector<std::string> invited;
  // Empty items, as in "a;;b", are dropped, and full talk user ids are reduced to talk ids, the
  // form AddPendingInvite expects.
  for (const std::string& id : [&] {
         std::vector<std::string> v;
         vorel::strToList(aUserList, v, ';');
         return v;
       }())
    if (!id.empty()) invited.push_back(getTalkIdByTalkNUserID(id));
  // Registered before the publish, so that even a quick result finds its entry.
  FChatRoomMgr->AddPendingInvite(JsonFieldText(*msg, "id"), aRoomId, std::move(invited));
  if (FTalkMgr && FTalkMgr->Publish)
    FTalkMgr->Publish(std::make_unique<TMsgPubAgtReqData>(*msg, "", "", ""));
  // Only now, with the request already built from its own body, does the caller's copy take the
  // sentence for display.
  TVorelJson::Replace(*msg, "body", aInviteMent);
  aJsonMsg = std::move(msg);
  return true;
}

// A group or meeting is extended in place. A one-to-one room never gains members: the peer and the
// new users get a group room of their own, an existing one if its members match exactly.
void TChatRoom::AddUserFromUI(const std::string& aTalkIdList, std::optional<TJson>& aJsonMsg) {
  aJsonMsg.reset();
  if (!FTalkMgr || !FTalkMgr->Buddies || !FChatRoomMgr) return;
  std::string list = aTalkIdList;
  // Commas and semicolons are both accepted as separators.
  std::replace(list.begin(), list.end(), ',', ';');
  std::vector<std::string> talkIds;
  vorel::strToList(list, talkIds, ';');
  std::vector<std::string> memberIds;
  vorel::strToList(FCachedTalkUserIdList, memberIds, ';');
  // Exact membership by talk id.
  auto isMember = [&](const std::string& aTalkId) {
    // Whole ids are compared, not substrings, so "12" does not count as a member because "123" is
    // one.
    for (const std::string& id : memberIds)
      if (getTalkIdByTalkNUserID(id) == aTalkId) return true;
    return false;
  };
  std::vector<TRoomBuddy> added;
  for (const std::string& raw : talkIds) {
    const std::string talkId = vorel::Trim(raw);
    if (talkId.empty() || talkId == FBuddy.TalkId || isMember(talkId)) continue;
    std::optional<TRoomBuddy> b = FTalkMgr->Buddies->getBuddy(talkId);
    // Ids without a known contact, and bots, are skipped silently.
    if (!b || b->IsBot) continue;
    bool dup = false;
    for (const TRoomBuddy& a : added) dup = dup || a.TalkId == b->TalkId;
    if (!dup) added.push_back(*b);
  }
  std::string names;
  for (size_t i = 0; i < added.size(); ++i) names += (i ? ", " : "") + added[i].UserName;

  if (GetChatRoomType() != rtOneNOne) {
    std::string inviteList;
    for (const TRoomBuddy& b : added) {
      // A user whom addTalkUser refuses is left out of the invitation. The placeholder date lets
      // msgIVPubComplete find the others later.
      if (!addTalkUser(makeTalkUser(b.TalkId, b.UserId, b.UserName), PlaceholderInviteDate()))
        continue;
      if (!inviteList.empty()) inviteList += ";";
      inviteList += b.getTalkUserId();
    }
    if (inviteList.empty()) return;
    tryInvite(aJsonMsg, FRoomId, inviteList,
              FBuddy.UserName + kSendInviteBy + names + kSendInvited);
    return;
  }
  if (vorel::Trim(names).empty()) return;
  std::string inviteList;
  // Each id gets a leading semicolon, so the list can be appended to the cached members: "p" and
  // ";a;b" make "p;a;b".
  for (const TRoomBuddy& b : added) inviteList += ";" + b.getTalkUserId();
  // An exact match is just shown; no invitation is sent and aJsonMsg stays empty.
  if (auto group = FChatRoomMgr->getChatRoomByMembers(FCachedTalkUserIdList + inviteList, true)) {
    bool created = false;
    FChatRoomMgr->showChatRoomForm(group->RoomId(), created);
    return;
  }
  // Peer and new users together make at least two ids, which makes showChatRoomFormByUsers open a
  // group room.
  std::vector<std::string> ids;
  vorel::strToList(FCachedTalkUserIdList, ids, ';');
  for (auto& id : ids) id = getTalkIdByTalkNUserID(id);
  for (const TRoomBuddy& b : added) ids.push_back(b.TalkId);
  auto form = FChatRoomMgr->showChatRoomFormByUsers(ids);
  if (!form) return;
  std::shared_ptr<TChatRoom> room = form->getChatRoom();
  if (!room) return;
  // Turns the stored "A;B" into "A, B" for the invitation sentence.
  std::string peerNames = FCachedTalkUserIdNameList;
  std::string joined;
  for (char c : peerNames) {
    if (c == ';')
      joined += ", ";
    else
      joined += c;
  }
  // Called on this room: the record of the new room's invitation takes this
  // room's recent message.
  tryInvite(aJsonMsg, room->RoomId(), FCachedTalkUserIdList + inviteList,
            FBuddy.UserName + kSendInviteBy + joined + ", " + names + kSendInvited);
}

// Leaves in one of two ways. With a message to publish, the room stays until the result arrives;
// without one, as for a room that ckeckEmptyRoom reports empty, it is left locally right away.
void TChatRoom::tryExit() {
  std::string to = FCachedTalkUserIdList;
  std::string ton = FCachedTalkUserIdNameList;
  // A room without other members still needs a recipient for its message, so the notice account
  // stands in.
  if (to.empty()) {
    to = TTalkJsonSpec::MeetingNoticeTalkUserId();
    ton = kSendNoticeName;
  }
  const std::string stid = FTalkMgr ? FTalkMgr->STID : std::string();
  std::optional<TJson> msg;
  if (GetChatRoomType() == rtVM)
    msg = TTalkJsonSpec::MakeVAMeetRemoveNotiMsg(FBuddy.TalkId, FBuddy.UserId, FBuddy.UserName, to,
                                                 stid, FRoomId);
  else if (!Db().ckeckEmptyRoom(FRoomId))
    msg = TTalkJsonSpec::MakeExitMsg(SendHeader(to, ton), FRoomId);
  if (!FChatRoomMgr) return;
  if (msg && FTalkMgr && FTalkMgr->Publish) {
    // The room goes once the server took the exit; a failed exit is
    // reported and the room stays.
    FChatRoomMgr->AddPendingExit(JsonFieldText(*msg, "id"), FRoomId);
    FTalkMgr->Publish(std::make_unique<TMsgPubAgtReqData>(std::move(*msg), "", "", ""));
    return;
  }
  FChatRoomMgr->tryExit(FRoomId);
}

// Only publishes the request: the local member list stays untouched and no pending entry is made.
void TChatRoom::tryForceExit(const std::string& aDestTalkID, const std::string& aDestUserID,
                             const std::string& aDestUserName) {
  std::string to = FCachedTalkUserIdList;
  std::string ton = FCachedTalkUserIdNameList;
  if (to.empty()) {
    to = TTalkJsonSpec::MeetingNoticeTalkUserId();
    ton = kSendNoticeName;
  }
  // Meetings and rooms that ckeckEmptyRoom reports empty send no forced exit.
  if (GetChatRoomType() == rtVM || Db().ckeckEmptyRoom(FRoomId)) return;
  std::optional<TJson> msg = TTalkJsonSpec::MakeForceExitMsg(
      SendHeader(to, ton), FRoomId,
      {.TalkID = aDestTalkID, .UserID = aDestUserID, .UserName = aDestUserName});
  if (msg && FTalkMgr && FTalkMgr->Publish)
    FTalkMgr->Publish(std::make_unique<TMsgPubAgtReqData>(std::move(*msg), "", "", ""));
}

void TChatRoom::msgWRPubComplete(const TAgtReqStatus& aStatus) {
  if (FChatRoomMgr) FChatRoomMgr->doChatRoomUIUpdate(this);
  // Null when the result is of another type; the room list is refreshed all the same, but no event
  // is raised.
  const auto* status = dynamic_cast<const TMsgPubAgtStatus*>(&aStatus);
  if (status && FOnMsgPubCompleteEvent)
    FOnMsgPubCompleteEvent(status->FMsgID, status->FPubDate,
                           aStatus.FWorkResult ? msSendOK : msSendFail);
}

// The message's own state is handled first, for success and failure alike; read dates are settled
// only after a success.
void TChatRoom::msgIVPubComplete(const TAgtReqStatus& aStatus) {
  msgWRPubComplete(aStatus);
  const auto* status = dynamic_cast<const TMsgPubAgtStatus*>(&aStatus);
  if (!status || !aStatus.FWorkResult) return;
  // FBody is read as a semicolon list of full talk user ids.
  std::vector<std::string> invited;
  vorel::strToList(status->FBody, invited, ';');
  const TDateTime placeholder = PlaceholderInviteDate();
  for (const std::string& id : invited) {
    TTalkUser* user = getTalkUser(id);
    // Exactly the invited member (talk id and user id).
    if (!user || user->getTalkUserId() != id) continue;
    // Only the placeholder or an unset date is replaced, so a member who already has a real read
    // date keeps it.
    if (user->MsgReadDateTo() != placeholder && user->MsgReadDateTo() != 0) continue;
    // Dates count in days, so the subtracted fraction is one millisecond: published at
    // 10:00:00.000, the range starts at 09:59:59.999. The database takes only the end of the
    // range.
    user->setMsgReadDate(status->FPubDate - 1.0 / vorel::MSecsPerDay, status->FPubDate);
    Db().updateMsgReadDate(FRoomId, id, status->FPubDate);
  }
}

}  // namespace talk
