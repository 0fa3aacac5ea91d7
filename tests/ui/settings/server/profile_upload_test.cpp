// The settings dialog on a real session manager against the loopback talk
// server: the profile editor filled from the user's own contact, a chosen
// picture uploaded (the re-encoded copy, as the file server gives it back)
// with the published profile, a refused publication, and the file-store
// folder and the start-with-the-desktop entry written to their real places.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "comm/agents/agent.h"
#include "core/addons/plugin_app_intf.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/session/talk_mgr.h"
#include "tests/core/integration/talk_session.h"
#include "tests/core/support/fake_main_window.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/test_pictures.h"
#include "tests/ui/modal_watch.h"
#include "tests/ui/qt_test_env.h"
#include "ui/settings/profile_frame.h"
#include "ui/settings/setting_form.h"
#include "ui/settings/setting_session.h"

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

// Runs a real manager against a talk server in a process of its own. SetUp() goes from the outside
// in: server, account file, manager, the user's contact row, then the session and options that
// Open() gives to a dialog. A test acts on the dialog and checks what reached the server, the
// manager or the disk.
class SettingsOnTalkServer : public ::testing::Test {
 protected:
  void SetUp() override {
    TPlugInAppIntf::Deinit();
    server = StartTalkServer(addr);
    ASSERT_TRUE(server);
    app = dir.path().string() + "/app/";
    docs = dir.path().string() + "/docs/";
    std::filesystem::create_directories(app);
    // Keeps the start-with-the-desktop entry inside the test's folder instead of the real user's
    // configuration.
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    // A's account as a device login left it.
    {
      TTalkClientSetting s(app, docs);
      s.setActiveTalkClient(kAccountA.UserId);
      s.BeginUpdate();
      s.setPubDev(0);
      s.setTalkHost(addr);
      s.setTalkId(kAccountA.TalkId);
      s.setUserId(kAccountA.UserId);
      s.setLastSTID(kAccountA.StId);
      s.setSessKey(kAccountA.Key);
      s.setServiceTicket(kAccountA.Ticket);
      s.EndUpdate();
    }
    TTalkMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.MainWindow = &window;
    env.SettingFolder = app;
    env.DocumentsFolder = docs;
    env.EndOtherCopies = false;
    env.NotiPort = 1;  // nothing listens: the channel never connects
    env.AgentWaits.FailRestBase = 10ms;
    env.AgentWaits.FailRestSpread = 10ms;
    mgr = std::make_unique<TTalkMgr>(env);
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kAccountA.UserId));
    TDbBuddyRow me;
    me.FTalkId = kAccountA.TalkId;
    me.FUserId = kAccountA.UserId;
    // getUserName() falls back to the user id for an empty name, while the editor's box stays
    // empty.
    me.FUserName = "";  // no name of its own yet
    me.FUserNicName = "hello";
    // The row goes in before setActive(true), so the user's own contact is there to be loaded when
    // the manager becomes active.
    mgr->DBMgr()->addBuddy(me);
    mgr->setActive(true);
    ASSERT_TRUE(mgr->Active());
    ASSERT_TRUE(mgr->BuddyMgr() && mgr->BuddyMgr()->MyBuddy());
    session = std::make_unique<TTalkMgrSettingSession>(*mgr, (dir.path() / "voreltalk").string());
    options = std::make_unique<vorel::TAppOption>((dir.path() / "option.ini").string());
  }
  // The session was made on the manager, so it goes first. The server's lines are printed just for
  // a failed test.
  void TearDown() override {
    session.reset();
    mgr.reset();
    TPlugInAppIntf::Deinit();
    unsetenv("XDG_CONFIG_HOME");
    if (HasFailure())
      for (const auto& l : server->Lines()) std::printf("server: %s\n", l.c_str());
  }
  std::unique_ptr<TfrmSetting> Open() {
    auto dlg = std::make_unique<TfrmSetting>(nullptr, options.get());
    dlg->init(session.get());
    return dlg;
  }
  TBuddy& Me() { return *mgr->BuddyMgr()->MyBuddy(); }
  // Asks the server through a client of its own to answer one request to aPath with aCode; count 1
  // leaves later requests alone.
  void ForceResult(const std::string& aPath, int aCode) {
    TAgentRestClient control(addr, kApiPort, "/test/requestresult");
    ASSERT_TRUE(control.Request({{"path", aPath}, {"code", aCode}, {"count", 1}}));
  }

  vorel::test::TestDir dir{"settings_server"};
  std::string addr, app, docs;
  std::unique_ptr<vorel::test::PeerProcess> server;
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  std::unique_ptr<TTalkMgr> mgr;
  std::unique_ptr<TTalkMgrSettingSession> session;
  std::unique_ptr<vorel::TAppOption> options;
  std::vector<std::string> messages;
  // The program's message boxes over the dialog: each text is kept and its
  // button pressed, as a person reads and closes it.
  TModalWatch<QMessageBox> boxes{[this](QMessageBox& aBox) {
    messages.push_back(aBox.text().toStdString());
    EXPECT_EQ(aBox.windowTitle().toStdString(), "환경설정");
    // The box is modal: the click that raised it does not return until a button is pressed, so
    // without this the test would hang.
    aBox.button(QMessageBox::Ok)->click();
  }};
};

