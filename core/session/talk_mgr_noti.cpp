// What the notification channel, the agents, the contacts registry, the file
// agents, the state checker, the power monitor, the session-lock listener and
// the desktop notices call back into the session manager (presence, idle,
// power and the session lock: session_presence.cpp).
#include <QImage>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

#include "comm/agents/file_download_agent.h"
#include "comm/agents/file_upload_agent.h"
#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "comm/agents/sync_profile_parser.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/room_buddies.h"
#include "core/rooms/room_file_transfer.h"
#include "core/session/talk_mgr.h"
#include "core/session/talk_mgr_internal.h"
#include "core/sync/interrupted_sends.h"
#include "core/sync/msg_summarys.h"
#include "core/sync/sync_msg_parser.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/date_util.h"
#include "platform/desktop/desktop_shell.h"

namespace talk {

using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolError;
using vorel::lolInfo;
using vorel::lolWarn;

namespace {

const char* BoolText(bool aValue) {
  return aValue ? "True" : "False";
}

// A thread id has no direct text conversion in the standard library, only stream output, so the
// text is taken from a string stream.
std::string ThreadIdText() {
  std::ostringstream os;
  os << std::this_thread::get_id();
  return os.str();
}

// The date of a message ("yyyy-mm-dd hh:nn:ss.zzz"); now when absent or
// unreadable.
vorel::TDateTime MsgDateOrNow(const TJson& aMsg) {
  // An absent date and one that fails to parse both end at the current time; only the second is
  // logged. For recvExternalLinkNoti this means that a notice without a usable date counts as new
  // and passes its age limit.
  const std::string text = JsonFieldText(aMsg, "date");
  if (!text.empty()) {
    try {
      return vorel::TVorelDateUtil::FullStrToDateTime(text);
    } catch (...) {
      AddLog(lolWarn, "TTalkMgr / unreadable date : " + text);
    }
  }
  return vorel::Now();
}

}  // namespace

// ---- The notification channel ------------------------------------------------------------

void TTalkMgr::NotiConnected(TClientNotiRcvAgent* /*aSender*/) {
  AddLog(lolInfo, "Noti Channel connected. thread id : " + ThreadIdText() + ", Active:" +
                      BoolText(FActive.load()) + ",CloseParam:" + BoolText(FCloseParam.load()));
  // The first connection activates the session. On a later one the session is already active, so
  // only the profile chain is restarted, and only if the session is not closing and its agent is
  // running.
  if (!FActive.load()) {
    setActive(true);
  } else if (!FCloseParam.load() && FProfileSyncAgent && FProfileSyncAgent->Active()) {
    // A reconnect: the first synchronisation runs again from its start.
    RequestChainProfileSync(0, stProfileOnly, "");
  }
  // The presence is published after a first connection and after a reconnect alike. The checker
  // resumes last, once its present values have gone out; this undoes the Suspend that
  // NotiDisconnected posts.
  if (FUserStateChecker) {
    FPresence.publishDeviceIdleStatus(FUserStateChecker->DeviceIdle());
    FPresence.PublishMyState(FUserStateChecker->UserState());
  }
  if (OnNotiMgrStatusEvent) OnNotiMgrStatusEvent(true);
  if (FUserStateChecker) FUserStateChecker->Resume();
}

void TTalkMgr::NotiDisconnected(TClientNotiRcvAgent* /*aSender*/, int32_t aLastErrCode) {
  // One of the channel's threads: log and hand over; the checker, the
  // status event and the logout decision are the main thread's.
  const bool haveMain = vorel::HasMainThread();
  // Posted ahead of the closing check below, so the checker is suspended even while the session
  // closes. The log line, the message and the status event are skipped in that case.
  if (haveMain)
    FAlive.Post([this] {
      if (FUserStateChecker) FUserStateChecker->Suspend();
    });
  if (FCloseParam.load()) return;
  AddLog(lolInfo, "Noti Channel Disconnected. LastErrCode : " + std::to_string(aLastErrCode) +
                      ", thread id :" + ThreadIdText());
  // The error code travels inside the message object, and WebCallBackMsgReceive decides from it
  // whether the session goes on.
  if (FASyncMsgReceiver)
    FASyncMsgReceiver->PushMsg(std::make_unique<TWMsgNotiDisConCallMsg>(aLastErrCode));
  if (haveMain)
    FAlive.Post([this] {
      // The flags are read again when the posted call runs, because the session may have ended or
      // begun to close since it was queued.
      if (FActive.load() && !FCloseParam.load() && OnNotiMgrStatusEvent)
        OnNotiMgrStatusEvent(false);
    });
}

void TTalkMgr::WebCallBackMsgReceive(std::unique_ptr<vorel::TWMsgObj> aMsgObj) {
  // The cast gives null for an empty pointer as well as for another kind of message, and both are
  // ignored. The closing flag is checked again because the message may have waited in the queue.
  const auto* msg = dynamic_cast<const TWMsgNotiDisConCallMsg*>(aMsgObj.get());
  if (!msg || FCloseParam.load()) return;
  // Below 400 the network was lost and 5xx the server is failing: the
  // channel reconnects by itself. The other codes refuse the session.
  switch (NotiDisconnectAction(msg->ErrorCode, FActive.load())) {
    case TNotiDisconnectAction::ndaNone:
      break;
    case TNotiDisconnectAction::ndaDeviceLogout:
      doLogoutProcess(false);
      break;
    case TNotiDisconnectAction::ndaLegacyLogout:
      doLogoutLegacyProcess(false);
      break;
    case TNotiDisconnectAction::ndaForgetSession:
      // Refused before the first connection: the stored login is no longer
      // good. The user is told so first (the main window shows the
      // unauthorised-session message), then the login screen comes.
      if (OnUnauthorized) OnUnauthorized();
      FClientSetting->deleteSetting();
      // The session is taken down before the active event is raised, so that its listeners run
      // after the teardown and with the stored login already deleted.
      DoDeactivate();
      RaiseActiveEvent();
      break;
  }
}

void TTalkMgr::NotiRequireSessKey(TClientNotiRcvAgent* /*aSender*/, std::string& aAuthenticator,
                                  std::string& aSessSecKey) {
  // Both values are read from the settings at each call instead of being kept here, so a reconnect
  // gets the ones in force at that moment.
  aAuthenticator = FClientSetting->Authenticator();
  aSessSecKey = FClientSetting->getSessKey();
}

void TTalkMgr::NotiReceived(TClientNotiRcvAgent* /*aSender*/, const TJson& aJson) {
  // A notification still queued when the session ended finds nothing to
  // act on.
  if (!FActive.load() || !aJson.is_object()) return;
  FNotiDispatch.Dispatch(aJson);
}

// Answers "br" messages from senders the contacts registry does not know yet. A message whose
// domain hash matches the user's own domain gets a "prh" handshake with the user's profile. A
// message that fails a check is passed over without a log line, and the loop goes on with the next
// one.
void TTalkMgr::recvCommTblMsg(const TJson& aJsonArray) {
  if (!aJsonArray.is_array() || !FBuddyMgr) return;
  const std::string myDomain = getDomainByUserID(FClientSetting->getUserId());
  for (const TJson& msg : aJsonArray) {
    if (JsonFieldText(msg, "scmd") != "br") continue;
    const std::string from = JsonFieldText(msg, "from");
    const std::string fromTalkId = getTalkIdByTalkNUserID(from);
    // The registry is keyed by the bare talk id, not by the full "from" text. A sender already
    // registered needs no handshake and is skipped.
    if (fromTalkId.empty() || FBuddyMgr->getBuddyByPureTalkID(fromTalkId)) continue;
    if (!msg.contains("hashdomain")) continue;
    // The hashed text is the user's domain followed directly by the sender's talk id, with no
    // separator. The sender must have built it in the same order, or the comparison below fails
    // and the message is dropped.
    const std::string expected =
        vorel::TVorelCryptoFmx::SHA256_hashbase64url(myDomain + fromTalkId);
    if (JsonFieldText(msg, "hashdomain") != expected) continue;
    TBuddy* me = FBuddyMgr->MyBuddy();
    if (!me || !FMsgPubAgent) continue;
    TJson profile = TTalkJsonSpec::MakeProfile(BuddyProfile(*me, FClientSetting->getUserId()));
    // "prh" is the kind that asks for an answer: recvProfileHandShake replies to it with the
    // receiver's own profile. The result can be empty, in which case nothing is queued.
    auto hs = TTalkJsonSpec::MakeProfileHandShakeMsg(me->TalkId(), FClientSetting->getUserId(),
                                                     FClientSetting->getLastSTID(), from, "prh",
                                                     std::move(profile));
    if (hs) FMsgPubAgent->RequestMsg(std::make_unique<TAgtReqData>(std::move(*hs)));
  }
}

void TTalkMgr::RequestProfSyncAfterLatency(ESyncType aSyncType) {
  // The debouncer's thread: the request is queued from the main thread,
  // where the agent's existence is known.
  if (!vorel::HasMainThread()) return;
  FAlive.Post([this, aSyncType] {
    // Checked on the main thread when the call runs, not when it is queued, since the session may
    // have ended in between.
    if (FActive.load() && FProfileSyncAgent) FProfileSyncAgent->requestSync("pa", aSyncType, "");
  });
}

// ---- The first synchronisation and the profile sync -----------------------------------------

void TTalkMgr::ProfileSyncComplete(TAgtReqStatus* aStatus, bool /*aFlag*/) {
  // The chain moves on its own requests' completions only, whether or not
  // they succeeded.
  if (aStatus && FChainReqTag != 0 && aStatus->FReqTag == FChainReqTag) {
    // Zero means that no chain request is awaited. The tag is cleared before the next link starts,
    // so a second completion with the old tag cannot move the chain again.
    FChainReqTag = 0;
    // At 0 the profile-only link has just finished and the state-only one is requested. At 1 that
    // one has finished, the value becomes 2 and the message syncs start. At 2 this chain has
    // nothing left to do.
    if (FIsProfileSynced == 0) {
      RequestChainProfileSync(1, stStateOnly, TClientProfileSyncAgent::kDefaultDate);
    } else if (FIsProfileSynced == 1) {
      FIsProfileSynced = 2;
      if (FMsgSyncAgent) {
        // The "al" sync is requested without a tag because nothing waits for it. The "im" sync
        // below gets one, so that TalkSyncComplete can recognise the end of the chain.
        FMsgSyncAgent->requestSync("al");
        // Counting starts at 1 because a tag of 0 stands for "none awaited". The counter is static
        // and so outlives a session, which keeps a late completion from an earlier one from
        // matching a new tag.
        static std::atomic<uint64_t> sNextImTag{1};
        auto req = FMsgSyncAgent->MakeSyncRequest("im");
        if (req) {
          // TalkSyncComplete relies on this mark: if no status came back with the tag, the chain's
          // last link would not run.
          req->FAllowDuplication = true;
          req->FReqTag = FChainImTag = sNextImTag.fetch_add(1);
          FMsgSyncAgent->RequestMsg(std::move(req));
        }
      }
    }
  }
  if (!aStatus) return;
  // Only the low byte carries the code compared here: a value of 353 (256 + 97) counts as 97. The
  // chain above has moved on by then, whatever the code was.
  const int code = aStatus->FWorkErrCode & 0xFF;
  if (code == 97) {
    if (OnUnauthorized) OnUnauthorized();
    return;
  }
  if (code == 99) {
    if (OnProtocolDismatchEvent) OnProtocolDismatchEvent();
    return;
  }
  ApplyProfileParser(*aStatus);
}

// Applies the profiles first and the states after them, so that a contact added by this very
// completion can already receive its state. A status of another type, or one without a profile
// parser, changes nothing, not even the recorded dates.
void TTalkMgr::ApplyProfileParser(TAgtReqStatus& aStatus) {
  auto* st = dynamic_cast<TProfileSyncAgtStatus*>(&aStatus);
  if (!st || !st->ParserObj) return;
  auto* parser = dynamic_cast<TSyncProfileParser*>(st->ParserObj.get());
  if (!parser) return;
  try {
    // Thrown to reach the handler below, so a missing registry ends up in the log like a parsing
    // failure.
    if (!FBuddyMgr) throw vorel::EVorelError("no contacts registry");
    if (!parser->ProfileList.empty()) {
      TJson list = TJson::array();
      for (const auto& e : parser->ProfileList) list.push_back(e.second);
      FBuddyMgr->parseProfileList(list);
    }
    const std::string myTalkId = FBuddyMgr->MyTalkId();
    for (const auto& e : parser->StatusList) {
      // The user's own state is not taken from the sync, and an entry without a status object is
      // skipped.
      if (!e.second || e.first == myTalkId) continue;
      if (TBuddy* b = FBuddyMgr->getBuddyByPureTalkID(e.first))
        FBuddyMgr->parseState(b, e.second->DeviceState, e.second->UserState);
    }
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("BuddyMgr parseProfileList Exception: ") + e.what());
  }
  // Each kind of sync keeps its own date, so a profile-only completion leaves the date of the
  // states as it was, and the other way round.
  if (st->LastSyncType == stProfileOnly) FLastSyncDomProfDate = st->LastSyncDate;
  if (st->LastSyncType == stStateOnly) FLastSyncDomStaDate = st->LastSyncDate;
}

