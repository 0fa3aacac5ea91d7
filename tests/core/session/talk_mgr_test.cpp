// The session manager without a server: a stored account whose talk host
// answers nothing. The activation runs every step in its fixed order, the
// state changes raise their event once, and freeing an active session
// deactivates it without one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/agents/file_download_agent.h"
#include "comm/agents/file_upload_agent.h"
#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/noti_dispatch.h"
#include "core/session/noti_handlers.h"
#include "core/session/talk_mgr.h"
#include "core/session/talk_mgr_internal.h"
#include "core/settings/macro_mgr.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/power_events.h"
#include "foundation/system/win_session.h"
#include "tests/core/support/fake_main_window.h"
#include "tests/core/support/session_log.h"
#include "tests/foundation/test_support.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/test_pictures.h"

namespace talk {
namespace {

using testing::FakeMainWindow;
using testing::kFirstMsgSyncLine;
using testing::TSessionLog;
using namespace std::chrono_literals;

constexpr const char* kUser = "kim@corp.kr";

// The day files of a log folder, every line, in order.
std::vector<std::string> ReadLogLines(const std::filesystem::path& aDir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(aDir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::string l;
    while (std::getline(in, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
  }
  return lines;
}

// The position of the first line after aFrom that ends with aText; -1 when
// there is none.
long FindAfter(const std::vector<std::string>& aLines, const std::string& aText, long aFrom) {
  for (size_t i = static_cast<size_t>(aFrom + 1); i < aLines.size(); ++i) {
    const std::string& l = aLines[i];
    if (l.size() >= aText.size() && l.compare(l.size() - aText.size(), aText.size(), aText) == 0)
      return static_cast<long>(i);
  }
  return -1;
}

class TalkMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir.path().string() + "/app/";
    std::filesystem::create_directories(app);
    // The account as a device login left it; its talk host answers nothing.
    TTalkClientSetting s(app, dir.path().string() + "/docs/");
    s.setActiveTalkClient(kUser);
    s.BeginUpdate();
    s.setPubDev(0);
    s.setTalkHost("127.0.0.1");
    s.setTalkId("1001");
    s.setUserId(kUser);
    s.setLastSTID("S1");
    s.setSessKey("kkkkkkkkkkkkkkkk");
    s.setServiceTicket("T1");
    s.EndUpdate();
  }
  void TearDown() override { vorel::DeinitLogger(); }

  TTalkMgrEnv Env() {
    TTalkMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.MainWindow = &window;
    env.SettingFolder = app;
    env.DocumentsFolder = dir.path().string() + "/docs/";
    env.EndOtherCopies = false;
    env.NotiPort = 1;  // nothing listens: the channel never connects
    env.AgentWaits.FailRestBase = std::chrono::milliseconds(10);
    env.AgentWaits.FailRestSpread = std::chrono::milliseconds(10);
    return env;
  }

  // Starts the stored account and stores the user's own contact, as a
  // device login would have.
  void Start(TTalkMgr& aMgr, bool aWithOwnContact = true) {
    ASSERT_TRUE(aMgr.StartWithDevAuthInfo(kUser));
    ASSERT_TRUE(aMgr.DBMgr());
    if (aWithOwnContact) {
      TDbBuddyRow me;
      me.FTalkId = "1001";
      me.FUserId = kUser;
      me.FUserName = "Kim";
      aMgr.DBMgr()->addBuddy(me);
    }
  }

  vorel::test::TestDir dir{"talk_mgr"};
  std::string app;
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  std::vector<bool> activeEvents;
};

// The contacts and rooms of every session show the built-in pictures: a
// session manager is made only with them.
TEST_F(TalkMgrTest, IsMadeOnlyWithThePictures) {
  TTalkMgrEnv env = Env();
  env.Art = nullptr;
  EXPECT_THROW(TTalkMgr{env}, std::invalid_argument);
}

TEST_F(TalkMgrTest, ActivationRunsItsStepsInOrderAndFreeingDeactivatesWithoutEvent) {
  const auto logDir = dir.path() / "log";
  vorel::InitLogger(logDir.string(), 10, 0, 0, vorel::lolDebug);
  {
    TTalkMgr mgr(Env());
    mgr.OnTalkMgrActiveEvent = [this](bool a) { activeEvents.push_back(a); };
    Start(mgr);
    EXPECT_FALSE(mgr.Active());
    mgr.setActive(true);
    ASSERT_TRUE(mgr.Active());
    EXPECT_EQ(activeEvents, std::vector<bool>{true});

    EXPECT_TRUE(mgr.BuddyMgr() && mgr.BuddyMgr()->MyBuddy());
    EXPECT_TRUE(mgr.ChatRoomMgr() && mgr.OrgChartMgr() && mgr.MacroMgr());
    EXPECT_EQ(mgr.MsgNotiMgr(), window.LastNotiMgr);
    EXPECT_EQ(window.NotiMgrsMade, 1);
    EXPECT_TRUE(mgr.ClientSetting()->getUserInitializaed());
    // The state the main window logs on request: the presence checker runs.
    mgr.doLogCurrentState();

    // The same state again does nothing.
    mgr.setActive(true);
    EXPECT_EQ(activeEvents.size(), 1u);
    mainThread.PumpAll();
  }
  // Freed while active: deactivated, without the event.
  EXPECT_EQ(activeEvents, std::vector<bool>{true});
  vorel::DeinitLogger();

  const std::vector<std::string> lines = ReadLogLines(logDir);
  long at = -1;
  for (const char* step :
       {"TalkMgr Do Active Start", "TalkMgr Do Active TBuddyMgr",
        "TalkMgr Do Active TClientHttpUploadAgent", "TalkMgr Do Active TClientHttpDownloadAgent",
        "TalkMgr Do Active TClientMsgPubAgent", "TalkMgr Do Active TMsgNotiMgr",
        "TalkMgr Do Active TClientMsgSyncAgent", "TalkMgr Do Active TClientProfileSyncAgent",
        "TalkMgr Do Active TChatRoomMgr", "TalkMgr Do Active TOrgChartMgr",
        "TalkMgr Do Active TMacroMgr", "TalkMgr Do Active End"}) {
    const long next = FindAfter(lines, std::string(",INFO,") + step, at);
    EXPECT_GT(next, at) << step << " missing or out of order";
    if (next > at) at = next;
  }
  EXPECT_GT(FindAfter(lines, ", PwrSaveMode: False", at), at) << "the checker's state missing";
  bool checkerActive = false;
  for (const std::string& l : lines)
    checkerActive = checkerActive || l.find("상태 : Active: True,") != std::string::npos;
  EXPECT_TRUE(checkerActive);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("kkkkkkkkkkkkkkkk"), std::string::npos) << "session key logged: " << l;
  }
}

