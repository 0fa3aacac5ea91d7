// The update download against the loopback talk server's update files: the
// patch first when only the release changed, the fall-back to the full
// package, the package installed (through a stand-in pkexec on PATH that
// records its arguments) only when it is the file the signed manifest names,
// the program ended only once the install succeeded, failures shown in the
// dialog or a message; the update notice and the program information.
// Pictures of the dialogs go to VOREL_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "comm/agents/update_check_agent.h"
#include "platform/qt/main_thread_invoker.h"
#include "tests/comm/agents/manifest_signer.h"
#include "tests/support/manual_clock.h"
#include "tests/support/peer_process.h"
#include "tests/ui/modal_watch.h"
#include "tests/ui/qt_test_env.h"
#include "ui/chrome/window_chrome.h"
#include "ui/update/about_form.h"
#include "ui/update/upd_dn_form.h"
#include "ui/update/update_alert.h"
#include "ui/update/update_flow.h"

namespace talk {
namespace {

namespace fs = std::filesystem;
using talk::testing::PumpUntil;

const std::string kPackageBytes = "voreltalk package 1.2.4 " + std::string(200000, 'p');

void SaveShot(QWidget* aWidget, const char* aName) {
  if (talk::testing::ScreenshotDir().isEmpty()) return;
  QDir().mkpath(talk::testing::ScreenshotDir());
  aWidget->grab().save(talk::testing::ScreenshotDir() + "/" + aName);
}

// Hands each dialog of the application to aShown when it first shows, as
// the user sees it appear (while the watch lives).
class TDialogWatch final : public QObject {
 public:
  explicit TDialogWatch(std::function<void(QDialog*)> aShown) : FShown(std::move(aShown)) {
    qApp->installEventFilter(this);
  }
  ~TDialogWatch() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    auto* dialog = aEvent->type() == QEvent::Show ? qobject_cast<QDialog*>(aObject) : nullptr;
    if (dialog && !dialog->property("watchSeen").toBool()) {
      dialog->setProperty("watchSeen", true);
      FShown(dialog);
    }
    return false;
  }

