// TTalkMgr: the session manager, the one object that holds a signed-in
// session together. It keeps the account settings store for its whole life,
// runs the three ways into a session (a stored device registration, the
// device login with the mailed authentication number, the legacy login with
// the groupware password), opens the notification channel, and when the
// channel first connects activates the session by making every agent and
// manager in a fixed order; it tears them down again, in a fixed order, at
// logout, on a refused channel and when it is freed.
//
// Files: talk_mgr.cpp (life cycle), talk_mgr_activation.cpp (activation's
// steps), talk_mgr_noti.cpp (what the channel, the agents, the checkers and
// the notices call back), talk_mgr_requests.cpp (the answer to a
// secret-room invitation, the one-request client the facades share). Each
// kind of notification has its handler in the unit of its concern
// (noti_handlers.h), found through the dispatch table (noti_dispatch.h)
// that the constructor builds. Facades that the session manager owns and
// wires hold the requests: the profile requests (profile_requests.h: the
// user's profile and pictures, the broadcasts, the custom chart's upload,
// the pass-through call), the presence (session_presence.h: presence, idle,
// power, session lock), DomainPolicy() (domain_policy.h) and the meeting
// add-on's launch (meeting_launch.h). The names the windows call keep a
// forwarding member here; everything else reaches the facades.
//
// Threads: every public member runs on the main thread. Workers reach the
// session only through IMainThreadInvoker (foundation/runtime/main_thread.h),
// except the parsers of sync pages and the publish update, which touch only
// the database and their own parser objects.
//
// Driving a session headless (no Qt needed): install an IMainThreadInvoker
// whose queue this thread runs (the hand-pumped one in tests/support is such
// an invoker), then
//
//   TTalkMgrEnv env;
//   env.SettingFolder = dir + "/app/";         // instead of ~/.local/share/Vorel/QelloTalk/
//   env.DocumentsFolder = dir + "/docs/";
//   env.LoginGatewayHost = "127.0.0.5";        // the talk server's address
//   env.EndOtherCopies = false;                // never end sibling test processes
//   env.MainWindow = &fakeWindow;              // e.g. tests/core/support/fake_main_window.h
//   env.Art = &pictures;                       // a TDrawnPictures (ui/art/drawn_pictures.h)
//   TTalkMgr mgr(env);
//   mgr.doLoginProcessInit("kim@corp.kr");     // 0 or 1: the number was "mailed"
//   mgr.doLoginProcess(number, "", mgr.ClientSetting()->FUUID, 0, 0);   // 0: session started
//   ... run the main thread's queue until mgr.Active() ...               // channel connected
//   ... traffic: mgr.ChatRoomMgr(), run the main thread's queue ...
//   mgr.doLogoutProcess(true);                 // or just free it: deactivates, no event
//
// The talk server of tests/peers prints "MAIL <user id> <number>" when it
// "mails" the number. A stored registration starts with
// StartWithDevAuthInfo(e-mail) instead of the two login calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "comm/account/client_login_obj.h"
#include "comm/account/client_setting.h"
#include "comm/agents/agent.h"
#include "comm/agents/bg_req_agent.h"
#include "comm/agents/client_noti_rcv_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/user_state_checker.h"
#include "comm/transport/json.h"
#include "core/chart/gw_timers.h"
#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "core/db/db_mgr.h"
#include "core/services/main_window.h"
#include "core/services/msg_noti_mgr.h"
#include "core/session/domain_policy.h"
#include "core/session/meeting_launch.h"
#include "core/session/my_profile.h"
#include "core/session/noti_dispatch.h"
#include "core/session/profile_requests.h"
#include "core/session/session_presence.h"
#include "core/settings/indv_settings.h"
#include "foundation/ipc/wmsg.h"
#include "foundation/runtime/alive_guard.h"
#include "foundation/system/win_session.h"

