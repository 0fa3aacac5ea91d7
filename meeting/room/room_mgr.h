// The meeting as this client sees it once the server has accepted the user
// (TcRoomMgr): the user's own record and control states, the media objects
// (roster, voice, announcer, capture reader, cast client, audio engine,
// buffer status logger), every room message and its answer, and the chat
// key of the meeting.
//
// Who may change what (checked against the message's sender, "STID",
// exactly): a control change (300/2) changes the sender's own roster entry
// only; a control change request (300/4) is taken only from the host, and
// for the remote-control right also from the current presenter, and only
// when addressed to this user; the chat key (300/23) only from the host;
// remote pointer and key events (300/5 to 300/8) only from the participant
// holding the remote-control right, while this user presents.
//
// Threads: main thread only. The roster's lock guards its list against the
// media threads; the room manager itself has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "meeting/room/cur_status_logger.h"
#include "meeting/room/meet_user_list.h"
#include "meeting/room/room_links.h"
#include "meeting/room/room_media.h"
#include "meeting/session/plugin_va_meeting.h"

namespace talk::meet {

// What the room manager needs of the meeting controller.
class IRoomMgrOwner {
 public:
  virtual ~IRoomMgrOwner() = default;
  // Through the command connection; false when it is not connected.
  virtual bool SendCommand(const TJsonValue& aJson) = 0;
  virtual std::string LocalAddress() const = 0;
  // The meeting folder ("mmdev.ini" lives there).
  virtual std::string MeetingFolder() const = 0;
  virtual int DefaultMonitorNum() = 0;
  virtual void OnJoinRoomComplete(const TAttendMeetUser& aUser) = 0;
  virtual void mainCanClose() = 0;
  virtual void MeetHostExit() = 0;
};

// The controller as the room manager's owner.
class TPluginVAMeetingOwner final : public IRoomMgrOwner {
 public:
  explicit TPluginVAMeetingOwner(TPluginVAMeeting& aMeeting) : FMeeting(aMeeting) {}
  bool SendCommand(const TJsonValue& aJson) override;
  std::string LocalAddress() const override;
  std::string MeetingFolder() const override { return FMeeting.AppDataLocalPath; }
  int DefaultMonitorNum() override { return FMeeting.getDefaultMonitorNum(); }
  void OnJoinRoomComplete(const TAttendMeetUser& aUser) override {
    FMeeting.OnJoinRoomComplete(aUser);
  }
  void mainCanClose() override { FMeeting.mainCanClose(); }
  void MeetHostExit() override { FMeeting.MeetHostExit(); }

 private:
  TPluginVAMeeting& FMeeting;
};

class TcRoomMgr : public IMeetRoomMgr, public IMeetUserListOwner, public IRemoteControlHost {
 public:
  // Makes the audio engine (and the video core, through the media
  // factory's objects); inactive.
  TcRoomMgr(IRoomMgrOwner& aOwner, TRoomMediaFactory aMedia);
  // Keeps its owner (the controller's adapter) for its whole life.
  TcRoomMgr(std::unique_ptr<IRoomMgrOwner> aOwner, TRoomMediaFactory aMedia);
  ~TcRoomMgr() override;
  TcRoomMgr(const TcRoomMgr&) = delete;
  TcRoomMgr& operator=(const TcRoomMgr&) = delete;

  // IMeetRoomMgr
  void onGetMsgProcess(const TJsonValue& aJson) override;
  const TAttendMeetUser& MyInfo() const override { return FMyAttendMeetInfo; }
  void SetMeetTitle(const std::string& aTitle) override { FMyAttendMeetInfo._MeetTitle = aTitle; }
  void SetActive(bool aActive) override { setActive(aActive); }
  bool MediaStarted() const override { return FAnnouncer != nullptr; }
  void StopMedia() override;
  void SendCtlInfosReq() override { requestControlInfo(); }
  TcRoomMgr* RoomMgr() override { return this; }

  void setActive(bool aValue) { FActive = aValue; }
  bool Active() const { return FActive; }

