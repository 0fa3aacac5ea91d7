// Domain user administration: reading the e-mail entry, and the dialog's
// register, change and remove against the talk server's "/talkex/getoptions".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>

#include "tests/core/integration/talk_session.h"
#include "tests/ui/orgchart/org_fixture.h"
#include "tests/ui/qt_test_env.h"
#include "ui/orgchart/domain_user_manager.h"
#include "ui/orgchart/org_chart_actions.h"

namespace talk {
namespace {

// Tests the parsing of an e-mail entry and the change and remove decisions as plain functions,
// then drives the dialog against a real server process when TALK_SERVER_PATH is defined. The
// fixture starts a new server for each test, signs in as kAdmin and gives the dialog the session's
// settings and the contacts. The tests fill the widgets, call the slots directly and read the
// outcome from the caption, the callout and the rows. Before a removal they call AnswerNextBox, as
// the question box blocks.
constexpr const char* kAdmin = "adm@corp.kr";

TEST(ParseEmail, Table) {
  const struct {
    const char* Text;
    std::vector<std::string> List;
    // Empty when the entry is to be accepted, otherwise the exact message.
    const char* Error;
  } cases[] = {
      {"", {}, "e-mail을 입력해주세요. 다수입력은 세미콜론(;)으로 구분합니다."},
      {"   ", {}, "e-mail을 입력해주세요. 다수입력은 세미콜론(;)으로 구분합니다."},
      {"ADM@Corp.KR", {}, "자신의 e-mail은 관리할 수 없습니다.\r\ne-mail : adm@corp.kr"},
      {"not-an-address", {}, "잘못된 e-mail입니다.\r\ne-mail : not-an-address"},
      {"a@other.kr", {}, "잘못된 도메인입니다.\r\ne-mail : a@other.kr"},
      // The domain is compared whole, not searched for.
      {"a@corp.kr.evil.org", {}, "잘못된 도메인입니다.\r\ne-mail : a@corp.kr.evil.org"},
      {"a@subcorp.kr", {}, "잘못된 도메인입니다.\r\ne-mail : a@subcorp.kr"},
      {"a@corp.kr; A@CORP.KR", {}, "중복된 e-mail입니다.\r\ne-mail : a@corp.kr"},
      {"a@corp.kr;", {}, "잘못된 e-mail입니다.\r\ne-mail : "},
      {" b@corp.kr ; a@corp.kr ", {"a@corp.kr", "b@corp.kr"}, ""},
      {"Kim@Corp.kr", {"kim@corp.kr"}, ""},
  };
  for (const auto& k : cases) {
    // Starts with a leftover entry: the refused rows expect an empty list, so ParseEmail has to
    // clear it on failure too.
    std::vector<std::string> list{"stale"};
    std::string err;
    const bool ok = ParseEmail(k.Text, "Adm@corp.kr", list, err);
    EXPECT_EQ(ok, k.Error[0] == 0) << k.Text;
    EXPECT_EQ(list, k.List) << k.Text;
    EXPECT_EQ(err, k.Error) << k.Text;
  }
}

// The first argument is the role the user has now, the second the one asked for; equal values mean
// there is nothing to change. The question names the first address and counts the others, so three
// addresses read as the first and 2 more.
TEST(ChangeMatrix, Decisions) {
  EXPECT_EQ(DecideChange(true, true), caAlreadyManager);
  EXPECT_EQ(DecideChange(false, true), caAddOp);
  EXPECT_EQ(DecideChange(false, false), caNotManager);
  EXPECT_EQ(DecideChange(true, false), caRemoveOp);
  EXPECT_EQ(RemoveQuestion({"a@corp.kr"}), "a@corp.kr 를 제거하시겠습니까?");
  EXPECT_EQ(RemoveQuestion({"a@corp.kr", "b@corp.kr", "c@corp.kr"}),
            "a@corp.kr외 2명을 제거하시겠습니까?");
}

#ifdef TALK_SERVER_PATH
// The administrator signed in to the talk server, with one other
// administrator and one plain user in the domain.
class DomainUserManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the sign-in, which connects to the address used here.
    server = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [](const std::string& aAddr) {
          return std::vector<std::string>{
              "--address", aAddr,
              "--user",    std::string("talkid=TA;userid=") + kAdmin + ";manager=1",
              "--user",    "talkid=TO;userid=op@corp.kr;manager=1",
              "--user",    "talkid=TK;userid=kim@corp.kr",
              "--session", std::string("TA,SA,TKA,aaaaaaaaaaaaaaaa,") + kAdmin};
        },
        address);
    ASSERT_TRUE(server);
    folder =
        std::filesystem::temp_directory_path() / ("domuser-" + std::to_string(::getpid()) + "/");
    // Carries the same five values as the --session argument above, in another order; change both
    // together.
    const testing::Account acc{"TA", kAdmin, "SA", "TKA", "aaaaaaaaaaaaaaaa"};
    signedIn = std::make_unique<testing::SignedIn>(folder.string(), address, acc);
    contacts.Add("TK", "kim@corp.kr", "김철수", true);
    TDomainUserEnv env;
    // Plain pointers: signedIn and contacts keep the ownership and must stay alive while the
    // dialog uses them.
    env.Setting = signedIn->Setting.get();
    env.BuddyMgr = contacts.Mgr.get();
    dlg.init(std::move(env));
  }
  void TearDown() override {
    // The client goes before the server it talks to, and the folder last, once the session no
    // longer uses it.
    signedIn.reset();
    server.reset();
    std::filesystem::remove_all(folder);
  }
  std::string Caption() const { return dlg.txtRegUserCaption->text().toStdString(); }
  std::string Callout() const { return dlg.CalloutText(); }
  // An error callout is painted red, a notice blue.
  bool CalloutIsRed() const {
    return dlg.popError->palette().color(QPalette::WindowText) == QColor(0xFF, 0, 0);
  }
  std::string RowOf(const std::string& aUserId) const {
    for (int i = 0; i < dlg.lvUserList->count(); ++i) {
      const std::string t = dlg.lvUserList->item(i)->text().toStdString();
      if (t.rfind(aUserId + "\n", 0) == 0) return t;
    }
    return {};
  }

  std::string address;
  std::unique_ptr<vorel::test::PeerProcess> server;
  std::filesystem::path folder;
  std::unique_ptr<testing::SignedIn> signedIn;
  testing::OrgContacts contacts;
  TfrmDomainUserManager dlg;
  // Answers the next Yes/No box as a user does (answerYes), keeping its text.
  void AnswerNextBox() {
    // Must be armed before onRemove, which does not return while its box is open; the timer fires
    // inside the box's own event loop.
    auto* timer = new QTimer(&answers);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [this, timer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // No box yet: the timer keeps running and looks again 20 ms later.
      if (!box || !box->isVisible()) return;
      // The text is read before the click, which closes the box.
      questions.push_back(box->text().toStdString());
      box->button(answerYes ? QMessageBox::Yes : QMessageBox::No)->click();
      // One box for each call. The timer is freed later because this code still runs from its
      // signal.
      timer->stop();
      timer->deleteLater();
    });
    timer->start();
  }

  std::vector<std::string> questions;
  bool answerYes = true;
  // Parent of the timers. Declared last, so it is destroyed first and no timer outlives the
  // members its lambda uses.
  QObject answers;
};

