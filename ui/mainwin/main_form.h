// The main window (TfrmMainForm, made as TfrmVorelTalk): the one window that
// lives for the whole process. It owns the session manager and the message
// window, shows the login, authentication-number or home screen in turn
// (TMainPresenter decides), carries the main menu and the tray icon, turns
// the session's events into screen changes, and hides instead of closing.
// Its X11 class is "FMTfrmVorelTalk", the name other programs look for.
//
// The screens are the frames of ui/main (login, authentication number,
// home) with their login flow. Main thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "core/services/main_window.h"
#include "core/session/talk_mgr.h"
#include "platform/qt/log_form.h"
#include "ui/mainwin/crash_flow.h"
#include "ui/mainwin/main_presenter.h"

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QSystemTrayIcon;
class QVBoxLayout;

namespace vorel {
class TMyHandleObj;
}

namespace talk {

class TTalkMgr;
class TfmMain;
class TfrmComfirmInviteSecretRoom;
class TBitmapButton;
class TFrameFormDefault;
class TLoginFlow;
class TTalkMgrLoginSession;
class TfrmTrayPopup;
class TUpdateFlow;
struct TLoginHost;
struct TUpdateFlowEnv;

// The main window's X11 class (the platform's "FM" + the class name).
inline constexpr const char* kMainFormClassName = "FMTfrmVorelTalk";

// Where the main window keeps its session's files and its logs.
struct TMainFormEnv {
  // Folders for the session manager (empty: the user's XDG folders).
  std::string SettingFolder;
  std::string DocumentsFolder;
  // The log folder (empty: "<local app data>/Vorel/QelloTalk/log").
  std::string LogDir;
  // The crash path's effects (tests replace them); unset members get the
  // real ones.
  TCrashFlowEnv CrashEnv;
  // Installs the crash traces with the window's handler.
  bool InstallStackTrace = true;
  // The session manager's environment as the program composes it
  // (apps/voreltalk/program.h); the window adds itself and the folders.
  TTalkMgrEnv TalkEnv;
};

class TfrmMainForm : public vorel::TLogForm, public IMainWindow, private IMainFormView {
 public:
  explicit TfrmMainForm(TMainFormEnv aEnv = {});
  ~TfrmMainForm() override;

  // ---- Operations other parts call
  void ShowPopupEtc(QWidget* aPlacementTargetObj, const std::string& aMsg);
  void ClosePopupEtc();
  void SendRestartSig();
  // The settings dialog (main menu "환경설정" and the profile strip); then
  // the restart question when a changed option needs one.
  void ShowSetting();
  // Opens a folder in the file manager; when nothing could, says so.
  void OpenFolder(const std::string& aFolder);
  bool QueryLoginState() const { return FPresenter.QueryLoginState(); }
  void setUIMode(EUIMode Value) { FPresenter.setUIMode(Value); }
  void ChangeAsyncUIMode(EUIMode aVal) { FPresenter.ChangeAsyncUIMode(aVal); }
  EUIMode UIMode() const { return FPresenter.UIMode(); }

  // ---- Logout, exit, restart, crash, external calls
  void acLogoutExecute();
  void acExitExecute() { setUIMode(EUIMode::umClose); }
  void RestartApplication();
  void OnStatckTraceNotify(const std::string& aExceptMsg, const std::string& aStackLog);
  void doCheckExternalCall();
  void doProcessExternalCall(const std::string& aCmd, const std::string& aParam);
  void VChatJoinUrlReceive(const std::vector<std::string>& aStrList);
  void RDCJoinUrlReceive(const std::vector<std::string>& aStrList);
  // Notes a launch of an add-on whose answer this process will take.
  void NoteAddonLaunch(EAddonKind aKind, const std::string& aCallee);

