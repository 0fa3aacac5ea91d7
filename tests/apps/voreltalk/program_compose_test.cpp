// The program as main() composes it, in this process on the private X server,
// signed in against the loopback talk server: once a session is active every
// hook of the session manager, the message window, the room, chart and
// database environments, the meeting window's environment and the talk view's
// desktop is bound, apart from a short list that is optional by design (each
// with its reason, and each really unbound); the program binds no hook to a
// body that does nothing; the idle source is the X server's, and from it
// presence goes idle by itself and the daily database backup runs; a copied
// message reaches the clipboard; a logout closes the image previews.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/voreltalk/program.h"
#include "core/chart/org_chart_links.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/room_env.h"
#include "core/session/talk_mgr.h"
#include "foundation/app/addon_launcher.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/desktop_services.h"
#include "meeting/voice/stream_prc.h"
#include "platform/qt/desktop_services_qt.h"
#include "tests/foundation/test_support.h"
#include "tests/support/fake_idle_source.h"
#include "tests/support/peer_process.h"
#include "tests/ui/modal_watch.h"
#include "ui/art/drawn_pictures.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/img_viewers.h"
#include "ui/chatview/chat_view_talk.h"
#include "ui/home/chat_room_list.h"
#include "ui/home/gw_tab.h"
#include "ui/home/home_tabs.h"
#include "ui/home/user_list.h"
#include "ui/home/va_list.h"
#include "ui/main/home_frame.h"
#include "ui/main/login_flow.h"
#include "ui/mainwin/crash_flow.h"
#include "ui/mainwin/main_form.h"
#include "ui/meeting/meet_room_bridge.h"
#include "ui/meeting/meet_window.h"
#include "ui/notice/msg_noti_mgr.h"
#include "ui/notice/noti_center.h"
#include "ui/orgchart/domain_user_manager.h"
#include "ui/orgchart/more_tab.h"
#include "ui/orgchart/org_chart_manager.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/update/about_form.h"
#include "ui/update/update_flow.h"

namespace talk::compose_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKim = "kim@corp.kr";
constexpr const char* kMailHost = "mail.corp.kr";

// ---- The walk

// Hooks that stay unbound on purpose.
const std::set<std::string> kOptionalByDesign = {
    // The main window's handler of a policy change does nothing: the meeting
    // tab and menu read the add-on registry whenever they are shown.
    "TTalkMgr.OnDomainPolicyUpdateEvent",
};

template <class T>
struct IsArray : std::false_type {};
template <class T, size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

template <class T>
bool IsBound(const T& aHook) {
  if constexpr (std::is_same_v<T, std::string>)
    return !aHook.empty();
  else if constexpr (IsArray<T>::value)
    return std::all_of(aHook.begin(), aHook.end(), [](const auto& h) { return IsBound(h); });
  else
    return static_cast<bool>(aHook);
}

struct THookWalk {
  std::vector<std::string> All, Unbound;
  template <class Env>
  void Walk(const std::string& aOwner, const Env& aEnv) {
    aEnv.forEachHook([&](const char* aName, const auto& aHook) {
      const std::string name = aOwner + "." + aName;
      All.push_back(name);
      if (!IsBound(aHook)) Unbound.push_back(name);
    });
  }
};

// ---- Hook bodies that do nothing