// ---- Message sync ----------------------------------------------------------------------------

void TTalkMgr::TalkSyncComplete(TAgtReqStatus* aStatus, bool aIsIMSync) {
  // Only remembered here, because the profile patch must wait until the results of this sync have
  // been applied further down.
  bool chainIm = false;
  // The chain's request always ends with a status (it is marked).
  if (aIsIMSync && aStatus && FChainImTag != 0 && aStatus->FReqTag == FChainImTag) {
    FChainImTag = 0;
    chainIm = true;
  }
  if (aStatus) {
    // A result of 97 or 99 raises its event and skips the handling of the results, so no position
    // is recorded. The two steps at the end of the method still run.
    const int code = aStatus->FWorkErrCode & 0xFF;
    if (code == 97) {
      if (OnUnauthorized) OnUnauthorized();
    } else if (code == 99) {
      if (OnProtocolDismatchEvent) OnProtocolDismatchEvent();
    } else if (auto* st = dynamic_cast<TMsgSyncAgtStatus*>(aStatus)) {
      // The positions the session records for this completion.
      bool recorded = false;
      // The flag is set even when no window can show the notice, so the text is logged and shown
      // at most once for as long as the flag stays set.
      if (st->TooLargeMsgs > 0 && !FTooLargeMsgTold) {
        FTooLargeMsgTold = true;
        AddLog(lolWarn, std::string("TTalkMgr / notice : ") + kTooLargeMsgText);
        if (FEnv.MainWindow && FActive.load()) FEnv.MainWindow->ShowNotice(kTooLargeMsgText);
      }
      if (st->UnreadableMsgs > 0 && !FUnreadableMsgTold) {
        FUnreadableMsgTold = true;
        AddLog(lolWarn, std::string("TTalkMgr / notice : ") + kUnreadableMsgText);
        if (FEnv.MainWindow && FActive.load()) FEnv.MainWindow->ShowNotice(kUnreadableMsgText);
      }
      // Without a message parser the cast gives null, and the positions stay as they were unless
      // the sync was rewound. With one, each handler that can throw has its own catch, so a
      // failure in one list keeps neither the other lists nor the positions from being handled.
      if (auto* parser = dynamic_cast<TSyncMsgParser*>(st->ParserObj.get())) {
        if (!parser->FHandShakeMsgList.empty()) {
          try {
            recvHandShakeMsgs(parser->FHandShakeMsgList);
          } catch (const std::exception& e) {
            AddLog(lolError, std::string("recvHandShakeMsgs Exception: ") + e.what());
          }
        }
        if (!parser->FChatSummaryList.empty()) {
          try {
            if (!FChatRoomMgr) throw vorel::EVorelError("no room registry");
            // The rooms' records (recent message, members, read marks) in
            // one commit for the whole completion instead of one per room:
            // under a steady stream a completion covers several rooms, and
            // each durable commit held the sync worker's next one back.
            std::optional<TDbMgr::TWriteGroup> group;
            // The group lives until the end of this try block and so spans the whole summary call.
            // Without a database the optional stays empty and the rooms are still updated.
            if (FDBMgr) group.emplace(*FDBMgr);
            FChatRoomMgr->rcvChatRoomSummary(parser->FChatSummaryList);
          } catch (const std::exception& e) {
            AddLog(lolError, std::string("FChatRoomMgr rcvChatRoomSummary Exception: ") + e.what());
          }
        }
        if (!parser->FExternalLinkMsgList.empty())
          recvExternalLinkNoti(parser->FExternalLinkMsgList);
        if (parser->FIsOrgChartUpdate && parser->FOrgChartNotiJson) {
          try {
            if (!FOrgChartMgr) throw vorel::EVorelError("no organisation chart manager");
            FOrgChartMgr->recvNewOrgChart(*parser->FOrgChartNotiJson);
          } catch (const std::exception& e) {
            AddLog(lolError, std::string("FOrgChartMgr recvNewOrgChart Exception: ") + e.what());
          }
        }
        // Recorded after the handlers have seen the messages. These plain assignments may also
        // lower a position, but they touch the session's fields only.
        FLastSyncPrivSeq = st->LastPrivSeq;
        FLastSyncCommSeq = st->LastCommSeq;
        recorded = true;
      }
      if (st->PositionsRewound) {
        // A rewind must also reach the stored settings and the backup positions, which the
        // assignments above leave alone. It applies even when the status has no parser.
        LowerRecordedSeqs(st->LastPrivSeq, st->LastCommSeq);
        recorded = true;
      }
      if (recorded)
        LogSyncPositions(std::string("TTalkMgr.TalkSyncComplete / ") + (aIsIMSync ? "im" : "al") +
                         " sync done");
      if (aIsIMSync) {
        // Runs without a parser too: an empty list together with ReachedEnd still tells the
        // interrupted sends how far the sync got.
        auto* parser = dynamic_cast<TSyncMsgParser*>(st->ParserObj.get());
        SettleInterruptedSends(parser ? parser->FOwnMsgs : std::vector<TSyncOwnMsg>{},
                               st->ReachedEnd);
      }
    }
  }
  // Also after a failed sync: the rooms no longer wait for the first one.
  if (aIsIMSync && !FIsMsgSynced) {
    FIsMsgSynced = true;
    AddLog(lolInfo, "TTalkMgr.TalkSyncComplete / first message sync done");
  }
  // The chain's last link: the one-time patch of the user's own profile.
  if (chainIm && !FMyProfilePatched) {
    // chainIm is also set when the chain's sync failed, so a failure does not hold the patch back.
    // The flag is set before the call, which keeps the patch to one run.
    FMyProfilePatched = true;
    FProfile.PatchMyProfile();
    AddLog(lolInfo, "TTalkMgr.TalkSyncComplete / sign-in sync chain done");
  }
}