 private:
  std::function<void(QDialog*)> FShown;
};

class UpdateDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("update_test_" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir / "update" / "pkgs" / "QelloTalkV42");
    fs::create_directories(FDir / "dl");
    // Only the stand-in pkexec is found on PATH.
    fs::create_directories(FDir / "bin");
    if (const char* path = std::getenv("PATH")) FOldPath = path;
    ::setenv("PATH", (FDir / "bin").c_str(), 1);
    StandInPkexec(0);
  }
  void TearDown() override {
    FWatch.reset();
    ::setenv("PATH", FOldPath.c_str(), 1);
    TUpdateCheckAgent::Deinit();
    FServer.reset();
    fs::remove_all(FDir);
  }

  // A pkexec that writes its arguments, one a line, and exits with aExit;
  // below 0: there is none.
  void StandInPkexec(int aExit) {
    const fs::path exe = FDir / "bin" / "pkexec";
    fs::remove(exe);
    if (aExit < 0) return;
    std::ofstream(exe) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                       << (FDir / "pkexec-args").string() << "'\nexit " << aExit << "\n";
    fs::permissions(exe, fs::perms::owner_all);
  }
  // The arguments the stand-in pkexec got; empty when it did not run.
  std::vector<std::string> PkexecArgs() {
    std::vector<std::string> args;
    std::ifstream in(FDir / "pkexec-args");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  static std::string Head(const fs::path& aFile) {
    std::ifstream in(aFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}).substr(0, 24);
  }

  void ServeFile(const std::string& aName, const std::string& aBytes) {
    std::ofstream(FDir / "update" / "pkgs" / "QelloTalkV42" / aName, std::ios::binary) << aBytes;
  }
  // Starts the server with the files so far and a manifest offering
  // aOffered with the hash of aHashedBytes; the check finds it.
  void StartServer(const std::string& aOffered, const std::string& aHashedBytes) {
    FServer = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [this](const std::string& aAddr) {
          return std::vector<std::string>{"--address", aAddr, "--update-dir",
                                          (FDir / "update").string()};
        },
        FAddr);
    ASSERT_TRUE(FServer);
    TJson m = test::MakeManifest(aOffered, test::Sha256Hex(aHashedBytes));
    m["subscriptionurl"] = "http://" + FAddr + ":7088/pkgs";
    std::ofstream(FDir / "update" / "setupV2-win.json") << FSigner.Sign(m);
    TUpdateCheckConsts c;
    c.RunningVersion = "1.2.3";
    c.ManifestUrl = "http://" + FAddr + ":7088/QelloTalk/setupV2-win.json";
    c.PublicKeyHex = FSigner.PublicHex();
    c.FirstIntervalBase = std::chrono::hours(1);
    TUpdateCheckAgent::Init([](TUpdateCheckAgent*) {}, c);
    ASSERT_TRUE(TUpdateCheckAgent::ExistsUpdate());
  }

  TUpdateFlowEnv Env() {
    TUpdateFlowEnv env;
    env.SaveDir = (FDir / "dl").string();
    // The program's own installer, as the main window binds it.
    env.RunInstaller = InstallDebianPackage;
    env.ShowMessage = [this](const std::string& aText) { FMessages.push_back(aText); };
    env.EndProgram = [this] { ++FEnded; };
    env.ShowUpdateIcon = [this] { ++FIconShown; };
    env.AlertAutoStartMs = 300;
    // The dialogs the flow shows are watched from here on.
    if (!FWatch)
      FWatch = std::make_unique<TDialogWatch>([this](QDialog* aDialog) {
        // A download dialog that ends in an error stays open: the test reads
        // its line and closes it, as the user would.
        if (auto* dn = dynamic_cast<TUpdDnForm*>(aDialog)) {
          QPointer<TUpdDnForm> p(dn);
          auto* poll = new QTimer(dn);
          QObject::connect(poll, &QTimer::timeout, dn, [this, p] {
            if (!p || !p->Label1->text().startsWith(QStringLiteral("다운로드 실패"))) return;
            FErrorLine = p->Label1->text().toStdString();
            SaveShot(p, "notices-update-error.png");
            p->reject();
          });
          poll->start(20);
        } else if (auto* alert = dynamic_cast<TUpdateAlert*>(aDialog)) {
          ++FAlerts;
          // A second callback while the notice is up shows no second notice.
          QTimer::singleShot(50, alert, [this, alert] {
            SaveShot(alert, "notices-update-alert.png");
            FFlow->UpdateNotified();
          });
        }
      });
    return env;
  }

  // The update checks the server saw: each fetches the manifest once.
  size_t Checks() const {
    size_t n = 0;
    for (const std::string& l : FServer->Lines()) n += l.rfind("MANIFEST ", 0) == 0 ? 1 : 0;
    return n;
  }
  // Waits until the server saw aCount checks.
  bool AwaitChecks(size_t aCount) {
    return FServer->WaitFor([&](const std::vector<std::string>& aLines) {
      size_t n = 0;
      for (const std::string& l : aLines) n += l.rfind("MANIFEST ", 0) == 0 ? 1 : 0;
      return n >= aCount;
    });
  }
  // Moves the clock in 10 s steps until aPred holds (false when it does not
  // within 20 s of real time), giving the timer's thread a look at each step.
  bool AdvanceUntil(const std::function<bool()>& aPred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!aPred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      FClock.Advance(std::chrono::seconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The timed checks run on this clock; the download and the dialogs do not
  // read it.
  vorel::ManualClock FClock{std::chrono::system_clock::now()};
  vorel::ScopedClock FScopedClock{FClock};
  std::unique_ptr<TDialogWatch> FWatch;
  fs::path FDir;
  std::string FOldPath;
  std::string FAddr;
  std::unique_ptr<vorel::test::PeerProcess> FServer;
  test::ManifestSigner FSigner;
  vorel::TQtMainThreadInvoker FInvoker;
  TUpdateFlow* FFlow = nullptr;
  // The package files the server was asked for, in order, as its record
  // says, once it holds aCount of them.
  std::vector<std::string> Requested(size_t aCount) {
    const auto files = [](const std::vector<std::string>& aLines) {
      std::vector<std::string> v;
      for (const std::string& l : aLines)
        for (const std::string p : {"UPDATEFILE QelloTalkV42/", "NOTFOUND /pkgs/QelloTalkV42/"})
          if (l.rfind(p, 0) == 0) v.push_back(l.substr(p.size()));
      return v;
    };
    FServer->WaitFor(
        [&](const std::vector<std::string>& aLines) { return files(aLines).size() >= aCount; });
    return files(FServer->Lines());
  }

  std::vector<std::string> FMessages;
  std::string FErrorLine;
  int FEnded = 0, FIconShown = 0, FAlerts = 0;
};

TEST_F(UpdateDownload, AMissingPatchFallsBackToTheFullPackageWhichAloneRuns) {
  ServeFile("voreltalk_1.2.4_amd64.deb", kPackageBytes);
  StartServer("1.2.4", kPackageBytes);  // only the release changed: the patch first
  TUpdateFlow flow(nullptr, Env());
  FFlow = &flow;
  EXPECT_TRUE(flow.StartUpdate());
  EXPECT_EQ(Requested(2),
            (std::vector<std::string>{"QelloTalkPatchV1.2.4.exe", "voreltalk_1.2.4_amd64.deb"}));
  EXPECT_TRUE(FServer->WaitForLine("NOTFOUND /pkgs/QelloTalkV42/QelloTalkPatchV1.2.4.exe"));
  EXPECT_TRUE(FServer->WaitForLine("UPDATEFILE QelloTalkV42/voreltalk_1.2.4_amd64.deb"));
  const fs::path saved = FDir / "dl" / "voreltalk_1.2.4_amd64.deb";
  EXPECT_EQ(PkexecArgs(), (std::vector<std::string>{"apt-get", "install", "-y",
                                                    "--allow-downgrades", saved.string()}));
  EXPECT_EQ(Head(saved), kPackageBytes.substr(0, 24));
  EXPECT_EQ(FEnded, 1);
  EXPECT_TRUE(FMessages.empty());
  // The program ends: no timed check in three hours.
  ASSERT_TRUE(AwaitChecks(1));
  const auto ended = FClock.Steady();
  ASSERT_TRUE(AdvanceUntil([&] { return FClock.Steady() - ended >= std::chrono::hours(3); }));
  EXPECT_EQ(Checks(), 1u);
}

TEST_F(UpdateDownload, APatchThatIsTheManifestsFileRunsWithoutFallBack) {
  ServeFile("QelloTalkPatchV1.2.4.exe", kPackageBytes);
  StartServer("1.2.4", kPackageBytes);
  TUpdateFlow flow(nullptr, Env());
  EXPECT_TRUE(flow.StartUpdate());
  // Saved under the patch's name, installed under the package's, which
  // apt-get takes for a package file.
  const fs::path package = FDir / "dl" / "voreltalk_1.2.4_amd64.deb";
  EXPECT_EQ(PkexecArgs(), (std::vector<std::string>{"apt-get", "install", "-y",
                                                    "--allow-downgrades", package.string()}));
  EXPECT_EQ(Head(package), kPackageBytes.substr(0, 24));
  EXPECT_FALSE(fs::exists(FDir / "dl" / "QelloTalkPatch.exe"));
}

TEST_F(UpdateDownload, AFileWithAnotherHashIsNeverRunAndTheUserIsTold) {
  // The patch and the package both differ from what the manifest signs.
  ServeFile("QelloTalkPatchV1.2.4.exe", "patched by someone else");
  ServeFile("voreltalk_1.2.4_amd64.deb", "a package by someone else");
  StartServer("1.2.4", kPackageBytes);
  TUpdateFlow flow(nullptr, Env());
  EXPECT_FALSE(flow.StartUpdate());
  EXPECT_EQ(Requested(2),
            (std::vector<std::string>{"QelloTalkPatchV1.2.4.exe", "voreltalk_1.2.4_amd64.deb"}));
  EXPECT_EQ(FErrorLine, "다운로드 실패! err : 무결성 검사 실패");
  EXPECT_TRUE(PkexecArgs().empty());
  EXPECT_EQ(FEnded, 0);
  EXPECT_FALSE(fs::exists(FDir / "dl" / "voreltalk_1.2.4_amd64.deb"));
  EXPECT_FALSE(fs::exists(FDir / "dl" / "QelloTalkPatch.exe"));
  // The periodic check resumes: the next one two hours on.
  ASSERT_TRUE(AwaitChecks(1));
  const auto resumed = FClock.Steady();
  ASSERT_TRUE(AdvanceUntil([&] { return Checks() == 2; }));
  EXPECT_GE(FClock.Steady() - resumed, std::chrono::hours(2));
}

TEST_F(UpdateDownload, AMissingFullPackageShowsTheReplyCode) {
  StartServer("2.0.0", kPackageBytes);  // a new major: no patch is tried
  TUpdateFlow flow(nullptr, Env());
  EXPECT_FALSE(flow.StartUpdate());
  EXPECT_EQ(Requested(1), std::vector<std::string>{"voreltalk_2.0.0_amd64.deb"});
  EXPECT_EQ(FErrorLine, "다운로드 실패! err : 404");
  EXPECT_TRUE(PkexecArgs().empty());
}

TEST_F(UpdateDownload, AFailedWriteIsAFailure) {
  ServeFile("voreltalk_2.0.0_amd64.deb", kPackageBytes);
  StartServer("2.0.0", kPackageBytes);
  TUpdateFlowEnv env = Env();
  std::ofstream(FDir / "not-a-folder") << "x";
  env.SaveDir = (FDir / "not-a-folder").string();
  TUpdateFlow flow(nullptr, env);
  EXPECT_FALSE(flow.StartUpdate());
  EXPECT_EQ(FErrorLine.rfind("다운로드 실패! err : ", 0), 0u) << FErrorLine;
  EXPECT_NE(FErrorLine, "다운로드 실패! err : 무결성 검사 실패");
  EXPECT_TRUE(PkexecArgs().empty());
}

TEST_F(UpdateDownload, TheNoticeStartsTheDownloadByItselfAndShowsOnce) {
  ServeFile("voreltalk_2.0.0_amd64.deb", kPackageBytes);
  StartServer("2.0.0", kPackageBytes);
  TUpdateFlow flow(nullptr, Env());
  FFlow = &flow;
  flow.UpdateNotified();
  EXPECT_EQ(FAlerts, 1);
  EXPECT_EQ(FIconShown, 2);  // the second callback showed the icon only
  EXPECT_EQ(PkexecArgs().size(), 5u);
  // The notice is down again: the next callback shows it.
  flow.UpdateNotified();
  EXPECT_EQ(FAlerts, 2);
}

// The program ends only once the package is installed. When pkexec fails
// (a refused password, apt-get's error) or is not there, the program goes
// on, shows where the package lies, and checks for updates again.
TEST_F(UpdateDownload, TheProgramEndsOnlyOnceThePackageIsInstalled) {
  ServeFile("voreltalk_2.0.0_amd64.deb", kPackageBytes);
  StartServer("2.0.0", kPackageBytes);
  const std::string package = (FDir / "dl" / "voreltalk_2.0.0_amd64.deb").string();
  const struct {
    int pkexecExit;  // below 0: no pkexec
    bool installed;
  } cases[] = {{0, true}, {1, false}, {-1, false}};
  size_t checks = 1;  // the one that found the update
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pkexecExit);
    StandInPkexec(c.pkexecExit);
    fs::remove(FDir / "pkexec-args");
    FMessages.clear();
    FEnded = 0;
    TUpdateFlow flow(nullptr, Env());
    EXPECT_EQ(flow.StartUpdate(), c.installed);
    const std::vector<std::string> args{"apt-get", "install", "-y", "--allow-downgrades", package};
    EXPECT_EQ(PkexecArgs(), c.pkexecExit < 0 ? std::vector<std::string>{} : args);
    EXPECT_EQ(FEnded, c.installed ? 1 : 0);
    const std::vector<std::string> told{std::string(kUpdInstallFailedMsg) + "\n" + package};
    EXPECT_EQ(FMessages, c.installed ? std::vector<std::string>{} : told);
    EXPECT_TRUE(fs::exists(package));
    // Checks for updates again (two hours on) only when the program goes on.
    ASSERT_TRUE(AwaitChecks(checks));
    const auto after = FClock.Steady();
    if (c.installed) {
      ASSERT_TRUE(AdvanceUntil([&] { return FClock.Steady() - after >= std::chrono::hours(3); }));
      EXPECT_EQ(Checks(), checks);
    } else {
      ASSERT_TRUE(AdvanceUntil([&] { return Checks() == checks + 1; }));
      ++checks;
    }
  }
}

