// Device login, logout, the legacy sign-in and the option requests against
// the loopback talk server, which derives every hash and key again with
// OpenSSL and refuses what does not match.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "comm/account/client_login_obj.h"
#include "comm/account/client_setting.h"
#include "comm/account/talk_ex_option_rest_client.h"
#include "comm/agents/agent.h"
#include "tests/foundation/test_support.h"
#include "tests/support/peer_process.h"

namespace talk {
namespace {

using vorel::test::PeerProcess;

// Each entry becomes one --user argument and scripts one account, and the tests rely on the
// fields. For example, legacy=1 makes the client report lpPC, legacy=2 lpAll and neither
// lpDefault; preregi=18 comes back from Prepare as 18, and login=12 from doLoginProcess as 12.
// Changing an entry means changing the codes the tests expect for that userid.
const char* const kUsers[] = {
    "talkid=1001;userid=kim@corp.kr;authnum=482915;password=kimpw;manager=1",
    "talkid=1002;userid=lee@corp.kr;password=leepw;legacy=1",
    "talkid=1003;userid=park@corp.kr;password=parkpw;legacy=2",
    "talkid=1004;userid=choi@corp.kr;password=choipw;legacy=1;legacysign=97",
    "talkid=1005;userid=suspended@corp.kr;preregi=7",
    "talkid=1006;userid=nomember@corp.kr;preregi=18",
    "talkid=1007;userid=unauth@corp.kr;preregi=97",
    "talkid=1008;userid=oldproto@corp.kr;preregi=99",
    "talkid=1009;userid=one@corp.kr;authnum=111111;preregi=1",
    "talkid=1010;userid=ftp@corp.kr;redirect=ftp://127.0.0.1/talkgw/regi",
    "talkid=1011;userid=nosess@corp.kr;sessid=",
    "talkid=1012;userid=late@corp.kr;authnum=1;login=12",
    "talkid=1013;userid=nodata@corp.kr;authnum=1;login=7",
    "talkid=1014;userid=other@corp.kr;authnum=222222;reply=otheruser",
    "talkid=1015;userid=nobody@corp.kr;authnum=333333;reply=nobody",
    "talkid=1016;userid=wrong@corp.kr;authnum=444444",
};

// GoogleTest builds a new fixture object for each test, so sessions, mailed numbers and stored
// accounts do not carry over from one test to the next. Within a test they do, and several tests
// build on that.
class TalkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Server = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [](const std::string& aAddress) {
          // The server computes the login hashes itself, so it has to be given the same salt as
          // the client code.
          std::vector<std::string> args = {"--address", aAddress, "--login-salt", LoginSalt()};
          for (const char* u : kUsers) {
            args.push_back("--user");
            args.push_back(u);
          }
          return args;
        },
        m_Address);
    // A fatal failure here makes GoogleTest skip the test body, so the tests may use m_Server
    // without checking it.
    ASSERT_TRUE(m_Server) << "talk server did not start";
    std::filesystem::create_directories(m_Dir.path() / "app");
    m_Setting = std::make_unique<TTalkClientSetting>((m_Dir.path() / "app").string(),
                                                     (m_Dir.path() / "docs").string());
  }

  // The number the server "mailed" to aUser last.
  std::string MailedNumber(const std::string& aUser) {
    // The trailing space ends the user id, so an id that merely begins with aUser does not match.
    const std::string prefix = "MAIL " + aUser + " ";
    std::string number;
    m_Server->WaitFor([&](const std::vector<std::string>& lines) {
      // The loop has no break on a match, so a later mail to the same user overwrites an earlier
      // one. If no mail shows up before the wait ends, the result is an empty string.
      for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) number = l.substr(prefix.size());
      return !number.empty();
    });
    return number;
  }

  // Steps 1 and 2; the client stays in m_Client for step 3.
  int Prepare(const std::string& aUser) {
    // This replaces the client of an earlier attempt, so a test that wants several tries at step 3
    // on one prepared login must not call Prepare between them.
    m_Client = TLoginRestClient::CreateGatewayClient(m_Address);
    TLoginReqInfo info;
    info.FUserId = aUser;
    info.FParam = aUser;
    info.FHashUUID = m_Setting->getHashedUUID(aUser);
    return m_Client->getTempSSID(info);
  }

  // Steps 1 to 3 with the proof of the account's mode; on success the
  // session is stored as the session manager stores it.
  int DeviceLogin(const std::string& aUser, const std::string& aPassword, TLoginResult& aResult,
                  const std::string& aWrongNumber = "") {
    const int prepared = Prepare(aUser);
    if (prepared != 0 && prepared != 1) return prepared;
    // Only lpDefault proves itself with the mailed number. The legacy modes pass an empty one and
    // rely on the password, and they skip the wait for a mail.
    const std::string number = m_Client->LegacyParam() == lpDefault
                                   ? (aWrongNumber.empty() ? MailedNumber(aUser) : aWrongNumber)
                                   : "";
    const int rc = m_Client->doLoginProcess(number, aPassword, m_Setting->FUUID, 0, 0, aResult);
    // A failed login stores nothing, so m_Setting keeps whatever account it had before.
    if (rc == 0) Store(aResult, aPassword);
    return rc;
  }

  // The legacy mode is taken from m_Client and not from the result, so the client that made this
  // login must still be in place.
  void Store(const TLoginResult& r, const std::string& aPassword) {
    TTalkClientSetting& s = *m_Setting;
    // The setters below name no account, so the active one is chosen before they run.
    s.setActiveTalkClient(r.FEmail);
    s.BeginUpdate();
    s.setPubDev(0);
    s.setTalkHost(r.FTalkHost);
    s.setTalkId(r.FTalkID);
    s.setUserId(r.FEmail);
    s.setUserPw(aPassword);
    s.setLastSTID(r.FSTID);
    s.setSessKey(r.FSessKey);
    s.setServiceTicket(r.FServiceTicket);
    s.setPrivateSyncNum(r.FPrivateSyncNum);
    s.setCommonSyncNum(r.FCommonSyncNum);
    s.SetLegacy(m_Client->LegacyParam());
    s.EndUpdate();
  }

  // The host, ids and keys are read from m_Setting, so this works only after Store and before
  // deleteSetting. It uses a client of its own and leaves m_Client alone.
  bool Logout() {
    TLoginRestClient c(m_Setting->getTalkHost(), cTalkHttpPort, cLogoutPath);
    return c.doLogoutProcess(m_Setting->getTalkId(), m_Setting->getUserId(),
                             m_Setting->getLastSTID(), m_Setting->getSessKey(),
                             m_Setting->Authenticator());
  }

  // Members are destroyed in reverse order, so the directory object outlives the settings object
  // that was given paths inside it.
  vorel::test::TestDir m_Dir{"talk_login"};
  std::string m_Address;
  std::unique_ptr<PeerProcess> m_Server;
  std::unique_ptr<TTalkClientSetting> m_Setting;
  std::unique_ptr<TLoginRestClient> m_Client;
};