TEST_F(TalkMgrTest, DeactivatingAnInactiveSessionDoesNothing) {
  TTalkMgr mgr(Env());
  mgr.OnTalkMgrActiveEvent = [this](bool a) { activeEvents.push_back(a); };
  mgr.setActive(false);
  Start(mgr);
  mgr.setActive(false);
  EXPECT_TRUE(activeEvents.empty());
  EXPECT_TRUE(mgr.DBMgr());  // the session start is untouched
}

// Before activation (or where a guarded step failed) the handlers find no
// agent, no registry and no checker, and do nothing; so does the notice
// manager's click event that comes after the session ended. (A sync's end
// after the session ended: TalkMgrSessionFromNow.ASyncAnsweredAfterTheSessionEndedChangesNothing.)
TEST_F(TalkMgrTest, HandlersWithoutTheirObjectsDoNothing) {
  TTalkMgr mgr(Env());
  Start(mgr);
  INotiChannelHandler& channel = mgr;  // as the notification channel calls it
  channel.NotiReceived(nullptr, TJson{{"notitype", "im"}});
  channel.NotiReceived(nullptr, TJson{{"notitype", "al"}, {"msglist", {{{"seq", 5}}}}});
  channel.NotiReceived(nullptr, TJson{{"notitype", "gw"}, {"msgtype", "count"}});
  // The presence the window picks finds no checker.
  mgr.SetSendMyState(usBusy);
  // The request facades read the same slots when they run.
  EXPECT_FALSE(mgr.updateMyProfile(TMyProfileEdit{}));
  EXPECT_FALSE(mgr.GWOrgChartUpdated("Kim"));
  mgr.ExecutePlugInVAMeetingMakeMode();
  std::string err;
  EXPECT_FALSE(mgr.ExecutePluginVaMeetingJoinMode("VM$1", "M-1", err));
  EXPECT_FALSE(err.empty());
  mgr.RequestProfSyncAfterLatency(stStateOnly);
  EXPECT_EQ(mainThread.PumpAll(), 1u);
  EXPECT_FALSE(mgr.Active());

  // The click event as activation bound it, raised once the session ended.
  mgr.setActive(true);
  ASSERT_TRUE(mgr.Active());
  ASSERT_NE(window.LastNotiMgr, nullptr);
  const auto noticeClick = window.LastNotiMgr->OnMsgNotiOKClickEvent;
  ASSERT_TRUE(noticeClick);
  mgr.setActive(false);
  ASSERT_FALSE(mgr.Active());
  mainThread.PumpAll();
  noticeClick(TMsgNotiInfo{ENotiType::ntMsg, "RM$1", "", {}});
  mainThread.PumpAll();
  EXPECT_FALSE(mgr.Active());
}

