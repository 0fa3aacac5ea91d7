// The meeting session controller (TPluginVAMeeting) and the first-level
// command dispatch (TCommandParser): one meeting's command connection to the
// meeting server, driven by the state machine EMsgCMDState, on the main
// thread.
//
// The room manager is reached through IMeetRoomMgr, made by a factory the
// meeting window hands in (the media part provides the real one; tests a
// recording one).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/addons/plugin_app_intf.h"
#include "meeting/session/domain_info.h"
#include "meeting/session/main_timer.h"
#include "meeting/session/msg_sender.h"
#include "meeting/wire/cmd_json.h"

namespace talk::meet {

enum EMsgCMDState : uint8_t {
  stcmdIdle,
  stcmdConnecting,
  stcmdConnected,
  stcmdDisconnecting,
  stcmdDisconnected,
  stcmdExiting,
  stcmdMaxCount
};
extern const char* const CstMsgCMDState[stcmdMaxCount + 1];

enum class ERoomMode : uint8_t { mtMake = 0, mtJoin = 1 };

// A participant's picture stream starts (vciADD) or stops (vciDEL).
enum TVideoChangeInfo : uint8_t { vciNone = 0, vciADD = 1, vciDEL = 2 };

class IVideoTile;

class TPluginVAMeeting;
class TcRoomMgr;

// What the controller asks of the meeting room manager.
class IMeetRoomMgr {
 public:
  virtual ~IMeetRoomMgr() = default;
  // Every command the parser does not consume (and the accepted 200, 202
  // and 210 after the controller's own step).
  virtual void onGetMsgProcess(const TJsonValue& aJson) = 0;
  // The user's own record (meeting id, STID, name, e-mail).
  virtual const TAttendMeetUser& MyInfo() const = 0;
  virtual void SetMeetTitle(const std::string& aTitle) = 0;
  virtual void SetActive(bool aActive) = 0;
  // Media: started (it has an announcer), and switching them off on exit.
  virtual bool MediaStarted() const { return false; }
  virtual void StopMedia() {}
  // 300/3 to every participant, after a rejoin.
  virtual void SendCtlInfosReq() = 0;
  // The full room manager for the meeting window (none for stand-ins).
  virtual TcRoomMgr* RoomMgr() { return nullptr; }
};
using TRoomMgrFactory = std::function<std::unique_ptr<IMeetRoomMgr>(TPluginVAMeeting& aOwner)>;

// Waits and intervals, the original values by default.
struct TPluginVAMeetingConsts {
  std::chrono::milliseconds DelayInterval{6000};  // connect retry and exit fallback
  int RetryLimit = 10;                            // delay ticks before giving up
  std::chrono::milliseconds PingInterval{5000};
  uint16_t CommandPort = CST_TCP_SVR_PORT;
  uint16_t CastPort = CST_TCP_SVR_CAST_PORT;
  TMsgSenderConsts Channel;
};

// The texts shown for a refused make, join or rejoin.
std::string JoinFailText(int aResult);

class TCommandParser {
 public:
  explicit TCommandParser(TPluginVAMeeting& aOwner) : FOwner(aOwner) {}
  // Main thread; never throws (a failing command is logged and dropped).
  void CmdMsgReceive(const TJsonValue& aJson);

 private:
  TPluginVAMeeting& FOwner;
};

class TPluginVAMeeting {
 public:
  explicit TPluginVAMeeting(TRoomMgrFactory aRoomMgrFactory, TPluginVAMeetingConsts aConsts = {});
  ~TPluginVAMeeting();
  TPluginVAMeeting(const TPluginVAMeeting&) = delete;
  TPluginVAMeeting& operator=(const TPluginVAMeeting&) = delete;

  // The meeting window's operations.
  bool makeMeetingRoom();
  bool joinMeetingRoom(const std::string& aHost, const std::string& aMeetid);
  void closeMeetRoom() { setMsgCMDState(stcmdExiting); }
  TAttendMeetUser getUserStatus(uint16_t aSTID) const;
  // The first display whose left edge is at x = 0 (kept; 0 at first).
  int getDefaultMonitorNum();
  // The displays' left edges in the system's order (the window supplies it).
  std::function<std::vector<int>()> MonitorLefts;

  // The command parser's operations.
  void createRoomMgr();
  void OnJoinRoomFail(int aErrorCode);
  void OnReJoinRoomComplete();
  void OnReJoinRoomFail(int aErrorCode);
  // The room manager's operations.
  void OnJoinRoomComplete(const TAttendMeetUser& aUser);
  void mainCanClose();
  void MeetHostExit();