TEST_F(TalkServerTest, DeviceLoginInAllThreeModesThenLogout) {
  struct Case {
    const char* user;
    const char* password;
    TLegacyParam mode;
    const char* talkid;
  };
  // Kim's password is left empty although the account has one, because in lpDefault the mailed
  // number is the proof.
  const Case cases[] = {{"kim@corp.kr", "", lpDefault, "1001"},
                        {"lee@corp.kr", "leepw", lpPC, "1002"},
                        {"park@corp.kr", "parkpw", lpAll, "1003"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    TLoginResult r;
    ASSERT_EQ(DeviceLogin(c.user, c.password, r), 0);
    EXPECT_EQ(m_Client->LegacyParam(), c.mode);
    EXPECT_EQ(m_Client->DomainBroadCastFlag(), 1);
    EXPECT_EQ(r.FEmail, c.user);
    EXPECT_EQ(r.FTalkID, c.talkid);
    EXPECT_EQ(r.FTalkHost, m_Address);
    EXPECT_EQ(r.FSessKey.size(), 16u);
    EXPECT_EQ(r.FPrivateSyncNum, 100);
    EXPECT_EQ(r.FCommonSyncNum, 200);
    // The server prints the session it opened, so this compares its ticket with the one the client
    // was handed. It waits because the line may come later than the reply.
    EXPECT_TRUE(
        m_Server->WaitForLine("SESSION " + std::string(c.user) + " " + c.talkid + " " + r.FSTID));
    EXPECT_TRUE(m_Setting->ValidAuthInfo());
    EXPECT_EQ(m_Setting->IsLegacyUse(), c.mode != lpDefault);

    EXPECT_TRUE(Logout());
    EXPECT_TRUE(m_Server->WaitForLine("LOGOUT " + std::string(c.talkid) + " " + r.FSTID));
    // The session is gone on the server: a second logout is refused.
    EXPECT_FALSE(Logout());
    m_Setting->deleteSetting();
    EXPECT_FALSE(m_Setting->ValidAuthInfo());
  }
  // The server found nothing to refuse but the three second logouts.
  for (const std::string& l : m_Server->Lines())
    if (l.rfind("REJECT", 0) == 0) {
      EXPECT_EQ(l, "REJECT envelope no session");
    }
}

TEST_F(TalkServerTest, GatewayResultCodes) {
  struct Case {
    const char* user;
    int want;
  };
  const Case cases[] = {
      {"unknown@corp.kr", 8}, {"suspended@corp.kr", 7}, {"nomember@corp.kr", 18},
      {"unauth@corp.kr", 97}, {"oldproto@corp.kr", 99}, {"one@corp.kr", 1},
      {"ftp@corp.kr", -1},     // only http and https redirects are followed
      {"nosess@corp.kr", -1},  // an empty temporary session id
  };
  for (const Case& c : cases) EXPECT_EQ(Prepare(c.user), c.want) << c.user;
  EXPECT_FALSE(m_Server->HasLine("REJECT tempsession"));

  // "result" 1 behaves as 0: the login goes on to the end.
  TLoginResult r;
  EXPECT_EQ(DeviceLogin("one@corp.kr", "", r), 0);

  // No gateway at all.
  m_Server->Stop();
  // This has to stay last, since the server is gone for the rest of the test.
  EXPECT_EQ(Prepare("kim@corp.kr"), -1);
}

TEST_F(TalkServerTest, LoginResultCodes) {
  TLoginResult r;
  // For this account steps 1 and 2 succeed and the mailed number is right; the 12 comes from its
  // login=12 field in step 3.
  EXPECT_EQ(DeviceLogin("late@corp.kr", "", r), 12);
  EXPECT_EQ(DeviceLogin("nodata@corp.kr", "", r), 7);
  EXPECT_EQ(DeviceLogin("lee@corp.kr", "not the password", r), 11);

  // Wrong numbers: 8 twice, then 13 (three failures: back to the start).
  ASSERT_EQ(Prepare("wrong@corp.kr"), 0);
  // The three tries share one prepared login, so the failures add up. The account's number is
  // 444444, so 000000 is wrong each time.
  for (int want : {8, 8, 13})
    EXPECT_EQ(m_Client->doLoginProcess("000000", "", m_Setting->FUUID, 0, 0, r), want);

  // A success that names another user, or carries no session, is a failure
  // and nothing is handed out.
  for (const char* user : {"other@corp.kr", "nobody@corp.kr"}) {
    // A fresh result per user, so the empty fields below cannot be left over from, or hidden by,
    // an earlier login.
    TLoginResult none;
    EXPECT_EQ(DeviceLogin(user, "", none), -1) << user;
    EXPECT_EQ(none.FTalkID, "") << user;
    EXPECT_EQ(none.FSessKey, "") << user;
  }
  // No login in this test returned 0, so Store never ran and there is no active account.
  EXPECT_EQ(m_Setting->ActiveTalkClientInfo(), nullptr);
}

TEST_F(TalkServerTest, LegacySignIn) {
  TLoginResult r;
  ASSERT_EQ(DeviceLogin("lee@corp.kr", "leepw", r), 0);
  std::string err;
  // Starts as true so that the first check for false shows that Apply really sets it.
  bool canceled = true;
  // The session manager's legacy sign-in: the request, then its reply applied.
  const auto signIn = [&](const std::string& aPassword) {
    return TLegacySign::Apply(*m_Setting, aPassword, TLegacySign::Request(*m_Setting, aPassword, 0),
                              err, canceled);
  };
  // Cleared so that the check on getUserPw below proves the sign-in stored the password again, not
  // that DeviceLogin had done so.
  m_Setting->setUserPw("");
  EXPECT_TRUE(signIn("leepw"));
  EXPECT_FALSE(canceled);
  EXPECT_EQ(err, "");
  EXPECT_EQ(m_Setting->getUserPw(), "leepw");
  // The device login stored 100 and 200; the sign-in reply moves them to 107 and 207.
  EXPECT_EQ(m_Setting->getPrivateSyncNum(), 107);
  EXPECT_EQ(m_Setting->getCommonSyncNum(), 207);

  // The groupware password changed: 98 and the re-authentication text.
  EXPECT_FALSE(signIn("old password"));
  EXPECT_EQ(err, "인증정보가 변경되었습니다. 재인증을 수행해주세요.");
  EXPECT_FALSE(canceled);
  // Unlike the 97 further down, a changed password leaves the stored session usable.
  EXPECT_TRUE(m_Setting->ValidAuthInfo());

  // Signing out sends no password.
  const auto out = TLegacySign::Request(*m_Setting, "leepw", 1);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["result"], 0);
  EXPECT_TRUE(m_Server->WaitForLine("LEGACYSIGN lee@corp.kr 1 0"));

  // The stored authorisation was withdrawn: 97 deletes the stored session.
  ASSERT_EQ(DeviceLogin("choi@corp.kr", "choipw", r), 0);
  EXPECT_FALSE(signIn("choipw"));
  EXPECT_TRUE(canceled);
  EXPECT_FALSE(m_Setting->ValidAuthInfo());
  // The account's record is still found after the cancellation; only its session key has been
  // emptied.
  EXPECT_EQ(m_Setting->getTalkClientInfoByUserId("choi@corp.kr")->FSessKey, "");
  for (const std::string& l : m_Server->Lines())
    EXPECT_EQ(l.rfind("REJECT", 0), std::string::npos) << l;
}