TEST_F(DomainUserManagerTest, ListsUsersWithRolesAndNames) {
  EXPECT_EQ(RowOf(kAdmin), std::string(kAdmin) + "\n2024-01-02 03:04:05\t관리자");
  EXPECT_EQ(Caption(), "가입자 수 : 3 명");
  EXPECT_EQ(RowOf("op@corp.kr"), "op@corp.kr\n2024-01-02 03:04:05\t관리자");
  EXPECT_EQ(RowOf("kim@corp.kr"), "kim@corp.kr\n2024-01-02 03:04:05\t일반");
  // Swaps the time in the second line for the contact's name; the role stays.
  dlg.chkNameMatch->setChecked(true);
  EXPECT_EQ(RowOf("kim@corp.kr"), "kim@corp.kr\n김철수\t일반");
  if (!testing::ScreenshotDir().isEmpty()) {
    dlg.edtUserId->setText("x@other.kr");
    dlg.onRegister();
    dlg.show();
    testing::PumpUntil([&] { return dlg.isVisible(); });
    dlg.grab().save(testing::ScreenshotDir() + "/domain_users.png");
  }
  EXPECT_EQ(RowOf("op@corp.kr"), "op@corp.kr\n\t관리자") << "not a contact: empty";
  dlg.chkNameMatch->setChecked(false);
  EXPECT_EQ(RowOf("kim@corp.kr"), "kim@corp.kr\n2024-01-02 03:04:05\t일반");
  dlg.onRowClicked(1);
  EXPECT_FALSE(dlg.edtUserId->text().isEmpty());
}

