#include "ui/mainwin/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include <unistd.h>

#include "comm/agents/update_check_agent.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/talk_mgr.h"
#include "foundation/app/app_option.h"
#include "foundation/app/cmd_param_parser.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/stack_trace.h"
#include "foundation/system/sys_paths.h"
#include "foundation/text/ini_file.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/qt/fonts.h"
#include "platform/qt/screen_place.h"
#include "platform/qt/vorel_menu.h"
#include "ui/art/painted_icons.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/confirm_invite_secret_room.h"
#include "ui/chat/img_viewers.h"
#include "ui/chrome/window_chrome.h"
#include "ui/main/home_frame.h"
#include "ui/main/login_flow.h"
#include "ui/main/login_frame.h"
#include "ui/main/request_auth_num_frame.h"
#include "ui/main/talk_mgr_login_session.h"
#include "ui/mainwin/macro_key.h"
#include "ui/mainwin/tray_popup.h"
#include "ui/meeting/make/va_meet_make.h"
#include "ui/notice/msg_noti_mgr.h"
#include "ui/orgchart/more_tab.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/settings/setting_form.h"
#include "ui/settings/setting_session.h"
#include "ui/update/about_form.h"
#include "ui/update/update_flow.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define VOREL_MAINWIN_X11 1
#endif

namespace talk {

TfrmMainForm* frmMainForm = nullptr;

namespace {

// A click on a label of the profile strip: a left-button release over it.
// A press on the profile picture: the right button gives the press's screen
// position to aOnRight, any other button calls aOnOther.
class TPicturePressFilter final : public QObject {
 public:
  TPicturePressFilter(QObject* aParent, std::function<void()> aOnOther,
                      std::function<void(const QPoint&)> aOnRight)
      : QObject(aParent), FOnOther(std::move(aOnOther)), FOnRight(std::move(aOnRight)) {}
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(aEvent);
      if (e->button() == Qt::RightButton)
        FOnRight(e->globalPosition().toPoint());
      else
        FOnOther();
      return true;
    }
    return QObject::eventFilter(aWatched, aEvent);
  }

 private:
  std::function<void()> FOnOther;
  std::function<void(const QPoint&)> FOnRight;
};

class TStripClickFilter final : public QObject {
 public:
  TStripClickFilter(QObject* aParent, std::function<void()> aOnClick)
      : QObject(aParent), FOnClick(std::move(aOnClick)) {}
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton) {
      FOnClick();
      return true;
    }
    return QObject::eventFilter(aWatched, aEvent);
  }

 private:
  std::function<void()> FOnClick;
};

// Calls aThen once, from the event loop, after the widget's first paint:
// the paint and its flush to the screen go first.
class TFirstPaintHook final : public QObject {
 public:
  TFirstPaintHook(QWidget* aWidget, QObject* aContext, std::function<void()> aThen)
      : QObject(aWidget), FContext(aContext), FThen(std::move(aThen)) {
    aWidget->installEventFilter(this);
  }
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Paint && FThen) {
      aWatched->removeEventFilter(this);
      QTimer::singleShot(0, FContext, std::move(FThen));
      FThen = nullptr;
      deleteLater();
    }
    return QObject::eventFilter(aWatched, aEvent);
  }

 private:
  QObject* FContext;
  std::function<void()> FThen;
};

// The autostart entry names the file that starts the program, also after
// the running file was replaced by an upgrade.
std::string OwnExecutablePath() {
  return vorel::ProgramCommandPath();
}

}  // namespace

TCrashFlowEnv MainWindowCrashEnv(TfrmMainForm& aForm, const TCrashFlowEnv& aGiven) {
  TCrashFlowEnv crash =
      TCrashFlow::Defaults([&aForm] { aForm.acExitExecute(); }, [] { StartRestartProcess(); });
  auto keep = [](auto& aMine, const auto& aOwn) {
    if (aOwn) aMine = aOwn;
  };
  keep(crash.ShowAlarm, aGiven.ShowAlarm);
  keep(crash.ShowMessage, aGiven.ShowMessage);
  keep(crash.SetBoolOption, aGiven.SetBoolOption);
  keep(crash.SendReport, aGiven.SendReport);
  keep(crash.Exit, aGiven.Exit);
  keep(crash.Restart, aGiven.Restart);
  crash.ReportInfo = [&aForm] {
    TErrorReportInfo info = CurrentReportInfo();
    TTalkMgr* mgr = aForm.TalkMgr();
    if (mgr && mgr->BuddyMgr() && mgr->BuddyMgr()->MyBuddy()) {
      info.HasUser = true;
      info.TalkId = mgr->BuddyMgr()->MyBuddy()->TalkId();
      info.UserId = mgr->ClientSetting()->getUserId();
    }
    return info;
  };
  return crash;
}

TUpdateFlowEnv MainWindowUpdateEnv(TfrmMainForm& aForm) {
  TUpdateFlowEnv env;
  // The downloaded Debian package is installed through pkexec; the program
  // ends only once that succeeded.
  env.RunInstaller = InstallDebianPackage;
  env.EndProgram = [&aForm] { aForm.setUIMode(EUIMode::umClose); };
  env.ShowUpdateIcon = [&aForm] {
    QPushButton* icon = aForm.imgUpdate;
    // Its look and text are given when it is first shown (a style sheet set
    // while the window is built makes the first screen wait for its polish,
    // and a text then would set up the accessibility bridge early).
    if (icon->styleSheet().isEmpty()) {
      icon->setStyleSheet("color:white;font-weight:bold;border:none");
      icon->setText(QStringLiteral("⬆"));
    }
    icon->show();
    icon->raise();
  };
  return env;
}

TLoginHost MainWindowLoginHost(TfrmMainForm& aForm) {
  TLoginHost host;
  host.ShowPopupEtc = [&aForm](QWidget* aTarget, const std::string& aMsg) {
    aForm.ShowPopupEtc(aTarget, aMsg);
  };
  host.ClosePopupEtc = [&aForm] { aForm.ClosePopupEtc(); };
  host.ShowMessage = [&aForm](const std::string& aText) { aForm.ShowMessage(aText); };
  host.AskYesNo = [&aForm](const std::string& aText) { return aForm.AskYesNo(aText); };
  host.ReturnToLogin = [&aForm] { aForm.ChangeAsyncUIMode(EUIMode::umLogin); };
  host.ProcessMessages = [] { QCoreApplication::processEvents(); };
  host.LogInfo = [](const std::string& aText) { vorel::AddLog(vorel::lolInfo, aText); };
  return host;
}