namespace talk {

class TBuddy;
class TBuddyMgr;
class TChatRoomMgr;
class TEmoticonList;
class TClientHttpDownloadAgent;
class TClientHttpUploadAgent;
class TClientMsgPubAgent;
class TClientProfileSyncAgent;
class TClientHttploadAgent;
class THttpFileStatusMsgObj;
class TMacroMgr;
class TOrgChartMgr;
class TRoomBuddyDirectory;
class TBuddyMgrChartContacts;
class TSyncIdentity;
class TInterruptedSends;
struct TSyncOwnMsg;
struct TChatRoomEnv;
struct TOrgChartEnv;
class IRoomDesktop;
class IPictureArt;

inline constexpr int cNotiPort = 7018;

// What the session manager takes from its surroundings. Defaults are the
// program's; tests and headless drivers set what they need.
struct TTalkMgrEnv {
  // The main window; null: messages are only logged, nothing terminates.
  IMainWindow* MainWindow = nullptr;
  // The contacts' and rooms' built-in pictures, drawn by the window layer
  // (ui/art/drawn_pictures.h, which needs no display). Required.
  const IPictureArt* Art = nullptr;
  // The product folder below the local application-data folder, and the
  // one below the documents folder; empty: the user's XDG folders with
  // "Vorel/QelloTalk/" (foundation/system/sys_paths.h).
  std::string SettingFolder;
  std::string DocumentsFolder;
  // The login gateway's host; empty: LoginGatewayHost() (deployment).
  std::string LoginGatewayHost;
  int TalkPort = cTalkHttpPort;
  int NotiPort = cNotiPort;
  // A session start ends every other running process of the same program
  // file (KillDuplicatedProc: 5 rounds, 2 s apart). The program and tests
  // turn it off: the single-instance lock already keeps a second messenger
  // of this user from running, and tests have siblings.
  bool EndOtherCopies = true;
  // The waits of the agents and of the channel (the program keeps the
  // defaults).
  TAgentWaits AgentWaits;
  // The message sync's bounds (batch, read-ahead, position writes, the
  // largest message taken), handed to the sync agent at activation (the
  // program keeps the defaults).
  TMsgSyncLimits SyncLimits;
  TNotiAgentConsts NotiConsts;
  TUserStateCheckerConsts StateCheckerConsts;
  TIndvSettingsConsts IndvConsts;
  TProfThumbNailDLSettings ThumbSettings;
  // The process's init start ("-m" set to "init"): the account file is
  // deleted before the session manager reads it. Unset: none.
  std::shared_ptr<vorel::TStartRequest> InitStart;
  // The database's environment: the program gives the process's recovery
  // start; the session posts the restore report to its own gateway
  // (LoginGatewayHost), whatever PostErrorReport held.
  TDbMgrEnv DbEnv;
  // The organisation chart's groupware timers (the program keeps the
  // defaults).
  TGWTimerConsts OrgChartTimers;
  // The power monitor's and the session-lock listener's sources come from
  // the factories installed in foundation/system (the application installs
  // the D-Bus ones; without one a monitor hears nothing).
};

// The disconnection report that the channel's threads hand to the main
// thread through the session's message listener.
class TWMsgNotiDisConCallMsg : public vorel::TWMsgObj {
 public:
  explicit TWMsgNotiDisConCallMsg(int32_t aErrorCode) : ErrorCode(aErrorCode) {}
  int32_t ErrorCode;
};

class TTalkMgr : public INotiChannelHandler {
 public:
  // ---- Event types (each may be unbound; all raised on the main thread)
  using TRequestAuthNumber = std::function<void(TLoginRestClient* aSender)>;
  using TBuddyProfileUpdateEvent = std::function<void(TBuddy* aBuddy, bool aIsSelfDevice)>;
  using TBuddyUpdateEvent = std::function<void(TBuddy* aBuddy)>;
  using TConfirmSecretRoomInviteEvent = std::function<void(
      const std::string& aMsg, const std::string& aRoomId, const std::string& aFromTalkId,
      const std::string& aFromName, const std::string& aFromUserId)>;
  using TConfirmSecretRoomInviteCancelEvent = std::function<void(const std::string& aRoomId)>;
  using TTalkMgrActiveEvent = std::function<void(bool aActive)>;
  using TNotiMgrStatusEvent = std::function<void(bool aConnected)>;
  using TNotifyEvent = std::function<void()>;