TEST_F(DomainUserManagerTest, ChangeMatrixAgainstTheServer) {
  // The steps build on each other: kim starts as a plain user, becomes an administrator in the
  // third step and loses the role in the fourth. The last three are refused and must leave the
  // role alone.
  const struct {
    const char* Entry;
    bool Checked;
    const char* Callout;
    // Asking for a role already held is only a notice, while taking away one not held is an error.
    bool Error;
    bool KimIsManager;
  } steps[] = {
      {"op@corp.kr", true, "op@corp.kr는 이미 관리자 권한을 가지고 있습니다.", false, false},
      {"kim@corp.kr", false, "kim@corp.kr는 관리자가 아닙니다.", true, false},
      {"kim@corp.kr", true, "관리자로 등록되었습니다.", false, true},
      {"kim@corp.kr", false, "관리자에서 제거되었습니다.", false, false},
      {"ghost@corp.kr", true, "관리자 등록에 실패 하였습니다. 다시 시도해 주세요.", true, false},
      {"kim@corp.kr;op@corp.kr", true, "변경/삭제 작업은 1명씩 가능합니다.", true, false},
      {"kim@other.kr", true, "잘못된 도메인입니다.\r\ne-mail : kim@other.kr", true, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Entry);
    dlg.edtUserId->setText(s.Entry);
    dlg.chkManager->setChecked(s.Checked);
    dlg.onChange();
    EXPECT_EQ(Callout(), s.Callout);
    EXPECT_EQ(CalloutIsRed(), s.Error);
    // The server's own list agrees with the dialog's.
    dlg.getManagerList();
    dlg.getDomainUserList();
    EXPECT_EQ(RowOf("kim@corp.kr"), std::string("kim@corp.kr\n2024-01-02 03:04:05\t") +
                                        (s.KimIsManager ? "관리자" : "일반"));
  }
}

TEST_F(DomainUserManagerTest, RegisterAndRemove) {
  dlg.edtUserId->setText("new1@corp.kr; new2@corp.kr");
  dlg.onRegister();
  // Both are new, so the count goes from 3 to 5.
  EXPECT_EQ(Callout(), "2 명을 등록했습니다.");
  EXPECT_EQ(Caption(), "가입자 수 : 5 명");
  EXPECT_TRUE(dlg.edtUserId->text().isEmpty());

  dlg.edtUserId->setText("new1@corp.kr");
  dlg.onRegister();
  EXPECT_EQ(Callout().rfind("등록 실패 : ", 0), 0u) << Callout();

  answerYes = false;
  dlg.edtUserId->setText("new1@corp.kr");
  AnswerNextBox();
  dlg.onRemove();
  EXPECT_EQ(questions.back(), "new1@corp.kr 를 제거하시겠습니까?");
  EXPECT_EQ(Caption(), "가입자 수 : 5 명") << "No removes nothing";

  answerYes = true;
  AnswerNextBox();
  dlg.onRemove();
  EXPECT_EQ(Callout(), "삭제되었습니다");
  EXPECT_EQ(Caption(), "가입자 수 : 4 명");

  dlg.edtUserId->setText("new2@corp.kr;ghost@corp.kr");
  AnswerNextBox();
  dlg.onRemove();
  // The question names ghost although new2 was typed first, as the parsed list is sorted.
  EXPECT_EQ(questions.back(), "ghost@corp.kr외 1명을 제거하시겠습니까?");
  // Only new2 existed: a partial removal counts as an error, yet the caption still drops from 4 to
  // 3.
  EXPECT_EQ(Callout(), "1 / 2 명을 삭제했습니다");
  EXPECT_TRUE(CalloutIsRed());
  EXPECT_EQ(Caption(), "가입자 수 : 3 명");
}
#endif

}  // namespace
}  // namespace talk