  // Events (main thread).
  std::function<void(bool aInited, const TPluginAppInfoPtr& aInfo)> OnPluginAppInitCompleteEvent;
  std::function<void(const TAttendMeetUser& aUser)> OnVAMemberADD;
  std::function<void(int aSTID)> OnVAMemberDEL;
  std::function<void()> OnHostExitEvent;
  // A message box with this text (the window shows it).
  std::function<void(const std::string& aText)> OnShowMessage;
  std::function<void(uint16_t aSTID, ECtrlType aType, bool aValue)> OnStatusChangeEvent;
  std::function<void(int aSTID, TVideoChangeInfo aInfo)> OnVAScreenChangeEvent;
  std::function<void(int aSTID, TVideoChangeInfo aInfo)> OnVACamVideoChangeEvent;

  // Relays of the room manager's notifications to the events above (each
  // only when set). A change of this user's remote-control right is kept
  // and handed to the large tile, which then forwards pointer events.
  void RoomActiveChange(uint16_t aSTID, ECtrlType aType, bool aValue);
  void RoomMemberADD(const TAttendMeetUser& aUser);
  void RoomMemberDEL(uint16_t aSTID);
  void RoomScreenChange(int aSTID, TVideoChangeInfo aInfo);
  void RoomCamVideoChange(int aSTID, TVideoChangeInfo aInfo);
  void RoomMouseOwnerChange(bool aValue);
  bool IsMouseOwner() const { return FIsMouseOwner; }
  // The meeting window's large tile and form, and the messenger's main
  // window (handed to the room manager: a display share leaves both windows
  // out of the picture).
  IVideoTile* ScreenLarge = nullptr;
  uint32_t OwnerFormHwnd = 0;
  uint32_t MainFormHwnd = 0;

  IMeetRoomMgr* RoomMgr() const { return FRoomMgr.get(); }
  void SetPingCmdActive(bool aActive);
  TDomainInfo& DomainInfo() { return FDomainInfo; }
  ERoomMode RoomMode() const { return FRoomMode; }
  void SetRoomMode(ERoomMode aMode) { FRoomMode = aMode; }
  std::string UserId;
  const std::string& MeetId() const { return FMeetId; }
  const std::string& MeetTitle() const { return FMeetTitle; }
  void setMeetTitle(const std::string& aTitle);
  std::string getNickName() const { return FNickName.empty() ? UserId : FNickName; }
  void setNickName(const std::string& aName) { FNickName = aName; }
  TMsgSender& MsgSender() { return *FMsgSender; }
  uint16_t CastPort() const { return FConsts.CastPort; }
  bool CloseReqFlag() const { return FCloseReqFlag; }
  std::string RoomId;
  std::string AppDataLocalPath;
  TPluginAppInfoPtr PluginAppInfo;

 private:
  void init();
  void setMsgCMDState(EMsgCMDState aState);
  void OnDlyTimer();
  void OnPingCmdSndTimer();
  void tryconnect();
  void makeMeetRoom(const std::string& aID, const std::string& aTitle);
  void joinMeetRoom(int32_t aMeetId, const std::string& aID);
  void exitNotifyToServer();
  void TcpClientConnected();
  void TcpClientDisConnected();
  void TcpClientException(int& aErrorCode);

  const TRoomMgrFactory FRoomMgrFactory;
  const TPluginVAMeetingConsts FConsts;
  TMainTimer FDlyTimer;
  EMsgCMDState FMsgCMDState = stcmdIdle;
  bool FReconnectReqFlag = false;
  bool FCloseReqFlag = false;
  int FRetryCnt = 0;
  bool FIsJoined = false;
  std::unique_ptr<TMsgSender> FMsgSender;
  bool FPingCmdActive = false;
  std::string FPingCmdJSONStr;
  TMainTimer FPingCmdSndTimer;
  TDomainInfo FDomainInfo;
  ERoomMode FRoomMode = ERoomMode::mtMake;
  std::string FMeetId;
  std::string FMeetTitle;
  std::string FNickName;
  int FDefaultMonitorNum = 0;
  bool FIsMouseOwner = false;
  std::unique_ptr<TCommandParser> FCMDPaser;
  std::unique_ptr<IMeetRoomMgr> FRoomMgr;
};

}  // namespace talk::meet
