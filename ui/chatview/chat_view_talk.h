// The talk view (TFrameChatViewTalk): the chat view of one-to-one, group and
// secret rooms. It shows the room's messages in the chat page (through the
// page bridge), with the message input below the page and a title bar above
// it; it turns every room event into page calls, every page command into an
// action on the main thread, sends texts, files, pictures and emoticons
// through the room and shows each sent message at once, runs the ">" chat
// commands, and carries the menus and keys of the chat window. Main thread
// only; page commands may arrive on another thread and are queued.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "foundation/runtime/alive_guard.h"
#include "ui/chat/chat_view.h"

class QFrame;
class QImage;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QTimer;
class QToolButton;
class QKeyEvent;

namespace vorel {
class TWMsgListener;
class TWMsgObj;
}  // namespace vorel

namespace talk {

class TFrmWebBrowser;
class TFrmMsgInput;
class TFocusManObj;
class TSearchObj;
class TWMsgWebCallMsg;
struct TTalkMessageArgs;
struct TTalkMsgRoom;

// The desktop as the talk view uses it. The program installs the platform's
// (PlatformTalkViewDesktop) with the main window's part. Unset members do
// nothing (a question is answered No, no file is
// chosen, no screenshot is taken, one display, a drop is a file).
struct TTalkViewDesktop {
  // A picture of display aIndex (0 or 1), or a null picture.
  std::function<QImage(int aIndex)> TakeScreenshot;
  // The number of displays.
  std::function<int()> ScreenCount;
  // The preview of a picture before it is sent; true on OK.
  std::function<bool(QWidget* aOwner, const QImage& aPicture)> ConfirmPicture;
  // The file chosen in the open-file dialog, or empty.
  std::function<std::string(QWidget* aOwner)> ChooseFile;
  // A Yes/No question.
  std::function<bool(QWidget* aOwner, const std::string& aText)> AskYesNo;
  // Notes a remote-control launch for aCallee with the main window, which
  // takes the add-on's answer (the session address to send the peer) only
  // for launches noted with it.
  std::function<void(const std::string& aCallee)> NoteRemoteControlLaunch;
  // The attachment viewer of a stored picture, which keeps its place in
  // the settings folder aSettingPath.
  std::function<void(QWidget* aOwner, const std::string& aSettingPath, const std::string& aPath)>
      PreviewAttachImg;
  // What an object dragged inside the program and dropped contributes to an
  // invitation (talk ids joined with ";"); false for other objects, which
  // the input then treats as files.
  std::function<bool(const QObject* aSource, std::string& aTalkIds)> DroppedInviteTalkIds;

  // Every hook above by name, for the program's composition check: a
  // member added there belongs here too.
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("TakeScreenshot", TakeScreenshot);
    aVisit("ScreenCount", ScreenCount);
    aVisit("ConfirmPicture", ConfirmPicture);
    aVisit("ChooseFile", ChooseFile);
    aVisit("AskYesNo", AskYesNo);
    aVisit("NoteRemoteControlLaunch", NoteRemoteControlLaunch);
    aVisit("PreviewAttachImg", PreviewAttachImg);
    aVisit("DroppedInviteTalkIds", DroppedInviteTalkIds);
  }
};
TTalkViewDesktop& gTalkViewDesktop();
// The platform's part of the desktop: the X11 screenshot, the screens, the
// window layer's picture preview, attachment viewer and question box, the
// file dialog, and the chart's and lists' drag sources.
TTalkViewDesktop PlatformTalkViewDesktop();

class TFrameChatViewTalk : public TFrameChatView {
 public:
  // aBrowser: the page bridge; none makes the engine's (CreateFrmWebBrowser).
  explicit TFrameChatViewTalk(QWidget* aOwner = nullptr,
                              std::unique_ptr<TFrmWebBrowser> aBrowser = nullptr);
  ~TFrameChatViewTalk() override;

