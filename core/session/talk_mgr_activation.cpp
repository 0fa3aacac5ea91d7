// Activation: the steps that make every agent and manager of a session, in
// their fixed order, when the notification channel first connects.
#include <memory>
#include <mutex>
#include <string>

#include "comm/agents/file_download_agent.h"
#include "comm/agents/file_upload_agent.h"
#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "comm/agents/sync_profile_parser.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/talk_mgr.h"
#include "core/session/talk_mgr_internal.h"
#include "core/settings/macro_mgr.h"
#include "core/sync/private_sync_store.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/date_util.h"

namespace talk {

using vorel::AddLog;
using vorel::lolError;
using vorel::lolInfo;

namespace {

// A guarded activation step: its failure is logged with the prefix, and the
// activation goes on.
template <class F>
void Guarded(const char* aFailPrefix, F&& aStep) {
  try {
    aStep();
  } catch (const std::exception& e) {
    AddLog(lolError, std::string(aFailPrefix) + e.what());
  } catch (...) {
    AddLog(lolError, std::string(aFailPrefix) + "unknown");
  }
}

// Makes aAgent, a file agent whose statuses go to aOnProgress, and starts it.
template <class TAgent, class F>
void StartFileAgent(std::unique_ptr<TAgent>& aAgent, F aOnProgress) {
  aAgent = std::make_unique<TAgent>();
  aAgent->OnProgress = [aOnProgress](TClientHttploadAgent&,
                                     std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
    aOnProgress(std::move(aMsg));
  };
  aAgent->SetActive(true);
}

}  // namespace

void TTalkMgr::DoActivate() {
  // The steps in their fixed order: each uses what the ones before it made
  // (the room registry the contacts and the agents, the macros the room
  // registry), and the order of the requests on the wire follows it. A step
  // whose object could not be made logs why and the activation goes on; a
  // step that returns false ends it. Log: the step's line "TalkMgr Do Active
  // <Log>" once it has run (nullptr: none).
  struct TStep {
    const char* Name;
    bool (TTalkMgr::*Run)();
    const char* Log;
  };
  static constexpr TStep kSteps[] = {
      {"personal settings", &TTalkMgr::ActivateIndvSettings, nullptr},
      {"contacts", &TTalkMgr::ActivateBuddyMgr, "TBuddyMgr"},
      {"own contact", &TTalkMgr::CheckMyBuddy, nullptr},
      {"domain policy", &TTalkMgr::ActivateDomainPolicy, nullptr},
      {"upload agent", &TTalkMgr::ActivateUploadAgent, "TClientHttpUploadAgent"},
      {"download agent", &TTalkMgr::ActivateDownloadAgent, "TClientHttpDownloadAgent"},
      {"publish agent", &TTalkMgr::ActivateMsgPubAgent, "TClientMsgPubAgent"},
      {"desktop notices", &TTalkMgr::ActivateMsgNotiMgr, "TMsgNotiMgr"},
      {"message sync agent", &TTalkMgr::ActivateMsgSyncAgent, "TClientMsgSyncAgent"},
      {"profile sync agent", &TTalkMgr::ActivateProfileSyncAgent, "TClientProfileSyncAgent"},
      {"room registry", &TTalkMgr::ActivateChatRoomMgr, "TChatRoomMgr"},
      {"organisation chart", &TTalkMgr::ActivateOrgChartMgr, "TOrgChartMgr"},
      {"macros", &TTalkMgr::ActivateMacroMgr, "TMacroMgr"},
      {"arrival broadcast", &TTalkMgr::ActivateArrivalBroadcast, nullptr},
      {"power monitor", &TTalkMgr::ActivatePMMonitor, nullptr},
      {"user-state checker", &TTalkMgr::ActivateUserStateChecker, nullptr},
      {"session-lock listener", &TTalkMgr::ActivateWinSessionHandle, nullptr},
      {"upload limit", &TTalkMgr::ActivateUploadLimit, "End"},
      {"first synchronisation", &TTalkMgr::ActivateFirstSync, nullptr},
      {"last login date", &TTalkMgr::ActivateLastLoginDate, nullptr},
  };
  AddLog(lolInfo, "TalkMgr Do Active Start");
  for (const TStep& step : kSteps) {
    if (!(this->*step.Run)()) return;
    if (step.Log) AddLog(lolInfo, std::string("TalkMgr Do Active ") + step.Log);
  }
}

// Personal settings.
bool TTalkMgr::ActivateIndvSettings() {
  TIndvSettings::Init(FDBMgr.get(), FClientSetting.get(), FEnv.IndvConsts);
  return true;
}

// Contacts.
bool TTalkMgr::ActivateBuddyMgr() {
  TTalkClientSetting& s = *FClientSetting;
  Guarded("TBuddyMgr.Create Exception", [&] {
    TBuddyMgrEnv env;
    env.UserId = s.getUserId();
    env.LastSTID = [this] { return FClientSetting->getLastSTID(); };
    env.ProfilePicStorePath = [this] { return FDefaultProfilePicStorePath; };
    env.DownloadUserProfile = [this](const std::string& aTalkId, const std::string& aPicUrl,
                                     int aPicVer, std::string& aSaved) {
      return FProfile.downloadUserProfile(aTalkId, aPicUrl, aPicVer, aSaved);
    };
    env.RequestMsg = [this](std::unique_ptr<TAgtReqData> aData) {
      if (FMsgPubAgent) FMsgPubAgent->RequestMsg(std::move(aData));
    };
    env.ThumbSettings = FEnv.ThumbSettings;
    env.Art = FEnv.Art;
    FBuddyMgr = std::make_unique<TBuddyMgr>(FDBMgr.get(), s.getTalkId(), !s.getUserInitializaed(),
                                            std::move(env));
    FBuddyMgr->FOnBuddyProfileUpdateEvent = [this] { onBuddyProfileUpdateEvent(); };
    FBuddyMgr->FOnBuddyStatusUpdateEvent = [this] { onBuddyStatusUpdateEvent(); };
  });
  return true;
}

// Without the user's own contact the session cannot go on.
bool TTalkMgr::CheckMyBuddy() {
  if (!FBuddyMgr || !FBuddyMgr->MyBuddy()) {
    ShowMessage(kInitFailText);
    if (FEnv.MainWindow) FEnv.MainWindow->TerminateApp();
    return false;
  }
  return true;
}

// The domain policy.
bool TTalkMgr::ActivateDomainPolicy() {
  FDomainPolicy.checkDomainPolicy();
  return true;
}

// Upload agent.
bool TTalkMgr::ActivateUploadAgent() {
  Guarded("TClientHttpUploadAgent.Create Exception", [&] {
    StartFileAgent(FUploadAgent, [this](std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
      OnUploadAgentProgress(std::move(aMsg));
    });
  });
  return true;
}

// Download agent.
bool TTalkMgr::ActivateDownloadAgent() {
  Guarded("TClientHttpDownloadAgent.Create Exception", [&] {
    StartFileAgent(FDownloadAgent, [this](std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
      OnDownloadAgentProgress(std::move(aMsg));
    });
  });
  return true;
}

// Publish agent.
bool TTalkMgr::ActivateMsgPubAgent() {
  TTalkClientSetting& s = *FClientSetting;
  const std::string host = s.getTalkHost();
  Guarded("TClientMsgPubAgent.Create Exception", [&] {
    FMsgPubAgent = std::make_unique<TClientMsgPubAgent>(host, FEnv.TalkPort, "/talkex/publishmsg");
    FMsgPubAgent->FOnMsgPublishingUpdate = [this](const TJson& aJson) {
      // Publish worker: only the database, through the room registry's
      // worker-safe half, under the lock that deactivation takes.
      std::lock_guard<std::mutex> g(FPubUpdateLock);
      if (FPubUpdateRooms) FPubUpdateRooms->MsgPublishingUpdate(aJson);
    };
    FMsgPubAgent->FOnWorkComplete = [this](TAgtReqStatus* aStatus, bool aFlag) {
      TalkMsgPubComplete(aStatus, aFlag);
    };
    BindAgent(*FMsgPubAgent);
    if (FUploadAgent) {
      BindUploadAgentToPublisher(*FMsgPubAgent, *FUploadAgent);
    } else {
      throw vorel::EVorelError("no upload agent");
    }
    FMsgPubAgent->FFileAccessAuthReqHost = host;
    FMsgPubAgent->SetActive(true);
    FMsgPubAgent->SetConnectedSignal();
  });
  return true;
}

// Desktop notices.
bool TTalkMgr::ActivateMsgNotiMgr() {
  Guarded("TMsgNotiMgr.Create Exception", [&] {
    if (FEnv.MainWindow) FMsgNotiMgr = FEnv.MainWindow->CreateMsgNotiMgr(ENotiCenterType::nctAuto);
    if (FMsgNotiMgr)
      FMsgNotiMgr->OnMsgNotiOKClickEvent = [this](const TMsgNotiInfo& aInfo) {
        onMsgNotiOKClickEvent(aInfo);
      };
  });
  return true;
}

// Message sync agent.
bool TTalkMgr::ActivateMsgSyncAgent() {
  TTalkClientSetting& s = *FClientSetting;
  Guarded("TClientMsgSyncAgent.Create Exception", [&] {
    FSyncIdentity = std::make_unique<TSyncIdentity>(FBuddyMgr->MyBuddy()->getTalkUserId(),
                                                    FBuddyMgr->MyBuddy()->getUserName());
    FMsgSyncAgent = std::make_unique<TClientMsgSyncAgent>(s.getTalkHost(), FEnv.TalkPort,
                                                          "/talkex/requestmsgsync");
    FMsgSyncAgent->FIsPubDev = s.getPubDev() == 1;
    FMsgSyncAgent->setSettingFilePath(FAppSettingPath);
    // Before the worker starts: it takes its bounds when it is made.
    FMsgSyncAgent->FSyncLimits = FEnv.SyncLimits;
    BindAgent(*FMsgSyncAgent);
    // Private pages prepared, then stored; the log on disk before a position.
    BindPrivateSyncStore(*FMsgSyncAgent, s.getLastSTID(), *FDBMgr, *FSyncIdentity);
    FMsgSyncAgent->FOnSyncALMsgParse = [this](TJson& aJsonArr) { recvCommTblMsg(aJsonArr); };
    FMsgSyncAgent->FOnWorkComplete = [this](TAgtReqStatus* aStatus, bool aIsIMSync) {
      TalkSyncComplete(aStatus, aIsIMSync);
    };
    FMsgSyncAgent->SetActive(true);
    // Activation read the positions of "msgsync.ini"; the account's are
    // taken when they are set (the agent only moves forward), except after
    // a restore: its positions are where the store's messages end, and a
    // login's (a new device's "from now") would skip the ones it lacks.
    if (!FMsgSyncAgent->PositionsRestored()) {
      if (s.getPrivateSyncNum() >= 0) FMsgSyncAgent->SetLastPrivSeq(s.getPrivateSyncNum());
      if (s.getCommonSyncNum() >= 0) FMsgSyncAgent->SetLastCommSeq(s.getCommonSyncNum());
      // A sign-in that hands out a position below ours speaks for a box
      // that was renumbered (the server lost messages or went back to a
      // backup): its position is where the box ends, and every entry below
      // it may be new to us. The table is synced again from its start (the
      // private table in restore mode); what is stored already stays once,
      // and only what is newly stored is summarised and announced.
      bool rewound = false;
      if (FSignInPositions) {
        if (FSignInPositions->Priv && FMsgSyncAgent->RewindLastSeq("im", *FSignInPositions->Priv)) {
          FMsgSyncAgent->FIsRestoreMode = true;
          rewound = true;
        }
        if (FSignInPositions->Comm && FMsgSyncAgent->RewindLastSeq("al", *FSignInPositions->Comm))
          rewound = true;
      }
      FLastSyncPrivSeq = FMsgSyncAgent->LastPrivSeq();
      FLastSyncCommSeq = FMsgSyncAgent->LastCommSeq();
      if (rewound) LowerRecordedSeqs(FLastSyncPrivSeq, FLastSyncCommSeq);
    }
    FSignInPositions.reset();
    FMsgSyncAgent->SetConnectedSignal();
    FLastSyncPrivSeq = FMsgSyncAgent->LastPrivSeq();
    FLastSyncCommSeq = FMsgSyncAgent->LastCommSeq();
    LogSyncPositions("TTalkMgr.ActivateMsgSyncAgent / sync starts");
  });
  return true;
}

// Profile sync agent.
bool TTalkMgr::ActivateProfileSyncAgent() {
  TTalkClientSetting& s = *FClientSetting;
  Guarded("TClientProfileSyncAgent.Create Exception", [&] {
    FProfileSyncAgent = std::make_unique<TClientProfileSyncAgent>(s.getTalkHost(), FEnv.TalkPort,
                                                                  "/talkex/requestprofsync");
    FProfileSyncAgent->FIsPubDev = s.getPubDev() == 1;
    FProfileSyncAgent->setSettingFilePath(FAppSettingPath);
    BindAgent(*FProfileSyncAgent);
    const std::string talkUserId = FProfileSyncAgent->getTalkUserID();
    const std::string stid = FProfileSyncAgent->FStID;
    FProfileSyncAgent->FOnSyncProfileParse = [talkUserId, stid](TProfileSyncAgtStatus& aStatus,
                                                                const TJson* aProfiles,
                                                                const std::string& aStates) {
      // Profile worker: only the status record's own parser.
      if (!aStatus.ParserObj)
        aStatus.ParserObj = std::make_unique<TSyncProfileParser>(talkUserId, stid);
      static_cast<TSyncProfileParser&>(*aStatus.ParserObj).addSyncProfile(aProfiles, aStates);
    };
    FProfileSyncAgent->FOnWorkComplete = [this](TAgtReqStatus* aStatus, bool aFlag) {
      ProfileSyncComplete(aStatus, aFlag);
    };
    FProfileSyncAgent->FIsNeedDomProfDate = !s.getUserInitializaed();
    FProfileSyncAgent->SetActive(true);
    if (!s.getDomProfSyncDate().empty())
      FProfileSyncAgent->SetLastDomProfDate(s.getDomProfSyncDate());
    if (!s.getDomStaSyncDate().empty()) FProfileSyncAgent->SetLastDomStaDate(s.getDomStaSyncDate());
    FProfileSyncAgent->SetConnectedSignal();
    FLastSyncDomProfDate = FProfileSyncAgent->LastDomProfDate();
    FLastSyncDomStaDate = FProfileSyncAgent->LastDomStaDate();
  });
  return true;
}

// Room registry.
bool TTalkMgr::ActivateChatRoomMgr() {
  Guarded("TChatRoomMgr.Create Exception", [&] {
    MakeChatRoomEnv();
    FChatRoomMgr = std::make_unique<TChatRoomMgr>(*FChatRoomEnv);
    FChatRoomMgr->FOnUnauthorized = [this] {
      if (OnUnauthorized) OnUnauthorized();
    };
    FChatRoomMgr->FOnProtocolMismatch = [this] {
      if (OnProtocolDismatchEvent) OnProtocolDismatchEvent();
    };
    FChatRoomMgr->FOnSecretRoomInvite = [this](const TSecretRoomInvitation& aInv) {
      if (OnConfirmSecretRoomInviteEvent)
        OnConfirmSecretRoomInviteEvent(aInv.Text, aInv.RoomId, aInv.FromTalkId, aInv.FromName,
                                       aInv.FromUserId);
    };
    FChatRoomMgr->FOnSecretRoomInviteCancel = [this](const std::string& aRoomId) {
      if (OnConfirmSecretRoomInviteCancelEvent) OnConfirmSecretRoomInviteCancelEvent(aRoomId);
    };
    std::lock_guard<std::mutex> g(FPubUpdateLock);
    FPubUpdateRooms = FChatRoomMgr.get();
  });
  return true;
}

// Organisation chart, then the groupware bot.
bool TTalkMgr::ActivateOrgChartMgr() {
  Guarded("TOrgChartMgr.Create Exception", [&] {
    FOrgChartMgr = std::make_unique<TOrgChartMgr>(MakeOrgChartEnv());
    FOrgChartMgr->init();
  });
  FBuddyMgr->addGWBotProfile();
  return true;
}

// Macros.
bool TTalkMgr::ActivateMacroMgr() {
  Guarded("TMacroMgr.Create Exception", [&] {
    FMacroMgr = std::make_unique<TMacroMgr>();
    FMacroMgr->DBMgr = FDBMgr.get();
    FMacroMgr->ChatRoomMgr = FChatRoomMgr.get();
    FMacroMgr->BuddyMgr = FBuddyMgr.get();
    FMacroMgr->init();
  });
  return true;
}

// After a device login in this process: the arrival broadcast, once.
bool TTalkMgr::ActivateArrivalBroadcast() {
  if (FLoginClient) {
    FProfile.broadCastMyBuddyInfo(FLoginClient->DomainBroadCastFlag());
    FLoginClient.reset();
  }
  return true;
}

// The power monitor, made once and kept.
bool TTalkMgr::ActivatePMMonitor() {
  if (!FPMMonitor) {
    FPMMonitor = CreatePMMonitor(FEnv.MainWindow ? FEnv.MainWindow->WindowHandle() : 0);
    if (FPMMonitor)
      FPMMonitor->OnSystemWakeUp = [this](TPMBaseObj*, bool aSuspendMode) {
        FPresence.DeskopWakeUpHandler(aSuspendMode);
      };
  }
  if (FPMMonitor) FPMMonitor->SetActive(true);
  return true;
}

// The user-state checker.
bool TTalkMgr::ActivateUserStateChecker() {
  FUserStateChecker = std::make_unique<TUserStateChecker>(FEnv.StateCheckerConsts);
  FUserStateChecker->OnAutoIdle = [this](TUserStateChecker*) { FPresence.SystemAutoIdleHandler(); };
  FUserStateChecker->OnBusyFiveMinTimer = [this](TUserStateChecker*) {
    FPresence.SystemBusyFiveMinHandler();
  };
  FUserStateChecker->OnPublishMyState = [this](TUserStateType aState) {
    return FPresence.PublishMyState(aState);
  };
  FUserStateChecker->OnPublishDevState = [this](EDevIdleStatus aState) {
    return FPresence.publishDeviceIdleStatus(aState);
  };
  FUserStateChecker->SetActive(true);
  return true;
}

// The session-lock listener.
bool TTalkMgr::ActivateWinSessionHandle() {
  FWinSessionHandleObj = std::make_unique<vorel::TWinSessionHandleObj>();
  FWinSessionHandleObj->OnWinSessionChangeEvent = [this](bool aIsLock) {
    FPresence.onWinSessionChangeEvent(aIsLock);
  };
  return true;
}

// The upload size limit, fetched ahead.
bool TTalkMgr::ActivateUploadLimit() {
  TTalkClientSetting& s = *FClientSetting;
  if (FUploadAgent && FMsgPubAgent)
    FUploadAgent->PrefetchFileUpLimitSize(s.getTalkId(), s.getLastSTID(), s.Authenticator(),
                                          s.getSessKey(), FMsgPubAgent->GetFileAccessAuthReqURL());
  return true;
}

// The first link of the first-synchronisation chain.
bool TTalkMgr::ActivateFirstSync() {
  FIsMsgSynced = false;
  RequestChainProfileSync(0, stProfileOnly, "");
  return true;
}

// The last login date.
bool TTalkMgr::ActivateLastLoginDate() {
  TTalkClientSetting& s = *FClientSetting;
  s.setLastLoginDate(vorel::Now());
  return true;
}

}  // namespace talk