// The talk host answers nothing, so the session's first message sync fails:
// its end still counts as the first sync's, once, and the rooms wait no more.
TEST_F(TalkMgrTest, AFailedFirstSyncStillEndsTheWaitForIt) {
  TSessionLog appLog("talk_mgr_failed_sync_log");
  TTalkMgr mgr(Env());
  Start(mgr);
  mgr.setActive(true);
  ASSERT_TRUE(mgr.Active());
  EXPECT_TRUE(mainThread.PumpUntil([&] { return appLog.Count(kFirstMsgSyncLine) > 0; }, 10s));
  mgr.setActive(false);
  mainThread.PumpAll();
  appLog.Stop();
  EXPECT_EQ(appLog.Count(kFirstMsgSyncLine), 1u);
}

// Every kind of notification the session acts on has its one handler in the
// table the session manager builds (with these four units' handlers, in its
// constructor); anything else is dropped. A notification that carries no
// more than its kind reaches its handler, which refuses it without harm.
TEST_F(TalkMgrTest, EachKindOfNotificationHasItsHandlerFromTheStart) {
  TTalkMgr mgr(Env());
  TNotiDispatchTable table;
  AddMessageNotiHandlers(table, mgr);
  AddContactNotiHandlers(table, mgr);
  AddAccountNotiHandlers(table, mgr);
  AddNoticeNotiHandlers(table, mgr);
  struct Row {
    const char* Kind;
    const char* Sub;  // nullptr: none given
    bool Handled;
  };
  const Row rows[] = {{"al", nullptr, true},  {"cm", "cls", true},    {"cm", "ind", true},
                      {"cm", "p2prdc", true}, {"cm", "pol", true},    {"gw", "count", true},
                      {"im", nullptr, true},  {"pa", nullptr, true},  {"cm", nullptr, false},
                      {"cm", "zzz", false},   {"gw", nullptr, false}, {"gw", "alarm", false},
                      {"zz", nullptr, false}, {"IM", nullptr, false}};
  for (const Row& row : rows) {
    TJson noti = {{"notitype", row.Kind}};
    if (row.Sub) noti["msgtype"] = row.Sub;
    EXPECT_EQ(table.Dispatch(noti), row.Handled) << noti.dump();
  }
}