TEST_F(UpdateDownload, ClosingTheDialogMidwayCutsTheDownloadAndJoinsItsThread) {
  ServeFile("voreltalk_2.0.0_amd64.deb", std::string(30 << 20, 'z'));
  StartServer("2.0.0", kPackageBytes);
  TUpdDownloadJob job;
  job.Decision = TUpdateCheckAgent::LastDecision();
  job.DownloadURL = job.Decision.DownloadUrl;
  job.SaveDir = (FDir / "dl").string() + "/";
  for (int delayMs : {0, 120, 250}) {
    auto dlg = std::make_unique<TUpdDnForm>(nullptr, job);
    dlg->show();
    SaveShot(dlg.get(), "notices-update-dialog.png");
    PumpUntil([] { return false; }, delayMs);
    dlg->FrameFormSubDefault1->btnFormClose->click();
    EXPECT_NE(dlg->result(), 1);
    dlg.reset();  // joins the worker, which must not touch the dialog after
  }
  EXPECT_FALSE(fs::exists(FDir / "dl" / "voreltalk_2.0.0_amd64.deb"));
}

TEST(UpdateDialogs, DownloadDialogLooksAsDrawn) {
  TUpdDownloadJob job;  // nothing to fetch: the dialog is only looked at
  TUpdDnForm dlg(nullptr, job);
  dlg.show();
  dlg.ProgressBar1->setValue(40);
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  const QImage shot = dlg.grab().toImage();
  EXPECT_EQ(shot.size(), QSize(308, 112));
  EXPECT_EQ(dlg.Label1->text(), QStringLiteral("진행상태(다운로드 완료후 설치가 진행됩니다)"));
  SaveShot(&dlg, "notices-update-dialog.png");
  dlg.reject();
}