TfrmMainForm::TfrmMainForm(TMainFormEnv aEnv)
    : vorel::TLogForm(nullptr, false), FEnv(std::move(aEnv)) {
  frmMainForm = this;
  setObjectName("frmVorelTalk");
  // The logger: every line while starting, then warnings and above.
  FLogDir =
      FEnv.LogDir.empty() ? vorel::ProductFolder(vorel::LocalAppDataDir()) + "log" : FEnv.LogDir;
  vorel::InitLogger(FLogDir, 1000, 0, 1034, vorel::lolDebug);
  vorel::ReSizeLoggerBuffer(10485760);

  FRestartTimer.setSingleShot(true);
  FRestartTimer.setInterval(IntervalOf(EMainTimer::mtRestart));
  connect(&FRestartTimer, &QTimer::timeout, this, [this] { RestartApplication(); });
  vorel::gLoggerLevel = vorel::lolWarn;
  setWindowTitle(QStringLiteral("QelloTalk"));

  FCrash = std::make_unique<TCrashFlow>(MainWindowCrashEnv(*this, FEnv.CrashEnv));
  if (FEnv.InstallStackTrace)
    vorel::InitStackTraceLog(true, GetStackLogDir(),
                             [this](const std::string& aMsg, const std::string& aStack) {
                               OnStatckTraceNotify(aMsg, aStack);
                             });

  tmUIChange.setSingleShot(true);
  FUIModeEvtTimer.setSingleShot(true);
  tmForceActive.setSingleShot(true);
  connect(&tmUIChange, &QTimer::timeout, this, [this] { FPresenter.OnUIChangeTimer(); });
  connect(&FUIModeEvtTimer, &QTimer::timeout, this, [this] { FPresenter.OnUIModeEvtTimer(); });
  connect(&tmForceActive, &QTimer::timeout, this, [this] {
    if (isVisible()) {
      activateWindow();
      setFocus();
    }
  });

  // Size by the screen's height; never below 320 x 610.
  const int screenHeight = QGuiApplication::primaryScreen()
                               ? QGuiApplication::primaryScreen()->geometry().height()
                               : 1080;
  const TFormSize size = InitFormSizeOf(screenHeight);
  Constraints().MinWidth = kMainFormMinSize.Width;
  Constraints().MinHeight = kMainFormMinSize.Height;
  setMinimumSize(kMainFormMinSize.Width, kMainFormMinSize.Height);
  resize(size.Width, size.Height);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

  // The chrome and the client area.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);
  FrameFormDefault1 = new TFrameFormDefault(this);
  FrameFormDefault1->init(this, true, ftBlue, "", true);
  outer->addWidget(FrameFormDefault1);
  connect(FrameFormDefault1->btnFormClose, &QAbstractButton::clicked, this, [this] { close(); });
  auto* content = FrameFormDefault1->ContentArea();
  auto* contentLayout = static_cast<QVBoxLayout*>(content->layout());

  // The profile strip: the own picture (its EE badge over the top-left),
  // name, id and nickname.
  lyTop = new QWidget(content);
  lyTop->setObjectName("lyTop");
  lyTop->setFixedHeight(79);
  auto* top = new QHBoxLayout(lyTop);
  top->setContentsMargins(10, 10, 10, 11);
  top->setSpacing(10);
  retUserImg = new QLabel(lyTop);
  retUserImg->setObjectName("retUserImg");
  retUserImg->setFixedSize(58, 58);
  imgEE58 = new QLabel(retUserImg);
  imgEE58->setObjectName("imgEE58");
  imgEE58->setGeometry(0, 0, 11, 15);
  imgEE58->hide();
  top->addWidget(retUserImg, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  lbUserName = new QLabel(lyTop);
  lbUserName->setObjectName("lbUserName");
  // Plain font and colour, no style sheet: a sheet would polish these labels
  // through the sheet style while the first screen is built (the strip is
  // hidden on the login screen).
  QFont nameFont = lbUserName->font();
  nameFont.setBold(true);
  nameFont.setPixelSize(14);
  lbUserName->setFont(nameFont);
  lbUserId = new QLabel(lyTop);
  lbUserId->setObjectName("lbUserId");
  lbUserNicName = new QLabel(lyTop);
  lbUserNicName->setObjectName("lbUserNicName");
  QPalette nickPalette = lbUserNicName->palette();
  nickPalette.setColor(QPalette::WindowText, QColor(0x8a, 0x8a, 0x8a));
  lbUserNicName->setPalette(nickPalette);
  texts->addStretch(1);
  texts->addWidget(lbUserName);
  texts->addWidget(lbUserId);
  texts->addWidget(lbUserNicName);
  texts->addStretch(1);
  top->addLayout(texts, 1);
  // The strip's name, id and nickname open the settings dialog.
  auto* stripClick = new TStripClickFilter(this, [this] { ShowSetting(); });
  lbUserName->installEventFilter(stripClick);
  lbUserId->installEventFilter(stripClick);
  lbUserNicName->installEventFilter(stripClick);
  // The picture: the right button opens the presence menu at the mouse, any
  // other the settings dialog.
  pmStatus = new QMenu(this);
  pmStatus->setObjectName("pmStatus");
  const std::pair<const char*, TUserStateType> states[] = {
      {"온라인", usOnLine}, {"자리비움", usAway}, {"다른 용무중", usBusy}, {"회의중", usMeeting}};
  for (const auto& [text, state] : states) {
    if (!pmStatus->actions().isEmpty()) pmStatus->addSeparator();
    auto* item = pmStatus->addAction(QString::fromUtf8(text));
    item->setData(static_cast<int>(state));
    connect(item, &QAction::triggered, this, [this, state = state] { doUserStateChange(state); });
  }
  retUserImg->installEventFilter(new TPicturePressFilter(
      this, [this] { ShowSetting(); },
      [this](const QPoint& aGlobal) {
        try {
          if (vorel::gAppOption &&
              vorel::gAppOption->getBoolOption(vorel::aotEnableVorelMenu, false) &&
              vorel::gVorelMenuMgr)
            vorel::gVorelMenuMgr->showVorelMenu(retUserImg, pmStatus, aGlobal);
          else
            pmStatus->popup(aGlobal);
        } catch (const std::exception& e) {
          QMessageBox::warning(this, QString(), QString::fromStdString(e.what()));
        }
      }));
  lyTop->hide();
  contentLayout->addWidget(lyTop);

  lyMain = new QWidget(content);
  lyMain->setObjectName("lyMain");
  lyMainLayout = new QVBoxLayout(lyMain);
  lyMainLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->addWidget(lyMain, 1);

  // Its text is given when it is first shown: the first text a widget gets
  // sets up the accessibility bridge, which waits for the session bus; left
  // to the window's show, the set-up finds the bus connected.
  lyConnecting = new QLabel(content);
  lyConnecting->setObjectName("lyConnecting");
  lyConnecting->setAlignment(Qt::AlignCenter);
  lyConnecting->hide();
  contentLayout->addWidget(lyConnecting);

  // The main menu, opened by its button at the right of the title bar.
  btnMainMenu = new TBitmapButton(FrameFormDefault1, 50, 20);
  btnMainMenu->setObjectName("btnMainMenu");
  btnMainMenu->SetImageName("btnSysMenuW");
  if (FrameFormDefault1->ltSysMenu && FrameFormDefault1->ltSysMenu->layout())
    FrameFormDefault1->ltSysMenu->layout()->addWidget(btnMainMenu);
  pmMainMenu = new QMenu(this);
  auto* miAbout = pmMainMenu->addAction(QStringLiteral("프로그램 정보"));
  connect(miAbout, &QAction::triggered, this, [this] { acAboutExecute(); });
  pmMainMenu->addSeparator();
  miOption = pmMainMenu->addAction(QStringLiteral("환경설정"));
  connect(miOption, &QAction::triggered, this, [this] { ShowSetting(); });
  miOpenStore = pmMainMenu->addAction(QStringLiteral("파일 저장 폴더 열기"));
  connect(miOpenStore, &QAction::triggered, this, [this] {
    if (FTalkMgr) OpenFolder(FTalkMgr->GetFileStorePath());
  });
  auto* logDir = pmMainMenu->addAction(QStringLiteral("로그 폴더열기"));
  connect(logDir, &QAction::triggered, this, [this] { OpenFolder(GetLogDir()); });
  pmMainMenu->addSeparator();
  miLogout = pmMainMenu->addAction(QStringLiteral("로그아웃"));
  connect(miLogout, &QAction::triggered, this, [this] { acLogoutExecute(); });
  miReAuth = pmMainMenu->addAction(QStringLiteral("재인증"));
  connect(miReAuth, &QAction::triggered, this, [this] {
    if (FLoginFlow) FLoginFlow->acAuthDeleteExecute(true);
  });
  pmMainMenu->addSeparator();
  miClose = pmMainMenu->addAction(QStringLiteral("종료"));
  connect(miClose, &QAction::triggered, this, [this] { acExitExecute(); });
  // Two hidden entries: the session's state into the log, the stack logs'
  // folder.
  miWriteStateLog = pmMainMenu->addAction(QStringLiteral("상태로깅"));
  miWriteStateLog->setVisible(false);
  connect(miWriteStateLog, &QAction::triggered, this, [this] {
    if (FTalkMgr && FTalkMgr->Active()) FTalkMgr->doLogCurrentState();
  });
  miSTLogDir = pmMainMenu->addAction(QStringLiteral("스택로그 폴더열기"));
  miSTLogDir->setVisible(false);
  connect(miSTLogDir, &QAction::triggered, this, [this] { OpenFolder(GetStackLogDir()); });
  connect(btnMainMenu, &QAbstractButton::clicked, this, [this] {
    try {
      pmMainMenu->popup(btnMainMenu->mapToGlobal(QPoint(0, btnMainMenu->height())));
    } catch (const std::exception& e) {
      QMessageBox::warning(this, QString(), QString::fromStdString(e.what()));
    }
  });
  // The update icon beside the menu button, shown once an update is found.
  imgUpdate = new QPushButton(FrameFormDefault1);
  imgUpdate->setObjectName("imgUpdate");
  imgUpdate->setToolTip(QStringLiteral("업데이트"));
  imgUpdate->setFixedSize(20, 20);
  imgUpdate->setFlat(true);
  imgUpdate->setCursor(Qt::PointingHandCursor);
  if (FrameFormDefault1->ltSysMenu && FrameFormDefault1->ltSysMenu->layout())
    FrameFormDefault1->ltSysMenu->layout()->addWidget(imgUpdate);
  imgUpdate->hide();
  connect(imgUpdate, &QPushButton::clicked, this, [this] { StartUpdate(); });
  FUpdateFlow = std::make_unique<TUpdateFlow>(this, MainWindowUpdateEnv(*this));

  popSetNameNoti = new QLabel(this, Qt::ToolTip);
  popSetNameNoti->setObjectName("popSetNameNoti");
  popSetNameNoti->setWordWrap(true);
  popSetNameNoti->setFixedSize(220, 92);

  ApplyMainMenu(MainMenuStateOf(EUIMode::umNone));
  if (auto* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Centred at the first start; afterwards where the window was last.
  LoadFormPlace();
}

TfrmMainForm::~TfrmMainForm() {
  vorel::ClearStackTraceHandler();
  // The update check belongs to the window: its thread is joined first.
  TUpdateCheckAgent::Deinit();
  FMsgListenerObj.reset();
  // Open secret-room questions go unanswered, from the last to the first.
  for (auto it = FSecretRoomConfirmPopupList.rbegin(); it != FSecretRoomConfirmPopupList.rend();
       ++it)
    if (it->Dialog) {
      QObject::disconnect(it->Dialog, nullptr, this, nullptr);
      delete it->Dialog.data();
    }
  FSecretRoomConfirmPopupList.clear();
  // Frees the current screen now, without building another: it unbinds
  // itself from the session, which a deferred deletion would find gone.
  delete FScreen.data();
  FLoginFlow.reset();
  FLoginSession.reset();
  FTalkMgr.reset();
  FTrayPopup.reset();
  if (FEnv.InstallStackTrace) vorel::DoneStackTraceLog();
  if (frmMainForm == this) frmMainForm = nullptr;
}

std::string TfrmMainForm::GetStackLogDir() const {
  std::string dir = FLogDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const auto slash = dir.rfind('/');
  if (slash != std::string::npos && dir.substr(slash + 1) == "log")
    dir = dir.substr(0, slash + 1) + "StackLog";
  else
    dir += "/StackLog";
  return dir;
}

// ---- First show

void TfrmMainForm::showEvent(QShowEvent* aEvent) {
  vorel::TLogForm::showEvent(aEvent);
  SetX11WindowClass();
  // Once the window stands where it is shown (a place given on the command
  // line, -geometry, is applied only then), it is kept wholly on a screen.
  if (!aEvent->spontaneous()) QTimer::singleShot(0, this, [this] { KeepFormOnScreen(); });
  if (!FFirstStart) return;
  FFirstStart = false;
  // The title bar's buttons show pictures only; named here, not while the
  // window is built (a name sets up the accessibility bridge, which waits
  // for the session bus).
  btnMainMenu->setAccessibleName(QStringLiteral("메뉴"));
  imgUpdate->setAccessibleName(QStringLiteral("업데이트"));
  for (auto [button, text] : {std::pair{FrameFormDefault1->btnFormMin, "최소화"},
                              std::pair{FrameFormDefault1->btnFormMax, "최대화"},
                              std::pair{FrameFormDefault1->btnFormClose, "닫기"}})
    if (button) button->setAccessibleName(QString::fromUtf8(text));
  StartTalk();
}

void TfrmMainForm::SetX11WindowClass() {
#ifdef VOREL_MAINWIN_X11
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->display()) return;
  // Qt names every window after the program; the main window alone carries
  // the class that other programs look for.
  XClassHint hint;
  std::string instance = "voreltalk";
  std::string cls = kMainFormClassName;
  hint.res_name = instance.data();
  hint.res_class = cls.data();
  XSetClassHint(x11->display(), static_cast<Window>(winId()), &hint);
  XFlush(x11->display());
#endif
}

void TfrmMainForm::StartTalk() {
  try {
    FMsgListenerObj = std::make_unique<vorel::TMyHandleObj>(this, kMainFormClassName);
    BindMsgListenerEvents();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("Message window: ") + e.what());
  }
  TTalkMgrEnv env = FEnv.TalkEnv;
  env.MainWindow = this;
  env.SettingFolder = FEnv.SettingFolder;
  env.DocumentsFolder = FEnv.DocumentsFolder;
  // The single-instance lock already keeps a second messenger of this user
  // from running; nothing else is ended.
  env.EndOtherCopies = false;
  FTalkMgr = std::make_unique<TTalkMgr>(std::move(env));
  FLoginSession = std::make_unique<TTalkMgrLoginSession>(*FTalkMgr, OwnExecutablePath());
  FLoginFlow = std::make_unique<TLoginFlow>(FLoginSession.get(), MainWindowLoginHost(*this));
  BindTalkMgrEvents();

  std::string email;
  bool legacy = false;
  if (!FTalkMgr->ClientSetting()->doCheckDeviceAuthed(email, legacy)) {
    setUIMode(EUIMode::umLogin);
    // The first screen is built here, before the window is first drawn:
    // its first paint then shows the login screen at once instead of the
    // empty frame, and the screen change's 10 ms wait (made for changes
    // from inside event handlers) does not delay the start.
    if (tmUIChange.isActive()) {
      tmUIChange.stop();
      FPresenter.OnUIChangeTimer();
    }
  } else if (legacy) {
    ChangeAsyncUIMode(EUIMode::umLogin);
  } else {
    showLoading(true);
    FinishStartAfterDrawn(lyConnecting);
    if (!FTalkMgr->StartWithDevAuthInfo(email)) ChangeAsyncUIMode(EUIMode::umLogin);
  }
  // The tray icon and the option file wait until the first screen (or the
  // connecting notice) has been drawn: FinishStart.
}