  // Own control states (each acts only on a change).
  bool getIsMyAudioActive() const { return FMyAttendMeetInfo._IsAudioActive; }
  void setIsMyAudioActive(bool aValue);
  bool getIsMyCamActive() const { return FMyAttendMeetInfo._IsCamActive; }
  void setIsMyCamActive(bool aValue);
  bool getIsMyScreenActive() const { return FMyAttendMeetInfo._IsScreenActive; }
  bool getIsMyHost() const { return FMyAttendMeetInfo._IsHost; }
  void setIsMyHost(bool aValue);
  bool getIsMyPresenter() const { return FMyAttendMeetInfo._IsPresenter; }
  void setIsMyPresenter(bool aValue);
  bool getIsMyMouseOwner() const { return FMyAttendMeetInfo._IsMouseOwner; }
  void setIsMyMouseOwner(bool aValue);
  const std::string& getIsMyMeetTitle() const { return FMyAttendMeetInfo._MeetTitle; }

  // For the meeting window.
  void StatusChangeAction(uint16_t aStid, ECtrlType aStatusType);
  void requestControlChange(uint16_t aTargetID, ECtrlType aCtrlType, bool aActive);
  void ShowMyScreen(bool isShow, int aMonitorNum, TWindowHandle aHandle = 0, bool isWindow = false);
  void notifyMouseMoveEvent(uint32_t aShift, float X, float Y);
  void notifyMouseBtnEvent(int aButton, uint32_t aShift, float X, float Y, bool isDown);
  void notifyKeyboardEvent(uint16_t aKey, char16_t aKeyChar, uint16_t aMode, uint32_t aShift);
  std::string AudioDevice(EVolControlType aAudioType) const;
  void AudioDevice(EVolControlType aAudioType, const std::string& aMixerName);

  // Writers of room messages.
  void notifyControlChange(uint16_t aTargetID, ECtrlType aCtrlType, bool aActive);
  void requestControlInfo();
  void requestSettingInfoReq(uint16_t aTargetID);
  void notifyDebugInfo(uint16_t aTargetID);
  void notifyMsgEncryptKey(uint16_t aTargetID, const std::string& aKey);
  void sendMyNetworkInfo();

  // The audio engine's and the roster's buffer status keys.
  void GetCurBufferStatus(TJsonValue& aJson);
  void closeMeeting();
  void ActiveChange(uint16_t aSTID, ECtrlType aActiveType, bool aActive);

  // IMeetUserListOwner / IRemoteControlHost
  const TAttendMeetUser& MyAttendInfo() const override { return FMyAttendMeetInfo; }
  bool IsMyPresenterNow() const override { return getIsMyPresenter(); }
  bool IsMyMouseOwnerNow() const override { return getIsMyMouseOwner(); }
  IRoomAudio* RoomAudio() override { return FAudioMgr.get(); }
  const TRoomMediaFactory& MediaFactory() const override { return FMedia; }
  std::string RosterCastHost() const override { return FCastHost; }
  uint16_t RosterCastPort() const override { return FCastPort; }
  int PresenterID() const override;
  TPresentingInfo PresentingInfo() const override;
  void SendRoomMsg(const TJsonValue& aJson) override { Send(aJson); }

  // Set by the controller after creation.
  std::string FCastHost;
  uint16_t FCastPort = CST_TCP_SVR_CAST_PORT;
  TWindowHandle FOwnerFormHwnd = 0;
  TWindowHandle FMainFormHwnd = 0;  // the messenger's main window
  void SetScreenLarge(IVideoTile* aTile);
  IVideoTile* ScreenLarge() const { return FScreenLarge; }
  // The user's own tile (the announcer's camera preview) and the receiver
  // of the own shared screen's pictures; kept for an announcer made later.
  void SetMyVideoTile(IVideoTile* aTile);
  void SetMyScreenEvent(TMyScreenEvent aEvent);

  TcMeetUserList* cMeetUserList() const { return FcMeetUserList.get(); }
  IRoomAudio* AudioMgr() const { return FAudioMgr.get(); }
  IAnnouncer* Announcer() const { return FAnnouncer.get(); }
  IVoiceLink* StreamSender() const { return FStreamSender.get(); }
  ICastUpload* CastClient() const { return FCastClient.get(); }
  ICaptureReader* CaptureReader() const { return FCaptureReader.get(); }
  // The chat key: the shared 8-character text, then the four digits.
  std::string ChatKey() const;
  const TRVideoEncParam& CamEncParam() const { return FCamEncParam; }
  const TRVideoEncParam& ScrEncParam() const { return FScrEncParam; }