  static constexpr const char* kDBInitFailText =
      "[TLK-E01]QelloTalk DB 초기화에 실패하였습니다. 다시 시도해 주세요.";
  static constexpr const char* kInitFailText =
      "[TLK-E02]QelloTalk 초기화에 실패하였습니다. 다시 시작해 주세요.";
  // The main window's notices of a store that failed during the session.
  static constexpr const char* kDBDamagedText =
      "QelloTalk DB가 손상되었습니다. 로그아웃하거나 다시 시작하면 복구합니다.";
  static constexpr const char* kDiskFullText =
      "디스크 공간이 부족하여 메시지를 저장하지 못했습니다. 공간이 확보되면 동기화를 계속합니다.";
  // Once a session: a synced message was too large to receive (its room
  // shows a note in its place, kTooLargeMsgBody).
  static constexpr const char* kTooLargeMsgText =
      "너무 큰 메시지를 받지 못했습니다. 해당 대화방에 안내가 표시됩니다.";
  // Once a session: a synced message could not be read (its room shows a
  // note in its place, kUnreadableMsgBody).
  static constexpr const char* kUnreadableMsgText =
      "읽을 수 없는 메시지를 받지 못했습니다. 해당 대화방에 안내가 표시됩니다.";

  // Creates the settings folder and the account settings store (which loads
  // "setting.json") and the message listener. Nothing connects yet, and
  // nothing is made below the documents folder: a session's start makes its
  // folders. Throws std::invalid_argument without aEnv.Art.
  explicit TTalkMgr(TTalkMgrEnv aEnv = {});
  // Deactivates an active session without raising the active event, frees
  // the listener, closes the power monitor, frees the channel and the store
  // (which writes "setting.json").
  ~TTalkMgr() override;
  TTalkMgr(const TTalkMgr&) = delete;
  TTalkMgr& operator=(const TTalkMgr&) = delete;