TEST_F(SettingsOnTalkServer, ChosenPictureIsUploadedAndTheProfilePublished) {
  // Neither square nor 256 wide, so the 256 by 256 picture checked at the end can only be the
  // re-encoded copy.
  QImage source(500, 300, QImage::Format_RGB32);
  source.fill(QColor(200, 60, 90));
  const std::string jpg = (dir.path() / "me.jpg").string();
  ASSERT_TRUE(source.save(QString::fromStdString(jpg), "JPEG", 95));

  auto dlg = Open();
  TFrameProfile& f = *dlg->TFrameProfile1;
  // A contact without a name of its own: the box stays empty.
  EXPECT_EQ(f.edtUserName->text().toStdString(), "");
  EXPECT_EQ(f.edtUserNic->text().toStdString(), "hello");
  ASSERT_TRUE(f.TakePictureFile(jpg));
  const std::string copy = f.UserImgFilePath();
  QImage expected;
  // Read from the editor's copy, since JPEG and the scaling change pixels and the source colour
  // would not match exactly.
  ASSERT_TRUE(expected.load(QString::fromStdString(copy)));
  f.edtUserName->setText("A Kim");
  f.edtTel->setText("010-77");
  f.btnProfileSave->click();
  // The upload, the publication and the answer to the message box all happen within click(), so
  // the results can be checked straight away.
  EXPECT_EQ(messages, std::vector<std::string>{"프로필을 변경하였습니다."});
  EXPECT_EQ(dlg->result(), QDialog::Accepted);

  EXPECT_EQ(Me().getUserName(), "A Kim");
  EXPECT_EQ(Me().FUserTel, "010-77");
  EXPECT_EQ(Me().PicBase64Img(), f.ImgBase64());
  EXPECT_EQ(Me().FProfilePicVer, 1);
  ASSERT_FALSE(Me().FProfilePicUrl.empty());
  // The server is another process whose output may arrive later, hence the wait. The line must
  // carry version 1 for both picture and profile, and the URLs the contact now holds.
  ASSERT_TRUE(server->WaitForLine("PROFILE TA 0 " + TJson{{"pname", "A Kim"},
                                                          {"pnicname", "hello"},
                                                          {"ppicurl", Me().FProfilePicUrl},
                                                          {"ptnail", Me().FProfilePicThumbnailUrl},
                                                          {"ppicver", 1},
                                                          {"pver", 1},
                                                          {"userid", "a@x.com"},
                                                          {"telno", "010-77"},
                                                          {"poffice", {{"tel", ""}, {"ext", ""}}}}
                                                        .dump()));
  // The file server holds the re-encoded square, not the user's file.
  std::string saved;
  // Fetched through the published URL, so this is the file as the server holds it; saved gets its
  // local path.
  ASSERT_TRUE(mgr->BuddyMgr()->downloadUserProfile("TA", Me().FProfilePicUrl, 1, saved));
  QImage uploaded;
  ASSERT_TRUE(uploaded.load(QString::fromStdString(saved)));
  EXPECT_EQ(uploaded.size(), QSize(256, 256));
  // Both sides are brought to one format, because images of different formats may not compare
  // equal.
  EXPECT_EQ(uploaded.convertToFormat(QImage::Format_RGB32),
            expected.convertToFormat(QImage::Format_RGB32));
}