// A click on a notice, by its type.
TEST_F(TalkMgrTest, NoticeClicksActByType) {
  TTalkMgr mgr(Env());
  Start(mgr);
  mgr.setActive(true);
  ASSERT_TRUE(mgr.Active());

  // The notice manager's click event, as activation bound it.
  ASSERT_NE(window.LastNotiMgr, nullptr);
  const auto click = [&](const TMsgNotiInfo& aInfo) {
    window.LastNotiMgr->OnMsgNotiOKClickEvent(aInfo);
  };
  std::vector<std::string> closed;
  TMsgNotiInfo rdc{ENotiType::ntP2PRDC, "http://rdc.example/j/2", "http://rdc.example/j/2",
                   [&](const std::string& aId) { closed.push_back(aId); }};
  click(rdc);
  EXPECT_EQ(closed, std::vector<std::string>{"http://rdc.example/j/2"});
  EXPECT_EQ(window.Foregrounds, 1);
  // The confirmation carries the join address and the user's own name.
  ASSERT_EQ(window.RDCRequests.size(), 1u);
  EXPECT_EQ(window.RDCRequests[0].JoinURL, "http://rdc.example/j/2");
  EXPECT_EQ(window.RDCRequests[0].UserName, "Kim");
  // Without a close function the confirmation still comes.
  rdc.OnCloseFunc = nullptr;
  click(rdc);
  EXPECT_EQ(window.RDCRequests.size(), 2u);

  // A notice the chart does not know opens its link.
  click(TMsgNotiInfo{ENotiType::ntNotice, "RM$x", "https://intra.example/a", {}});
  EXPECT_EQ(window.OpenedUrls, std::vector<std::string>{"https://intra.example/a"});

  // Alarms and video-chat notices do nothing.
  click(TMsgNotiInfo{ENotiType::ntAlarm, "checkalarm_1", "https://x", {}});
  click(TMsgNotiInfo{ENotiType::ntP2PVM, "v", "https://x", {}});
  EXPECT_EQ(window.OpenedUrls.size(), 1u);
  EXPECT_EQ(window.RDCRequests.size(), 2u);
  EXPECT_TRUE(window.Questions.empty());
}

// A session source that the test drives, in place of the desktop's.
class TTalkMgrFakeLockSource : public vorel::ISessionLockSource {
 public:
  explicit TTalkMgrFakeLockSource(TSink* aOut) : FOut(aOut) {}
  void Start(TSink aSink) override { *FOut = std::move(aSink); }
  void Stop() override { *FOut = nullptr; }

 private:
  TSink* FOut;
};

// A power source that the test drives, in place of the desktop's.
class TTalkMgrFakePowerSource : public vorel::IPowerEventSource {
 public:
  explicit TTalkMgrFakePowerSource(TSink* aOut) : FOut(aOut) {}
  void Start(TSink aSink) override { *FOut = std::move(aSink); }
  void Stop() override { *FOut = nullptr; }

 private:
  TSink* FOut;
};