// The source text without comments and string or character literals.
std::string CodeOnly(const std::string& aText) {
  static const std::regex kNoise(
      R"(//[^\n]*|/\*[\s\S]*?\*/|"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')");
  return std::regex_replace(aText, kNoise, " ");
}

// A lambda whose body is empty ("[..](..) {}").
constexpr const char* kEmptyLambda =
    R"(\[[^\[\]]*\]\s*(\([^()]*\))?\s*(mutable\s*)?(noexcept\s*)?(->\s*[\w:<>]+\s*)?\{\s*(return\s*;\s*)?\})";

// The lambdas of aCode whose body is empty, comments ignored.
std::vector<std::string> EmptyLambdas(const std::string& aCode) {
  static const std::regex kEmpty(kEmptyLambda);
  std::vector<std::string> found;
  const std::string code = CodeOnly(aCode);
  for (auto it = std::sregex_iterator(code.begin(), code.end(), kEmpty);
       it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

// The empty lambdas of aCode that are assigned ("X = [..](..) {}", a hook
// bound to nothing, or defaulting to nothing), each with its line;
// comments ignored. An empty lambda passed as an argument (a connection
// that only swallows a signal, a deleter) is no hook.
std::vector<std::pair<int, std::string>> EmptyAssignedLambdas(const std::string& aCode) {
  static const std::regex kAssigned(std::string(R"((^|[^=!<>])=\s*)") + kEmptyLambda);
  std::vector<std::pair<int, std::string>> found;
  const std::string code = CodeOnly(aCode);
  for (auto it = std::sregex_iterator(code.begin(), code.end(), kAssigned);
       it != std::sregex_iterator(); ++it) {
    const auto at = code.begin() + it->position() + it->length(1);
    found.emplace_back(1 + std::count(code.begin(), at, '\n'), it->str());
  }
  return found;
}

std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The body of the function whose definition starts with aHead, through its
// matching closing brace; empty when there is none.
std::string FunctionBody(const std::string& aText, const std::string& aHead) {
  const size_t at = aText.find(aHead);
  if (at == std::string::npos) return {};
  const size_t open = aText.find('{', at);
  int depth = 0;
  for (size_t i = open; i < aText.size(); ++i) {
    if (aText[i] == '{') ++depth;
    if (aText[i] == '}' && --depth == 0) return aText.substr(open, i - open + 1);
  }
  return {};
}

TEST(ProgramHookBodies, AnEmptyBodyIsFoundWhateverItsForm) {
  struct Row {
    const char* code;
    size_t empty;
  };
  const Row rows[] = {
      {"e.A = [] {};", 1},
      {"e.A = [this](int a, const std::string& b) { };", 1},
      {"e.A = [w] { /* the window does this */ };", 1},
      {"e.A = [w] {\n  // nothing\n};", 1},
      {"e.A = []() mutable -> bool { return; };", 1},
      {"e.A = [w] { w->Close(); };", 0},
      {"e.A = [] { return false; };", 0},
      {"e.A = [] { Log(\"[] {}\"); };", 0},
      {"int v[2] = {};", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(EmptyLambdas(row.code).size(), row.empty) << row.code;
}

TEST(ProgramHookBodies, AnEmptyBodyAssignedIsFoundWithItsLine) {
  struct Row {
    const char* code;
    int line;  // 0: none found
  };
  const Row rows[] = {
      {"e.A = [] {};", 1},
      {"x();\nm.OnVAMemberDEL = [](int) {};", 2},
      {"std::function<void()> A = [w] { /* nothing */ };", 1},
      {"env.Kill =\n    [] {};", 1},
      {"f(a,\nb)\n= [] {};", 3},
      {"e.A = [w] { w->Close(); };", 0},
      {"connect(p, &P::done, [](int) {});", 0},
      {"FSelfRef(this, [](void*) {})", 0},
      {"if (a == [] {}) {}", 0},
  };
  for (const Row& row : rows) {
    const auto found = EmptyAssignedLambdas(row.code);
    EXPECT_EQ(found.size(), row.line ? 1u : 0u) << row.code;
    if (row.line && found.size() == 1) {
      EXPECT_EQ(found[0].first, row.line) << row.code;
    }
  }
}

TEST(ProgramHookBodies, TheProgramBindsNoHookToABodyThatDoesNothing) {
  const std::string root = PROJECT_SOURCE_DIR;
  const std::string mainForm = ReadFile(root + "/ui/mainwin/main_form.cpp");
  const std::string talkMgr = ReadFile(root + "/core/session/talk_mgr.cpp");
  const std::string talkView = ReadFile(root + "/ui/chatview/chat_view_talk.cpp");
  const std::string meetEnv = ReadFile(root + "/ui/meeting/meet_window_env.cpp");
  struct Part {
    std::string name, code;
  };
  const Part parts[] = {
      {"program.cpp", ReadFile(root + "/apps/voreltalk/program.cpp")},
      {"BindTalkMgrEvents", FunctionBody(mainForm, "void TfrmMainForm::BindTalkMgrEvents()")},
      {"BindMsgListenerEvents",
       FunctionBody(mainForm, "void TfrmMainForm::BindMsgListenerEvents()")},
      {"MakeChatRoomEnv", FunctionBody(talkMgr, "void TTalkMgr::MakeChatRoomEnv()")},
      {"MakeOrgChartEnv", FunctionBody(talkMgr, "TOrgChartEnv TTalkMgr::MakeOrgChartEnv()")},
      {"PlatformTalkViewDesktop",
       FunctionBody(talkView, "TTalkViewDesktop PlatformTalkViewDesktop()")},
      {"PlatformMeetWindowEnv", FunctionBody(meetEnv, "TMeetWindowEnv PlatformMeetWindowEnv()")},
  };
  for (const Part& part : parts) {
    ASSERT_FALSE(part.code.empty()) << part.name << " not found";
    for (const std::string& e : EmptyLambdas(part.code)) ADD_FAILURE() << part.name << ": " << e;
  }
}

TEST(ProgramHookBodies, NoProductFileBindsAHookToABodyThatDoesNothing) {
  const std::filesystem::path root = PROJECT_SOURCE_DIR;
  int files = 0;
  for (const char* folder : {"apps", "ui", "core", "meeting"})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      ++files;
      for (const auto& [line, e] : EmptyAssignedLambdas(ReadFile(entry.path().string())))
        ADD_FAILURE() << std::filesystem::relative(entry.path(), root).string() << ":" << line
                      << ": " << e;
    }
  EXPECT_GT(files, 100);
}

// ---- The composed program

class ProgramCompose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The private X server of this executable when it started, else none.
    qputenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen");
    app_ = new QApplication(argc_, argv_);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  void SetUp() override {
    const auto root = dir_.path();
    for (const char* d : {"data", "config", "run"}) std::filesystem::create_directories(root / d);
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("VOREL_RUNTIME_DIR", (root / "run").c_str(), 1);
    const std::string deploy = (root / "deploy.ini").string();
    // No update server: the update check that the home screen starts finds
    // nothing listening.
    std::ofstream(deploy) << "[groupware]\nmailhost=" << kMailHost
                          << "\n[update]\nserverurl=http://127.0.0.1:9/\n";
    ::setenv("VOREL_DEPLOY_SETTINGS", deploy.c_str(), 1);
    vorel::ReloadDeploySettings(deploy);

    server_ = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [](const std::string& aAddr) {
          return std::vector<std::string>{
              "--address", aAddr, "--login-box-now", "--user",
              std::string("talkid=1001;userid=") + kKim + ";authnum=482915"};
        },
        addr_);
    ASSERT_TRUE(server_);

    TProgramPlace place;
    place.SettingFolder = (root / "app").string() + "/";
    place.DocumentsFolder = (root / "docs").string() + "/";
    place.LogDir = (root / "log").string();
    place.LoginGatewayHost = addr_;
    place.InstallStackTrace = false;
    // The idle tick every 20 ms instead of 5 s.
    place.StateCheckerConsts.IdleCheckInterval = 20ms;
    place.AgentWaits.FailRestBase = 10ms;
    place.AgentWaits.FailRestSpread = 10ms;
    program_ = ComposeProgram(place);
    program_->MainForm().show();
    ASSERT_TRUE(Pump([&] { return Mgr() != nullptr; }, 10s));
  }

  void TearDown() override {
    program_.reset();
    server_.reset();
    ::unsetenv("VOREL_DEPLOY_SETTINGS");
    vorel::ReloadDeploySettings();
  }

  TTalkMgr* Mgr() const { return program_->MainForm().TalkMgr(); }

  bool Pump(const std::function<bool()>& aDone, std::chrono::milliseconds aLimit) {
    const auto until = std::chrono::steady_clock::now() + aLimit;
    while (!aDone()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The device login with the number the server "mails", as the login
  // screens make it, until the home screen shows.
  void SignIn() {
    TTalkMgr& mgr = *Mgr();
    const int init = mgr.doLoginProcessInit(kKim);
    ASSERT_TRUE(init == 0 || init == 1) << init;
    const std::string prefix = std::string("MAIL ") + kKim + " ";
    std::string number;
    ASSERT_TRUE(server_->WaitFor([&](const std::vector<std::string>& aLines) {
      for (const std::string& l : aLines)
        if (l.rfind(prefix, 0) == 0) number = l.substr(prefix.size());
      return !number.empty();
    }));
    ASSERT_EQ(mgr.doLoginProcess(number, "", mgr.ClientSetting()->FUUID, 0, 0), 0);
    ASSERT_TRUE(Pump(
        [&] {
          // The home screen built (showing it brings an idle user back).
          return mgr.Active() && mgr.BuddyMgr() && mgr.BuddyMgr()->MyBuddy() &&
                 program_->MainForm().HomeScreen() != nullptr;
        },
        30s));
  }

  vorel::test::TestDir dir_{"program_compose"};
  std::string addr_;
  std::unique_ptr<vorel::test::PeerProcess> server_;
  std::unique_ptr<TComposedProgram> program_;

  static inline int argc_ = 1;
  static inline char name_[] = "program_compose";
  static inline char* argv_[] = {name_, nullptr};
  static inline QApplication* app_ = nullptr;
};

TEST_F(ProgramCompose, EveryHookIsBoundOnceASessionIsActive) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  TTalkMgr& mgr = *Mgr();
  ASSERT_TRUE(mgr.ChatRoomMgr() && mgr.OrgChartMgr() && mgr.DBMgr());
  ASSERT_NE(vorel::WM_MY_APP_Handle(), nullptr);

  TfrmMainForm& form = program_->MainForm();
  TfmMain* home = form.HomeScreen();
  ASSERT_NE(home, nullptr);
  auto* users = dynamic_cast<TfmUserList*>(home->TabFrame(tmUserList));
  ASSERT_TRUE(users && home->FrameChatRoomList() && home->FrameGW() && home->FrameVAChatRoomList());
  auto* chart = dynamic_cast<TfmOrgChart*>(home->TabFrame(tmOrgChart));
  auto* more = dynamic_cast<TfmMore*>(home->TabFrame(tmMore));
  ASSERT_TRUE(chart && more);
  auto* noti = dynamic_cast<TMsgNotiMgr*>(mgr.MsgNotiMgr());
  ASSERT_NE(noti, nullptr);
  ASSERT_NE(mgr.BuddyMgr(), nullptr);

  // Every environment structure of the program (scripts/check_hooks.py
  // fails on one that has hooks and is not walked here).
  THookWalk walk;
  walk.Walk("TTalkMgr", mgr);
  walk.Walk("TProfThumbNailDLSettings", mgr.Env().ThumbSettings);
  walk.Walk("TMyHandleObj", *vorel::WM_MY_APP_Handle());
  walk.Walk("TBuddyMgrEnv", mgr.BuddyMgr()->Env());
  walk.Walk("TChatRoomEnv", mgr.ChatRoomMgr()->Env());
  walk.Walk("TOrgChartEnv", mgr.OrgChartMgr()->Env());
  walk.Walk("TOrgChartOpeners", mgr.OrgChartMgr()->Env().Openers);
  walk.Walk("TDbMgrEnv", mgr.DBMgr()->Env());
  // The main window's notice manager is made on the desktop's centre.
  walk.Walk("TNotiCenterEnv", DesktopNotiCenterEnv());
  // The main window's flows, with what the window makes for them.
  walk.Walk("TCrashFlowEnv", MainWindowCrashEnv(form));
  walk.Walk("TLoginHost", MainWindowLoginHost(form));
  const TUpdateFlow updateFlow(&form, MainWindowUpdateEnv(form));
  const TUpdateFlowEnv& update = updateFlow.Env();
  walk.Walk("TUpdateFlowEnv", update);
  walk.Walk("THomeEnv", home->Env());
  walk.Walk("THomeRoomDialogs", home->Env().RoomDialogs);
  walk.Walk("THomeTabContext", home->TabContext(tmUserList));
  walk.Walk("TUserListEnv", users->Presenter().Env());
  walk.Walk("TChatRoomListEnv", home->FrameChatRoomList()->Presenter().Env());
  walk.Walk("TGWTabEnv", home->FrameGW()->Presenter().Env());
  walk.Walk("TVAListEnv", home->FrameVAChatRoomList()->Presenter().Env());
  walk.Walk("TOrgChartViewEnv", chart->Env());
  walk.Walk("TOrgBuildParams", chart->BuildParams(false));
  walk.Walk("TMoreTabEnv", more->Env());
  // Made for each export and each program information box, as the home
  // screen's room dialogs and the main window's menu make them.
  walk.Walk("TExportEnv", SessionExportEnv(mgr));
  TAboutForm about(&form);
  walk.Walk("TAboutEnv", about.Env());
  // The more tab's organisation chart editor and domain user manager.
  TOrgChartEditorEnv editor;
  FillOrgChartEditorEnv(editor, mgr);
  walk.Walk("TOrgChartEditorEnv", editor);
  const auto* runPos = editor.RunPosManager.target<decltype(&RunPosManagerDialog)>();
  EXPECT_TRUE(runPos && *runPos == &RunPosManagerDialog);
  walk.Walk("TDomainUserEnv", SessionDomainUserEnv(&mgr));
  walk.Walk("TMeetWindowEnv", gMeetWindowEnv());
  walk.Walk("TRoomMediaFactory", MakeMeetingMedia(std::make_shared<meet::TStreamRoomFns>()));
  walk.Walk("TTalkViewDesktop", gTalkViewDesktop());

  const std::set<std::string> all(walk.All.begin(), walk.All.end());
  const std::set<std::string> unbound(walk.Unbound.begin(), walk.Unbound.end());
  for (const std::string& name : kOptionalByDesign) {
    EXPECT_TRUE(all.count(name)) << name << " is no hook";
    EXPECT_TRUE(unbound.count(name)) << name << " is bound: it is optional no more";
  }
  for (const std::string& name : walk.Unbound)
    EXPECT_TRUE(kOptionalByDesign.count(name)) << name << " is left unbound";

  // The values the composition gives: the gateway that hears a database
  // restore, the process's recovery and init starts (not asked for here),
  // the deployment's groupware mail host, the main window's id that a
  // display share leaves out.
  const auto* report = mgr.DBMgr()->Env().PostErrorReport.target<TPostToLoginGateway>();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->Host, addr_);
  ASSERT_TRUE(mgr.DBMgr()->Env().RecoveryStart);
  EXPECT_FALSE(mgr.DBMgr()->Env().RecoveryStart->Take());
  ASSERT_TRUE(mgr.Env().InitStart);
  EXPECT_FALSE(mgr.Env().InitStart->Take());
  EXPECT_EQ(mgr.OrgChartMgr()->Env().GWMailHost, kMailHost);
  // The contacts' pictures come over HTTP, the chart file through the
  // session's download agent.
  const auto* thumbFetch = mgr.Env().ThumbSettings.Fetch.target<decltype(&HttpThumbFetch)>();
  EXPECT_TRUE(thumbFetch && *thumbFetch == &HttpThumbFetch);
  EXPECT_NE(dynamic_cast<TOrgChartAgentDownloader*>(mgr.OrgChartMgr()->Env().Downloader.get()),
            nullptr);
  ASSERT_TRUE(gMeetWindowEnv().MainFormHwnd);
  EXPECT_EQ(gMeetWindowEnv().MainFormHwnd(), program_->MainForm().winId());
  EXPECT_NE(gMeetWindowEnv().MainFormHwnd(), 0u);
  // A copied message body reaches the desktop's clipboard.
  mgr.ChatRoomMgr()->Env().Desktop->SetClipboardText("복사한 메시지");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "복사한 메시지");
  // The contacts' and rooms' pictures are the program's painter.
  EXPECT_NE(dynamic_cast<const TDrawnPictures*>(mgr.Env().Art), nullptr);
  EXPECT_EQ(mgr.ChatRoomMgr()->Env().Art, mgr.Env().Art);
  // The platform sources are the program's.
  EXPECT_NE(dynamic_cast<vorel::TX11IdleTimeSource*>(vorel::IdleTimeSource()), nullptr);
  EXPECT_EQ(vorel::WindowFlasher(), &program_->WindowFlasher());
  // A downloaded update is installed as a Debian package.
  const auto* installer = update.RunInstaller.target<int (*)(const std::string&)>();
  ASSERT_NE(installer, nullptr);
  EXPECT_EQ(*installer, &InstallDebianPackage);
}

TEST_F(ProgramCompose, PresenceGoesIdleByItselfAndTheDailyBackupRuns) {
  // The user's input as the test tells it, from before the session starts.
  vorel::test::TFakeIdleSource idle;
  ASSERT_NO_FATAL_FAILURE(SignIn());
  TTalkMgr& mgr = *Mgr();
  TBuddy& me = *mgr.BuddyMgr()->MyBuddy();
  const std::string backup = mgr.DBMgr()->BackupFile();
  ASSERT_FALSE(std::filesystem::exists(backup));
  ASSERT_EQ(me.UserState(), usOnLine);

  struct Row {
    uint32_t idleSeconds;
    TUserStateType state;
  };
  // An hour away is past every idle delay; input brings the user back.
  for (const Row& row : {Row{3600, usIdle}, Row{0, usOnLine}, Row{3600, usIdle}}) {
    idle.SetIdleSeconds(row.idleSeconds);
    EXPECT_TRUE(Pump([&] { return me.UserState() == row.state; }, 10s))
        << row.idleSeconds << " s: " << static_cast<int>(me.UserState());
  }
  // Going idle ran the daily backup (once a day).
  EXPECT_TRUE(Pump([&] { return std::filesystem::exists(backup); }, 10s)) << backup;
}

TEST_F(ProgramCompose, ALogoutClosesTheImagePreviews) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string picture = (dir_.path() / "사진.png").string();
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  QWidget chat;
  PreviewAttachImg(&chat, Mgr()->AppSettingPath(), picture);
  auto open = [&] {
    TformAttachImgViewer* v = FindAttachImgViewer(&chat);
    return v && v->isVisible();
  };
  ASSERT_TRUE(Pump(open, 5s));

  Mgr()->doLogoutProcess(true);
  EXPECT_TRUE(Pump([&] { return !open(); }, 10s));
  EXPECT_FALSE(Mgr()->Active());
}

