// The session's presence, idle, power and session-lock handling
// (session_presence.h).
#include "core/session/session_presence.h"

#include <random>

#include "comm/account/client_setting.h"
#include "comm/agents/bg_req_agent.h"
#include "comm/agents/client_noti_rcv_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "comm/agents/user_state_checker.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "foundation/runtime/logger.h"

namespace talk {

bool TSessionPresence::PublishMyState(TUserStateType aStatus) {
  TBuddy* me = F.Buddies ? F.Buddies->MyBuddy() : nullptr;
  if (!me) return false;
  // Only queues the report. The contact, the database and the event below follow at once, so true
  // means that the state was handed over, not that the server took it.
  TBGReqAgentIntf::PushData(std::make_unique<TBGReqUserStateData>(
      F.Setting.get(), aStatus, F.Setting->getTalkId(), "/talkex/publishprofile", F.TalkPort));
  // Must precede ToRow(), which would otherwise store the old state.
  me->setUserState(aStatus);
  if (F.Db) F.Db->updateBuddyState(me->ToRow());
  if (F.OnBuddyState) F.OnBuddyState(me);
  return true;
}

bool TSessionPresence::publishDeviceIdleStatus(EDevIdleStatus aStatus) {
  TBuddy* me = F.Buddies ? F.Buddies->MyBuddy() : nullptr;
  if (!me) return false;
  // Only disIdle is sent as 1; any other status goes out as 0.
  TBGReqAgentIntf::PushData(std::make_unique<TBGReqDevIdleData>(
      F.Setting.get(), aStatus == disIdle ? 1 : 0, F.Setting->getTalkUserId(),
      "/talkex/pcdevstatus", F.TalkPort));
  return true;
}

void TSessionPresence::SystemAutoIdleHandler() {
  // The positions are references, so the back-up gets their values at this moment.
  if (F.Db)
    F.Db->reqDBBackup(F.LastSyncPrivSeq, F.LastSyncCommSeq, F.LastSyncDomProfDate,
                      F.LastSyncDomStaDate, false);
}

void TSessionPresence::SystemBusyFiveMinHandler() {
  if (!F.ProfileSync) return;
  static thread_local std::mt19937 rng{std::random_device{}()};
  // The remainder is 0 to 299, so the delay is 480 to 779 seconds. The random part keeps sessions
  // from syncing in step.
  F.ProfileSync->requestSyncManual(480 + static_cast<int64_t>(rng() % 300));
}

void TSessionPresence::DeskopWakeUpHandler(bool aSuspendMode) {
  // Going to sleep must not reconnect, but the checker hears of both directions. Neither happens
  // while the session is inactive.
  if (F.Active.load() && F.NotiChannel && !aSuspendMode) F.NotiChannel->forceReconnect();
  if (F.Active.load() && F.StateChecker) F.StateChecker->SetIsPwrSaveMode(aSuspendMode);
}

void TSessionPresence::onWinSessionChangeEvent(bool aIsLock) {
  vorel::AddLog(vorel::lolInfo,
                std::string("WinSessionChangeEvent : ") + (aIsLock ? "True" : "False"));
  // Unlike the wake-up, this is passed on even when the session is not active.
  if (F.StateChecker) F.StateChecker->SetIsSessionLock(aIsLock);
}

void TSessionPresence::SetSendMyState(TUserStateType aState) {
  if (F.StateChecker) F.StateChecker->SetUserState(aState);
}

}  // namespace talk