// The session lock (from the desktop's source, through the session's own
// listener) and power events (through the session's power monitor) reach the
// presence checker.
TEST_F(TalkMgrTest, SessionLockAndWakeUpReachTheStateChecker) {
  const auto logDir = dir.path() / "log";
  vorel::InitLogger(logDir.string(), 10, 0, 0, vorel::lolDebug);
  vorel::ISessionLockSource::TSink sink;
  vorel::SetSessionLockSourceFactory(
      [&sink] { return std::make_unique<TTalkMgrFakeLockSource>(&sink); });
  vorel::IPowerEventSource::TSink power;
  vorel::SetPowerEventSourceFactory(
      [&power] { return std::make_unique<TTalkMgrFakePowerSource>(&power); });
  TTalkMgr mgr(Env());
  Start(mgr);
  mgr.setActive(true);
  ASSERT_TRUE(sink) << "the session listens to the desktop's lock source";
  ASSERT_TRUE(power) << "the session's power monitor listens to the desktop's power source";
  // The checker's state as the program logs it when the main window asks:
  // each state is logged and then looked for in the log, in turn.
  std::vector<std::string> wanted;
  const auto logged = [&](const std::string& aState) {
    mgr.doLogCurrentState();
    wanted.push_back(aState);
    return vorel::WaitUntilTrue([&] {
      long at = -1;
      const std::vector<std::string> lines = ReadLogLines(logDir);
      for (const std::string& w : wanted) {
        at = FindAfter(lines, w, at);
        if (at < 0) return false;
      }
      return true;
    });
  };
  sink(vorel::TSessionChange::scSessionLock);
  EXPECT_TRUE(logged("SessLock: True, PwrSaveMode: False"));
  sink(vorel::TSessionChange::scSessionUnlock);
  EXPECT_TRUE(logged("SessLock: False, PwrSaveMode: False"));
  power(vorel::TPowerEvent::peSuspend);
  EXPECT_TRUE(logged("SessLock: False, PwrSaveMode: True"));
  power(vorel::TPowerEvent::peResume);
  EXPECT_TRUE(logged("SessLock: False, PwrSaveMode: False"));
  // The presence the window picks goes to the checker.
  mgr.SetSendMyState(usMeeting);
  EXPECT_TRUE(
      logged(", UserState: usMeeting, DevIdle: disBusy, SessLock: False, PwrSaveMode: False"));
  EXPECT_EQ(mgr.BuddyMgr()->MyBuddy()->UserState(), usMeeting);
  mgr.setActive(false);
  EXPECT_FALSE(sink) << "deactivation stops the listener";
  vorel::SetSessionLockSourceFactory(nullptr);
  vorel::SetPowerEventSourceFactory(nullptr);
}

TEST_F(TalkMgrTest, UnknownStoredAccountStartsNothing) {
  TTalkMgr mgr(Env());
  EXPECT_FALSE(mgr.StartWithDevAuthInfo("nobody@corp.kr"));
  EXPECT_FALSE(mgr.DBMgr());
}

// The account's folder and its database files are the user's alone, also
// when an earlier version left them open to others.
TEST_F(TalkMgrTest, AccountFolderAndDatabaseFilesAreTheUsersAlone) {
  const mode_t oldMask = ::umask(022);
  auto modeOf = [](const std::filesystem::path& aPath) {
    struct stat st {};
    return ::stat(aPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  struct Case {
    const char* name;
    bool leftOpen;  // an earlier start left 0755 and 0644
  };
  for (const Case& c : {Case{"fresh", false}, Case{"left open", true}}) {
    SCOPED_TRACE(c.name);
    std::string account;
    if (c.leftOpen) {
      TTalkMgr mgr(Env());
      Start(mgr);
      account = mgr.AppSettingPath();
      for (const auto& e : std::filesystem::directory_iterator(account))
        if (e.is_regular_file()) ::chmod(e.path().c_str(), 0644);
      ::chmod(account.c_str(), 0755);
      ::chmod(app.c_str(), 0755);
    }
    TTalkMgr mgr(Env());
    Start(mgr);
    account = mgr.AppSettingPath();
    EXPECT_EQ(modeOf(app), 0700);
    EXPECT_EQ(modeOf(account), 0700);
    size_t dbFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(account)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.find(".db") == std::string::npos) continue;
      ++dbFiles;
      EXPECT_EQ(modeOf(e.path()), 0600) << name;
    }
    // The database with its log and shared-memory file (WAL mode).
    EXPECT_GE(dbFiles, 3u);
  }
  ::umask(oldMask);
}