void TfrmMainForm::FinishStartAfterDrawn(QWidget* aScreen) {
  if (!FStartFinished) new TFirstPaintHook(aScreen, this, [this] { FinishStart(); });
}

void TfrmMainForm::FinishStart() {
  if (FStartFinished) return;
  FStartFinished = true;
  // Checked once the first screen is drawn, when the font database has been
  // read anyway.
  if (!vorel::HasProgramFonts())
    vorel::AddLog(vorel::lolWarn,
                  "NanumGothic is not installed (package fonts-nanum): Korean text is drawn in "
                  "another face");
  showTrayIcon();
  if (vorel::gAppOption) vorel::gAppOption->setOption(vorel::aotEnableVorelMenu, false);
}

void TfrmMainForm::ShowNotice(const std::string& aText) {
  ShowPopupEtc(btnMainMenu, aText);
}

void TfrmMainForm::BindTalkMgrEvents() {
  FTalkMgr->OnRequestAuthNumberEvent = [this](TLoginRestClient*) {
    ChangeAsyncUIMode(EUIMode::umRequestAuthNum);
  };
  FTalkMgr->OnBuddyProfileEvent = [this](TBuddy* aBuddy, bool aIsSelfDevice) {
    if (aBuddy && FTalkMgr->BuddyMgr() && aBuddy == FTalkMgr->BuddyMgr()->MyBuddy())
      doUpdateMyProfile(!aIsSelfDevice);
    if (auto* home = HomeScreen()) home->updateBuddyProfile(aBuddy);
  };
  FTalkMgr->OnBuddyStateEvent = [this](TBuddy* aBuddy) {
    if (aBuddy && FTalkMgr->BuddyMgr() && aBuddy == FTalkMgr->BuddyMgr()->MyBuddy()) {
      doUpdateMyPicture();
      return;
    }
    if (auto* home = HomeScreen()) home->updateBuddyState(aBuddy);
  };
  FTalkMgr->OnConfirmSecretRoomInviteEvent =
      [this](const std::string& aMsg, const std::string& aRoomId, const std::string& aFromTalkId,
             const std::string& aFromName, const std::string& aFromUserId) {
        OnConfirmSecretRoomInviteEvent(aMsg, aRoomId, aFromTalkId, aFromName, aFromUserId);
      };
  FTalkMgr->OnConfirmSecretRoomInviteCancelEvent = [this](const std::string& aRoomId) {
    OnConfirmSecretRoomInviteCancelEvent(aRoomId);
  };
  FTalkMgr->OnTalkMgrActiveEvent = [this](bool aActive) {
    ChangeAsyncUIMode(aActive ? EUIMode::umMain : EUIMode::umLogin);
  };
  FTalkMgr->NoUserNameNotify = [this] {
    if (FPresenter.NextNoUserNameNotify())
      ShowPopupEtc(btnMainMenu,
                   "이름이 설정되지 않았습니다. 원할한 메신저 사용을 위해 이름을 "
                   "설정해주세요. 메뉴-> 환경설정에서 이름을 변경 할 수 있습니다.");
  };
  FTalkMgr->OnProtocolDismatchEvent = [this] {
    if (FIsShowingProtocolDismatchPopup) return;
    FIsShowingProtocolDismatchPopup = true;
    ShowMessage("QelloTalk 필수 업데이트가 존재합니다. 업데이트 해주세요.");
    FIsShowingProtocolDismatchPopup = false;
  };
  FTalkMgr->OnUnauthorized = [this] { FLoginFlow->DevUnauthorized(); };
  FTalkMgr->OnNotiMgrStatusEvent = [this](bool aConnected) {
    FrameFormDefault1->setFormTheme(aConnected ? ftBlue : ftRed);
    if (!aConnected) BringToForegroundWindow();
  };
}

