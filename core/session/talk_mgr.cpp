// The session manager's life cycle: the three ways in, the session start,
// activation and deactivation in their fixed orders, and the ways out.
#include "core/session/talk_mgr.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "comm/agents/file_download_agent.h"
#include "comm/agents/file_upload_agent.h"
#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "comm/agents/sync_profile_parser.h"
#include "comm/transport/http.h"
#include "core/chart/org_chart_links.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/emoticon.h"
#include "core/rooms/room_buddies.h"
#include "core/rooms/room_file_transfer.h"
#include "core/session/noti_handlers.h"
#include "core/session/session_room_desktop.h"
#include "core/session/talk_mgr_internal.h"
#include "core/settings/macro_mgr.h"
#include "core/sync/interrupted_sends.h"
#include "core/sync/sync_msg_parser.h"
#include "foundation/app/app_option.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/proc_utils.h"
#include "foundation/system/sys_paths.h"
#include "foundation/time/date_util.h"

namespace talk {

using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolError;
using vorel::lolInfo;
using vorel::lolWarn;

namespace {

void MakeFolder(const std::string& aPath) {
  if (aPath.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(aPath, ec);
  if (ec) AddLog(lolWarn, "TTalkMgr / folder not made : " + aPath + " / " + ec.message());
}

// A folder that holds the user's data (settings, the account's database and
// sync positions): the user's alone (0700), also when an earlier version made
// it open to others.
void MakePrivateFolder(const std::string& aPath) {
  MakeFolder(aPath);
  std::error_code ec;
  std::filesystem::permissions(aPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) AddLog(lolWarn, "TTalkMgr / folder not private : " + aPath + " / " + ec.message());
}

// A folder below the documents' product folder: the user's alone (0700)
// from aFrom down, also when an earlier version made it open to others.
void MakeDocumentsFolder(const std::string& aPath, const std::string& aFrom) {
  if (!vorel::MakePrivateFolders(aPath, aFrom))
    AddLog(lolWarn, "TTalkMgr / folder not made : " + aPath);
}

}  // namespace

// ---- Construction and destruction ----------------------------------------------------

TTalkMgr::TTalkMgr(TTalkMgrEnv aEnv)
    : FEnv(std::move(aEnv)),
      FProfile({.Setting = FClientSetting,
                .Buddies = FBuddyMgr,
                .MsgPub = FMsgPubAgent,
                .Db = FDBMgr,
                .Rooms = FChatRoomMgr,
                .ProfilePicStorePath = FDefaultProfilePicStorePath,
                .TalkPort = FEnv.TalkPort,
                .OnBuddyProfile = OnBuddyProfileEvent,
                .OnUnauthorized = OnUnauthorized,
                .OnProtocolDismatch = OnProtocolDismatchEvent}),
      FPresence({.Setting = FClientSetting,
                 .Buddies = FBuddyMgr,
                 .Db = FDBMgr,
                 .ProfileSync = FProfileSyncAgent,
                 .NotiChannel = FNotiRcvAgent,
                 .StateChecker = FUserStateChecker,
                 .Active = FActive,
                 .TalkPort = FEnv.TalkPort,
                 .LastSyncPrivSeq = FLastSyncPrivSeq,
                 .LastSyncCommSeq = FLastSyncCommSeq,
                 .LastSyncDomProfDate = FLastSyncDomProfDate,
                 .LastSyncDomStaDate = FLastSyncDomStaDate,
                 .OnBuddyState = OnBuddyStateEvent}),
      FDomainPolicy({.Setting = FClientSetting,
                     .TalkPort = FEnv.TalkPort,
                     .OnUnauthorized = OnUnauthorized,
                     .OnProtocolDismatch = OnProtocolDismatchEvent}),
      FMeetingLaunch({.Setting = FClientSetting,
                      .Rooms = FChatRoomMgr,
                      .Requests = FProfile,
                      .MainWindow = FEnv.MainWindow}) {
  if (!FEnv.Art) throw std::invalid_argument("TTalkMgr: no pictures");
  FSettingFolder = vorel::WclAddBackSlash(FEnv.SettingFolder.empty()
                                              ? vorel::ProductFolder(vorel::LocalAppDataDir())
                                              : FEnv.SettingFolder);
  FDocumentsFolder = vorel::WclAddBackSlash(FEnv.DocumentsFolder.empty()
                                                ? vorel::ProductFolder(vorel::DocumentsDir())
                                                : FEnv.DocumentsFolder);
  MakePrivateFolder(FSettingFolder);
  // The documents' product folder holds the user's received files, pictures
  // and exports: the user's alone, from "Vorel" down (the documents folder
  // itself is the user's to set). Nothing is kept there before a session
  // starts, and a first start's login screen does not wait for its folders:
  // init makes them.
  FDocumentsPrivateFrom = FEnv.DocumentsFolder.empty()
                              ? vorel::WclAddBackSlash(vorel::DocumentsDir()) + "Vorel"
                              : FDocumentsFolder;
  FClientSetting =
      std::make_unique<TTalkClientSetting>(FSettingFolder, FDocumentsFolder,
                                           /*aMakeStoreFolders=*/false, FEnv.InitStart);
  FASyncMsgReceiver = std::make_unique<vorel::TWMsgListener>();
  FASyncMsgReceiver->SetOnReceive(
      [this](std::unique_ptr<vorel::TWMsgObj> aObj) { WebCallBackMsgReceive(std::move(aObj)); });
  FASyncMsgReceiver->SetActive(true);
  FMyProfilePatched = false;
  AddMessageNotiHandlers(FNotiDispatch, *this);
  AddContactNotiHandlers(FNotiDispatch, *this);
  AddAccountNotiHandlers(FNotiDispatch, *this);
  AddNoticeNotiHandlers(FNotiDispatch, *this);
}

TTalkMgr::~TTalkMgr() {
  FCloseParam.store(true);
  // A login request under way ends within about 50 ms; its result is dropped.
  FLoginAbort.store(true);
  vorel::JoinOwnedThread(FLoginThread);
  if (FActive.load()) setActive(false);
  // The channel goes first: its threads report disconnections to the
  // listener until they are joined.
  FNotiRcvAgent.reset();
  FASyncMsgReceiver.reset();
  if (FPMMonitor) {
    ClosePMMonitor();
    FPMMonitor = nullptr;
  }
  // Whatever a session start left without an activation.
  FInterruptedSends.reset();
  FDBMgr.reset();
  FLoginClient.reset();
  FClientSetting.reset();
  FAlive.Revoke();
}

// ---- Ways in ---------------------------------------------------------------------------

bool TTalkMgr::StartWithDevAuthInfo(const std::string& aAuthEmail) {
  TTalkClientInfo* info = FClientSetting->getTalkClientInfoByUserId(aAuthEmail);
  if (!info) return false;
  FClientSetting->setActiveTalkClient(aAuthEmail, info->FPubDev == 1 ? 1 : 0);
  if (!FClientSetting->ActiveTalkClientInfo()) return false;
  FSignInPositions.reset();
  init(nullptr);
  return true;
}

TLoginReqInfo TTalkMgr::LoginInitReqInfo(const std::string& aEmail) const {
  TLoginReqInfo info;
  info.FDevType = etWindows;
  info.FAuthStep = 0;
  info.FUserId = aEmail;
  info.FAuthType = "email";
  info.FParam = aEmail;
  info.FHashUUID = FClientSetting->getHashedUUID(aEmail);
  return info;
}

void TTalkMgr::RaiseLoginInitResult(int aResult) {
  switch (aResult & 0xFF) {
    case 0:
    case 1:
      if (OnRequestAuthNumberEvent && FLoginClient) OnRequestAuthNumberEvent(FLoginClient.get());
      break;
    case 97:
      if (OnUnauthorized) OnUnauthorized();
      break;
    case 99:
      if (OnProtocolDismatchEvent) OnProtocolDismatchEvent();
      break;
    default:
      break;
  }
}

std::string TTalkMgr::GatewayHost() const {
  return FEnv.LoginGatewayHost.empty() ? LoginGatewayHost() : FEnv.LoginGatewayHost;
}

int TTalkMgr::doLoginProcessInit(const std::string& aEmail) {
  if (FLoginRequestRunning) return -1;
  try {
    FLoginClient.reset();
    FLoginClient = TLoginRestClient::CreateGatewayClient(GatewayHost());
    TLoginReqInfo info = LoginInitReqInfo(aEmail);
    const int result = FLoginClient->getTempSSID(info);
    RaiseLoginInitResult(result);
    return result;
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("Login Process Init Exception : ") + e.what());
    return -1;
  }
}

bool TTalkMgr::requestLoginProcessInit(const std::string& aEmail, std::function<void(int)> aDone) {
  // The result comes back through the main thread.
  if (FLoginRequestRunning || !vorel::HasMainThread()) return false;
  vorel::JoinOwnedThread(FLoginThread);  // the last one, finished
  TLoginReqInfo info;
  try {
    FLoginClient.reset();
    FPendingLoginClient = TLoginRestClient::CreateGatewayClient(GatewayHost());
    if (FPendingLoginClient->HttpClient())
      FPendingLoginClient->HttpClient()->SetAbortFlag(&FLoginAbort);
    info = LoginInitReqInfo(aEmail);
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("Login Process Init Exception : ") + e.what());
    FPendingLoginClient.reset();
    return false;
  }
  FLoginRequestRunning = true;
  FLoginDone = std::move(aDone);
  TLoginRestClient* client = FPendingLoginClient.get();
  // The thread uses only the client and the request values; the result goes
  // to the main thread, which joins it there.
  FLoginThread = std::thread([this, client, info = std::move(info)]() mutable {
    int result = -1;
    try {
      result = client->getTempSSID(info);
    } catch (const std::exception& e) {
      AddLog(lolError, std::string("Login Process Init Exception : ") + e.what());
    }
    if (vorel::HasMainThread()) FAlive.Post([this, result] { LoginInitRequestDone(result); });
  });
  return true;
}

