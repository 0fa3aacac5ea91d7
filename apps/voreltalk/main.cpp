// voreltalk: the messenger. One instance per user: a second start hands its
// call to the running one and ends ("-m:restart" waits for the old instance
// to go first).
#include <QDBusConnection>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

#include <fontconfig/fontconfig.h>

#include <exception>
#include <memory>
#include <thread>

#include "foundation/app/app_option.h"
#include "foundation/app/cmd_param_parser.h"
#include "foundation/app/proj_def.h"
#include "foundation/app/start_up.h"
#include "foundation/text/code_page.h"
#include "platform/qt/fonts.h"
#include "platform/qt/main_thread_invoker.h"
#include "platform/qt/power_dbus.h"
#include "platform/qt/prepared_pictures.h"
#include "platform/qt/session_lock_dbus.h"
#include "ui/chat/chat_form.h"
#include "ui/chatpage/engine_env.h"
#include "ui/chatview/chat_view_talk.h"
#include "ui/chrome/window_chrome.h"
#include "ui/main/main_images.h"
#include "ui/mainwin/main_form.h"
#include "ui/mainwin/talk_application.h"
#include "ui/meeting/meet_room_bridge.h"
#include "ui/meeting/meet_window.h"

namespace {

// The program's icon where the installation put it (the data folders, then
// the program's own prefix). Asking the icon theme for it instead walks
// every folder of the hicolor theme, hundreds of them where no icon cache
// was built, before the first screen can show.
QIcon ProgramIcon() {
  const QString icon = QStringLiteral("icons/hicolor/scalable/apps/voreltalk.svg");
  QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, icon);
  if (path.isEmpty()) {
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + icon;
    if (QFileInfo::exists(beside)) path = beside;
  }
  return path.isEmpty() ? QIcon() : QIcon(path);
}

int StartRunMainApp(int& argc, char** argv) {
  // Fontconfig reads its configuration (dozens of XML files) and its caches
  // on the first call, which Qt makes before the first text is drawn. Made
  // here on a worker while the application object connects to the display,
  // that is off the way to the first screen; the worker is done before Qt
  // asks for a font (a call meanwhile would load the configuration twice).
  // The code page's converter module is loaded there too (the settings hash
  // text in it while the window is built).
  std::jthread fontconfig([] {
    FcInit();
    vorel::PrepareAnsiCodePage();
  });
  talk::TTalkApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  app.setWindowIcon(ProgramIcon());
  vorel::TQtMainThreadInvoker invoker;
  // The accessibility bridge connects to the session bus at the first text a
  // widget is given, on this thread, and waits for the connection (where no
  // bus address is known, libdbus first forks a helper to look for one).
  // Connected here on a worker, once the application object exists, the
  // bridge finds it made (or failed) while this thread builds the window.
  std::jthread sessionBus([] { QDBusConnection::sessionBus(); });
  fontconfig.join();
  vorel::InstallProgramFonts();
  // The logos are drawn on a worker while this thread builds the window:
  // their bold face is otherwise the first one it opens.
  vorel::StartPreparedPictures({{talk::kTitleLogoPicture, &talk::DrawTitleLogo},
                                {talk::kProgramLogoPicture, &talk::DrawProgramLogo}});
  vorel::InstallDBusPowerEventSource();
  vorel::InstallDBusSessionLockSource();
  try {
    vorel::CreateAppOption();
    // Drawing goes through Qt whatever "D2DUse" says; the engine choice
    // reads "AdvanceMode" and "-a".
    vorel::TProjDef::InitDrawMode();
    auto form = std::make_unique<talk::TfrmMainForm>();
    // A chat window's remote control wants the add-on's answer, which the
    // main window takes only for launches noted with it.
    talk::gTalkViewDesktop().NoteRemoteControlLaunch =
        [f = form.get()](const std::string& aCallee) {
          f->NoteAddonLaunch(talk::EAddonKind::akRDC, aCallee);
        };
    // Rooms open chat windows, and chat windows host the meeting view
    // (meeting rooms) or the talk view (the others).
    talk::InstallMeetingChatView();
    talk::gMeetWindowEnv().RoomMgrFactory = talk::MakeMeetingRoomMgrFactory();
    talk::InstallTalkChatView();
    form->FChatFormFactory = &talk::MakeChatForm;
    form->show();
    const int rc = app.exec();
    talk::gTalkViewDesktop().NoteRemoteControlLaunch = nullptr;
    form.reset();
    vorel::StopPreparedPictures();
    // Pooled chat page browsers go before the application object.
    talk::ShutdownChatPageEngine();
    // Written back before the statics it uses (the code page) are gone.
    vorel::gAppOption.reset();
    return rc;
  } catch (...) {
    talk::ReportMainThreadException(std::current_exception());
    vorel::StopPreparedPictures();
    vorel::gAppOption.reset();
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  vorel::SetProcessCmdLine(argc, argv);
  // The page engine loads with the first chat page; only its sandbox is
  // decided before the application object.
  talk::PrepareChatPageEngine();
  return vorel::StartMainApplication([&] { return StartRunMainApp(argc, argv); });
}
