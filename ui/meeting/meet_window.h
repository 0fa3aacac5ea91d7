// The meeting window (TFrameChatViewVM): the chat view of a meeting room.
// A top bar with the share, microphone, camera, chat, control and window
// buttons; the large view (a shared screen or one chosen camera); the strip
// of five small tiles (tile 0 the user's own); the meeting chat below. It
// owns the meeting controller while it exists and reacts to its events and
// to the room manager's. The logic it applies lives in meet_view_model.h.
// Main thread only.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/services/va_meeting.h"
#include "foundation/runtime/alive_guard.h"
#include "meeting/session/plugin_va_meeting.h"
#include "ui/chat/chat_view.h"
#include "ui/meeting/tiles/meet_view_model.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace talk {
namespace meet {
class IVideoTile;
class IMixerSystem;
class TVolFrame;
}  // namespace meet

class IMeetWindowRoom;
class TFrameCamViewList;
class TImgFrm;
class TVideoFrame;

class TFrameChatViewVM;

// What the window takes from its surroundings. The program starts from the
// desktop's own (PlatformMeetWindowEnv) and adds the meeting's media and the
// main window; tests start from the same and replace what they stand in for.
// An unset member is a wiring fault that the composition check finds; the
// window then does nothing with it (no box, no displays, no windows, no
// dialog, no sound devices, no viewer, no cameras).
struct TMeetWindowEnv {
  // Makes the meeting's room manager (the media part provides it).
  meet::TRoomMgrFactory RoomMgrFactory;
  // The controller's waits (the program keeps the defaults).
  meet::TPluginVAMeetingConsts Consts;
  // A message box over aParent's window.
  std::function<void(QWidget* aParent, const std::string& aText)> ShowMessage;
  // The displays' left edges in the system's order.
  std::function<std::vector<int>()> MonitorLefts;
  // The top-level windows that may be shared.
  std::function<std::vector<TTopWindow>()> TopWindows;
  // The invite dialog of the window's room and meeting.
  std::function<void(TFrameChatViewVM& aView)> ShowInviteDialog;
  // The device mixer the microphone's volume frame and the speaker check use.
  std::function<std::unique_ptr<meet::IMixerSystem>()> MixerSystems;
  // The user's own id and name for the meeting; empty: the room's own.
  std::string UserId, UserName;
  // The viewer of an attached picture, which keeps its place in the
  // settings folder aSettingPath.
  std::function<void(QWidget* aOwner, const std::string& aSettingPath, const std::string& aPath)>
      PreviewAttachImg;
  // The capture devices' descriptions.
  std::function<std::vector<std::string>()> CameraDevices;
  // The native id of the messenger's main window, which a display share
  // leaves out of the picture as it does the meeting window.
  std::function<uintptr_t()> MainFormHwnd;

  // Every hook above by name, for the program's composition check: a member
  // added there belongs here too.
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("RoomMgrFactory", RoomMgrFactory);
    aVisit("ShowMessage", ShowMessage);
    aVisit("MonitorLefts", MonitorLefts);
    aVisit("TopWindows", TopWindows);
    aVisit("ShowInviteDialog", ShowInviteDialog);
    aVisit("MixerSystems", MixerSystems);
    aVisit("PreviewAttachImg", PreviewAttachImg);
    aVisit("CameraDevices", CameraDevices);
    aVisit("MainFormHwnd", MainFormHwnd);
  }
};
TMeetWindowEnv& gMeetWindowEnv();
// The desktop's part of the environment: a modal information box, RandR's
// displays (Qt's screens when RandR lists none), the X server's top-level
// windows, the invite dialog (TfrmChatRoomVAInviteUser, modal), PulseAudio's
// mixer, the chat window's picture viewer and the camera module's devices.
TMeetWindowEnv PlatformMeetWindowEnv();

// One chat row (TVAMsgItem).
class TVAMsgItem;

class TFrameChatViewVM : public TFrameChatView, public IChatViewVM {
 public:
  explicit TFrameChatViewVM(QWidget* aOwner = nullptr);
  ~TFrameChatViewVM() override;