// The more tab's remote-control rows on a desktop without the add-on: each
// click tells the user that remote control did not start.
TEST_F(ProgramCompose, RemoteControlWithoutTheAddOnTellsTheUser) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::filesystem::path none = dir_.path() / "no_addon";
  std::filesystem::create_directories(none);
  vorel::SetAddonLauncherDir(none.string());
  TfmMain* home = program_->MainForm().HomeScreen();
  ASSERT_NE(home, nullptr);
  home->setTabMenu(tmMore);
  auto* more = dynamic_cast<TfmMore*>(home->TabFrame(tmMore));
  ASSERT_NE(more, nullptr);
  ASSERT_TRUE(Pump([&] { return more->lbPluginList->isVisible(); }, 5s));
  std::vector<std::string> told;
  talk::testing::TModalWatch<QMessageBox> person([&](QMessageBox& aBox) {
    told.push_back(aBox.text().toStdString());
    aBox.accept();
  });
  for (QListWidgetItem* row : {more->liRDCCreate, more->liRDCJoin}) {
    const size_t before = told.size();
    QWidget* view = more->lbPluginList->viewport();
    const QPoint at = more->lbPluginList->visualItemRect(row).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent click(type, at, view->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QApplication::sendEvent(view, &click);
    }
    EXPECT_TRUE(Pump([&] { return told.size() > before; }, 10s)) << row->text().toStdString();
  }
  vorel::SetAddonLauncherDir("");
  EXPECT_EQ(told, std::vector<std::string>(2, vorel::kRemoteControlNotStartedText));
}