  // ---- IMainWindow (the session manager's view of the window)
  void ShowMessage(const std::string& aText) override;
  // The popup beside the main menu button, as the missing-name notice.
  void ShowNotice(const std::string& aText) override;
  void TerminateApp() override { ChangeAsyncUIMode(EUIMode::umClose); }
  uintptr_t WindowHandle() const override;
  void BringToForegroundWindow() override;
  bool AskYesNo(const std::string& aText) override;
  void ConfirmRDCRequest(std::unique_ptr<TRDCNotiData> aData) override;
  void OpenUrl(const std::string& aUrl) override;
  std::unique_ptr<IMsgNotiMgr> CreateMsgNotiMgr(ENotiCenterType aType) override;
  void UpdateNotified() override;
  // Closes every open image preview (a logout, a session's end).
  void CloseAllPrevImgViewer() override;
  TChatFormFactory ChatFormFactory() override { return FChatFormFactory; }
  // The meeting view of a meeting room's chat window, or null.
  IChatViewVM* MeetingViewOf(IChatForm& aForm) override;
  // The meeting-making dialog (TfrmVAMeetMake), its horizontal centre and
  // bottom at the mouse pointer.
  std::unique_ptr<IVAMeetMakeDialog> CreateVAMeetMakeDialog() override;
  // The chat windows the rooms open; the program sets it (none: rooms open
  // no window).
  TChatFormFactory FChatFormFactory;

  // ---- Update and program information
  void StartUpdate();
  void acAboutExecute();

