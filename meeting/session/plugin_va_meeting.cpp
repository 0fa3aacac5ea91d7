/*
 * Drives a meeting from connect to exit as a state machine in setMsgCMDState, whose entry actions
 * open or close the command channel and send the make, join or exit request. TMsgSender's events
 * and the delay timer move the states; replies pass through TCommandParser, which settles success
 * or refusal before handing the message to the room manager. FIsJoined decides whether a new
 * connection asks for a first entry or a rejoin, and FReconnectReqFlag whether a lost one is
 * opened again. init must come before the first state change, because it creates the parser and
 * the sender.
 */
#include "meeting/session/plugin_va_meeting.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "foundation/runtime/logger.h"
#include "foundation/system/sys_paths.h"
#include "meeting/session/video_tile.h"

namespace talk::meet {

using vorel::AddLog;
using vorel::lolDebug;

// Indexed by EMsgCMDState for the log, so the order here must follow the enum; the last entry, at
// stcmdMaxCount, is blank.
const char* const CstMsgCMDState[stcmdMaxCount + 1] = {"stcmdIdle",
                                                       "stcmdConnecting",
                                                       "stcmdConnected",
                                                       "stcmdDisconnecting",
                                                       "stcmdDisconnected",
                                                       "stcmdExiting",
                                                       ""};

// An unlisted code gives an empty text, which OnJoinRoomFail still passes to OnShowMessage.
std::string JoinFailText(int aResult) {
  switch (aResult) {
    case CST_RET_FAIL:
      return "Unknown problems occurred.";
    case CST_RET_DUPLICATED_USERID:
      return "Duplicate ID exists.";
    case CST_RET_MEETID_NOT_FOUND:
      return "The corresponding meeting room cannot be found.";
    case CST_RET_MEETID_CREATION_DUPLICATED:
      return "A meeting room cannot be created.";
    case CST_RET_RECONNECT_ERR_NOT_FOUND:
      return "The meeting room connection problem occurred.";
    case CST_RET_MEET_ROOM_OVER:
      return "The maximum number of meeting rooms is exceeded.";
    case CST_RET_USER_OVER:
      return "The maximum number of participants is exceeded.";
    case CST_RET_SESSION_NOT_FOUND:
      return "Meeting room that can not be found.";
    default:
      return "";
  }
}

// --- TCommandParser ---

void TCommandParser::CmdMsgReceive(const TJsonValue& aJson) {
  // Called from the sender's posted command. An exception from a handler is logged and ends here,
  // so it costs this one command and does not reach the event loop.
  try {
    const int32_t cmd = TCmdJsonObj::getInt(aJson, fdCmd);
    switch (cmd) {
      case mcmdMakeMeet:
      case mcmdJoinMeet: {
        const int32_t result = TCmdJsonObj::getInt(aJson, fdResult);
        // A refusal is settled before a room manager is made; OnJoinRoomFail goes to idle, which
        // closes the connection.
        if (result != CST_RET_SUCCESS) {
          FOwner.OnJoinRoomFail(result);
          return;
        }
        // The first accepted reply creates the manager and is then processed by it. The second
        // test is needed because createRoomMgr may leave none.
        if (!FOwner.RoomMgr()) FOwner.createRoomMgr();
        if (FOwner.RoomMgr()) FOwner.RoomMgr()->onGetMsgProcess(aJson);
        return;
      }
      case mcmdReconMeet: {
        const int32_t result = TCmdJsonObj::getInt(aJson, fdResult);
        if (result != CST_RET_SUCCESS) {
          FOwner.OnReJoinRoomFail(result);
          return;
        }
        // Comes before the relay, because it creates the manager if there is none and restarts the
        // ping.
        FOwner.OnReJoinRoomComplete();
        if (FOwner.RoomMgr()) FOwner.RoomMgr()->onGetMsgProcess(aJson);
        return;
      }
      default:
        // Without a room manager, other commands are ignored.
        if (FOwner.RoomMgr()) FOwner.RoomMgr()->onGetMsgProcess(aJson);
    }
  } catch (const std::exception& e) {
    AddLog(lolDebug, std::string("TCommandParser.CmdMsgReceive / Exception : ") + e.what() +
                         ", json : " + aJson.Dump());
  }
}

// --- TPluginVAMeeting ---

TPluginVAMeeting::TPluginVAMeeting(TRoomMgrFactory aRoomMgrFactory, TPluginVAMeetingConsts aConsts)
    : FRoomMgrFactory(std::move(aRoomMgrFactory)), FConsts(std::move(aConsts)) {
  // Only the timers are wired here; parser and sender do not exist until init runs.
  FDlyTimer.SetOnTimer([this] { OnDlyTimer(); });
  FPingCmdSndTimer.SetOnTimer([this] { OnPingCmdSndTimer(); });
}

// With FReconnectReqFlag cleared first, entering stcmdDisconnecting does not close the socket, and
// so cannot start a reconnect. The parser goes last because the sender's command callback calls
// into it.
TPluginVAMeeting::~TPluginVAMeeting() {
  FReconnectReqFlag = false;
  setMsgCMDState(stcmdDisconnecting);
  FDlyTimer.Stop();
  SetPingCmdActive(false);
  FRoomMgr.reset();
  FMsgSender.reset();  // closes without notifying
  FCMDPaser.reset();
}

void TPluginVAMeeting::init() {
  // The meeting folder (the audio device choices live there), 0700 like
  // every per-user folder.
  AppDataLocalPath = vorel::ProductFolder(vorel::LocalAppDataDir()) + "VAMeeting/";
  // The error code overloads do not throw, so a folder that cannot be made does not stop the
  // meeting from starting.
  std::error_code ec;
  std::filesystem::create_directories(AppDataLocalPath, ec);
  std::filesystem::permissions(AppDataLocalPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  FReconnectReqFlag = true;
  FCloseReqFlag = false;
  FRetryCnt = 0;
  FIsJoined = false;
  // Starting from idle also makes the caller's change to stcmdConnecting a real one; were that
  // state still set from an earlier run, setMsgCMDState would return without opening.
  FMsgCMDState = stcmdIdle;  // directly, without entry actions
  FDlyTimer.Stop();
  SetPingCmdActive(false);
  // Clears the server host too, so callers set _VAServerHost after init, not before.
  FDomainInfo = TDomainInfo();
  getDefaultMonitorNum();
  FCMDPaser = std::make_unique<TCommandParser>(*this);
  // Replaces a sender from an earlier run, whose destructor closes its socket without notifying.
  FMsgSender = std::make_unique<TMsgSender>(
      [this](const TJsonValue& aJson) { FCMDPaser->CmdMsgReceive(aJson); }, FConsts.Channel);
  FMsgSender->OnTcpConnect = [this] { TcpClientConnected(); };
  FMsgSender->OnTcpDisConnect = [this] { TcpClientDisConnected(); };
  FMsgSender->OnTcpException = [this](int& aCode) { TcpClientException(aCode); };
}

// True means the attempt has started, not that a room exists; the outcome comes later through
// OnPluginAppInitCompleteEvent.
bool TPluginVAMeeting::makeMeetingRoom() {
  try {
    FRoomMode = ERoomMode::mtMake;
    init();
    FDomainInfo._VAServerHost = PluginAppInfo ? PluginAppInfo->Params.Values("vaserverhost") : "";
    setMsgCMDState(stcmdConnecting);
    return true;
  } catch (const std::exception& e) {
    AddLog(vorel::lolError, std::string("TPluginVAMeeting.makeMeetingRoom : ") + e.what());
    return false;
  }
}

// Keeps the id as text until the connection is up; as in makeMeetingRoom, the result only says
// that connecting has begun.
bool TPluginVAMeeting::joinMeetingRoom(const std::string& aHost, const std::string& aMeetid) {
  FRoomMode = ERoomMode::mtJoin;
  FMeetId = aMeetid;
  init();
  FDomainInfo._VAServerHost = aHost;
  setMsgCMDState(stcmdConnecting);
  return true;
}

// Picks the first monitor whose left edge is at 0: lefts of -1920, 0 and 1920 give 1. If none
// matches, the earlier number stays.
int TPluginVAMeeting::getDefaultMonitorNum() {
  if (MonitorLefts) {
    const std::vector<int> lefts = MonitorLefts();
    for (size_t i = 0; i < lefts.size(); ++i) {
      if (lefts[i] == 0) {
        FDefaultMonitorNum = static_cast<int>(i);
        break;
      }
    }
  }
  return FDefaultMonitorNum;
}

// Knows only the local user; another id, or no room manager, gives a default record.
TAttendMeetUser TPluginVAMeeting::getUserStatus(uint16_t aSTID) const {
  TAttendMeetUser user;
  if (FRoomMgr && FRoomMgr->MyInfo()._STID == aSTID) user = FRoomMgr->MyInfo();
  return user;
}

// The manager is given the title even when it has not changed, so one created later still gets it.
void TPluginVAMeeting::setMeetTitle(const std::string& aTitle) {
  const std::string title = aTitle.empty() ? "No Title" : aTitle;
  if (title != FMeetTitle) FMeetTitle = title;
  if (FRoomMgr) FRoomMgr->SetMeetTitle(FMeetTitle);
}

// Stores the new state before its entry action, because closing the socket calls back into
// TcpClientDisConnected, which reads the state and may nest another change. Entering the current
// state again does nothing, so its action is not repeated.
void TPluginVAMeeting::setMsgCMDState(EMsgCMDState aState) {
  if (aState == FMsgCMDState) return;
  // The timer started while connecting may still be running. Connected at 1 s and lost at 3 s, its
  // old tick at 6 s would count a retry after only 3 s; stopped here, it starts a full interval
  // anew.
  if (FMsgCMDState == stcmdConnected) FDlyTimer.Stop();
  FMsgCMDState = aState;
  AddLog(lolDebug, std::string("[ STATE_MC $ MsgCMDState ] : ") + CstMsgCMDState[aState]);
  switch (aState) {
    // The end of a refused join or of used-up retries. The close finds the state already idle, so
    // no reconnect follows, and the event reports failure.
    case stcmdIdle:
      FReconnectReqFlag = false;
      if (FMsgSender && FMsgSender->Active()) FMsgSender->Close();
      FCloseReqFlag = true;
      if (OnPluginAppInitCompleteEvent) OnPluginAppInitCompleteEvent(false, PluginAppInfo);
      break;
    case stcmdConnecting:
      FMsgSender->SetHost(FDomainInfo._VAServerHost);
      FMsgSender->SetPort(FConsts.CommandPort);
      FMsgSender->Open();
      // Open returns before the outcome is known; this timer is what retries the attempt or gives
      // up.
      FDlyTimer.StartKeepPhase(FConsts.DelayInterval);
      break;
    case stcmdConnected:
      FRetryCnt = 0;
      if (FRoomMode == ERoomMode::mtMake) {
        makeMeetRoom(UserId, FMeetTitle);
      } else {
        // Text that does not start with a number gives meeting id 0.
        joinMeetRoom(static_cast<int32_t>(std::strtol(FMeetId.c_str(), nullptr, 10)), UserId);
      }
      break;
    // With the reconnect flag set, the close runs on through stcmdDisconnected to stcmdConnecting
    // before it returns.
    case stcmdDisconnecting:
      if (FReconnectReqFlag && FMsgSender && FMsgSender->Active()) FMsgSender->Close();
      break;
    case stcmdDisconnected:
      if (FReconnectReqFlag) {
        AddLog(lolDebug, "MsgSender Invaild Disconnected, Try ReConnect");
        setMsgCMDState(stcmdConnecting);
      }
      break;
    // Local media stop before the server is told. The timer gets a full interval, after which
    // OnDlyTimer allows the window to close whether or not the server has answered.
    case stcmdExiting:
      if (FRoomMgr) {
        FRoomMgr->SetActive(false);
        if (FRoomMgr->MediaStarted()) FRoomMgr->StopMedia();
      }
      exitNotifyToServer();
      FDlyTimer.Start(FConsts.DelayInterval);
      break;
    default:
      break;
  }
}

void TPluginVAMeeting::TcpClientConnected() {
  AddLog(lolDebug,
         "TMsgSender.TcpClientConnected. Local Port : " + std::to_string(FMsgSender->LocalPort()));
  setMsgCMDState(stcmdConnected);
}

// The ping stops whatever the state; a later join or rejoin builds a new one.
void TPluginVAMeeting::TcpClientDisConnected() {
  SetPingCmdActive(false);
  AddLog(lolDebug, "DisConnect!!(Tmain.onMsgSenderSeverDisConnect) LocalPort:" +
                       std::to_string(FMsgSender->LocalPort()));
  switch (FMsgCMDState) {
    // Connecting: a refused or failed attempt; the delay timer tries again
    // on its schedule, 6 s apart, instead of at once in a tight loop.
    // Idle, exiting: closed on purpose (a refusal, the end of the meeting);
    // the state stays, and no reconnect follows.
    case stcmdConnecting:
    case stcmdIdle:
    case stcmdExiting:
      break;
    default:
      setMsgCMDState(stcmdDisconnected);
  }
}

void TPluginVAMeeting::TcpClientException(int& aErrorCode) {
  AddLog(lolDebug, "Tmain.onMsgSenderServerException. error : " + std::to_string(aErrorCode));
  // Already logged above, so clearing the code keeps the sender from logging it a second time.
  aErrorCode = 0;
  // Every failed attempt is closed, so the next delay tick can open again.
  if (FMsgSender->Active()) FMsgSender->Close();
}

// Stopping first makes each tick a single shot; tryconnect starts the next one. With a 6 s
// interval and a limit of 10, ticks 1 to 9 retry and the tenth, at 60 s, goes to idle. A
// successful connect sets the count back to 0.
void TPluginVAMeeting::OnDlyTimer() {
  FDlyTimer.Stop();
  if (FMsgCMDState == stcmdConnecting) {
    ++FRetryCnt;
    if (FRetryCnt >= FConsts.RetryLimit) {
      AddLog(lolDebug, "MsgSender Invaild Disconnected, Try Fail");
      setMsgCMDState(stcmdIdle);
    } else {
      AddLog(lolDebug,
             "MsgSender Invaild Disconnected, Try ReConnect : " + std::to_string(FRetryCnt));
      tryconnect();
    }
  } else if (FMsgCMDState == stcmdExiting) {
    FCloseReqFlag = true;
  }
}

// An attempt still pending is left to go on, but the timer restarts either way, so a connect that
// hangs also counts towards the limit.
void TPluginVAMeeting::tryconnect() {
  if (!FMsgSender->Active()) FMsgSender->Open();
  FDlyTimer.Start(FConsts.DelayInterval);
}

void TPluginVAMeeting::makeMeetRoom(const std::string& aID, const std::string& aTitle) {
  std::string nick = FNickName;
  const auto b = nick.find_first_not_of(" \t\r\n");
  // For two blanks, "Ann" and one blank, b is 2 and the last letter is at 4, so three characters
  // are kept.
  nick = b == std::string::npos ? "" : nick.substr(b, nick.find_last_not_of(" \t\r\n") - b + 1);
  if (nick.empty()) {
    nick = "UnKnown";
    // Stored as well, so later requests carry the same substitute name.
    FNickName = nick;
  }
  TJsonValue o = TJsonValue::Object();
  TCmdJsonObj::put(o, fdUserName, nick);
  TCmdJsonObj::put(o, fdUserEmail, aID);
  TCmdJsonObj::put(o, fdUserRealIP, FMsgSender->LocalAddress());
  TCmdJsonObj::put(o, fdOrgVer, 1);
  TCmdJsonObj::put(o, fdMeetTitle, aTitle);
  // After a completed join, a new connection asks to re-enter the existing room instead of making
  // a second one; without a manager the id sent is 0.
  if (FIsJoined) {
    TCmdJsonObj::put(o, fdCmd, static_cast<int32_t>(mcmdReconMeet));
    TCmdJsonObj::put(o, fdMeetID, FRoomMgr ? FRoomMgr->MyInfo()._MeetID : 0);
  } else {
    TCmdJsonObj::put(o, fdCmd, static_cast<int32_t>(mcmdMakeMeet));
  }
  TCmdJsonObj::put(o, fdApiKey, PluginAppInfo ? PluginAppInfo->ApiKey : std::string());
  FMsgSender->SendTcpData(o);
}

// For a rejoin the id passed in is the one OnJoinRoomComplete stored from the server's reply, not
// necessarily the one first asked for.
void TPluginVAMeeting::joinMeetRoom(int32_t aMeetId, const std::string& aID) {
  TJsonValue o = TJsonValue::Object();
  TCmdJsonObj::put(o, fdUserName, getNickName());
  TCmdJsonObj::put(o, fdUserEmail, aID);
  TCmdJsonObj::put(o, fdUserRealIP, FMsgSender->LocalAddress());
  TCmdJsonObj::put(o, fdMeetID, aMeetId);
  TCmdJsonObj::put(o, fdCmd, static_cast<int32_t>(FIsJoined ? mcmdReconMeet : mcmdJoinMeet));
  FMsgSender->SendTcpData(o);
}

// The old manager is freed before the factory runs, so two never exist together. A missing or
// throwing factory leaves FRoomMgr empty, which callers must test.
void TPluginVAMeeting::createRoomMgr() {
  FRoomMgr.reset();
  try {
    if (FRoomMgrFactory) FRoomMgr = FRoomMgrFactory(*this);
  } catch (const std::exception& e) {
    AddLog(vorel::lolError, std::string("TcRoomMgr.Create Error ") + e.what());
    FRoomMgr.reset();
  }
  if (FRoomMgr) FRoomMgr->SetActive(true);
}

// Setting FIsJoined turns the next connection's request into a rejoin. The ping starts here
// because its text carries the user and meeting ids taken from the manager at this moment.
void TPluginVAMeeting::OnJoinRoomComplete(const TAttendMeetUser& aUser) {
  FMeetId = std::to_string(aUser._MeetID);
  setMeetTitle(aUser._MeetTitle);
  if (OnVAMemberADD) OnVAMemberADD(aUser);
  FIsJoined = true;
  FReconnectReqFlag = true;
  SetPingCmdActive(true);
  if (OnPluginAppInitCompleteEvent) OnPluginAppInitCompleteEvent(true, PluginAppInfo);
}

// Entering idle closes the socket and reports failure, so the message is shown before that event.
void TPluginVAMeeting::OnJoinRoomFail(int aErrorCode) {
  if (OnShowMessage) OnShowMessage(JoinFailText(aErrorCode));
  FReconnectReqFlag = false;
  setMsgCMDState(stcmdIdle);
}

// The lost connection had stopped the ping, so it is built and started again; an existing manager
// is kept and asks for the control information anew.
void TPluginVAMeeting::OnReJoinRoomComplete() {
  if (!FRoomMgr) createRoomMgr();
  SetPingCmdActive(true);
  if (FRoomMgr) FRoomMgr->SendCtlInfosReq();
  FReconnectReqFlag = true;
  FIsJoined = true;
  AddLog(lolDebug, "OnReJoinRoomComplete");
}

void TPluginVAMeeting::OnReJoinRoomFail(int aErrorCode) {
  // Cleared first, so a later request is not sent as a rejoin to a room that refused it.
  FIsJoined = false;
  OnJoinRoomFail(aErrorCode);
}

// Only sets flags: the close is now allowed, and a disconnect will not be answered with a
// reconnect.
void TPluginVAMeeting::mainCanClose() {
  FCloseReqFlag = true;
  FReconnectReqFlag = false;
}

// The exit command goes out during the state change, before the handler is told.
void TPluginVAMeeting::MeetHostExit() {
  setMsgCMDState(stcmdExiting);
  if (OnHostExitEvent) OnHostExitEvent();
}

void TPluginVAMeeting::exitNotifyToServer() {
  // With no connection or no room there is nobody to notify, so closing is allowed at once instead
  // of after the delay.
  if (!FMsgSender || !FMsgSender->Connected() || !FRoomMgr) {
    mainCanClose();
    return;
  }
  const TAttendMeetUser& me = FRoomMgr->MyInfo();
  TJsonValue o = TJsonValue::Object();
  TCmdJsonObj::put(o, fdUserName, me._UName);
  TCmdJsonObj::put(o, fdUserEmail, me._UEmail);
  TCmdJsonObj::put(o, fdUserRealIP, FMsgSender->LocalAddress());
  TCmdJsonObj::put(o, fdMeetID, me._MeetID);
  TCmdJsonObj::put(o, fdSTID, static_cast<int32_t>(me._STID));
  TCmdJsonObj::put(o, fdCmd, static_cast<int32_t>(mcmdExitMeet));
  FMsgSender->SendTcpData(o);
}

// The text is built once per activation and resent unchanged; new ids take effect only after
// switching off and on again.
void TPluginVAMeeting::SetPingCmdActive(bool aActive) {
  if (aActive == FPingCmdActive) return;
  FPingCmdActive = aActive;
  if (aActive) {
    TJsonValue o = TJsonValue::Object();
    TCmdJsonObj::put(o, fdCmd, static_cast<int32_t>(mcmdPing));
    TCmdJsonObj::put(o, fdSTID, static_cast<int32_t>(FRoomMgr ? FRoomMgr->MyInfo()._STID : 0));
    TCmdJsonObj::put(o, fdMeetID, FRoomMgr ? FRoomMgr->MyInfo()._MeetID : 0);
    FPingCmdJSONStr = o.Dump();
    FPingCmdSndTimer.Start(FConsts.PingInterval);
  } else {
    FPingCmdSndTimer.Stop();
    FPingCmdJSONStr.clear();
  }
}

void TPluginVAMeeting::OnPingCmdSndTimer() {
  try {
    // A failed send leaves the timer running; only an exception stops the ping. A lost connection
    // stops it through TcpClientDisConnected.
    FMsgSender->SendTcpDataStr(FPingCmdJSONStr);
  } catch (const std::exception& e) {
    AddLog(vorel::lolWarn, std::string("TcRoomMgr.OnPingCmdSndTimer Exception : ") + e.what());
    SetPingCmdActive(false);
  }
}

// --- relays of the room manager's notifications ---

void TPluginVAMeeting::RoomActiveChange(uint16_t aSTID, ECtrlType aType, bool aValue) {
  if (OnStatusChangeEvent) OnStatusChangeEvent(aSTID, aType, aValue);
}

void TPluginVAMeeting::RoomMemberADD(const TAttendMeetUser& aUser) {
  if (OnVAMemberADD) {
    // A copy: the handler may change the roster that aUser lies in.
    const TAttendMeetUser copy = aUser;  // NOLINT(performance-unnecessary-copy-initialization)
    OnVAMemberADD(copy);
  }
}

void TPluginVAMeeting::RoomMemberDEL(uint16_t aSTID) {
  if (OnVAMemberDEL) OnVAMemberDEL(aSTID);
}

void TPluginVAMeeting::RoomScreenChange(int aSTID, TVideoChangeInfo aInfo) {
  if (OnVAScreenChangeEvent) OnVAScreenChangeEvent(aSTID, aInfo);
}

void TPluginVAMeeting::RoomCamVideoChange(int aSTID, TVideoChangeInfo aInfo) {
  if (OnVACamVideoChangeEvent) OnVACamVideoChangeEvent(aSTID, aInfo);
}

void TPluginVAMeeting::RoomMouseOwnerChange(bool aValue) {
  // Kept even when there is no large screen to pass it to.
  FIsMouseOwner = aValue;
  if (ScreenLarge) ScreenLarge->SetIsMouseOwner(aValue);
}

}  // namespace talk::meet
