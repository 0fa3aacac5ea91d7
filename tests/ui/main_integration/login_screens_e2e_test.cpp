// The login and authentication-number screens driving a real session
// manager against the loopback talk server: the address typed in capitals,
// an unknown address, a wrong number and the mailed number that starts the
// session, and the home screen bound to that session's chart manager. The
// screens run on Qt's offscreen platform; the session's main
// thread is pumped by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>

#include "core/chart/org_chart_mgr.h"
#include "tests/core/integration/talk_mgr_session.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/ui/qt_test_env.h"
#include "ui/main/home_frame.h"
#include "ui/main/login_flow.h"
#include "ui/main/login_frame.h"
#include "ui/main/request_auth_num_frame.h"
#include "ui/main/talk_mgr_login_session.h"

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

class LoginScreensE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // kim signs in with a device login; the gateway mails a 5-digit number.
    ASSERT_TRUE(server.Start({"--user", "talkid=1001;userid=kim@corp.kr;authnum=48291"}));
    // The start-with-the-desktop entry is read here, not in the user's folder.
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    mgr = std::make_unique<TTalkMgr>(HeadlessEnv(dir.path().string(), server.Address(), &window));
    mgr->OnRequestAuthNumberEvent = [this](TLoginRestClient*) { ++authRequests; };
    session = std::make_unique<TTalkMgrLoginSession>(*mgr, (dir.path() / "voreltalk").string());
    TLoginHost host;
    host.ShowPopupEtc = [this](QWidget*, const std::string& m) { callouts.push_back(m); };
    host.ClosePopupEtc = [] {};
    host.ShowMessage = [this](const std::string& m) { messages.push_back(m); };
    host.ReturnToLogin = [this] { ++toLogin; };
    host.ProcessMessages = [] { QApplication::processEvents(); };
    flow = std::make_unique<TLoginFlow>(session.get(), host);
  }
  // Runs the window's events until the screen shows the answer.
  bool AnswerIn(const std::function<bool()>& aShown) {
    return mainThread.PumpUntil(
        [&] {
          QApplication::processEvents();
          return aShown();
        },
        10s);
  }
  void TearDown() override {
    flow.reset();
    session.reset();
    mgr.reset();
    unsetenv("XDG_CONFIG_HOME");
  }

  vorel::test::TestDir dir{"login_e2e"};
  talk::test::TalkServerPeer server;
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  std::unique_ptr<TTalkMgr> mgr;
  std::unique_ptr<TTalkMgrLoginSession> session;
  std::unique_ptr<TLoginFlow> flow;
  int authRequests = 0;
  int toLogin = 0;
  std::vector<std::string> callouts, messages;
};

TEST_F(LoginScreensE2E, AnUnknownAddressIsReportedOnTheLoginScreen) {
  TfmLogin login;
  flow->BindLoginFrame(&login);
  login.edtEMail->setText("nobody@corp.kr");
  login.btnLogin->click();
  // The gateway's answer reaches the window through its event loop: the
  // click itself never waits for it.
  const auto processing = [&] { return login.lyLoginProcessing->isVisibleTo(&login); };
  EXPECT_TRUE(processing());
  EXPECT_TRUE(messages.empty());
  ASSERT_TRUE(AnswerIn([&] { return !processing(); }));
  EXPECT_EQ(authRequests, 0);
  EXPECT_EQ(messages, std::vector<std::string>{"서비스 가입정보를 찾을수 없습니다."});
}

TEST_F(LoginScreensE2E, TheMailedNumberStartsTheSession) {
  TfmLogin login;
  flow->BindLoginFrame(&login);
  EXPECT_FALSE(login.Legacy());
  login.edtEMail->setText("KIM@Corp.kr");
  login.btnLogin->click();
  EXPECT_EQ(authRequests, 0);
  ASSERT_TRUE(AnswerIn([&] { return !login.lyLoginProcessing->isVisibleTo(&login); }));
  ASSERT_EQ(authRequests, 1);
  EXPECT_TRUE(messages.empty());
  const std::string number = MailedNumber(server.Process(), kKimEmail);
  ASSERT_EQ(number, "48291");

  TfmRequestAuthNum auth;
  flow->BindRequestAuthNumFrame(&auth);
  EXPECT_EQ(auth.LegacyParam(), lpDefault);
  const QString design = auth.lbBeLeftTime->text();
  EXPECT_TRUE(AnswerIn([&] { return auth.lbBeLeftTime->text() != design; }))
      << "the countdown ticks";
  // A wrong number: the gateway's 8, the screen stays.
  auth.edtAuthNumber->setText("11111");
  auth.btnRequestAuthNumOK->click();
  EXPECT_FALSE(auth.btnRequestAuthNumOK->isEnabled());
  ASSERT_TRUE(AnswerIn([&] { return auth.btnRequestAuthNumOK->isEnabled(); }));
  EXPECT_EQ(messages, std::vector<std::string>{"인증번호를 확인하시고 재시도하여주시기 바랍니다."});
  EXPECT_EQ(toLogin, 0);
  EXPECT_FALSE(mgr->Active());

  // The mailed number.
  auth.edtAuthNumber->setText(QString::fromStdString(number));
  auth.btnRequestAuthNumOK->click();
  ASSERT_TRUE(AnswerIn([&] { return !auth.aniIndicator->isHidden(); }));
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(auth.btnRequestAuthNumOK->isEnabled());
  ASSERT_TRUE(mainThread.PumpUntil(
      [&] {
        QApplication::processEvents();
        return mgr->Active();
      },
      10s));
  EXPECT_EQ(mgr->ClientSetting()->getUserId(), kKimEmail);

  // The home screen of the session: the chart manager's groupware count
  // reaches its badge while it lives, and is unbound when it goes.
  TOrgChartMgr* chart = mgr->OrgChartMgr();
  ASSERT_NE(chart, nullptr);
  {
    TfmMain home;
    home.SetTalkMgr(mgr.get());
    home.init();
    EXPECT_TRUE(home.TabLayouts[tmUserList]->isVisibleTo(&home)) << "the contact tab";
    ASSERT_TRUE(chart->FOnGWMsgCountEvent);
    chart->FOnGWMsgCountEvent(120);
    EXPECT_EQ(home.lbGWTotalBadge->text().toStdString(), "99+");
    chart->removeMsgCount();
    EXPECT_TRUE(home.imgBadgeGW->isHidden());
  }
  EXPECT_FALSE(chart->FOnGWMsgCountEvent);
  EXPECT_FALSE(chart->FOnGWPlugInItemUpdate);
}

}  // namespace
}  // namespace talk::testing