  // ---- Parts
  TTalkMgr* TalkMgr() const { return FTalkMgr.get(); }
  TFrameFormDefault* Chrome() const { return FrameFormDefault1; }
  QMenu* MainMenu() const { return pmMainMenu; }
  QLabel* EEBadge() const { return imgEE58; }
  // The home screen while it is shown, else null.
  TfmMain* HomeScreen() const;
  QAction* miLogout = nullptr;
  QAction* miReAuth = nullptr;
  QAction* miOption = nullptr;
  QAction* miOpenStore = nullptr;
  QAction* miClose = nullptr;
  QAction* miWriteStateLog = nullptr;  // hidden
  QAction* miSTLogDir = nullptr;       // hidden
  std::string GetLogDir() const { return FLogDir; }
  std::string GetStackLogDir() const;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void hideEvent(QHideEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;
  bool event(QEvent* aEvent) override;

 private:
  // IMainFormView
  void TakeDownScreen(EUIMode aMode) override;
  void BuildScreen(EUIMode aMode) override;
  void ApplyMainMenu(const TMainMenuState& aState) override;
  void StartTimer(EMainTimer aTimer, int aIntervalMs) override;
  void LogError(const std::string& aText) override;
  friend void HideWindowsApp();
  friend TUpdateFlowEnv MainWindowUpdateEnv(TfrmMainForm& aForm);

  // The window's place and size of the last run ("mainform.ini" beside
  // the option file), and storing them when the window hides or closes.
  std::string FormPlaceFile() const;
  void LoadFormPlace();
  void SaveFormPlace();
  // Moves the window wholly onto the screen that holds most of it (and
  // makes it no larger than that screen's free area) where it stands partly
  // or wholly off the screens there are: a place given on the command line,
  // or one taken on a larger screen or at another scale.
  void KeepFormOnScreen();

  void StartTalk();
  // Once aScreen (the first screen) has been drawn, the start's remaining
  // work: the tray icon and the option file.
  void FinishStartAfterDrawn(QWidget* aScreen);
  void FinishStart();
  void BindTalkMgrEvents();
  void BindMsgListenerEvents();
  void showLoading(bool aShow);
  void showTrayIcon();
  void SetX11WindowClass();
  void ExtMsgShowHandling();
  void ForceActivateHandling();
  void onTrayMenu(int aMenuType);
  QWidget* BuildLoginScreen();
  QWidget* BuildAuthNumScreen();
  QWidget* BuildHomeScreen();
  // aByOther: the profile changed on another device (the own thumbnail is
  // downloaded again).
  void doUpdateMyProfile(bool aByOther = false);
  // The own picture and EE badge in the profile strip.
  void doUpdateMyPicture();
  // The presence menu's choice (a TUserStateType from 0 to 6).
  void doUserStateChange(int aTag);
  // A secret-room invitation: the question to the user, whose answer goes
  // to the session manager; and the question withdrawn (another device of
  // the user answered it).
  void OnConfirmSecretRoomInviteEvent(const std::string& aMsg, const std::string& aRoomId,
                                      const std::string& aFromTalkId, const std::string& aFromName,
                                      const std::string& aFromUserId);
  void OnConfirmSecretRoomInviteCancelEvent(const std::string& aRoomId);
  // The screen-capture program failed: the open meeting's share ends.
  void onPluginVAMeetingCaptureError();

  TMainFormEnv FEnv;
  std::string FLogDir;
  TMainPresenter FPresenter{*this};
  std::unique_ptr<TCrashFlow> FCrash;
  TAddonLaunchBook FAddonLaunches;
  std::unique_ptr<TTalkMgr> FTalkMgr;
  std::unique_ptr<TTalkMgrLoginSession> FLoginSession;
  std::unique_ptr<TLoginFlow> FLoginFlow;
  std::unique_ptr<vorel::TMyHandleObj> FMsgListenerObj;
  std::unique_ptr<TfrmTrayPopup> FTrayPopup;
  std::unique_ptr<TUpdateFlow> FUpdateFlow;
  bool FFirstStart = true;
  bool FStartFinished = false;
  bool FIsShowingProtocolDismatchPopup = false;

  TFrameFormDefault* FrameFormDefault1 = nullptr;
  QWidget* lyMain = nullptr;
  QVBoxLayout* lyMainLayout = nullptr;
  QLabel* lyConnecting = nullptr;
  QWidget* lyTop = nullptr;
  QLabel* retUserImg = nullptr;  // the own picture, 58 x 58, with its presence mark
  QLabel* imgEE58 = nullptr;     // the EE badge over the picture's top-left
  QLabel* lbUserName = nullptr;
  QLabel* lbUserId = nullptr;
  QLabel* lbUserNicName = nullptr;
  QMenu* pmStatus = nullptr;             // the presence menu
  TBitmapButton* btnMainMenu = nullptr;  // "btnSysMenuW" in the title bar
  QPushButton* imgUpdate = nullptr;
  QMenu* pmMainMenu = nullptr;
  QLabel* popSetNameNoti = nullptr;
  QPointer<QWidget> FScreen;
  // The open secret-room questions: the newest one of each room is tracked
  // under its room id; an older one of the same room stays open with an
  // empty id (a cancel no longer reaches it) until answered or the window
  // goes.
  struct TSecretRoomConfirm {
    std::string RoomId;
    QPointer<TfrmComfirmInviteSecretRoom> Dialog;
  };
  std::vector<TSecretRoomConfirm> FSecretRoomConfirmPopupList;

  QTimer tmUIChange;
  QTimer FUIModeEvtTimer;
  QTimer FRestartTimer;
  QTimer tmForceActive;
};

// The stored place and size of a window (aStored) on the screens there are
// now (their available areas): at least aMinimum and at most the screen, and
// moved wholly onto the screen that holds most of it (the first screen when
// none does). An invalid stored rectangle gives an invalid one.
QRect RestoredFormPlace(const QRect& aStored, const QList<QRect>& aScreens, QSize aMinimum);

// The one main window (nullptr before it is made and after it is gone).
extern TfrmMainForm* frmMainForm;

// Shows the main window from the taskbar or the tray, restored when it was
// minimised / hides it (minimises it, its place stored, where the desktop
// has no tray to bring it back).
void RestoreWindowsApp();
void HideWindowsApp();

// The environments the main window gives its flows, as it makes them: the
// crash path (the members set in aGiven kept, the rest the real ones), the
// update flow and the login flow.
TCrashFlowEnv MainWindowCrashEnv(TfrmMainForm& aForm, const TCrashFlowEnv& aGiven = {});
TUpdateFlowEnv MainWindowUpdateEnv(TfrmMainForm& aForm);
TLoginHost MainWindowLoginHost(TfrmMainForm& aForm);

}  // namespace talk