void TTalkMgr::LogSyncPositions(const std::string& aWhat) const {
  AddLog(lolDebug, aWhat + ", private position " + std::to_string(FLastSyncPrivSeq) +
                       ", common position " + std::to_string(FLastSyncCommSeq));
}

// Moves positions down, never up, and each of the two by itself. With 120 and 80 recorded, a call
// with 100 and 90 leaves 100 and 80. The session's fields, the settings and the database are
// treated together, so that none of them keeps a position beyond the rewind.
void TTalkMgr::LowerRecordedSeqs(int64_t aPrivSeq, int64_t aCommSeq) {
  FLastSyncPrivSeq = std::min(FLastSyncPrivSeq, aPrivSeq);
  FLastSyncCommSeq = std::min(FLastSyncCommSeq, aCommSeq);
  if (FClientSetting) {
    TTalkClientSetting& s = *FClientSetting;
    if (s.getPrivateSyncNum() > aPrivSeq) s.setPrivateSyncNum(aPrivSeq);
    if (s.getCommonSyncNum() > aCommSeq) s.setCommonSyncNum(aCommSeq);
  }
  if (FDBMgr) FDBMgr->lowerBackupSeqs(aPrivSeq, aCommSeq);
}

void TTalkMgr::SettleInterruptedSends(const std::vector<TSyncOwnMsg>& aReturned, bool aReachedEnd) {
  if (!FInterruptedSends) return;
  const std::vector<TInterruptedSends::TSettled> settled =
      FInterruptedSends->Settle(aReturned, aReachedEnd);
  // The settled entries are held in a list of their own, so the tracker can be dropped here before
  // the loop reads them. Once it is gone, later syncs return at the first line.
  if (FInterruptedSends->Empty()) FInterruptedSends.reset();
  // An open window shows the new marks: a failed message gets its resend.
  for (const TInterruptedSends::TSettled& s : settled) {
    std::shared_ptr<TChatRoom> room = FChatRoomMgr ? FChatRoomMgr->getChatRoom(s.RoomId) : nullptr;
    if (!room || !room->FOnMsgPubCompleteEvent) continue;
    // Zero stands for "no new date" and is what the window gets when the entry has none or it
    // cannot be read.
    vorel::TDateTime date = 0;
    try {
      if (!s.Date.empty()) date = vorel::TVorelDateUtil::FullStrToDateTime(s.Date);
    } catch (const std::exception&) {
      // An unreadable date leaves the shown one.
    }
    room->FOnMsgPubCompleteEvent(s.MsgId, date, s.State);
  }
}