  // ---- Ways into a session (exactly one of them)
  // The stored account of aAuthEmail; false when there is none.
  bool StartWithDevAuthInfo(const std::string& aAuthEmail);
  // Device login step 1; the gateway's result, -1 on an exception.
  int doLoginProcessInit(const std::string& aEmail);
  // The same request on a thread of its own, so that the window's thread
  // never waits for the gateway: the window goes on drawing and handling
  // input. aDone gets the result on the main thread, after the events the
  // result raises (the number screen, unauthorised, protocol mismatch).
  // False, and nothing asked, while a request is still under way.
  bool requestLoginProcessInit(const std::string& aEmail, std::function<void(int)> aDone);
  // Device login step 2 the same way: aDone gets 0 once the session has
  // started, else the gateway's code.
  bool requestLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                           const std::string& aUUID, int aIsOtherClose, int aIsPubPC,
                           std::function<void(int)> aDone);
  // Device login step 2; 0 starts the session, anything else is returned.
  int doLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                     const std::string& aUUID, int aIsOtherClose, int aIsPubPC);
  // The legacy login with the groupware password.
  bool doLoginLegacyProcess(const std::string& aUserId, const std::string& aPassword,
                            bool aAutoLogin, std::string& aErrorMsg, bool& aAuthCanceled);
  // The same request on a thread of its own, as requestLoginProcessInit: the
  // answer is applied on the main thread (the session starts on success),
  // then aDone gets doLoginLegacyProcess's three results. An account without
  // a stored session asks the server nothing; aDone then hears of a failure
  // the same way. False, and nothing asked, while a request is under way.
  using TLegacyLoginDone =
      std::function<void(bool aOk, const std::string& aErrorMsg, bool aAuthCanceled)>;
  bool requestLoginLegacyProcess(const std::string& aUserId, const std::string& aPassword,
                                 bool aAutoLogin, TLegacyLoginDone aDone);

  // ---- Ways out
  void doLogoutProcess(bool aNeedLogoutRequest);
  void doLogoutLegacyProcess(bool aNeedLogoutRequest);

  // ---- State
  bool Active() const { return FActive.load(); }
  void setActive(bool Value);
  std::string Authenticator() const;
  void SignalToNotiAgent();
  // A new, unused path in the user's file store.
  void doLogCurrentState();
  // The user's presence, handed to the user-state checker (which publishes
  // a change); nothing without a checker.
  void SetSendMyState(TUserStateType aState) { FPresence.SetSendMyState(aState); }
  std::string GetFileStorePath() const;
  void SetFileStorePath(const std::string& aPath);

  // ---- Properties
  TBuddyMgr* BuddyMgr() const { return FBuddyMgr.get(); }
  TTalkClientSetting* ClientSetting() const { return FClientSetting.get(); }
  TChatRoomMgr* ChatRoomMgr() const { return FChatRoomMgr.get(); }
  TOrgChartMgr* OrgChartMgr() const { return FOrgChartMgr.get(); }
  TDbMgr* DBMgr() const { return FDBMgr.get(); }
  TMacroMgr* MacroMgr() const { return FMacroMgr.get(); }
  IMsgNotiMgr* MsgNotiMgr() const { return FMsgNotiMgr.get(); }
  TPMBaseObj* PMMonitor() const { return FPMMonitor; }
  TLoginRestClient* LoginClient() const { return FLoginClient.get(); }
  const std::string& DefaultEmoticonStorePath() const { return FDefaultEmoticonStorePath; }
  const std::string& DefaultExportDir() const { return FDefaultExportDir; }
  const std::string& AppSettingPath() const { return FAppSettingPath; }
  const std::string& LastSyncDomProfDate() const { return FLastSyncDomProfDate; }
  const std::string& LastSyncDomStaDate() const { return FLastSyncDomStaDate; }
  const TTalkMgrEnv& Env() const { return FEnv; }

  // ---- Events
  TRequestAuthNumber OnRequestAuthNumberEvent;
  TBuddyProfileUpdateEvent OnBuddyProfileEvent;
  TBuddyUpdateEvent OnBuddyStateEvent;
  TConfirmSecretRoomInviteEvent OnConfirmSecretRoomInviteEvent;
  TConfirmSecretRoomInviteCancelEvent OnConfirmSecretRoomInviteCancelEvent;
  TTalkMgrActiveEvent OnTalkMgrActiveEvent;
  TNotifyEvent NoUserNameNotify;  // never raised
  TNotifyEvent OnDomainPolicyUpdateEvent;
  TNotifyEvent OnProtocolDismatchEvent;
  TNotifyEvent OnUnauthorized;
  TNotiMgrStatusEvent OnNotiMgrStatusEvent;
  // Every event above by name, for the program's composition check: an
  // event added there belongs here too.
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("OnRequestAuthNumberEvent", OnRequestAuthNumberEvent);
    aVisit("OnBuddyProfileEvent", OnBuddyProfileEvent);
    aVisit("OnBuddyStateEvent", OnBuddyStateEvent);
    aVisit("OnConfirmSecretRoomInviteEvent", OnConfirmSecretRoomInviteEvent);
    aVisit("OnConfirmSecretRoomInviteCancelEvent", OnConfirmSecretRoomInviteCancelEvent);
    aVisit("OnTalkMgrActiveEvent", OnTalkMgrActiveEvent);
    aVisit("NoUserNameNotify", NoUserNameNotify);
    aVisit("OnDomainPolicyUpdateEvent", OnDomainPolicyUpdateEvent);
    aVisit("OnProtocolDismatchEvent", OnProtocolDismatchEvent);
    aVisit("OnUnauthorized", OnUnauthorized);
    aVisit("OnNotiMgrStatusEvent", OnNotiMgrStatusEvent);
  }

  // ---- The request facades
  TDomainPolicy& DomainPolicy() { return FDomainPolicy; }
  // The profile requests that the windows call.
  bool updateMyProfile(const TMyProfileEdit& aEdit) { return FProfile.updateMyProfile(aEdit); }
  bool GWOrgChartUpdated(const std::string& aUserName) {
    return FProfile.GWOrgChartUpdated(aUserName);
  }
  bool doSendBroadCastMsg(const std::string& aMsg) { return FProfile.doSendBroadCastMsg(aMsg); }
  bool sendOrgChart(const std::string& aOrgFilePath, int aOcVer) {
    return FProfile.sendOrgChart(aOrgFilePath, aOcVer);
  }

  // The meeting add-on's launch, which the home screen calls.
  void ExecutePlugInVAMeetingMakeMode() { FMeetingLaunch.ExecutePlugInVAMeetingMakeMode(); }
  bool ExecutePluginVaMeetingJoinMode(const std::string& aRoomId, const std::string& aMeetId,
                                      std::string& aErrMsg) {
    return FMeetingLaunch.ExecutePluginVaMeetingJoinMode(aRoomId, aMeetId, aErrMsg);
  }

  // ---- Secret rooms (talk_mgr_requests.cpp)
  void confirmInviteSecretRoom(const std::string& aRoomId, const std::string& aFromTalkId,
                               const std::string& aFromName, const std::string& aFromUserId,
                               bool aAccept);

  // The profile debouncers' callback (their own thread): queues the sync
  // through the main thread.
  void RequestProfSyncAfterLatency(ESyncType aSyncType);

  // The window within which a "priq" is put to the user, and the age below
  // which an external-link notice is shown.
  static constexpr int kSecretInviteWindowSec = 600;
  static constexpr int kExternalLinkMaxHours = 6;

 private:
  // ---- Life cycle (talk_mgr.cpp)
  void init(std::unique_ptr<TDbBuddyRow> aMyBuddy);
  // Runs the activation's steps in their fixed order (talk_mgr_activation.cpp);
  // each step returns false when the session cannot go on.
  void DoActivate();
  bool ActivateIndvSettings();
  bool ActivateBuddyMgr();
  bool CheckMyBuddy();
  bool ActivateDomainPolicy();
  bool ActivateUploadAgent();
  bool ActivateDownloadAgent();
  bool ActivateMsgPubAgent();
  bool ActivateMsgNotiMgr();
  bool ActivateMsgSyncAgent();
  bool ActivateProfileSyncAgent();
  bool ActivateChatRoomMgr();
  bool ActivateOrgChartMgr();
  bool ActivateMacroMgr();
  bool ActivateArrivalBroadcast();
  bool ActivatePMMonitor();
  bool ActivateUserStateChecker();
  bool ActivateWinSessionHandle();
  bool ActivateUploadLimit();
  bool ActivateFirstSync();
  bool ActivateLastLoginDate();
  void DoDeactivate();
  // The raising of the active event, unless closing.
  void RaiseActiveEvent();
  void ShowMessage(const std::string& aText);
  void StoreFaultNotice(TDbFault aFault);
  TOrgChartEnv MakeOrgChartEnv();
  void MakeChatRoomEnv();
  // The login gateway of this session (the environment's, else the
  // deployment's).
  std::string GatewayHost() const;
  // An agent's identity, session values and envelope.
  void BindAgent(TClientBaseAgent& aAgent);
  // Sets the chain's step and queues its profile sync request.
  void RequestChainProfileSync(int aStep, ESyncType aSyncType, const std::string& aManualDate);

  // ---- Handlers (talk_mgr_noti.cpp). The channel calls them through
  // INotiChannelHandler; the agents, the contacts registry and the notice
  // manager through the events that activation binds.
  void NotiConnected(TClientNotiRcvAgent* aSender) override;
  void NotiDisconnected(TClientNotiRcvAgent* aSender, int32_t aLastErrCode) override;
  void NotiReceived(TClientNotiRcvAgent* aSender, const TJson& aJson) override;
  void NotiRequireSessKey(TClientNotiRcvAgent* aSender, std::string& aAuthenticator,
                          std::string& aSessSecKey) override;
  // The message listener: disconnection reports.
  void WebCallBackMsgReceive(std::unique_ptr<vorel::TWMsgObj> aMsgObj);
  // The agents' completions (main thread).
  void ProfileSyncComplete(TAgtReqStatus* aStatus, bool aFlag);
  void TalkSyncComplete(TAgtReqStatus* aStatus, bool aIsIMSync);
  // Marks the messages the last run left sending that a sync returned as
  // sent, and once a sync reached the server's end the rest as failed; the
  // rooms' windows are told.
  void SettleInterruptedSends(const std::vector<TSyncOwnMsg>& aReturned, bool aReachedEnd);
  // The message sync's positions went back to a table's start (a box
  // renumbered): the positions recorded before (the session's last
  // confirmed ones, the account's sign-in positions, the daily backup's)
  // are lowered to aPrivSeq and aCommSeq, so that none of them names a
  // place in the old numbering that a later start or restore would jump to.
  void LowerRecordedSeqs(int64_t aPrivSeq, int64_t aCommSeq);
  // One debug line of the log: aWhat, then the positions the session
  // records ("private position N, common position M"), which support reads
  // to see where the message sync stands.
  void LogSyncPositions(const std::string& aWhat) const;
  void TalkMsgPubComplete(TAgtReqStatus* aStatus, bool aFlag);
  // Common-table pages and the "al" notification (main thread).
  void recvCommTblMsg(const TJson& aJsonArray);
  // The contacts registry's batches.
  void onBuddyProfileUpdateEvent();
  void onBuddyStatusUpdateEvent();
  // The file agents' statuses.
  void OnUploadAgentProgress(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj);
  void OnDownloadAgentProgress(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj);
  void onMsgNotiOKClickEvent(const TMsgNotiInfo& aNotiInfo);

  // ---- Notification helpers (talk_mgr_noti.cpp)
  // The "al" handler moves the common table's position (noti_messages.cpp).
  friend void AddMessageNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr);
  void recvHandShakeMsgs(const std::vector<TJson>& aList);
  void recvProfileHandShake(const TJson& aMsg, const std::string& aSCMD);
  void recvExternalLinkNoti(const std::vector<TJson>& aList);
  void ApplyProfileParser(TAgtReqStatus& aStatus);
  void FileProgressToRoom(const THttpFileStatusMsgObj& aMsgObj, bool aIsUpload);
  void RaiseProtocolResult(int aErrCode);
  // Device login step 1's request values and the events of its result.
  TLoginReqInfo LoginInitReqInfo(const std::string& aEmail) const;
  void RaiseLoginInitResult(int aResult);
  void LoginInitRequestDone(int aResult);
  // The answer of a login request is in: its thread joined, the client back.
  std::function<void(int)> TakeLoginRequestResult();
  // The legacy sign-in's checks before its request: the account is stored
  // and holds a session (it becomes the active one).
  bool PrepareLegacyLogin(const std::string& aUserId);
  // Its reply applied: the password stored and the session started.
  bool FinishLegacyLogin(const std::string& aUserId, const std::string& aPassword, bool aAutoLogin,
                         const std::optional<TJson>& aReply, std::string& aErrorMsg,
                         bool& aAuthCanceled);
  // Step 2's answer: 0 stores the account and starts the session.
  int StartLoggedInSession(int aCode, const TLoginResult& r, const std::string& aPassword,
                           int aIsPubPC);

  TTalkMgrEnv FEnv;
  std::string FSettingFolder;
  std::string FDocumentsFolder;
  // From this folder down the documents' folders are the user's alone
  // ("Vorel" below the documents folder, or the folder a test names).
  std::string FDocumentsPrivateFrom;

  std::string FAppSettingPath;
  std::atomic<bool> FActive{false};
  std::unique_ptr<TTalkClientSetting> FClientSetting;
  std::unique_ptr<TLoginRestClient> FLoginClient;
  // requestLoginProcessInit and requestLoginProcess: the client their thread
  // uses (it becomes FLoginClient when the answer reaches the main thread),
  // the thread, the flag that ends its request early, and the caller's
  // completion.
  std::unique_ptr<TLoginRestClient> FPendingLoginClient;
  std::thread FLoginThread;
  std::atomic<bool> FLoginAbort{false};
  bool FLoginRequestRunning = false;
  std::function<void(int)> FLoginDone;
  std::unique_ptr<TClientNotiRcvAgent> FNotiRcvAgent;
  // One handler per kind of notification, built once by the constructor.
  TNotiDispatchTable FNotiDispatch;
  std::unique_ptr<TClientHttpUploadAgent> FUploadAgent;
  std::unique_ptr<TClientHttpDownloadAgent> FDownloadAgent;
  std::unique_ptr<TClientMsgPubAgent> FMsgPubAgent;
  std::unique_ptr<TClientMsgSyncAgent> FMsgSyncAgent;
  std::unique_ptr<TClientProfileSyncAgent> FProfileSyncAgent;
  std::unique_ptr<TBuddyMgr> FBuddyMgr;
  std::unique_ptr<TRoomBuddyDirectory> FRoomBuddies;
  std::unique_ptr<TBuddyMgrChartContacts> FChartContacts;
  std::unique_ptr<TOrgChartMgr> FOrgChartMgr;
  // The rooms' desktop: the platform's file opener and clipboard, the main
  // window's questions.
  std::unique_ptr<IRoomDesktop> FRoomDesktop;
  std::unique_ptr<TChatRoomEnv> FChatRoomEnv;
  std::unique_ptr<TChatRoomMgr> FChatRoomMgr;
  std::unique_ptr<TEmoticonList> FEmoticonList;
  std::unique_ptr<TDbMgr> FDBMgr;
  // The messages the last run left sending, until the syncs settle them;
  // freed before the database.
  std::unique_ptr<TInterruptedSends> FInterruptedSends;
  std::unique_ptr<TMacroMgr> FMacroMgr;
  std::unique_ptr<IMsgNotiMgr> FMsgNotiMgr;
  // The identity the message sync's parsers read on the worker: a copy made
  // at activation, freed after the sync agent.
  std::unique_ptr<TSyncIdentity> FSyncIdentity;
  std::string FDefaultProfilePicStorePath;
  std::string FDefaultEmoticonStorePath;
  std::string FDefaultExportDir;
  std::atomic<bool> FCloseParam{false};
  TPMBaseObj* FPMMonitor = nullptr;  // the process's monitor (ClosePMMonitor)
  bool FIsMsgSynced = false;
  std::unique_ptr<vorel::TWMsgListener> FASyncMsgReceiver;
  // The step of the first-synchronisation chain (0 to 2).
  int FIsProfileSynced = 0;
  std::unique_ptr<vorel::TWinSessionHandleObj> FWinSessionHandleObj;
  std::string FLastSyncDomProfDate;
  std::string FLastSyncDomStaDate;
  int64_t FLastSyncPrivSeq = -1;
  int64_t FLastSyncCommSeq = -1;
  // The positions a sign-in of this session start handed out (each only
  // when the answer had it), until activation has used them: the server's
  // word on where its tables stand, which may be behind ours. A start from
  // the stored account has none (its stored positions are only old).
  struct TSignInPositions {
    std::optional<int64_t> Priv, Comm;
  };
  std::optional<TSignInPositions> FSignInPositions;
  std::unique_ptr<TUserStateChecker> FUserStateChecker;
  bool FMyProfilePatched = false;
  // The notice of a message too large to receive was shown.
  bool FTooLargeMsgTold = false;
  bool FUnreadableMsgTold = false;

  // The first-sync chain follows its own requests: each carries this tag
  // (a new one per link), and only its completion moves the chain; other
  // profile syncs ("pa" notices, the busy timer) do not.
  uint64_t FChainReqTag = 0;
  // The chain's private-table sync; its completion runs the one-time patch
  // of the user's own profile.
  uint64_t FChainImTag = 0;

  // The publish worker's update of a sent message reaches the room registry
  // under this lock; deactivation clears the pointer before it frees the
  // registry, so a worker still posting never finds it freed.
  std::mutex FPubUpdateLock;
  TChatRoomMgr* FPubUpdateRooms = nullptr;

  // The request facades, over the members above.
  TProfileRequests FProfile;
  TSessionPresence FPresence;
  TDomainPolicy FDomainPolicy;
  TMeetingLaunch FMeetingLaunch;

  // Calls queued to the main thread hold a weak reference: one that runs
  // after the session manager is gone does nothing.
  vorel::TAliveGuard FAlive;
  // Paints the contacts' built-in pictures and loads the HTTP library while
  // init opens the database (see init); last, so that it is joined first.
  std::jthread FStartPrep;
};

}  // namespace talk