void TTalkMgr::LoginInitRequestDone(int aResult) {
  std::function<void(int)> done = TakeLoginRequestResult();
  RaiseLoginInitResult(aResult);
  if (done) done(aResult);
}

int TTalkMgr::doLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                             const std::string& aUUID, int aIsOtherClose, int aIsPubPC) {
  if (!FLoginClient || FLoginRequestRunning) return -1;
  TLoginResult r;
  const int code =
      FLoginClient->doLoginProcess(aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC, r);
  return StartLoggedInSession(code, r, aPassword, aIsPubPC);
}

int TTalkMgr::StartLoggedInSession(int aCode, const TLoginResult& r, const std::string& aPassword,
                                   int aIsPubPC) {
  if (aCode != 0) return aCode;
  TTalkClientSetting& s = *FClientSetting;
  s.setActiveTalkClient(r.FEmail, aIsPubPC == 1 ? 1 : 0);
  s.BeginUpdate();
  s.setPubDev(aIsPubPC == 1 ? 1 : 0);
  s.setTalkHost(r.FTalkHost);
  s.setTalkId(r.FTalkID);
  s.setUserId(r.FEmail);
  s.setUserPw(aPassword);
  s.setLastSTID(r.FSTID);
  s.setSessKey(r.FSessKey);
  s.setServiceTicket(r.FServiceTicket);
  s.setPrivateSyncNum(r.FPrivateSyncNum);
  s.setCommonSyncNum(r.FCommonSyncNum);
  s.SetLegacy(FLoginClient ? FLoginClient->LegacyParam() : lpDefault);
  s.EndUpdate();
  s.InitUserSettingDir();
  FSignInPositions = TSignInPositions{r.FPrivateSyncNum, r.FCommonSyncNum};
  auto me = std::make_unique<TDbBuddyRow>();
  me->FTalkId = r.FTalkID;
  me->FUserId = r.FEmail;
  init(std::move(me));
  return 0;
}