// Sorts the messages by their "scmd" and hands each to its owner. An unknown kind, an empty object
// or a value that is not an object is passed over without stopping the rest.
void TTalkMgr::recvHandShakeMsgs(const std::vector<TJson>& aList) {
  for (const TJson& msg : aList) {
    if (!msg.is_object() || msg.empty()) continue;
    const std::string scmd = JsonFieldText(msg, "scmd");
    if (scmd == "prh" || scmd == "prb") {
      recvProfileHandShake(msg, scmd);
    } else if (scmd == "priq" || scmd == "skq" || scmd == "skr" || scmd == "prir") {
      // The registry checks the sender against the room and the envelope.
      if (FChatRoomMgr) FChatRoomMgr->processSyncIMSG_Secret(msg);
    } else if (scmd == "va") {
      if (FChatRoomMgr) FChatRoomMgr->processSyncIMSG_VA(msg);
    }
  }
}

void TTalkMgr::recvProfileHandShake(const TJson& aMsg, const std::string& aSCMD) {
  const auto body = aMsg.find("body");
  if (body == aMsg.end() || !body->is_object() || !FBuddyMgr) return;
  const std::string from = JsonFieldText(aMsg, "from");
  const std::string talkId = getTalkIdByTalkNUserID(from);
  if (talkId.empty()) return;
  // The profile applies to the envelope's sender only.
  FBuddyMgr->parseProfile(talkId, fstFriend, &*body, dsOnline, usOnLine);
  // Only a "prh" is answered. A "prb" ends the exchange, so two clients do not go on answering
  // each other.
  if (aSCMD == "prh") FProfile.sendMyProfileForHandShake(from);
}

