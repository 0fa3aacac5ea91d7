// The login screens' session over a real session manager and account store
// (no server): the stored account decides the layout, the automatic login
// and what re-authentication clears.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/session/talk_mgr.h"
#include "tests/core/support/fake_main_window.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/test_pictures.h"
#include "ui/main/talk_mgr_login_session.h"

namespace talk::testing {
namespace {

constexpr const char* kLegacyUser = "lee@corp.kr";

class TalkMgrLoginSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir.path().string() + "/app/";
    std::filesystem::create_directories(app);
    TTalkClientSetting s(app, dir.path().string() + "/docs/");
    s.setActiveTalkClient(kLegacyUser);
    s.BeginUpdate();
    s.setTalkHost("127.0.0.1");
    s.setTalkId("1002");
    s.setUserId(kLegacyUser);
    s.setLastSTID("S1");
    s.setSessKey("kkkkkkkkkkkkkkkk");
    s.setServiceTicket("T1");
    s.setUserPw("gw-secret");
    s.SetLegacy(1);
    s.EndUpdate();
  }
  TTalkMgrEnv Env() {
    TTalkMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.MainWindow = &window;
    env.SettingFolder = app;
    env.DocumentsFolder = dir.path().string() + "/docs/";
    env.EndOtherCopies = false;
    env.NotiPort = 1;
    return env;
  }
  vorel::test::TestDir dir{"login_session"};
  std::string app;
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
};

TEST_F(TalkMgrLoginSessionTest, AnswersFromTheStoredAccount) {
  TTalkMgr mgr(Env());
  TTalkMgrLoginSession session(mgr, "/usr/bin/voreltalk");
  EXPECT_TRUE(session.IsLegacyAccount(kLegacyUser));
  EXPECT_FALSE(session.IsLegacyAccount("kim@corp.kr"));
  EXPECT_EQ(session.StoredPassword(kLegacyUser), "gw-secret");
  EXPECT_EQ(session.StoredPassword("kim@corp.kr"), "");
  EXPECT_EQ(session.AutoLoginUserId(), kLegacyUser);
  EXPECT_EQ(session.LoginLegacyParam(), lpDefault);  // no login client yet
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(session.DeviceUUID().size(), 40u);
  session.SetAutoLoginFlag(1);
  EXPECT_EQ(session.AutoLoginFlag(), 1);
  // Re-authentication clears the active account's session values, its
  // password and the automatic login: it no longer counts as legacy.
  mgr.ClientSetting()->setActiveTalkClient(kLegacyUser);
  session.deleteSetting();
  EXPECT_EQ(session.AutoLoginFlag(), 0);
  EXPECT_EQ(session.AutoLoginUserId(), "");
  EXPECT_FALSE(session.IsLegacyAccount(kLegacyUser));
  EXPECT_EQ(session.StoredPassword(kLegacyUser), "");
}

}  // namespace
}  // namespace talk::testing