bool TTalkMgr::requestLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                                   const std::string& aUUID, int aIsOtherClose, int aIsPubPC,
                                   std::function<void(int)> aDone) {
  if (FLoginRequestRunning || !FLoginClient || !vorel::HasMainThread()) return false;
  vorel::JoinOwnedThread(FLoginThread);  // the last one, finished
  // The thread's alone while it runs; back in FLoginClient with the answer.
  FPendingLoginClient = std::move(FLoginClient);
  if (FPendingLoginClient->HttpClient())
    FPendingLoginClient->HttpClient()->SetAbortFlag(&FLoginAbort);
  FLoginRequestRunning = true;
  FLoginDone = std::move(aDone);
  TLoginRestClient* client = FPendingLoginClient.get();
  FLoginThread = std::thread([this, client, aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC] {
    auto r = std::make_shared<TLoginResult>();
    int code = -1;
    try {
      code = client->doLoginProcess(aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC, *r);
    } catch (const std::exception& e) {
      AddLog(lolError, std::string("Login Process Exception : ") + e.what());
    }
    FAlive.Post([&mgr = *this, code, r, aPassword, aIsPubPC] {
      std::function<void(int)> done = mgr.TakeLoginRequestResult();
      int result = code;
      try {
        result = mgr.StartLoggedInSession(code, *r, aPassword, aIsPubPC);
      } catch (...) {
        // The session could not start (its database, say): the screen
        // hears of a failure, the application's handler of the rest.
        if (done) done(-1);
        throw;
      }
      if (done) done(result);
    });
  });
  return true;
}