TEST_F(TalkServerTest, GetOptionsUserManagementAndSelection) {
  TLoginResult r;
  ASSERT_EQ(DeviceLogin("kim@corp.kr", "", r), 0);
  // Starts empty. The first doUserManage call creates the client and later calls take it back
  // through the same pointer, which the comparison with reused checks.
  std::unique_ptr<TAgentRestClient> client;
  std::string err;
  EXPECT_TRUE(TTalkEXOptionRestClient::doUserManage(*m_Setting, umtCheck, client, err, ""));
  ASSERT_TRUE(client);
  TAgentRestClient* reused = client.get();
  EXPECT_TRUE(
      TTalkEXOptionRestClient::doUserManage(*m_Setting, umtAdd, client, err, "new@corp.kr"));
  EXPECT_TRUE(
      TTalkEXOptionRestClient::doUserManage(*m_Setting, umtAddOp, client, err, "new@corp.kr"));
  EXPECT_EQ(client.get(), reused);
  auto managers = TTalkEXOptionRestClient::getDomainManagerList(*m_Setting, "");
  ASSERT_TRUE(managers);
  // Kim is listed because of manager=1 in kUsers, the new user because of the add and addop calls
  // above.
  EXPECT_EQ((*managers)["body"], TJson::parse(R"(["kim@corp.kr","new@corp.kr"])"));
  EXPECT_TRUE(
      TTalkEXOptionRestClient::doUserManage(*m_Setting, umtRemoveOp, client, err, "new@corp.kr"));
  EXPECT_TRUE(m_Server->WaitForLine("OPTIONS userman removeop new@corp.kr 0"));
  EXPECT_FALSE(
      TTalkEXOptionRestClient::doUserManage(*m_Setting, umtRemove, client, err, "ghost@corp.kr"));
  EXPECT_EQ(err, "no such user");

  auto page = TTalkEXOptionRestClient::doUserSelect(*m_Setting, 1, err, 2);
  ASSERT_TRUE(page);
  // The text is filled in on success too, with code 0, so a non-empty err does not mean failure
  // here.
  EXPECT_EQ(err, "오류코드 : 0");
  ASSERT_EQ((*page)["items"].size(), 2u);
  EXPECT_EQ((*page)["items"][0][0], "lee@corp.kr");
  EXPECT_TRUE(m_Server->WaitForLine("OPTIONS usersel 1 2 0"));

  // Someone who does not manage the domain gets the server's text.
  ASSERT_EQ(DeviceLogin("lee@corp.kr", "leepw", r), 0);
  // Lee gets an empty pointer instead of the client made during Kim's session, so the call has to
  // create one for the account that is active now.
  std::unique_ptr<TAgentRestClient> leeClient;
  EXPECT_FALSE(
      TTalkEXOptionRestClient::doUserManage(*m_Setting, umtAdd, leeClient, err, "x@corp.kr"));
  EXPECT_EQ(err, "관리자 권한이 없습니다.");

  // A session the server no longer knows: HTTP 401 comes back as 97.
  m_Setting->setSessKey("ffffffffffffffff");
  EXPECT_FALSE(TTalkEXOptionRestClient::doUserSelect(*m_Setting, 0, err, 10));
  EXPECT_EQ(err, "오류코드 : 97");
}

}  // namespace
}  // namespace talk