void TTalkMgr::recvExternalLinkNoti(const std::vector<TJson>& aList) {
  if (!FMsgNotiMgr) return;
  // The picture and the time are taken once for the whole list, so all the ages are measured from
  // the same moment.
  const QImage pic = AdminPicture36();
  const vorel::TDateTime now = vorel::Now();
  for (const TJson& msg : aList) {
    const vorel::TDateTime date = MsgDateOrNow(msg);
    // Dates count in days, so the difference times 24 gives hours, rounded down: 0.0625 days is
    // 1.5 hours and counts as 1. The tiny addition keeps a full hour that floating point puts just
    // below its value, such as 2.9999999999, from dropping to 2. A date in the future is measured
    // by its distance too.
    const double hours = std::floor(std::fabs(now - date) * 24.0 + 1e-9);
    if (hours >= kExternalLinkMaxHours) continue;
    FMsgNotiMgr->addNotiMsg(ENotiType::ntNotice, JsonFieldText(msg, "rmid"),
                            JsonFieldText(msg, "title"), JsonFieldText(msg, "body"),
                            JsonFieldText(msg, "url"), date, pic.isNull() ? nullptr : &pic,
                            nullptr);
  }
}

// ---- Publish ---------------------------------------------------------------------------------

void TTalkMgr::TalkMsgPubComplete(TAgtReqStatus* aStatus, bool /*aFlag*/) {
  if (!aStatus) return;
  if (FChatRoomMgr) {
    // The registry logs a failure, fails a "wr" locally, hands the result
    // to the room and raises 97 and 99 through the bound events.
    FChatRoomMgr->MsgPubComplete(*aStatus);
    return;
  }
  // Reached only without a room registry, when a failed publish still has to be logged and its 97
  // or 99 raised from here.
  if (!aStatus->FWorkResult) {
    AddLog(lolInfo, "Msg Publishing Failed. Json : " + aStatus->FWorkErrMsg);
    RaiseProtocolResult(aStatus->FWorkErrCode);
  }
}