TEST_F(SettingsOnTalkServer, RefusedPublicationIsReportedAndChangesNothing) {
  ForceResult("/talkex/publishprofile", 99);
  auto dlg = Open();
  dlg->TFrameProfile1->edtUserName->setText("Other");
  dlg->TFrameProfile1->btnProfileSave->click();
  EXPECT_EQ(messages, std::vector<std::string>{"프로필 변경에 실패하였습니다."});
  // The contact's own name is still empty, so the user id comes back, and not the "Other" typed
  // into the editor.
  EXPECT_EQ(Me().getUserName(), kAccountA.UserId);
  EXPECT_EQ(Me().FProfileVer, 0);
}

TEST_F(SettingsOnTalkServer, FolderAndAutostartReachTheirStoredPlaces) {
  const std::filesystem::path chosen = dir.path() / "files";
  std::filesystem::create_directories(chosen);
  const std::filesystem::path entry = dir.path() / "config" / "autostart" / "QelloTalk.desktop";
  {
    // The dialog and the folder watch end with this block, so the checks after it see what was
    // stored and not what a dialog still holds.
    auto dlg = Open();
    EXPECT_EQ(dlg->edtUserFileStorePath->text().toStdString(), mgr->GetFileStorePath());
    EXPECT_FALSE(dlg->chkAuthStart->isChecked());
    // The folder typed into the folder dialog and taken with Enter.
    TModalWatch<QFileDialog> folderDialog([&](QFileDialog& aDialog) {
      // fileNameEdit is the object name in Qt's own folder dialog; a native one would have no such
      // child.
      auto* name = aDialog.findChild<QLineEdit*>("fileNameEdit");
      if (!name) {
        ADD_FAILURE() << "the folder dialog has no name field";
        // Closes the dialog before leaving, or its modal loop would keep the test waiting.
        PressKey(&aDialog, Qt::Key_Escape);
        return;
      }
      name->setFocus();
      EXPECT_TRUE(name->hasFocus());
      TypeKeys(name, QString::fromStdString(chosen.string()));
      PressKey(name, Qt::Key_Return);
    });
    dlg->btSearchFolder->click();
    EXPECT_EQ(folderDialog.Shown(), 1);
    EXPECT_EQ(dlg->edtUserFileStorePath->text().toStdString(), chosen.string());
    dlg->chkAuthStart->click();
  }
  EXPECT_EQ(mgr->GetFileStorePath(), chosen.string());
  EXPECT_TRUE(std::filesystem::exists(entry));
  // The account file keeps the folder for the next session.
  EXPECT_EQ(
      TTalkClientSetting(app, docs).getTalkClientInfoByUserId(kAccountA.UserId)->FUserFileStorePath,
      chosen.string());
  // A new dialog on the same session shows the stored folder and the tick for the existing entry;
  // the click below takes the entry away again.
  auto again = Open();
  EXPECT_EQ(again->edtUserFileStorePath->text().toStdString(), chosen.string());
  EXPECT_TRUE(again->chkAuthStart->isChecked());
  again->chkAuthStart->click();
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace talk::testing
