// TSessionPresence: the user's presence and the device's idle state as the
// session reports them, and what the user-state checker, the power monitor
// and the session-lock listener call back: the idle back-up of the
// database, the busy timer's profile sync, the wake-up's reconnect.
// The session manager owns it, binds the checker's, the monitor's and the
// listener's callbacks to it at activation, and hands it the slots of what
// it uses, read when a call runs: a missing part makes a call do nothing.
//
// Threads: the main thread. The presence reports go to the background
// request agent (TBGReqAgentIntf), which posts them on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/protocol/cmd.h"

namespace talk {

class TBuddy;
class TBuddyMgr;
class TClientNotiRcvAgent;
class TClientProfileSyncAgent;
class TDbMgr;
class TTalkClientSetting;
class TUserStateChecker;

// What presence reads of the session manager: its owners' slots, its state
// and its event (references into it; it outlives the presence object).
struct TSessionPresenceParts {
  const std::unique_ptr<TTalkClientSetting>& Setting;
  const std::unique_ptr<TBuddyMgr>& Buddies;
  const std::unique_ptr<TDbMgr>& Db;
  const std::unique_ptr<TClientProfileSyncAgent>& ProfileSync;
  const std::unique_ptr<TClientNotiRcvAgent>& NotiChannel;
  const std::unique_ptr<TUserStateChecker>& StateChecker;
  const std::atomic<bool>& Active;
  int TalkPort;
  // The sync positions the idle back-up records.
  const int64_t& LastSyncPrivSeq;
  const int64_t& LastSyncCommSeq;
  const std::string& LastSyncDomProfDate;
  const std::string& LastSyncDomStaDate;
  // TTalkMgr::OnBuddyStateEvent.
  const std::function<void(TBuddy* aBuddy)>& OnBuddyState;
};

class TSessionPresence {
 public:
  explicit TSessionPresence(TSessionPresenceParts aParts) : F(aParts) {}
  TSessionPresence(const TSessionPresence&) = delete;
  TSessionPresence& operator=(const TSessionPresence&) = delete;

  // Reports the user's presence and shows it on the user's own contact;
  // false when that contact is missing.
  bool PublishMyState(TUserStateType aStatus);
  // Reports the device's idle state; false without the user's own contact.
  bool publishDeviceIdleStatus(EDevIdleStatus aStatus);
  // The checker: the user went idle (the database is backed up), and the
  // busy user's timer (a profile sync within 8 to 13 minutes).
  void SystemAutoIdleHandler();
  void SystemBusyFiveMinHandler();
  // The power monitor: a wake-up reconnects the channel; the checker hears
  // of the power-save mode.
  void DeskopWakeUpHandler(bool aSuspendMode);
  // The session-lock listener.
  void onWinSessionChangeEvent(bool aIsLock);
  // The user's presence, handed to the user-state checker (which publishes
  // a change); nothing without a checker.
  void SetSendMyState(TUserStateType aState);

 private:
  TSessionPresenceParts F;
};

}  // namespace talk