std::function<void(int)> TTalkMgr::TakeLoginRequestResult() {
  vorel::JoinOwnedThread(FLoginThread);
  FLoginRequestRunning = false;
  FLoginClient = std::move(FPendingLoginClient);
  if (FLoginClient && FLoginClient->HttpClient()) FLoginClient->HttpClient()->SetAbortFlag(nullptr);
  std::function<void(int)> done = std::move(FLoginDone);
  FLoginDone = nullptr;
  return done;
}

bool TTalkMgr::PrepareLegacyLogin(const std::string& aUserId) {
  TTalkClientInfo* info = FClientSetting->getTalkClientInfoByUserId(aUserId);
  if (!info) return false;
  FClientSetting->setActiveTalkClient(aUserId, info->FPubDev == 1 ? 1 : 0);
  if (!FClientSetting->ValidAuthInfo()) {
    AddLog(lolWarn, "TTalkMgr.doLoginLegacyProcess / Unauthorized");
    return false;
  }
  return true;
}

bool TTalkMgr::FinishLegacyLogin(const std::string& aUserId, const std::string& aPassword,
                                 bool aAutoLogin, const std::optional<TJson>& aReply,
                                 std::string& aErrorMsg, bool& aAuthCanceled) {
  // TLegacySign applies the reply as the legacy login does: 0 stores the
  // password and positions, 97 deletes the stored session, 98 gives the
  // re-authentication message, another code the server's "errmsg".
  bool ok = false;
  try {
    ok = TLegacySign::Apply(*FClientSetting, aPassword, aReply, aErrorMsg, aAuthCanceled);
  } catch (const std::exception& e) {
    AddLog(lolWarn, std::string("TTalkMgr.doLoginLegacyProcess /  FClientSetting.deleteSetting / "
                                "Exception : ") +
                        e.what());
    return false;
  }
  if (!ok) return false;
  // The flag first: storing the user id writes the file.
  FClientSetting->FAutoLogin = aAutoLogin ? 1 : 0;
  FClientSetting->setUserId(aUserId);
  FSignInPositions = TSignInPositions{TLegacySign::Position(*aReply, "priboxseq"),
                                      TLegacySign::Position(*aReply, "pubboxseq")};
  init(nullptr);
  return true;
}

bool TTalkMgr::doLoginLegacyProcess(const std::string& aUserId, const std::string& aPassword,
                                    bool aAutoLogin, std::string& aErrorMsg, bool& aAuthCanceled) {
  aErrorMsg.clear();
  aAuthCanceled = false;
  if (FLoginRequestRunning || !PrepareLegacyLogin(aUserId)) return false;
  std::optional<TJson> reply;
  try {
    reply = TLegacySign::Request(*FClientSetting, aPassword, 0);
  } catch (const std::exception& e) {
    AddLog(lolWarn, std::string("TTalkMgr.doLoginLegacyProcess / Exception : ") + e.what());
    return false;
  }
  return FinishLegacyLogin(aUserId, aPassword, aAutoLogin, reply, aErrorMsg, aAuthCanceled);
}

bool TTalkMgr::requestLoginLegacyProcess(const std::string& aUserId, const std::string& aPassword,
                                         bool aAutoLogin, TLegacyLoginDone aDone) {
  // The answer comes back through the main thread.
  if (FLoginRequestRunning || !vorel::HasMainThread()) return false;
  vorel::JoinOwnedThread(FLoginThread);  // the last one, finished
  if (!PrepareLegacyLogin(aUserId)) {
    // Nothing to ask: the failure comes the way an answer would.
    FAlive.Post([done = std::move(aDone)] {
      if (done) done(false, std::string(), false);
    });
    return true;
  }
  FLoginRequestRunning = true;
  FLoginDone = nullptr;
  // The thread reads the account store, which nothing changes while the
  // request runs (the login screen waits for its answer), and uses a client
  // of its own; the reply is applied on the main thread, which joins it.
  TTalkClientSetting* setting = FClientSetting.get();
  const std::atomic<bool>* abort = &FLoginAbort;
  FLoginThread = std::thread([this, setting, abort, aUserId, aPassword, aAutoLogin,
                              done = std::move(aDone)]() mutable {
    auto reply = std::make_shared<std::optional<TJson>>();
    try {
      *reply = TLegacySign::Request(*setting, aPassword, 0, abort);
    } catch (const std::exception& e) {
      AddLog(lolWarn, std::string("TTalkMgr.doLoginLegacyProcess / Exception : ") + e.what());
    }
    FAlive.Post([&mgr = *this, reply, aUserId, aPassword, aAutoLogin, done = std::move(done)] {
      vorel::JoinOwnedThread(mgr.FLoginThread);
      mgr.FLoginRequestRunning = false;
      std::string errorMsg;
      bool authCanceled = false;
      bool ok = false;
      try {
        ok = mgr.FinishLegacyLogin(aUserId, aPassword, aAutoLogin, *reply, errorMsg, authCanceled);
      } catch (...) {
        // The session could not start (its database, say): the screen
        // hears of a failure, the application's handler of the rest.
        if (done) done(false, std::string(), false);
        throw;
      }
      if (done) done(ok, errorMsg, authCanceled);
    });
  });
  return true;
}