// "대화방 타이틀 모두 초기화" on the room list: an open room's window drops
// its own title too, not only the list.
TEST_F(ProgramCompose, ClearingEveryRoomTitleRetitlesAnOpenRoom) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  TChatRoomMgr& rooms = *Mgr()->ChatRoomMgr();
  TSimpleUserList users;
  ListToSimpleUserList("1002#lee@corp.kr;1003#park@corp.kr", "이순신;박지원", users);
  bool created = false;
  auto form = rooms.showChatRoomForm("RM$TITLE20261218", users, false, created);
  ASSERT_TRUE(form && created);
  TfrmChat* window = static_cast<TChatFormRef*>(form.get())->Form();
  ASSERT_NE(window, nullptr);
  const QString named = window->windowTitle();
  ASSERT_FALSE(named.isEmpty());
  rooms.getChatRoom("RM$TITLE20261218")->SetRoomTitle("주간 회의");
  ASSERT_TRUE(Pump([&] { return window->windowTitle() == QStringLiteral("주간 회의"); }, 5s))
      << window->windowTitle().toStdString();

  TfmMain* home = program_->MainForm().HomeScreen();
  ASSERT_NE(home, nullptr);
  home->setTabMenu(tmChatList);
  talk::testing::TModalWatch<QDialog> person([](QDialog& aDialog) {
    if (auto* ask = dynamic_cast<TClearRoomTitleDlg*>(&aDialog)) ask->btnOK->click();
  });
  home->FrameChatRoomList()->acClearRoomTitle();
  EXPECT_EQ(person.Shown(), 1);
  EXPECT_TRUE(Pump([&] { return window->windowTitle() == named; }, 5s))
      << window->windowTitle().toStdString();
  window->close();
}

}  // namespace
}  // namespace talk::compose_test