void TfrmMainForm::BindMsgListenerEvents() {
  auto* m = FMsgListenerObj.get();
  m->OnMsgHandler = [this](vorel::TMyHandleObj*) { ExtMsgShowHandling(); };
  m->OnForceActivate = [this](vorel::TMyHandleObj*) { ForceActivateHandling(); };
  m->OnPreAppRestore = [this](vorel::TMyHandleObj*) { FrameFormDefault1->setFormActive(true); };
  m->OnPluginVAMeetingCaptureError = [this](vorel::TMyHandleObj*) {
    onPluginVAMeetingCaptureError();
  };
  m->OnExternalCall = [this](const std::string& aCmd, const std::string& aParam) {
    doProcessExternalCall(aCmd, aParam);
  };
  m->OnVChatJoinURLRcv = [this](const std::vector<std::string>& l) { VChatJoinUrlReceive(l); };
  m->OnRDCJoinURLRcv = [this](const std::vector<std::string>& l) { RDCJoinUrlReceive(l); };
  m->OnTaskBarRestartEvent = [this](vorel::TMyHandleObj*) {
    FTrayPopup.reset();
    showTrayIcon();
  };
}

// The question is modal to the user but does not run a nested event loop:
// the invitation arrives inside the session manager's dispatch, which must
// not wait 30 s for the user while the session may end meanwhile. The answer
// goes to the session manager when the dialog closes.
void TfrmMainForm::OnConfirmSecretRoomInviteEvent(const std::string& aMsg,
                                                  const std::string& aRoomId,
                                                  const std::string& aFromTalkId,
                                                  const std::string& aFromName,
                                                  const std::string& aFromUserId) {
  BringToForegroundWindow();
  auto* dialog = new TfrmComfirmInviteSecretRoom(nullptr);
  dialog->RoomId = aRoomId;
  dialog->setMsg(aMsg);
  dialog->doCloseTimerEnable(30);
  for (TSecretRoomConfirm& e : FSecretRoomConfirmPopupList)
    if (e.RoomId == aRoomId) e.RoomId.clear();
  FSecretRoomConfirmPopupList.push_back({aRoomId, dialog});
  connect(dialog, &QDialog::finished, this,
          [this, dialog, aRoomId, aFromTalkId, aFromName, aFromUserId](int) {
            const EConfirmType answer = dialog->ConfirmType();
            std::erase_if(FSecretRoomConfirmPopupList,
                          [dialog](const TSecretRoomConfirm& e) { return e.Dialog == dialog; });
            dialog->deleteLater();
            if (answer != cftIgnore && FTalkMgr)
              FTalkMgr->confirmInviteSecretRoom(aRoomId, aFromTalkId, aFromName, aFromUserId,
                                                answer == cftAccept);
          });
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->move(frameGeometry().center() - dialog->rect().center());
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void TfrmMainForm::OnConfirmSecretRoomInviteCancelEvent(const std::string& aRoomId) {
  for (const TSecretRoomConfirm& e : FSecretRoomConfirmPopupList)
    if (e.RoomId == aRoomId && e.Dialog) {
      e.Dialog->close();
      return;
    }
}

void TfrmMainForm::onPluginVAMeetingCaptureError() {
  TChatRoomMgr* rooms = FTalkMgr ? FTalkMgr->ChatRoomMgr() : nullptr;
  if (!rooms) return;
  if (auto form = rooms->getVAMeetingRoomForm())
    if (IChatViewVM* view = MeetingViewOf(*form)) view->PluginVAMeetingCaptureError();
}

void TfrmMainForm::ExtMsgShowHandling() {
  RestoreWindowsApp();
  // Raised over the other windows without a stay-on-top flag: changing the
  // window's flags would make Qt build a new native window.
  raise();
  activateWindow();
}

void TfrmMainForm::ForceActivateHandling() {
  tmForceActive.start(IntervalOf(EMainTimer::mtForceActive));
}

void TfrmMainForm::showTrayIcon() {
  FTrayPopup = std::make_unique<TfrmTrayPopup>();
  // Below the window in the object tree, as the window owns it.
  FTrayPopup->setParent(this);
  FTrayPopup->setObjectName(QStringLiteral("TrayPopup"));
  FTrayPopup->OnTrayMenu = [this](TTrayMenuType t) { onTrayMenu(t); };
  FTrayPopup->OnLoginState = [this] { return QueryLoginState(); };
}

void TfrmMainForm::onTrayMenu(int aMenuType) {
  switch (aMenuType) {
    case tmiOpen:
      BringToForegroundWindow();
      break;
    case tmiLogout:
      acLogoutExecute();
      break;
    case tmiExit:
      setUIMode(EUIMode::umClose);
      break;
    default:
      break;
  }
}

// ---- Screens

void TfrmMainForm::showLoading(bool aShow) {
  if (aShow && lyConnecting->text().isEmpty())
    lyConnecting->setText(QStringLiteral("접속중입니다."));
  lyConnecting->setVisible(aShow);
}

void TfrmMainForm::TakeDownScreen(EUIMode aMode) {
  if (aMode == EUIMode::umMain) lyTop->hide();
  if (FScreen) {
    FScreen->hide();
    FScreen->deleteLater();
    FScreen = nullptr;
  }
}

void TfrmMainForm::BuildScreen(EUIMode aMode) {
  showLoading(false);
  QWidget* screen = nullptr;
  switch (aMode) {
    case EUIMode::umRequestAuthNum:
      screen = BuildAuthNumScreen();
      break;
    case EUIMode::umLogin:
      screen = BuildLoginScreen();
      break;
    case EUIMode::umMain:
      lyTop->show();
      screen = BuildHomeScreen();
      // Back from idle when the home screen is shown again.
      if (FTalkMgr && FTalkMgr->BuddyMgr() && FTalkMgr->BuddyMgr()->MyBuddy() &&
          FTalkMgr->BuddyMgr()->MyBuddy()->UserState() == usIdle)
        FTalkMgr->SetSendMyState(usOnLine);
      doUpdateMyProfile();
      // The update check: first after 5 to 8 s, then every 2 hours (a
      // second start of the check does nothing).
      TUpdateCheckAgent::Init([this](TUpdateCheckAgent*) { UpdateNotified(); });
      doCheckExternalCall();
      break;
    case EUIMode::umClose:
      close();
      QApplication::quit();
      return;
    case EUIMode::umNone:
      return;
  }
  if (!screen) return;
  FScreen = screen;
  if (lyMainLayout->indexOf(screen) < 0) lyMainLayout->addWidget(screen);
  screen->show();
  FinishStartAfterDrawn(screen);
  vorel::AddLog(vorel::lolInfo, "UI mode " + std::to_string(static_cast<int>(aMode)));
}

QWidget* TfrmMainForm::BuildLoginScreen() {
  auto* frame = new TfmLogin(lyMain);
  frame->setObjectName("fmLogin");
  frame->setContentsMargins(0, 59, 0, 0);
  lyMainLayout->addWidget(frame);
  FLoginFlow->BindLoginFrame(frame);
  return frame;
}

QWidget* TfrmMainForm::BuildAuthNumScreen() {
  auto* frame = new TfmRequestAuthNum(lyMain);
  frame->setObjectName("fmRequestAuthNum");
  lyMainLayout->addWidget(frame);
  FLoginFlow->BindRequestAuthNumFrame(frame);
  return frame;
}

QWidget* TfrmMainForm::BuildHomeScreen() {
  auto* frame = new TfmMain(lyMain);
  frame->setObjectName("fmMain");
  frame->SetOwnerForm(this);
  frame->SetTalkMgr(FTalkMgr.get());
  lyMainLayout->addWidget(frame);
  THomeEnv env;
  env.LogError = [](const std::string& aText) { vorel::AddLog(vorel::lolError, aText); };
  env.ShowPopupEtc = [this](QWidget* aTarget, const std::string& aText) {
    ShowPopupEtc(aTarget, aText);
  };
  env.Tabs[tmOrgChart] = [](const THomeTabContext& aContext) -> THomeTabBase* {
    return new TfmOrgChart(aContext);
  };
  env.Tabs[tmMore] = [this](const THomeTabContext& aContext) -> THomeTabBase* {
    auto* more = new TfmMore(aContext);
    more->Env().ShowSetting = [this] { ShowSetting(); };
    more->Env().AskYesNo = [this](const std::string& aText) { return AskYesNo(aText); };
    more->Env().ShowMessage = [this](const std::string& aText) { ShowMessage(aText); };
    more->Env().ShowAbout = [this] {
      bool update = false;
      {
        TAboutForm about(this);
        about.move(geometry().center() - about.rect().center());
        about.exec();
        update = about.UpdateYes;
      }
      if (update) StartUpdate();
    };
    return more;
  };
  frame->init(std::move(env));
  return frame;
}

TfmMain* TfrmMainForm::HomeScreen() const {
  return FPresenter.UIMode() == EUIMode::umMain ? dynamic_cast<TfmMain*>(FScreen.data()) : nullptr;
}

void TfrmMainForm::doUpdateMyProfile(bool aByOther) {
  if (!FTalkMgr || !FTalkMgr->BuddyMgr() || !FTalkMgr->BuddyMgr()->MyBuddy()) return;
  TBuddy* me = FTalkMgr->BuddyMgr()->MyBuddy();
  if (me->FDeviceState != dsOnline) me->FDeviceState = dsOnline;
  lbUserId->setText(QString::fromStdString(FTalkMgr->ClientSetting()->getUserId()));
  lbUserName->setText(QString::fromStdString(me->getUserName()));
  lbUserNicName->setText(QString::fromStdString(me->FUserNicName));
  doUpdateMyPicture();
  if (aByOther) FTalkMgr->BuddyMgr()->downloadThumbnailImg(me, pdlntNoNoti);
}

void TfrmMainForm::doUpdateMyPicture() {
  if (!FTalkMgr || !FTalkMgr->BuddyMgr() || !FTalkMgr->BuddyMgr()->MyBuddy()) return;
  const TBuddy* me = FTalkMgr->BuddyMgr()->MyBuddy();
  // 58 x 58 shown, composed with the pixels of the screen's ratio.
  const qreal ratio = ScreenPictureRatio();
  QImage picture;
  me->getBuddyPicBitmap(picture, qRound(58 * ratio), true, qRound(13 * ratio), false, false);
  if (!picture.isNull()) picture.setDevicePixelRatio(ratio);
  retUserImg->setPixmap(QPixmap::fromImage(picture));
  // The badge only in its days.
  QImage badge;
  if (me->EEBadgeVisible()) me->FillEEBitmap58(badge);
  imgEE58->setPixmap(QPixmap::fromImage(badge));
  imgEE58->setVisible(!badge.isNull());
}

void TfrmMainForm::doUserStateChange(int aTag) {
  if (aTag < 0 || aTag > 6 || !FTalkMgr) return;
  FTalkMgr->SetSendMyState(static_cast<TUserStateType>(aTag));
}

void TfrmMainForm::ApplyMainMenu(const TMainMenuState& aState) {
  miOption->setEnabled(aState.OptionEnabled);
  miOpenStore->setEnabled(aState.OpenStoreEnabled);
  miLogout->setVisible(aState.LogoutVisible);
  miReAuth->setVisible(aState.ReAuthVisible);
}

void TfrmMainForm::StartTimer(EMainTimer aTimer, int aIntervalMs) {
  switch (aTimer) {
    case EMainTimer::mtUIChange:
      tmUIChange.start(aIntervalMs);
      break;
    case EMainTimer::mtUIModeEvt:
      FUIModeEvtTimer.start(aIntervalMs);
      break;
    case EMainTimer::mtRestart:
      FRestartTimer.start(aIntervalMs);
      break;
    case EMainTimer::mtForceActive:
      tmForceActive.start(aIntervalMs);
      break;
  }
}

void TfrmMainForm::LogError(const std::string& aText) {
  vorel::AddLog(vorel::lolError, aText);
}

// ---- Settings

void TfrmMainForm::ShowSetting() {
  if (!FTalkMgr || !FTalkMgr->Active()) return;
  TTalkMgrSettingSession session(*FTalkMgr, OwnExecutablePath());
  // Left edge half the main window's width left of the mouse, top at the
  // mouse; moved wholly onto the main window's screen where that would
  // cross an edge.
  const QPoint mouse = QCursor::pos();
  const QPoint at =
      KeepWindowOnScreen(QPoint(qRound(mouse.x() - width() / 2.0), mouse.y()), SettingDialogSize(),
                         screen() ? screen()->availableGeometry() : QRect());
  if (RunSettingDialog(session, at, [this](const std::string& aText) { return AskYesNo(aText); }))
    SendRestartSig();
}

// ---- Popups

void TfrmMainForm::ShowPopupEtc(QWidget* aPlacementTargetObj, const std::string& aMsg) {
  try {
    // Given its look when first shown, as the update icon.
    if (popSetNameNoti->styleSheet().isEmpty())
      popSetNameNoti->setStyleSheet("background:#fafad2;border:1px solid #c8c08a;padding:6px");
    popSetNameNoti->setText(QString::fromStdString(aMsg));
    QPoint at = aPlacementTargetObj ? aPlacementTargetObj->mapToGlobal(QPoint(0, 0)) : pos();
    popSetNameNoti->move(at.x() - popSetNameNoti->width() - 10, at.y());
    popSetNameNoti->show();
    QTimer::singleShot(4000, popSetNameNoti, [this] { popSetNameNoti->hide(); });
  } catch (...) {
  }
}

void TfrmMainForm::ClosePopupEtc() {
  try {
    popSetNameNoti->hide();
  } catch (...) {
  }
}

// ---- The window's place

QRect RestoredFormPlace(const QRect& aStored, const QList<QRect>& aScreens, QSize aMinimum) {
  if (!aStored.isValid() || aScreens.isEmpty()) return {};
  QRect area = aScreens.front();
  qint64 best = -1;
  for (const QRect& s : aScreens) {
    const QRect common = s.intersected(aStored);
    const qint64 shared = common.isValid() ? qint64(common.width()) * common.height() : 0;
    if (shared > best) {
      best = shared;
      area = s;
    }
  }
  if (best <= 0) area = aScreens.front();
  const QSize size(
      std::clamp(aStored.width(), aMinimum.width(), std::max(aMinimum.width(), area.width())),
      std::clamp(aStored.height(), aMinimum.height(), std::max(aMinimum.height(), area.height())));
  return {KeepWindowOnScreen(aStored.topLeft(), size, area), size};
}

std::string TfrmMainForm::FormPlaceFile() const {
  const std::string folder = FEnv.SettingFolder.empty()
                                 ? vorel::ProductFolder(vorel::LocalAppDataDir())
                                 : vorel::WclAddBackSlash(FEnv.SettingFolder);
  return folder + "mainform.ini";
}

void TfrmMainForm::LoadFormPlace() {
  try {
    if (!std::filesystem::exists(FormPlaceFile())) return;
    vorel::TMemIniFile ini(FormPlaceFile());
    const QRect stored(
        ini.ReadInteger("MainForm", "PosX", 0), ini.ReadInteger("MainForm", "PosY", 0),
        ini.ReadInteger("MainForm", "FormWid", 0), ini.ReadInteger("MainForm", "FormHei", 0));
    QList<QRect> areas;
    for (const QScreen* s : QGuiApplication::screens()) areas.push_back(s->availableGeometry());
    const QRect place = RestoredFormPlace(stored, areas, minimumSize());
    if (!place.isValid()) return;
    resize(place.size());
    move(place.topLeft());
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TfrmVorelTalk.LoadFormPlace / Exception : ") + e.what());
  }
}

void TfrmMainForm::KeepFormOnScreen() {
  if (!isVisible() ||
      (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  // Where the window stands now: the platform window's place, which the
  // widget learns only later.
  const QRect now = windowHandle() ? QRect(windowHandle()->framePosition(), windowHandle()->size())
                                   : QRect(pos(), size());
  QList<QRect> areas;
  for (const QScreen* s : QGuiApplication::screens()) areas.push_back(s->availableGeometry());
  const QRect place = RestoredFormPlace(now, areas, minimumSize());
  if (!place.isValid() || place == now) return;
  resize(place.size());
  move(place.topLeft());
}

void TfrmMainForm::SaveFormPlace() {
  // A maximised or minimised window keeps the place stored before.
  if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  try {
    std::filesystem::create_directories(std::filesystem::path(FormPlaceFile()).parent_path());
    vorel::TMemIniFile ini(FormPlaceFile());
    ini.WriteInteger("MainForm", "PosX", x());
    ini.WriteInteger("MainForm", "PosY", y());
    ini.WriteInteger("MainForm", "FormWid", width());
    ini.WriteInteger("MainForm", "FormHei", height());
    ini.UpdateFile();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TfrmVorelTalk.SaveFormPlace / Exception : ") + e.what());
  }
}

void TfrmMainForm::hideEvent(QHideEvent* aEvent) {
  vorel::TLogForm::hideEvent(aEvent);
  // Hidden (the close button, Esc, the tray) or closed at the program's end.
  if (!aEvent->spontaneous()) SaveFormPlace();
}

// ---- Closing, keys, activation

void TfrmMainForm::closeEvent(QCloseEvent* aEvent) {
  if (FPresenter.CanClose()) {
    aEvent->accept();
    return;
  }
  aEvent->ignore();
  HideWindowsApp();
}

void TfrmMainForm::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Tab) {
    if (FPresenter.UIMode() == EUIMode::umMain && FScreen)
      static_cast<TfmMain*>(FScreen.data())->showNextTabMenu();
    return;
  }
  if (aEvent->key() == Qt::Key_Escape) {
    close();
    return;
  }
  // Ctrl+1 to Ctrl+9 and Ctrl+0 open the rooms of their shortcut macros.
  if (TMacroMgr* macros = FTalkMgr ? FTalkMgr->MacroMgr() : nullptr) DoMacroKey(*macros, *aEvent);
  vorel::TLogForm::keyPressEvent(aEvent);
}

void TfrmMainForm::changeEvent(QEvent* aEvent) {
  if (aEvent->type() == QEvent::WindowStateChange) {
    auto* e = static_cast<QWindowStateChangeEvent*>(aEvent);
    // Leaving the minimised state (the taskbar, the window menu): the window
    // takes the keyboard focus as the platform's restore did.
    if ((e->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
      vorel::ForceActivateMainWindow();
  }
  vorel::TLogForm::changeEvent(aEvent);
}

bool TfrmMainForm::event(QEvent* aEvent) {
  if (aEvent->type() == QEvent::WindowActivate) {
    if (!FPresenter.IsAppCloseMode() && FPresenter.UIMode() == EUIMode::umMain && FTalkMgr) {
      try {
        FTalkMgr->SignalToNotiAgent();
      } catch (...) {
      }
    }
    FrameFormDefault1->setFormActive(true);
  } else if (aEvent->type() == QEvent::WindowDeactivate) {
    FrameFormDefault1->setFormActive(false);
  }
  return vorel::TLogForm::event(aEvent);
}

// ---- Logout, exit, restart, crash

void TfrmMainForm::acLogoutExecute() {
  if (!FTalkMgr || !FTalkMgr->Active()) return;
  if (FTalkMgr->ClientSetting()->IsLegacyUse()) {
    FTalkMgr->doLogoutLegacyProcess(true);
    return;
  }
  if (AskYesNo("로그아웃하시면, 인증을 새롭게 받으셔야 합니다.")) FTalkMgr->doLogoutProcess(true);
}

void TfrmMainForm::SendRestartSig() {
  FRestartTimer.start();
}

void TfrmMainForm::RestartApplication() {
  acExitExecute();
  StartRestartProcess();
}

void TfrmMainForm::OnStatckTraceNotify(const std::string& aExceptMsg,
                                       const std::string& aStackLog) {
  FCrash->OnStatckTraceNotify(aExceptMsg, aStackLog);
}

// ---- External calls and add-on answers

void TfrmMainForm::doCheckExternalCall() {
  const TExternalCall call = ParseOwnExternalCall(vorel::ProcessCmdLine());
  std::string name = call.Cmd;
  name.erase(0, name.find_first_not_of(" \t"));
  if (!name.empty()) doProcessExternalCall(name, call.Param);
}

void TfrmMainForm::doProcessExternalCall(const std::string& aCmd, const std::string& aParam) {
  vorel::AddLog(vorel::lolDebug,
                "doProcessExternalCall Cmd:" + aCmd + ", Param:" + ExternalCallParamForLog(aParam));
  if (!FTalkMgr) return;
  // Departments ("*<code>") are looked up in the chart tab's tree.
  TDepartUserLookup departs;
  TfmMain* home = HomeScreen();
  if (auto* chart = home ? dynamic_cast<TfmOrgChart*>(home->TabFrame(tmOrgChart)) : nullptr)
    departs = [chart](const std::string& aCode, int aGrpMatch, std::vector<std::string>& aList) {
      chart->getDepartUserList(aList, aCode, aGrpMatch);
    };
  const auto list = ExternalCallUserList(aCmd, aParam, FTalkMgr->Active(),
                                         FTalkMgr->ClientSetting()->getUserId(), departs);
  if (list.empty() || !FTalkMgr->ChatRoomMgr() || !FTalkMgr->BuddyMgr()) return;
  // The room registry takes talk ids; people the registry does not know
  // are left out.
  std::vector<std::string> talkIds;
  for (const auto& userId : list) {
    const std::string talkId = FTalkMgr->BuddyMgr()->getTalkIdFromUserId(userId);
    if (!talkId.empty()) talkIds.push_back(talkId);
  }
  if (!talkIds.empty()) FTalkMgr->ChatRoomMgr()->showChatRoomFormByUsers(talkIds);
}

void TfrmMainForm::NoteAddonLaunch(EAddonKind aKind, const std::string& aCallee) {
  FAddonLaunches.NoteLaunch(aKind, aCallee);
}

namespace {

std::string JoinedLines(const std::vector<std::string>& aList) {
  std::string s;
  for (const auto& l : aList) s += l + "\r\n";
  return s;
}

}  // namespace

void TfrmMainForm::VChatJoinUrlReceive(const std::vector<std::string>& aStrList) {
  if (aStrList.empty()) {
    vorel::AddLog(vorel::lolWarn,
                  "TfrmMainForm.VChatJoinUrlReceive / Invalid JoinURL : " + JoinedLines(aStrList));
    return;
  }
  const TJoinUrlAnswer a = JoinUrlAnswerOf(aStrList);
  vorel::AddLog(vorel::lolDebug, "TfrmMainForm.VChatJoinUrlReceive / Callee : " + a.Callee +
                                     ", JoinURL : " + a.JoinUrl);
  if (!FAddonLaunches.TakeAnswer(EAddonKind::akVChat, a.Callee)) {
    vorel::AddLog(vorel::lolWarn, "TfrmMainForm.VChatJoinUrlReceive / no launch for " + a.Callee);
    return;
  }
  if (FTalkMgr && FTalkMgr->BuddyMgr())
    FTalkMgr->BuddyMgr()->SendP2PChatInviteMsg(a.Callee, a.JoinUrl);
}

void TfrmMainForm::RDCJoinUrlReceive(const std::vector<std::string>& aStrList) {
  if (aStrList.empty()) {
    vorel::AddLog(vorel::lolWarn,
                  "TfrmMainForm.RDCJoinUrlReceive / Invalid JoinURL : " + JoinedLines(aStrList));
    return;
  }
  const TJoinUrlAnswer a = JoinUrlAnswerOf(aStrList);
  vorel::AddLog(vorel::lolDebug, "TfrmMainForm.RDCJoinUrlReceive / Callee : " + a.Callee +
                                     ", JoinURL : " + a.JoinUrl);
  if (!FAddonLaunches.TakeAnswer(EAddonKind::akRDC, a.Callee)) {
    vorel::AddLog(vorel::lolWarn, "TfrmMainForm.RDCJoinUrlReceive / no launch for " + a.Callee);
    return;
  }
  if (FTalkMgr && FTalkMgr->BuddyMgr())
    FTalkMgr->BuddyMgr()->SendP2PRDCInviteMsg(a.Callee, a.JoinUrl);
}

// ---- IMainWindow

IChatViewVM* TfrmMainForm::MeetingViewOf(IChatForm& aForm) {
  auto* ref = dynamic_cast<TChatFormRef*>(&aForm);
  TfrmChat* form = ref ? ref->Form() : nullptr;
  return form ? dynamic_cast<IChatViewVM*>(form->FrameChatView()) : nullptr;
}

std::unique_ptr<IVAMeetMakeDialog> TfrmMainForm::CreateVAMeetMakeDialog() {
  auto dialog = std::make_unique<TfrmVAMeetMake>();
  const QPoint at = QCursor::pos();
  dialog->PlaceAtPointer(at.x(), at.y());
  return dialog;
}

void TfrmMainForm::ShowMessage(const std::string& aText) {
  QMessageBox::information(this, QStringLiteral("QelloTalk"), QString::fromStdString(aText));
}

uintptr_t TfrmMainForm::WindowHandle() const {
  return static_cast<uintptr_t>(const_cast<TfrmMainForm*>(this)->winId());
}

void TfrmMainForm::BringToForegroundWindow() {
  RestoreWindowsApp();
  raise();
  activateWindow();
}

bool TfrmMainForm::AskYesNo(const std::string& aText) {
  return QMessageBox::question(this, QStringLiteral("QelloTalk"), QString::fromStdString(aText),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

namespace {

// Keeps a remote-control request for as long as its question is open: a child
// of the question's dialog, freed with it.
class TRDCRequestHolder : public QObject {
 public:
  TRDCRequestHolder(std::unique_ptr<TRDCNotiData> aData, QObject* aDialog)
      : QObject(aDialog), Data(std::move(aData)) {}
  std::unique_ptr<TRDCNotiData> Data;
};

}  // namespace

void TfrmMainForm::ConfirmRDCRequest(std::unique_ptr<TRDCNotiData> aData) {
  // Not modal, like the notices it comes from; the request goes with the
  // dialog when it closes (either button, or the window's close).
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("QelloTalk"),
                              QString::fromUtf8("원격제어 요청에 수락하시겠습니까?"),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  new TRDCRequestHolder(std::move(aData), box);
  vorel::PlaceOnParentScreen(*box, QCursor::pos(), this);
  box->show();
}

void TfrmMainForm::OpenUrl(const std::string& aUrl) {
  vorel::ShellURLOpen(aUrl, "");
}

std::unique_ptr<IMsgNotiMgr> TfrmMainForm::CreateMsgNotiMgr(ENotiCenterType aType) {
  return std::make_unique<TMsgNotiMgr>(aType, DesktopNotiCenterEnv());
}

void TfrmMainForm::CloseAllPrevImgViewer() {
  talk::CloseAllPrevImgViewer();
}

void TfrmMainForm::UpdateNotified() {
  FUpdateFlow->UpdateNotified();
}

void TfrmMainForm::StartUpdate() {
  FUpdateFlow->StartUpdate();
}

void TfrmMainForm::acAboutExecute() {
  FUpdateFlow->acAboutExecute();
}

void TfrmMainForm::OpenFolder(const std::string& aFolder) {
  QPointer<TfrmMainForm> self(this);
  vorel::ShellFileOpen(aFolder, "", [self, aFolder](bool aOpened) {
    if (!aOpened && self) self->ShowMessage(vorel::NothingOpenedText(aFolder, true));
  });
}

void RestoreWindowsApp() {
  if (!frmMainForm) return;
  if (frmMainForm->windowState() & Qt::WindowMinimized)
    frmMainForm->setWindowState(frmMainForm->windowState() & ~Qt::WindowMinimized);
  frmMainForm->show();
}

void HideWindowsApp() {
  if (!frmMainForm) return;
  // Only the tray brings a hidden window back; where the desktop has none
  // (a bare X session, a desktop without a tray) the window is minimised
  // instead, so that the taskbar or the window list still reach it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    frmMainForm->hide();  // its hide stores its place
  } else {
    frmMainForm->SaveFormPlace();
    frmMainForm->showMinimized();
  }
}

}  // namespace talk