  // ---- The room (chat view base)
  void setChatRoom(std::shared_ptr<TChatRoom> Value) override;
  void onChatRoomNewMsgEvent(TDbMsgList& aMsgList, EShowWay aShowWay) override;
  void onChatRoomMsgReadEvent(const std::string&, TDateTime, TDateTime) override {}
  void onChatRoomMsgPubComplete(const std::string&, TDateTime, EMsgStatus) override {}
  void onChatRoomFileUploadStatusEvent(const TRoomFileStatus& aMsgObj) override;
  void onChatRoomFileDownloadStatusEvent(const TRoomFileStatus& aMsgObj) override;
  void onChatRoomMoreUnreadMsgEvent(bool aMoreUnreadMsg) override { FIsMoreMsg = aMoreUnreadMsg; }
  void onChatRoomAssignSecretKey(bool) override {}
  void OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay aShowWay) override;
  void onChatRoomTalkUserInOutEvent(const std::string&, bool) override { UpdateTitle(); }
  void OnChatRoomUpdateBudyProfile(const TRoomBuddy&) override { UpdateTitle(); }
  // A title change of the room leaves the meeting window as it is.
  void OnChatRoomTitleUpdateEvent(TChatRoom&) override {}
  void doMsgSend(const std::string& aText, bool aFileAttach,
                 const std::string& aMacFilePath) override;
  void doEmoticonSend(const std::string&) override {}
  void FormDeactivate() override;
  void FrameKeyDown(QKeyEvent* aEvent) override;
  void FrameKeyUp(QKeyEvent* aEvent) override;

  // ---- The meeting (IChatViewVM)
  void doMakeMeetRoom(TPluginAppInfoPtr aAppInfo, const std::string& aTitle) override;
  void doJoinMeetRoom(TPluginAppInfoPtr aAppInfo, const std::string& aMeetId) override;
  void doMsgOnlyViewMode() override;
  void PluginVAMeetingCaptureError() override;
  int getDefaultMonitorNum();

  void setVAMainUIMode(TVAMainUIMode aValue);
  void setVABottomUIMode(TVABottomUIMode aValue);
  bool IsMouseOwner() const { return FIsMouseOwner; }
  void setIsMouseOwner(bool aValue);
  bool IsScreenActive() const { return FIsScreenActive; }
  TImgFrm* LargeView() const;
  IMeetWindowRoom* WindowRoom() const;
  // The large view as the room manager and the roster reach it.
  meet::IVideoTile* LargeTile() const;

  // ---- Controller and room-manager events
  void PluginAppInitComplete(bool aInited);
  void onMemberADD(const TAttendMeetUser& aUser);
  void onMemberDEL(uint16_t aSTID);
  void onStatusChangeEvent(uint16_t aSTID, ECtrlType aType, bool aActive);
  void onUserChangeViewRequestEvent(TImgFrm* aSender);
  // Any thread (the capture reader's): a picture of the own shared screen.
  void onScreenCaptureEvent(const QImage& aFrame);
  void onMeetHostExit();
  void changePresenter();
  void UIUpdateTopMenu(TVAMainUIMode aMode);

  // ---- Top bar commands
  void btnShareClick();
  void btnPresentStopClick();
  // Opens the share popup below the share menu button.
  void comShareClick();
  void btnMicOnOffClick();
  void btnCamOnOffClick();
  void btnCloseClick();
  void btnModeClick();
  void btnMsgClick();
  void TrackBar1Change(int aValue);
  void tbCamQuilityChange(int aLevel);
  void comCamSetClick();
  void comCamDevListChange();
  // The menus as they would open (built fresh each time).
  std::vector<TShareMenuItem> MonitorMenu();
  std::vector<TShareMenuItem> WindowMenu();
  std::vector<TShareMenuItem> PresenterMenu();
  std::vector<TShareMenuItem> MouseOwnerMenu();
  void onWindowListMenuClick(const TShareMenuItem& aItem);
  void onChangePresenterListMenuClick(uint16_t aSTID);
  void onChangeMouseOwnerListMenuClick(uint16_t aSTID);
  // The remote-control hand-over menu, under aAt.
  void ChangeMouseOwner(QToolButton* aAt);
  void acInviteExecute();
  void doVAUserInvite(const std::string& aInviteList);
  // What a dialog the window opens may keep of it: the meeting (null once
  // the window or its meeting is gone) and the invitation of a user list
  // (nothing once the window is gone).
  std::function<const meet::TPluginVAMeeting*()> MeetingWhileOpen();
  std::function<void(const std::string& aInviteList)> InviteWhileOpen();
  void btnMsgSendClick();

  // Widgets the tests look at.
  QWidget* lyTop = nullptr;
  QWidget* lyMain = nullptr;
  QWidget* lyBottom = nullptr;
  QWidget* lyBottomCamList = nullptr;
  QWidget* Layout3 = nullptr;
  QLabel* lbTitle = nullptr;
  QToolButton *btnShare = nullptr, *btnPresentStop = nullptr, *btnMicOnOff = nullptr,
              *btnCamOnOff = nullptr, *btnMsg = nullptr, *btnMode = nullptr, *btnClose = nullptr,
              *btnMouseWithDrawal = nullptr, *btnMouseWithDrawal2 = nullptr,
              *btnPresenterWithDrawal = nullptr, *comShare = nullptr, *comCamSet = nullptr;
  QAction* acGiveMouse = nullptr;  // hint "Mouse Giver permission"
  QLabel *txtMicVol = nullptr, *txtCamQuility = nullptr, *imgBadge = nullptr,
         *imgHostIcon = nullptr;
  QSlider *TrackBar1 = nullptr, *tbCamQuility = nullptr;
  QFrame *popMicSet = nullptr, *popCamSet = nullptr;
  QComboBox* comCamDevList = nullptr;
  meet::TVolFrame* VolFrame1 = nullptr;
  QListWidget* lbChat = nullptr;
  QLineEdit* edtMsgInput = nullptr;
  QPushButton* btnMsgSend = nullptr;
  TVideoFrame* frmVideoLarge = nullptr;
  TFrameCamViewList* FrameCamViewList1 = nullptr;
  // The notes under the top bar when the meeting found no microphone or no
  // speaker, naming which (lbNoSoundNote), or no camera (lbNoCamNote), and the same notes
  // in the microphone and camera popups.
  QWidget* lyDeviceNote = nullptr;
  QLabel *lbNoSoundNote = nullptr, *lbNoCamNote = nullptr;
  QLabel *lbMicPopNote = nullptr, *lbCamPopNote = nullptr, *lbCamQuality = nullptr;
  // Whether the device lists found a camera.
  bool HasCamera() const;
  // The button pictures' names now shown.
  std::string MicPicture, CamPicture, SharePicture, ModePicture;

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  // The chat list's wheel, copy key and drops, and drops on the input.
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void startMeetRoom(const TPluginAppInfoPtr& aAppInfo, bool aMake, const std::string& aMeetId,
                     const std::string& aTitle);
  void BindRoomEvents();
  void UpdateVABottomUIMode(TVABottomUIMode aOld);
  void addWRMsg(EMsgStatus aMsgStatus, const TJson& aJsonMsg, EShowWay aShowWay);
  void AddTalkMessage(const TVAMsgRow& aRow, EShowWay aShowWay);
  void doVAFileOpen(const std::string& aTalkId, const std::string& aMsgId);
  void OpenAttachFile(const std::string& aTalkId, const std::string& aMsgId);
  bool lbChatMouseWheel(int aDeltaY);
  bool lbChatKeyDown(QKeyEvent* aEvent);
  bool ChatDragDrop(QEvent* aEvent);
  void ShowMessage(const std::string& aText);
  // Shows each device note while its device is missing and the user's own
  // audio or camera is off in a running meeting.
  void UpdateDeviceNotes();
  void RequestClose();
  void ShowLargeDefault();
  void PlaceTiles();
  std::string NameOf(uint16_t aSTID) const;
  // The profile picture of an attendee by e-mail (aOwn: the user's own).
  QImage ProfilePictureOf(const std::string& aUserId, bool aOwn) const;
  uint16_t MySTID() const;
  bool MeetingRuns() const;
  void ShowMenu(QToolButton* aAt, const std::vector<TShareMenuItem>& aItems,
                const std::function<void(const TShareMenuItem&)>& aClick);

  std::unique_ptr<meet::TPluginVAMeeting> FPluginVaMeeting;
  int FDefaultMonitorNum = 0;
  bool FIsMouseOwner = false;
  bool FIsMoreMsg = false;
  TLargeViewChoice FLargeChoice;
  TVAMainUIMode FVAMainUIMode = vmuUnknown;
  TVABottomUIMode FVABottomUIMode = vbuUnknown;
  bool FIsScreenActive = false;
  bool FMsgOnly = false;
  bool FHasSoundDevices = false;
  bool FHasMic = false, FHasSpeaker = false;
  bool FJoined = false;
  QTimer* FMainTimers = nullptr;  // the meeting's main-thread timers
  QMenu* PopupMenu = nullptr;
  QMenu* popShare = nullptr;  // "프로그램 공유", "모니터 공유"
  QWidget* lyTopMenuShare = nullptr;
  QWidget* lyTopMenuSetMic = nullptr;
  QWidget* lyTopMenuSetCam = nullptr;
  QWidget* lyTopMenuChat = nullptr;
  QWidget* lyTopMenuCtrl = nullptr;
  QWidget* lyMainMinBottom = nullptr;
  QWidget* lyMainMaxBottom = nullptr;
  QToolButton* btnShowChat = nullptr;
  QToolButton* btnShowBottom = nullptr;
  QWidget* lyBottomChat = nullptr;
  vorel::TAliveGuard FAlive;
};

// The last meeting window made (the chat rows and the window-list menu read
// it); null once it is gone.
extern TFrameChatViewVM* FrameChatViewVM;

// Makes the chat windows of meeting rooms host the meeting window (call
// before InstallTalkChatView).
void InstallMeetingChatView();

}  // namespace talk