// ---- Ways out --------------------------------------------------------------------------

void TTalkMgr::doLogoutProcess(bool aNeedLogoutRequest) {
  if (aNeedLogoutRequest && FActive.load()) {
    try {
      FLoginClient.reset();
      FLoginClient = std::make_unique<TLoginRestClient>(FClientSetting->getTalkHost(),
                                                        FEnv.TalkPort, cLogoutPath);
      FLoginClient->doLogoutProcess(FClientSetting->getTalkId(), FClientSetting->getUserId(),
                                    FClientSetting->getLastSTID(), FClientSetting->getSessKey(),
                                    FClientSetting->Authenticator());
    } catch (const std::exception& e) {
      AddLog(lolWarn, std::string("TTalkMgr.doLogoutProcess / Exception : ") + e.what());
    }
  }
  AddLog(lolInfo, "user delete auth info : logout");
  FClientSetting->deleteSetting();
  setActive(false);
}

void TTalkMgr::doLogoutLegacyProcess(bool aNeedLogoutRequest) {
  if (aNeedLogoutRequest && FClientSetting->ActiveTalkClientInfo()) {
    try {
      TLegacySign::Request(*FClientSetting, "", 1);  // the reply is not examined
    } catch (const std::exception& e) {
      AddLog(lolWarn, std::string("TTalkMgr.doLogoutLegacyProcess / Exception : ") + e.what());
    }
  }
  FClientSetting->FAutoLogin = 0;
  try {
    FClientSetting->store();
  } catch (const std::exception& e) {
    AddLog(lolWarn,
           std::string("TTalkMgr.doLogoutLegacyProcess / store / Exception : ") + e.what());
  }
  setActive(false);
}

// ---- Session start ---------------------------------------------------------------------

void TTalkMgr::init(std::unique_ptr<TDbBuddyRow> aMyBuddy) {
  // 0. The contacts' built-in pictures, which activation's contact
  // registry uses, are painted, then the HTTP library, which the agents'
  // first request would load after the database is open (some 35-45 ms
  // before the first sync could start), is loaded: both on one worker while
  // this thread opens the database. One worker, not one each: on two cores
  // the key derivation of the open then has a core to itself (three
  // threads on two cores: 24-33 ms; two: 22-25 ms in three runs of four).
  if (!FStartPrep.joinable())
    FStartPrep = std::jthread([art = FEnv.Art] {
      art->PaintAll();
      PreloadHttpLibrary();
    });

  // 1. Other copies of this program end, unless the environment turns it
  // off (the program, tests).
  if (FEnv.EndOtherCopies) vorel::KillDuplicatedProc();

  // 2. The per-account folder.
  FAppSettingPath = vorel::WclAddBackSlash(FClientSetting->GetAppSettingPath());
  MakePrivateFolder(FAppSettingPath);

  // 3. The documents' product folder with the received files' folders, then
  // pictures, emoticons, exports ("Res/Icon/" and "export" below it).
  MakeDocumentsFolder(FDocumentsFolder, FDocumentsPrivateFrom);
  FClientSetting->MakeStoreFolders();
  FDefaultProfilePicStorePath =
      vorel::WclAddBackSlash(FClientSetting->GetDefaultProfilePicStorePath());
  FDefaultEmoticonStorePath = FDocumentsFolder + "Res/Icon/";
  FDefaultExportDir = FDocumentsFolder + "export";
  for (const std::string& dir :
       {FDefaultExportDir, FDefaultProfilePicStorePath, FDefaultEmoticonStorePath})
    MakeDocumentsFolder(dir, FDocumentsPrivateFrom);

  // 4. The database.
  FInterruptedSends.reset();
  FDBMgr.reset();
  TDbMgrEnv dbEnv = FEnv.DbEnv;
  // A database restored from its backup is reported to this session's
  // login gateway.
  dbEnv.PostErrorReport = TPostToLoginGateway{GatewayHost()};
  // A catch-up's storing thread commits without running the checkpoints
  // (each syncs the disk twice; at 100,000 messages some 170 ms of waiting).
  dbEnv.CheckpointOnOwnThread = true;
  // A damaged file or a full disk during the session: the main window's
  // notice tells the user (the statement's thread hands it over).
  dbEnv.OnStoreFault = [this, alive = FAlive.Ref()](TDbFault aFault) {
    if (!vorel::HasMainThread()) return;
    alive.Post([this, aFault] { StoreFaultNotice(aFault); });
  };
  FDBMgr = std::make_unique<TDbMgr>(FAppSettingPath, FClientSetting->getTalkId(),
                                    FClientSetting->FUUID, FClientSetting->getPubDev() == 1,
                                    FClientSetting->getUserId(), std::move(dbEnv));
  if (!FDBMgr->doDBSchemaCheckAndRecovery()) {
    FDBMgr.reset();
    throw vorel::EVorelError(kDBInitFailText);
  }
  // Before this session sends anything: what is still sending now was cut
  // off by the end of the last run.
  try {
    FInterruptedSends = std::make_unique<TInterruptedSends>(*FDBMgr);
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("TInterruptedSends.Create Exception: ") + e.what());
  }

  // 5. The user's own contact, made by a device login.
  if (aMyBuddy && !FDBMgr->checkBuddyExist(aMyBuddy->FTalkId)) FDBMgr->addBuddy(*aMyBuddy);
  aMyBuddy.reset();

  // 6. A new notification channel.
  if (FNotiRcvAgent) {
    FNotiRcvAgent->SetActive(false);
    FNotiRcvAgent.reset();
  }
  FNotiRcvAgent = std::make_unique<TClientNotiRcvAgent>(
      this, FEnv.NotiPort, FClientSetting->getTalkHost(), FEnv.NotiConsts);
  FNotiRcvAgent->BindHandler(*this);
  FNotiRcvAgent->SetTalkID(FClientSetting->getTalkId());
  FNotiRcvAgent->SetStID(FClientSetting->getLastSTID());
  FNotiRcvAgent->SetUserID(FClientSetting->getUserId());
  FNotiRcvAgent->SetActive(true);
}

