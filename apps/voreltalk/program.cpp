#include "apps/voreltalk/program.h"

#include <cmath>
#include <memory>

#include "foundation/app/addon_launcher.h"
#include "foundation/app/app_option.h"
#include "foundation/app/proj_def.h"
#include "foundation/app/start_up.h"
#include "foundation/system/desktop_services.h"
#include "foundation/system/power_events.h"
#include "foundation/system/win_session.h"
#include "platform/qt/desktop_services_qt.h"
#include "platform/qt/fonts.h"
#include "platform/qt/main_thread_invoker.h"
#include "platform/qt/power_dbus.h"
#include "platform/qt/prepared_pictures.h"
#include "platform/qt/session_lock_dbus.h"
#include "platform/x11/window_finder.h"
#include "ui/art/drawn_pictures.h"
#include "ui/art/painted_icons.h"
#include "ui/chat/chat_form.h"
#include "ui/chatpage/engine_env.h"
#include "ui/chatview/chat_view_talk.h"
#include "ui/chrome/window_chrome.h"
#include "ui/main/main_images.h"
#include "ui/mainwin/main_form.h"
#include "ui/meeting/meet_room_bridge.h"
#include "ui/meeting/meet_window.h"

namespace talk {

void PrepareProgram() {
  // The page engine loads with the first chat page; only its sandbox is
  // decided before the application object.
  PrepareChatPageEngine();
}

TComposedProgram::TComposedProgram() = default;

TComposedProgram::~TComposedProgram() {
  // The window and its session go first: they use everything below.
  FMainForm.reset();
  gTalkViewDesktop() = {};
  if (FPicturesStarted) vorel::StopPreparedPictures();
  // Pooled chat page browsers go before the application object.
  ShutdownChatPageEngine();
  gMeetWindowEnv() = TMeetWindowEnv();
  if (FRestoreChatViews) FRestoreChatViews();
  // Written back before the statics it uses (the code page) are gone.
  if (FOptionMade) vorel::gAppOption.reset();
  vorel::SetSessionLockSourceFactory({});
  vorel::SetPowerEventSourceFactory({});
  vorel::SetTopWindowFinder({});
  // Each uninstalls itself when it is still the process's.
  FWindowFlasher.reset();
  FIdleSource.reset();
  FInvoker.reset();
}

vorel::IWindowFlasher& TComposedProgram::WindowFlasher() const {
  return *FWindowFlasher;
}

std::unique_ptr<TComposedProgram> ComposeProgram(const TProgramPlace& aPlace) {
  // Built step by step: a step that throws frees what the earlier ones made.
  std::unique_ptr<TComposedProgram> p(new TComposedProgram());
  p->FInvoker = std::make_unique<vorel::TQtMainThreadInvoker>();
  vorel::InstallProgramFonts();
  // The logos are drawn on a worker while this thread builds the window:
  // their bold face is otherwise the first one it opens.
  vorel::SetPreparedPictureRatio(ScreenPictureRatio());
  vorel::StartPreparedPictures(
      {{kTitleLogoPicture, &DrawTitleLogo}, {kProgramLogoPicture, &DrawProgramLogo}});
  p->FPicturesStarted = true;

  // The platform sources: presence goes idle, the daily database backup and
  // the leave-office report run on the X server's idle time; notices flash
  // the window; sleep, wake-up and the session lock come over D-Bus.
  p->FIdleSource = std::make_unique<vorel::TX11IdleTimeSource>();
  p->FIdleSource->Install();
  p->FWindowFlasher = std::make_unique<vorel::TQtWindowFlasher>();
  p->FWindowFlasher->Install();
  vorel::InstallDBusPowerEventSource();
  vorel::InstallDBusSessionLockSource();
  // The add-ons (video chat, remote control) answer to the main window that
  // the X server names; of two messengers on one display, this one's.
  vorel::InstallX11TopWindowFinder();

  vorel::CreateAppOption();
  p->FOptionMade = true;
  // Drawing goes through Qt whatever "D2DUse" says; the engine choice
  // reads "AdvanceMode" and "-a".
  vorel::TProjDef::InitDrawMode();

  // The session manager's environment.
  TMainFormEnv env;
  env.SettingFolder = aPlace.SettingFolder;
  env.DocumentsFolder = aPlace.DocumentsFolder;
  env.LogDir = aPlace.LogDir;
  env.InstallStackTrace = aPlace.InstallStackTrace;
  TTalkMgrEnv& t = env.TalkEnv;
  t.LoginGatewayHost = aPlace.LoginGatewayHost;
  t.TalkPort = aPlace.TalkPort;
  t.NotiPort = aPlace.NotiPort;
  t.AgentWaits = aPlace.AgentWaits;
  t.NotiConsts = aPlace.NotiConsts;
  t.StateCheckerConsts = aPlace.StateCheckerConsts;
  // Started with "-m init": the account file goes before it is read.
  // Started with "-m recovery": the first session puts the backup in place.
  const int startMode = vorel::whatAppStartMode();
  t.InitStart = std::make_shared<vorel::TStartRequest>(startMode == 3);
  t.DbEnv.RecoveryStart = std::make_shared<vorel::TStartRequest>(startMode == 2);
  // The contacts' and rooms' pictures keep the pixels of the densest
  // screen (2 each way on a 2x screen), so that they show sharp there.
  const int pictureScale = static_cast<int>(std::ceil(ScreenPictureRatio() - 0.01));
  p->FPictures = std::make_unique<TDrawnPictures>(pictureScale);
  // The thumbnails made from the contacts' downloaded pictures likewise.
  t.ThumbSettings.ThumbnailSize = 58 * pictureScale;
  t.ThumbSettings.Fetch = &HttpThumbFetch;
  t.Art = p->FPictures.get();
  // From the families the fontconfig worker listed at start.
  vorel::UseProgramFace();
  p->FMainForm = std::make_unique<TfrmMainForm>(std::move(env));
  TfrmMainForm* form = p->FMainForm.get();

  // Rooms open chat windows, and chat windows host the meeting view
  // (meeting rooms) or the talk view (the others).
  p->FRestoreChatViews = [saved = gChatViewFactory] { gChatViewFactory = saved; };
  InstallMeetingChatView();
  TMeetWindowEnv& meet = gMeetWindowEnv();
  meet = PlatformMeetWindowEnv();
  meet.RoomMgrFactory = MakeMeetingRoomMgrFactory();
  meet.MainFormHwnd = [form] { return static_cast<uintptr_t>(form->winId()); };
  InstallTalkChatView();
  // The talk view's desktop is the platform's; a chat window's remote
  // control wants the add-on's answer, which the main window takes only for
  // launches noted with it.
  TTalkViewDesktop& desktop = gTalkViewDesktop();
  desktop = PlatformTalkViewDesktop();
  desktop.NoteRemoteControlLaunch = [form](const std::string& aCallee) {
    form->NoteAddonLaunch(EAddonKind::akRDC, aCallee);
  };
  form->FChatFormFactory = &MakeChatForm;
  return p;
}

}  // namespace talk