// The folders below the documents folder (the account's pictures, the
// exports, the emoticons, the received files) are the user's alone too,
// also when an earlier version left them open; the documents folder itself
// stays as the user has it.
TEST_F(TalkMgrTest, DocumentsFoldersAreTheUsersAlone) {
  const mode_t oldMask = ::umask(022);
  auto modeOf = [](const std::filesystem::path& aPath) {
    struct stat st {};
    return ::stat(aPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  const std::filesystem::path userDocs = dir.path() / "Documents";
  std::filesystem::create_directories(userDocs);
  ::chmod(userDocs.c_str(), 0755);
  const char* oldDocs = std::getenv("XDG_DOCUMENTS_DIR");
  const std::string savedDocs = oldDocs ? oldDocs : "";
  ::setenv("XDG_DOCUMENTS_DIR", userDocs.c_str(), 1);
  struct Case {
    const char* name;
    bool usersFolder;  // the user's documents folder, not one given
    bool leftOpen;     // an earlier start left the folders 0755
  };
  for (const Case& c :
       {Case{"given folder", false, false}, Case{"given, left open", false, true},
        Case{"the user's documents", true, false}, Case{"the user's, left open", true, true}}) {
    SCOPED_TRACE(c.name);
    TTalkMgrEnv env = Env();
    if (c.usersFolder) env.DocumentsFolder.clear();
    const std::filesystem::path top =
        c.usersFolder ? userDocs / "Vorel" : std::filesystem::path(dir.path() / "docs");
    if (c.leftOpen) {
      {
        TTalkMgr mgr(env);
        Start(mgr);
      }
      ::chmod(top.c_str(), 0755);
      for (const auto& e : std::filesystem::recursive_directory_iterator(top))
        if (e.is_directory()) ::chmod(e.path().c_str(), 0755);
    }
    TTalkMgr mgr(env);
    Start(mgr);
    EXPECT_EQ(modeOf(top), 0700);
    std::vector<std::string> folders;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      if (!e.is_directory()) continue;
      folders.push_back(e.path().lexically_relative(top).string());
      EXPECT_EQ(modeOf(e.path()), 0700) << folders.back();
    }
    const std::string under = c.usersFolder ? "QelloTalk/" : "";
    for (const std::string want : {"export", "Res/Icon", "Store"})
      EXPECT_NE(std::find(folders.begin(), folders.end(), under + want), folders.end()) << want;
    EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const std::string& f) {
      return f.size() > 8 && f.compare(f.size() - 8, 8, "/Profile") == 0;
    })) << "the account's picture folder";
    EXPECT_EQ(modeOf(userDocs), 0755) << "the documents folder is the user's to set";
  }
  if (oldDocs)
    ::setenv("XDG_DOCUMENTS_DIR", savedDocs.c_str(), 1);
  else
    ::unsetenv("XDG_DOCUMENTS_DIR");
  ::umask(oldMask);
}

// A first start shows its login screen before anything is kept below the
// documents folder: the session manager makes the documents' folders (with
// the received files' and the attachments' database folders) when a session
// starts, not when it is made.
TEST_F(TalkMgrTest, DocumentsFoldersWaitForTheSession) {
  TTalkMgrEnv env = Env();
  env.DocumentsFolder = dir.path().string() + "/fresh_docs/";
  TTalkMgr mgr(env);
  EXPECT_FALSE(std::filesystem::exists(env.DocumentsFolder));
  Start(mgr);
  for (const std::string sub : {"", "Store", "Store/attachdb", "export", "Res/Icon"})
    EXPECT_TRUE(std::filesystem::is_directory(env.DocumentsFolder + sub)) << sub;
}

// The profile the handshakes send: each of the contact's values under its
// own key, and the user id the caller gives.
TEST(BuddyProfile, EachValueUnderItsKey) {
  TBuddy b(nullptr);
  b.FUserId = "kim@corp.kr";
  b.setUserName("김철수");
  b.FUserNicName = "철";
  b.FUserTel = "010";
  b.FProfilePicThumbnailUrl = "http://t";
  b.FProfilePicUrl = "http://p";
  b.FProfilePicVer = 3;
  b.FProfileVer = 7;
  b.FOfficeTel = "02";
  b.FOfficeExt = "11";
  EXPECT_EQ(TTalkJsonSpec::MakeProfile(BuddyProfile(b, "sent@corp.kr")).dump(),
            R"({"pname":"김철수","pnicname":"철","ppicurl":"http://p","ptnail":"http://t",)"
            R"("ppicver":3,"pver":7,"userid":"sent@corp.kr","telno":"010",)"
            R"("poffice":{"tel":"02","ext":"11"}})");
}

}  // namespace
}  // namespace talk