// ---- Activation ------------------------------------------------------------------------

void TTalkMgr::setActive(bool Value) {
  if (Value == FActive.load()) return;
  try {
    FActive.store(Value);
    if (Value) {
      try {
        DoActivate();
      } catch (...) {
        if (!FClientSetting->getUserInitializaed()) FClientSetting->SetUserInitialized(true);
        throw;
      }
      if (!FClientSetting->getUserInitializaed()) FClientSetting->SetUserInitialized(true);
    } else {
      DoDeactivate();
    }
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("TalkMgr Active Change Exception") + " : " + e.what());
  } catch (...) {
    AddLog(lolError, "TalkMgr Active Change Exception");
  }
  RaiseActiveEvent();
}

void TTalkMgr::RaiseActiveEvent() {
  if (!FCloseParam.load() && OnTalkMgrActiveEvent) OnTalkMgrActiveEvent(FActive.load());
}

void ShowSessionMessage(IMainWindow* aWindow, const std::string& aText) {
  AddLog(lolWarn, "TTalkMgr / message : " + aText);
  if (aWindow) aWindow->ShowMessage(aText);
}

void TTalkMgr::ShowMessage(const std::string& aText) {
  ShowSessionMessage(FEnv.MainWindow, aText);
}

void TTalkMgr::StoreFaultNotice(TDbFault aFault) {
  const char* text = aFault == TDbFault::dbfDamaged ? kDBDamagedText : kDiskFullText;
  AddLog(lolWarn, std::string("TTalkMgr / notice : ") + text);
  if (FEnv.MainWindow && FActive.load()) FEnv.MainWindow->ShowNotice(text);
}

void TTalkMgr::BindAgent(TClientBaseAgent& aAgent) {
  aAgent.FTalkID = FClientSetting->getTalkId();
  aAgent.FUserID = FClientSetting->getUserId();
  aAgent.FStID = FClientSetting->getLastSTID();
  aAgent.FSessKey = FClientSetting->getSessKey();
  aAgent.FWaits = FEnv.AgentWaits;
  FClientSetting->BindAgentClient(aAgent.RestClient());
}

void TTalkMgr::RequestChainProfileSync(int aStep, ESyncType aSyncType,
                                       const std::string& aManualDate) {
  static std::atomic<uint64_t> sNextTag{1};
  FIsProfileSynced = aStep;
  if (!FProfileSyncAgent) {
    FChainReqTag = 0;
    return;
  }
  auto req = FProfileSyncAgent->MakeSyncRequest("pa", aSyncType, aManualDate);
  // The chain's own request: never merged with a waiting request of the
  // same type, so that its completion always comes.
  req->FAllowDuplication = true;
  req->FReqTag = FChainReqTag = sNextTag.fetch_add(1);
  FProfileSyncAgent->RequestMsg(std::move(req));
}