void TTalkMgr::RaiseProtocolResult(int aErrCode) {
  RaiseProtocolEvents(aErrCode, OnUnauthorized, OnProtocolDismatchEvent);
}

// ---- Contacts --------------------------------------------------------------------------------

void TTalkMgr::onBuddyProfileUpdateEvent() {
  if (!FBuddyMgr) return;
  // The ids are copied and the list is emptied before any of them is handled, so an id added by a
  // handler during the loop stays for the next event instead of being cleared unseen.
  const std::vector<std::string> ids = FBuddyMgr->FProfileUpdateBuddyList.Items();
  FBuddyMgr->FProfileUpdateBuddyList.clear();
  for (const std::string& id : ids) {
    // The registry is checked again in each round because an event handler may have ended the
    // session. An id whose contact has gone is skipped.
    TBuddy* b = FBuddyMgr ? FBuddyMgr->getBuddyByPureTalkID(id) : nullptr;
    if (!b) continue;
    // The rooms are updated before the event, so its listeners find them with the new profile.
    if (FChatRoomMgr) FChatRoomMgr->updateBuddyProfile(TRoomBuddyDirectory::ToRoomBuddy(*b));
    if (OnBuddyProfileEvent) OnBuddyProfileEvent(b, false);
  }
}

void TTalkMgr::onBuddyStatusUpdateEvent() {
  if (!FBuddyMgr) return;
  const std::vector<std::string> ids = FBuddyMgr->FStatusUpdateBuddyList.Items();
  FBuddyMgr->FStatusUpdateBuddyList.clear();
  for (const std::string& id : ids) {
    TBuddy* b = FBuddyMgr ? FBuddyMgr->getBuddyByPureTalkID(id) : nullptr;
    // The user's own entry is left out here, unlike in the profile update above. A contact found
    // means that the registry exists, so it can be used in the comparison.
    if (!b || b == FBuddyMgr->MyBuddy()) continue;
    if (FChatRoomMgr) FChatRoomMgr->updateBuddyProfile(TRoomBuddyDirectory::ToRoomBuddy(*b));
    if (OnBuddyStateEvent) OnBuddyStateEvent(b);
  }
}