  // Events for the meeting window (through the controller).
  std::function<void(const TAttendMeetUser& aUser)> OnJoinRoomComplete;
  std::function<void(const TAttendMeetUser& aUser)> onADDMemberEvent;
  std::function<void(uint16_t aSTID)> onDELMemberEvent;
  std::function<void(uint16_t aSTID, ECtrlType aType, bool aValue)> onActiveChange;
  std::function<void(bool aValue)> onIsPresenterChangeEvent;
  std::function<void(bool aValue)> onIsMouseOwnerChangeEvent;
  std::function<void(bool aValue)> onIsHostChangeEvent;
  std::function<void(int aSTID, TVideoChangeInfo aInfo)> OnVAScreenChangeEvent;
  std::function<void(int aSTID, TVideoChangeInfo aInfo)> OnVACamVideoChangeEvent;

 private:
  bool Send(const TJsonValue& aJson);
  TJsonValue RoomMsg(EVMSubCmd aSub) const;
  // A room message from this user to aDestSTID: the sender's STID, the
  // destination, name, e-mail and meeting id, in that order.
  TJsonValue RoomMsgTo(EVMSubCmd aSub, uint16_t aDestSTID) const;
  void FillOwnRecord(const TJsonValue& aJson);
  void onJoinComplete();
  void loadAudioSetting();
  void initStreams();
  void makeCastSession();
  void OnMemberAdded(const TAttendMeetUser& aUser);
  void OnMemberDeleted(uint16_t aSTID);
  bool IsHostSTID(uint16_t aSTID) const;
  bool IsPresenterSTID(uint16_t aSTID) const;
  bool IsMouseOwnerSTID(uint16_t aSTID) const;

  void onRecv_Make(const TJsonValue& aJson);
  void onRecv_Join(const TJsonValue& aJson);
  void onRecv_mcmdJoinList(const TJsonValue& aJson);
  void onRecv_Exit(const TJsonValue& aJson);
  void onRecv_RoomMsg(const TJsonValue& aJson);
  void OnRecv_scmdControl(const TJsonValue& aJson);
  void OnRecv_scmdCtlInfosReq(const TJsonValue& aJson);
  void OnRecv_scmdCtlChangeReq(const TJsonValue& aJson);
  void OnRecv_scmdCurBufLogActive(const TJsonValue& aJson);
  void OnRecv_scmdCurBufLogReq(const TJsonValue& aJson);

  std::unique_ptr<IRoomMgrOwner> FOwnedOwner;
  IRoomMgrOwner& FOwner;
  const TRoomMediaFactory FMedia;
  std::unique_ptr<TcMeetUserList> FcMeetUserList;
  std::unique_ptr<IVoiceLink> FStreamSender;  // with its pump
  std::unique_ptr<IAnnouncer> FAnnouncer;
  std::unique_ptr<ICastUpload> FCastClient;
  TRVideoEncParam FCamEncParam{15, 4, 150};
  TRVideoEncParam FScrEncParam{4, 4, 50};
  bool FActive = false;
  std::unique_ptr<ICaptureReader> FCaptureReader;
  std::unique_ptr<IRemoteControl> FRemoteControl;
  bool FIsClose = false;
  std::unique_ptr<IRoomAudio> FAudioMgr;
  uint16_t FDesktopNum = 0;
  std::unique_ptr<TCurStatusLogger> FCurStatusLogger;
  std::string FAriaEncRandomKey;
  IVideoTile* FScreenLarge = nullptr;
  IVideoTile* FMyVideoTile = nullptr;
  TMyScreenEvent FMyScreenEvent;
  TWindowHandle FPresentingWindowHwnd = 0;
  int32_t FPresentingDesktopNum = -1;
  TAttendMeetUser FMyAttendMeetInfo;
};

// What the controller does with a new room manager: hands it the window
// handle, the cast host and port and the large tile, and binds its
// notifications to the controller's relays.
void BindRoomMgrToController(TcRoomMgr& aMgr, TPluginVAMeeting& aMeeting);

// The factory the meeting controller takes: a TcRoomMgr on the controller,
// bound as above.
TRoomMgrFactory MakeRoomMgrFactory(TRoomMediaFactory aMedia);

}  // namespace talk::meet