void TTalkMgr::MakeChatRoomEnv() {
  FRoomBuddies = std::make_unique<TRoomBuddyDirectory>(*FBuddyMgr);
  FChatRoomEnv = std::make_unique<TChatRoomEnv>();
  TChatRoomEnv& e = *FChatRoomEnv;
  TTalkClientSetting& s = *FClientSetting;
  e.Db = FDBMgr.get();
  e.Buddies = FRoomBuddies.get();
  e.Noti = FMsgNotiMgr.get();
  e.STID = s.getLastSTID();
  e.SessKey = s.getSessKey();
  e.DeviceUUID = s.FUUID;
  e.TalkHost = s.getTalkHost();
  e.FileStorePath = vorel::WclAddBackSlash(s.getUserFileStorePath());
  e.AppSettingPath = FAppSettingPath;
  // Read when a file is sent: a "pol" during the session changes it.
  e.FileUploadLimitBytes = [this] { return FClientSetting->getFileUploadLimit(); };
  // The emoticon list, fetched when the registry is made; its folder is a
  // cache across sessions.
  FEmoticonList = std::make_unique<TEmoticonList>(s.getTalkHost(), FDefaultEmoticonStorePath);
  BindEmoticonSync(e, *FEmoticonList);
  e.Authenticator = [this] { return FClientSetting->Authenticator(); };
  e.Publish = [this](std::unique_ptr<TAgtReqData> aData) {
    if (FMsgPubAgent) FMsgPubAgent->RequestMsg(std::move(aData));
  };
  if (FDownloadAgent)
    e.DownloadFile = MakeRoomDownloader(
        *FDownloadAgent, [this] { return FClientSetting->Authenticator(); },
        [this] { return FClientSetting->getSessKey(); });
  e.GetRoomTitle = [](const std::string& aRoomId) { return TIndvSettings::getRoomTitle(aRoomId); };
  e.UpdateRoomTitle = [](const std::string& aRoomId, const std::string& aTitle) {
    TIndvSettings::UpdateRoomTitle(aRoomId, aTitle);
  };
  e.FirstSyncApplied = [this] { return FIsMsgSynced; };
  // "대화방 나가기 시 메시지 삭제", read at each exit so that a change in
  // the settings dialog applies at once.
  e.EnableMsgDel = [] { return vorel::ReadBoolOptionByName("EnableMsgDel", true); };
  e.BuddyMgr = FBuddyMgr.get();
  e.MacroMgr = [this] { return FMacroMgr.get(); };
  e.Session = this;
  e.OpenGWWebPage = [this](const std::string& aUrl, const std::string& aParam,
                           const std::string& aMethod, bool aReqDir,
                           const std::string& aTmpFileName) {
    if (FOrgChartMgr) FOrgChartMgr->openGWWebPage(aUrl, aParam, aMethod, aReqDir, aTmpFileName);
  };
  if (!FRoomDesktop) FRoomDesktop = std::make_unique<TSessionRoomDesktop>(FEnv.MainWindow);
  e.Desktop = FRoomDesktop.get();
  e.Art = FEnv.Art;
  if (IMainWindow* w = FEnv.MainWindow) {
    e.MakeChatForm = w->ChatFormFactory();
    e.CloseAllPrevImgViewer = [w] { w->CloseAllPrevImgViewer(); };
  }
}

TOrgChartEnv TTalkMgr::MakeOrgChartEnv() {
  TOrgChartEnv env;
  BindOrgChartAccount(env, *FClientSetting);
  env.Db = FDBMgr.get();
  env.NotiMgr = FMsgNotiMgr.get();
  FChartContacts = std::make_unique<TBuddyMgrChartContacts>(*FBuddyMgr);
  env.Contacts = FChartContacts.get();
  env.PublishMsg = [this](const TJson& aJson) {
    if (FMsgPubAgent) FMsgPubAgent->RequestMsg(std::make_unique<TAgtReqData>(aJson));
  };
  env.Downloader = std::make_shared<TOrgChartAgentDownloader>(*FClientSetting);
  env.TalkPort = FEnv.TalkPort;
  // The groupware notices' options ("받은편지 알림", "전자결재 새메시지
  // 알림").
  env.ReadOption = &vorel::ReadBoolOptionByName;
  // Groupware pages on the deployment's mail host take its own sign-in
  // names.
  env.GWMailHost = vorel::DeploySetting("groupware", "mailhost", "");
  if (IMainWindow* w = FEnv.MainWindow)
    env.Openers.ShowMessage = [w](const std::string& aText) { w->ShowMessage(aText); };
  env.Consts = FEnv.OrgChartTimers;
  return env;
}