  // ---- The chat view
  void setChatRoom(std::shared_ptr<TChatRoom> Value) override;
  void UpdateTitle() override;
  void doMsgSend(const std::string& aText, bool aFileAttach,
                 const std::string& aMacFilePath) override;
  void doEmoticonSend(const std::string& aEmoticonId) override;
  void Deinit() override;
  void FormActivate() override;
  void FormDeactivate() override;
  void ActivateByNotiClicked() override;
  void FrameKeyDown(QKeyEvent* aEvent) override;

  // ---- The room's events
  // A parsed list is read as a page.
  void onChatRoomNewMsgEvent(TDbMsgList& aMsgList, EShowWay aShowWay) override;
  // Each message's members are read in place for the page.
  void onChatRoomNewMsgPage(TStoredMsgPage& aPage, EShowWay aShowWay) override;
  void onChatRoomMsgReadEvent(const std::string& aReadTalkId, TDateTime aFromDate,
                              TDateTime aToDate) override;
  void onChatRoomMsgPubComplete(const std::string& aMsgId, TDateTime aDate,
                                EMsgStatus aMsgStatus) override;
  void onChatRoomFileUploadStatusEvent(const TRoomFileStatus& aMsgObj) override;
  void onChatRoomFileDownloadStatusEvent(const TRoomFileStatus& aMsgObj) override;
  void onChatRoomMoreUnreadMsgEvent(bool aMoreUnreadMsg) override;
  void onChatRoomAssignSecretKey(bool aValue) override;
  void OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay aShowWay) override;
  void onChatRoomTalkUserInOutEvent(const std::string& aTalkId, bool aIsAdd) override;
  void OnChatRoomUpdateBudyProfile(const TRoomBuddy& aBuddy) override;
  void OnChatRoomTitleUpdateEvent(TChatRoom& aChatRoom) override;

  // ---- The page
  void addWRMsg(EMsgStatus aMsgStatus, const TJson& aJsonMsg, EShowWay aShowWay);
  void addWRMsg(EMsgStatus aMsgStatus, const TStoredMsg& aMsg, EShowWay aShowWay,
                const TTalkMsgRoom& aRoom);
  void doScroll(bool aScrollWayToBottom, bool aforced);
  void doScroll(int aPosition);
  bool IsScrollEnd() const { return FIsScrollEnd; }
  void SetIsScrollEnd(bool Value);
  void SetJSScrollEvtActive(bool Value);
  void processScrollMsg(const std::string& aScrollTopStr, const std::string& aScrollHeiStr,
                        const std::string& aScrollEndStr);
  void StopScrollHold();
  void OpenAttachFile(const std::string& aTalkID, const std::string& aMsgID);

  // ---- Commands and sending
  // A page command (any thread): parsed and queued for the main thread.
  void onWebCmdCall(const std::string& aUrl, bool aIsCmd);
  void PushAsyncMsg(std::unique_ptr<TWMsgWebCallMsg> aObj);
  void WebCallBackMsgReceive(std::unique_ptr<vorel::TWMsgObj> aObj);
  // True when aMsg was a chat command (it is then not sent).
  bool doMarkDown(const std::string& aMsg);
  void OnInpugBoxMsgWrited(const std::string& aText, bool aFileAttach, bool aIsEmoticon);
  void doUserInvite(const std::string& aInviteUserList);
  void SendInputTextMsg();
  // Saves aPicture as PNG in the room's file store under aPrefix and sends
  // it; false (and a note over the input) when it could not be saved.
  bool SendPictureAsFile(const QImage& aPicture, const std::string& aPrefix);
  void sendClipboardBitmap();
  void sendScreenCapture(int aScreenIndex);
  void CaptureChatRoom();
  void sendFile();
  void ZoomIn();
  void ZoomOut();
  // ---- Emoticons
  // Opens the picker (built from the room registry's emoticon list the
  // first time); a click previews an emoticon in the page, a double click
  // sends it at once.
  void ShowEmoticonPicker();
  bool EmoticonPickerOpen() const;
  void CloseEmoticonPicker();
  // The picker's image of an emoticon by its name, or none.
  QLabel* EmoticonImage(const std::string& aName) const;
  // Shows aName's send preview in the page.
  void PreviewEmoticon(const std::string& aName);
  void SendEmoticonPreview();
  void HideEmoticonPreview();
  // Whether an emoticon waits in the send preview.
  bool IsEmoticonAvailable() const { return !FPreviewEmoticon.empty(); }
  // The zoom level of the page and the input (the chat window's, or the
  // view's own without a window).
  int ZoomLevel() const;

  // The find bar's controller, and the focus hand-over (made when a room
  // is bound; null before).
  TSearchObj* SearchObj() const { return FSearchObj.get(); }
  TFocusManObj* FocusManObj() const { return FFocusManObj.get(); }
  // Opens a dialog of the menus and commands by name: "settings",
  // "adduser", "info", "macro", "forward", "find" (toggles the find bar),
  // "remotecontrol" (through the add-on launcher), "profile:<talk id>".
  void OpenViewDialog(const std::string& aName);

  QLabel* lbRoomTitle = nullptr;
  QLabel* lbRoomcomment = nullptr;
  QLabel* retUserImage = nullptr;
  QToolButton* imgSearch = nullptr;
  QToolButton* btPopupMenu = nullptr;
  QLabel* lbErrMsg = nullptr;
  QFrame* popEmoticon = nullptr;
  QMenu* pmRoomMenu = nullptr;
  QMenu* pmInputMenu = nullptr;
  QMenu* pmMsgMan = nullptr;
  QMenu* pmMsgRetry = nullptr;
  QAction* miAlwaysOnTop = nullptr;
  QAction* miAddUser = nullptr;
  QAction* miMemo = nullptr;
  QAction* miRemoteControl = nullptr;
  QAction* miRetry = nullptr;
  QAction* miPasteClipboard = nullptr;
  QAction* miScreen2 = nullptr;

 private:
  // The focus to the message box, or to the page while the box is disabled.
  void FocusInputOrPage();
  // What the room changes in the page values of its messages.
  TTalkMsgRoom PageRoom() const;
  void onWBProfileLoading();
  void LoadProfile();
  void ShowErrorPopup(const std::string& aMsg);
  void ShowInputNote(const std::string& aMsg);
  void doUserInviteProcess(const std::string& aList);
  void PopupMenu(QMenu* aMenu);
  void UnsubscribeRoomTitles();
  void BuildMenus();
  void RetryMsg();
  void ExitRoom();
  bool OnObjectInputDropEvent(QObject* aSource);
  void QueueCmd(int aCmdType, const std::string& aTalkID = {}, const std::string& aFileName = {},
                const std::string& aMacFilePath = {});

  std::unique_ptr<TFrmWebBrowser> FWebBrowser;
  std::unique_ptr<TSearchObj> FSearchObj;
  std::unique_ptr<TFocusManObj> FFocusManObj;
  TFrmMsgInput* FFrmMsgInput = nullptr;
  vorel::TWMsgListener* FWebCallBackMsgReceiver = nullptr;
  std::string FManageMsgId;
  // The picker's images by emoticon name (owned by the picker) and the
  // emoticon in the send preview (its list entry as JSON text), or empty.
  std::map<std::string, QLabel*> FEmoticonList;
  // Emoticon pictures for the page at the screen's ratio, by side and key.
  std::shared_ptr<std::map<int, std::map<std::string, std::string>>> FEmoticonForRatio =
      std::make_shared<std::map<int, std::map<std::string, std::string>>>();
  std::string FPreviewEmoticon;
  bool FJSScrollEvtActive = false;
  bool FIsScrollEnd = true;
  bool FProfileLoaded = false;
  int FOwnZoomLevel = 0;
  int FRoomTitleChangeMsgSubsID = -1;
  QTimer* tmPopErr = nullptr;
  QWidget* lyWebview = nullptr;
  QWidget* lyInputBox = nullptr;
  QLineEdit* FSearchEdit = nullptr;
  // Cleared at destruction, so queued deliveries find the view gone.
  vorel::TAliveGuard FAlive;
};

// Makes the chat windows (TfrmChat) host a talk view for one-to-one, group
// and secret rooms (the meeting view is made elsewhere).
void InstallTalkChatView();

}  // namespace talk