// ---- File transfers --------------------------------------------------------------------------

void TTalkMgr::FileProgressToRoom(const THttpFileStatusMsgObj& aMsgObj, bool aIsUpload) {
  // Progress without a room id, or for a room that is not found, has nowhere to be shown and is
  // dropped.
  if (!FChatRoomMgr || aMsgObj.RoomID.empty()) return;
  auto room = FChatRoomMgr->getChatRoom(aMsgObj.RoomID);
  if (!room) return;
  const TRoomFileStatus status = ToRoomFileStatus(aMsgObj);
  if (aIsUpload)
    room->fileUploadStatusChange(status);
  else
    room->fileDownloadStatusChange(status);
}

// The message belongs to this call and is freed when it returns; the room is given a converted
// status instead of the object.
void TTalkMgr::OnUploadAgentProgress(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj) {
  if (aMsgObj) FileProgressToRoom(*aMsgObj, true);
}

void TTalkMgr::OnDownloadAgentProgress(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj) {
  if (aMsgObj) FileProgressToRoom(*aMsgObj, false);
}

// ---- Desktop notices -------------------------------------------------------------------------

void TTalkMgr::onMsgNotiOKClickEvent(const TMsgNotiInfo& aNotiInfo) {
  switch (aNotiInfo.NotiType) {
    case ENotiType::ntMsg:
    case ENotiType::ntInvite: {
      if (!FChatRoomMgr) return;
      // A room of this type is not opened through showChatRoomForm: its form is shown if there is
      // one, and otherwise the meeting is joined through the notice's link.
      if (getRoomType(aNotiInfo.UniqueId) == rtVM) {
        if (auto form = FChatRoomMgr->getChatRoomForm(aNotiInfo.UniqueId)) {
          form->ShowForm();
        } else {
          std::string err;  // not shown
          FMeetingLaunch.ExecutePluginVaMeetingJoinMode(aNotiInfo.UniqueId, aNotiInfo.LinkUrl, err);
        }
        return;
      }
      bool created = false;
      FChatRoomMgr->showChatRoomForm(aNotiInfo.UniqueId, created);
      return;
    }
    case ENotiType::ntNotice:
      // The organisation chart is asked first. If it handles the id, the link is not opened.
      if (FOrgChartMgr && FOrgChartMgr->ProcessNotiClick(aNotiInfo.UniqueId)) return;
      if (FEnv.MainWindow)
        FEnv.MainWindow->OpenUrl(aNotiInfo.LinkUrl);
      else
        vorel::ShellURLOpen(aNotiInfo.LinkUrl, "");
      return;
    case ENotiType::ntP2PRDC: {
      // Called before the window check, so the notice's owner hears of the click even when there
      // is no window to confirm the request.
      if (aNotiInfo.OnCloseFunc) aNotiInfo.OnCloseFunc(aNotiInfo.UniqueId);
      if (!FEnv.MainWindow) return;
      auto data = std::make_unique<TRDCNotiData>();
      // For this kind of notice the unique id holds the address to join, not a room id.
      data->JoinURL = aNotiInfo.UniqueId;
      TBuddy* me = FBuddyMgr ? FBuddyMgr->MyBuddy() : nullptr;
      data->UserName = me ? me->getUserName() : std::string();
      // The window is brought forward first, so that the confirmation does not appear behind other
      // windows.
      FEnv.MainWindow->BringToForegroundWindow();
      FEnv.MainWindow->ConfirmRDCRequest(std::move(data));
      return;
    }
    case ENotiType::ntAlarm:
    case ENotiType::ntP2PVM:
      return;
  }
}

}  // namespace talk