// ---- Deactivation ----------------------------------------------------------------------

void TTalkMgr::DoDeactivate() {
  // 1. The profile-request debouncers (their thread calls this session).
  try {
    TProfReqLatencyAgent::Deinit();
  } catch (const std::exception& e) {
    if (vorel::gLoggerLevel <= lolWarn)
      AddLog(lolWarn,
             std::string("TTalkMgr.DoDeactivate / TProfReqLatencyAgent.Deinit / Exception : ") +
                 e.what());
  }
  // 2. The power monitor is kept, inactive.
  if (FPMMonitor) FPMMonitor->SetActive(false);
  // 3, 4. Session lock and presence.
  FWinSessionHandleObj.reset();
  FUserStateChecker.reset();
  // 5. Each reference cleared before its object is freed; every agent joins
  // its worker in its destructor.
  auto drop = [](auto& aPtr) {
    auto obj = std::move(aPtr);
    obj.reset();
  };
  drop(FMacroMgr);
  drop(FOrgChartMgr);
  FChartContacts.reset();
  drop(FProfileSyncAgent);
  drop(FMsgSyncAgent);  // stores its sync positions
  FSyncIdentity.reset();
  drop(FMsgNotiMgr);
  {
    // The publish worker may be posting right now: it finds no registry
    // from here on.
    std::lock_guard<std::mutex> g(FPubUpdateLock);
    FPubUpdateRooms = nullptr;
  }
  drop(FChatRoomMgr);  // frees the chat windows still open
  FChatRoomEnv.reset();
  FEmoticonList.reset();
  FRoomBuddies.reset();
  drop(FMsgPubAgent);
  drop(FDownloadAgent);
  drop(FUploadAgent);
  // 6. The channel stops; the object is kept.
  if (FNotiRcvAgent && FNotiRcvAgent->GetActive()) FNotiRcvAgent->SetActive(false);
  // 7. Contacts (and the picture downloads they started), the login client.
  drop(FBuddyMgr);
  FLoginClient.reset();
  // 8. Personal settings, with their request agent.
  TIndvSettings::Deinit();
  // 9. The database: no worker that could touch it is left (and the sync
  // agents have written their positions, which a restore may rewind). A
  // file that reported damage is checked, and restored or set aside, now.
  if (FDBMgr) FDBMgr->doDBRepairIfDamaged();
  FInterruptedSends.reset();
  FDBMgr.reset();
  // 10. The background state reporter.
  try {
    TBGReqAgentIntf::Deinit();
  } catch (const std::exception& e) {
    AddLog(lolWarn,
           std::string("TTalkMgr.DoDeactivate / TBGReqAgentIntf.DeInit / Exception : ") + e.what());
  }
}

// ---- Other operations ------------------------------------------------------------------

std::string TTalkMgr::Authenticator() const {
  return FClientSetting->Authenticator();
}

void TTalkMgr::SignalToNotiAgent() {
  if (FNotiRcvAgent && FNotiRcvAgent->GetActive()) FNotiRcvAgent->SetConnectedSignal();
}

void TTalkMgr::doLogCurrentState() {
  AddLog(lolInfo, "------TalkMgr State Start-------------");
  if (vorel::gLoggerLevel < lolWarn) {
    AddLog(lolInfo, std::string(">>>>>> 상태 : ") +
                        (FUserStateChecker ? FUserStateChecker->GetDebugString() : ""));
    AddLog(lolInfo, std::string(">>>>>> Noti Connection Connected : ") +
                        (FNotiRcvAgent && FNotiRcvAgent->Connected() ? "True" : "False"));
  }
  AddLog(lolInfo, "------TalkMgr State End-------------");
}

std::string TTalkMgr::GetFileStorePath() const {
  return FClientSetting->getUserFileStorePath();
}

void TTalkMgr::SetFileStorePath(const std::string& aPath) {
  if (aPath == FClientSetting->getUserFileStorePath()) return;
  FClientSetting->setUserFileStorePath(aPath);
  // The rooms save downloads where the settings say from now on.
  // (a folder that does not exist leaves the default).
  if (FChatRoomEnv)
    FChatRoomEnv->FileStorePath = vorel::WclAddBackSlash(FClientSetting->getUserFileStorePath());
}

}  // namespace talk