TEST(UpdateDialogs, ProgramInformationChecksOpensItsPagesAndClosesByItself) {
  std::vector<std::string> opened;
  bool exists = false;
  TAboutEnv env;
  env.CheckUpdate = [&] { return exists; };
  env.OpenUrl = [&](const std::string& aUrl) { opened.push_back(aUrl); };
  env.ServerUrl = "http://files.example/";
  env.AutoCloseMs = 200;
  {
    TAboutForm about(nullptr, env);
    about.show();
    EXPECT_TRUE(about.lbVersion->text().startsWith(QStringLiteral("Version ")));
    about.CheckUpdateClick();
    EXPECT_EQ(about.txtUpdInfo->text(), QStringLiteral("업데이트가 없습니다"));
    EXPECT_FALSE(about.lyUpdate->isVisibleTo(&about));
    exists = true;
    about.CheckUpdateClick();
    EXPECT_EQ(about.txtUpdInfo->text(), QStringLiteral("업데이트가 존재합니다"));
    EXPECT_TRUE(about.lyUpdate->isVisibleTo(&about));
    EXPECT_EQ(about.tmClosePop.interval(), 6000);
    SaveShot(&about, "notices-about.png");
    about.btUpdate->click();
    EXPECT_TRUE(about.UpdateYes);
    EXPECT_EQ(about.result(), 1);
  }
  {
    TAboutForm about(nullptr, env);
    about.show();
    about.OpenLink("/voreltalk/privacy.html");
    EXPECT_FALSE(about.isVisible());
  }
  EXPECT_EQ(opened, std::vector<std::string>{"http://files.example/voreltalk/privacy.html"});
  {
    TAboutForm about(nullptr, env);
    about.show();
    EXPECT_TRUE(PumpUntil([&] { return !about.isVisible(); }, 5000));  // closes by itself
    EXPECT_FALSE(about.UpdateYes);
  }
}

// The links are buttons drawn as text: named on the accessibility bus,
// reached by Tab and pressed by Space; the texts of neighbours keep a gap.
TEST(UpdateDialogs, ProgramInformationLinksAreKeyboardButtonsApart) {
  std::vector<std::string> opened;
  TAboutEnv env;
  env.CheckUpdate = [] { return false; };
  env.OpenUrl = [&](const std::string& aUrl) { opened.push_back(aUrl); };
  env.ServerUrl = "http://files.example";
  TAboutForm about(nullptr, env);
  about.show();
  ASSERT_TRUE(PumpUntil([&] { return about.isVisible(); }));
  const std::vector<QWidget*> links = {about.lbRelease, about.lbUpdateCheck, about.lbPolicy,
                                       about.lbPrivacy, about.lbOpenSource};
  for (QWidget* link : links) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(link);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button) << a->text(QAccessible::Name).toStdString();
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(link->focusPolicy() & Qt::TabFocus) << a->text(QAccessible::Name).toStdString();
  }
  // Neighbours in a row: the text of one ends well before the next begins.
  const auto textRight = [](QWidget* aLink) {
    auto* b = static_cast<QAbstractButton*>(aLink);
    const int text = b->fontMetrics().horizontalAdvance(b->text());
    EXPECT_GE(b->width(), text) << b->text().toStdString();
    return b->x() + (b->width() + text) / 2;
  };
  const auto textLeft = [](QWidget* aLink) {
    auto* b = static_cast<QAbstractButton*>(aLink);
    return b->x() + (b->width() - b->fontMetrics().horizontalAdvance(b->text())) / 2;
  };
  const std::pair<QWidget*, QWidget*> rows[] = {{about.lbRelease, about.lbUpdateCheck},
                                                {about.lbPolicy, about.lbPrivacy},
                                                {about.lbPrivacy, about.lbOpenSource}};
  for (const auto& [left, right] : rows)
    EXPECT_GE(textLeft(right) - textRight(left), 8) << left->x() << " " << right->x();
  // Tab reaches 이용 약관 from the link before it; Space opens its page.
  QWidget* next = about.lbUpdateCheck->nextInFocusChain();
  while (next && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  EXPECT_EQ(next, about.lbPolicy);
  testing::PressKey(about.lbPolicy, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  EXPECT_EQ(opened, std::vector<std::string>{"http://files.example/voreltalk/policy.html"});
}

}  // namespace
}  // namespace talk
