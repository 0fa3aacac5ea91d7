// The profile views: the user card's telephone icons with and without the
// internet-phone add-on and their calls to the dialer bridge, Escape on
// both dialogs, the profile window's title, status message, picture and
// progress picture; and pictures of the settings dialog, the profile
// editor and the profile window with sampled pixels (saved to
// $VOREL_SCREENSHOT_DIR when set).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>

#include <filesystem>

#include "core/addons/plugin_app_intf.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/settings/macro_mgr.h"
#include "platform/qt/img_lib.h"
#include "tests/foundation/test_support.h"
#include "tests/support/test_pictures.h"
#include "tests/ui/qt_test_env.h"
#include "tests/ui/settings/fake_setting_session.h"
#include "ui/chrome/window_chrome.h"
#include "ui/profile/user_info.h"
#include "ui/profile/user_profile_detail.h"
#include "ui/settings/profile_frame.h"
#include "ui/settings/setting_form.h"

namespace talk::testing {
namespace {

// Puts the add-on into the registry or takes it out by parsing a policy: one entry with appcode 2,
// or an empty array. The svcname VP-100 comes back as the Model of a dial call. The registry is
// static, so a test that calls this must end with Deinit().
void SetPhoneAddon(bool aOn) {
  const TJson apps =
      aOn ? TJson::array(
                {{{"appcode", 2}, {"caption", "Phone"}, {"platform", 1}, {"svcname", "VP-100"}}})
          : TJson::array();
  TPlugInAppIntf::ParseDomainPolicy(&apps);
}

// Delivers the key straight to the widget, which needs no focus and is handled before the function
// returns, so a caller can read result() on the next line.
void PressEscape(QWidget* aWidget) {
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(aWidget, &esc);
}

struct DialCall {
  std::string Model, Number, Dir;
};

class UserCard : public ::testing::Test {
 protected:
  // The add-on policy outlives a card, so it is cleared here or the next test would start with the
  // telephone add-on still on.
  void TearDown() override { TPlugInAppIntf::Deinit(); }
  // Any non-null session manager: the card only asks whether there is one.
  TTalkMgr* const someSession = reinterpret_cast<TTalkMgr*>(0x1);
};

TEST_F(UserCard, TelephoneIconsFollowTheAddonAndTheNumbers) {
  // One row is an add-on state, two numbers and the icons expected. With the add-on on, an icon
  // needs a number of its own: "010-1" and "" show the mobile icon alone. With it off, both stay
  // hidden although both numbers are given.
  struct Case {
    bool Addon;
    const char* Mobile;
    const char* Office;
    bool MobileShown, OfficeShown;
  } cases[] = {{false, "010-1", "02-1", false, false},
               {true, "010-1", "02-1", true, true},
               {true, "010-1", "", true, false},
               {true, "", "02-1", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Mobile) + "/" + c.Office + (c.Addon ? " addon" : ""));
    SetPhoneAddon(c.Addon);
    TFrameUserInfo card;
    card.init(nullptr, {"김철수 부장", "영업부"}, c.Mobile, c.Office, someSession);
    EXPECT_EQ(card.Memo1->toPlainText().toStdString(), "김철수 부장\n영업부");
    // The card is never shown, so isVisible() would be false for both icons; isHidden() tells
    // whether the icon itself was hidden.
    EXPECT_EQ(!card.imgPhoneMobile->isHidden(), c.MobileShown);
    EXPECT_EQ(!card.imgPhoneOffice->isHidden(), c.OfficeShown);
  }
  // Without a session the icons keep their state.
  SetPhoneAddon(false);
  TFrameUserInfo card;
  card.init(nullptr, {}, "010-1", "02-1", nullptr);
  EXPECT_FALSE(card.imgPhoneMobile->isHidden());
}

TEST_F(UserCard, ClickingAnIconDialsItsNumberThroughTheDialer) {
  SetPhoneAddon(true);
  std::vector<DialCall> calls;
  TFrameUserInfo card;
  card.ConnCall = [&](const std::string& m, const std::string& n, const std::string& d) {
    calls.push_back({m, n, d});
  };
  card.init(nullptr, {}, "010-2222", "02-3333", someSession);
  // One handler serves both icons and picks the number by the icon it is handed, so the second
  // call passes the mobile icon to the same method.
  card.imgPhoneOfficeClick(card.imgPhoneOffice);
  card.imgPhoneOfficeClick(card.imgPhoneMobile);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Model, "VP-100");
  EXPECT_EQ(calls[0].Number, "02-3333");
  EXPECT_EQ(calls[0].Dir, "");
  EXPECT_EQ(calls[1].Number, "010-2222");
  // The add-on gone: no call.
  SetPhoneAddon(false);
  // The card was filled while the add-on was on and is not filled again, so this shows that the
  // click itself looks at the current policy.
  card.imgPhoneOfficeClick(card.imgPhoneOffice);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(UserCard, DialogsCloseWithEscapeAsResultTwo) {
  TfrmUserInfo info;
  EXPECT_EQ(info.size(), QSize(377, 153));
  EXPECT_EQ(info.FrameFormSubDefault1->lbCaption->text().toStdString(), "사용자 정보");
  info.show();
  PressEscape(&info);
  // Two is neither QDialog::Rejected (0) nor QDialog::Accepted (1), so Qt's own Escape handling,
  // which rejects, would not pass.
  EXPECT_EQ(info.result(), 2);
  TfrmUserProfileDetail detail;
  EXPECT_EQ(detail.size(), QSize(322, 358));
  detail.show();
  PressEscape(&detail);
  EXPECT_EQ(detail.result(), 2);
}

// A contacts registry without a database, whose full-size pictures come
// from a folder of this test.
class ProfileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.UserId = "me@corp.kr";
    env.ProfilePicStorePath = [this] { return (dir.path() / "pic").string() + "/"; };
    // Plays the file server: draws a picture, saves it and hands its path back through aSaved,
    // T7_3.png for the contact below. Counting the calls lets a test tell a stored picture from
    // one fetched again.
    env.DownloadUserProfile = [this](const std::string& aTalkId, const std::string&, int aVer,
                                     std::string& aSaved) {
      ++downloads;
      QImage full(400, 400, QImage::Format_RGB32);
      full.fill(QColor(40, 90, 200));
      aSaved = (dir.path() / "pic" / (aTalkId + "_" + std::to_string(aVer) + ".png")).string();
      return full.save(QString::fromStdString(aSaved), "PNG");
    };
    // QImage::save() makes no folders, so the picture folder has to exist before the first
    // download.
    std::filesystem::create_directories(dir.path() / "pic");
    mgr = std::make_unique<TBuddyMgr>(nullptr, "T0", false, env);
    buddy = std::make_unique<TBuddy>(mgr.get());
    buddy->setTalkId("T7");
    buddy->FUserId = "lee@corp.kr";
    buddy->setUserName("이영희");
    buddy->FProfilePicUrl = "http://files/lee";
    buddy->FProfilePicVer = 3;
  }

  // Declared first and so destroyed last: the contact goes before the manager it was made with,
  // and the manager before the folder its callbacks use.
  vorel::test::TestDir dir{"profile_window"};
  std::unique_ptr<TBuddyMgr> mgr;
  std::unique_ptr<TBuddy> buddy;
  int downloads = 0;
};

// Opens the window twice for one contact, first with a message padded by blanks, then with blanks
// alone, which count as no message. The picture saved in the first round serves the second.
TEST_F(ProfileWindow, ShowsNameIdStatusAndFullPictureAfterTheProgress) {
  for (const char* nick : {"  오늘도 화이팅  ", "   "}) {
    SCOPED_TRACE(nick);
    buddy->FUserNicName = nick;
    TfrmUserProfileDetail w;
    w.init(buddy.get());
    // init() leaves the title and picture to a 100 ms timer, so these checks must come before the
    // event loop runs: progress on, caption still empty.
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 100);
    EXPECT_FALSE(w.imgProgress->isHidden());
    EXPECT_TRUE(w.imgProgress->Running());
    EXPECT_EQ(w.Caption().toStdString(), "");
    ASSERT_TRUE(PumpUntil([&] { return !w.Timer1->isActive(); }));
    EXPECT_EQ(w.Caption().toStdString(), "이영희 (lee@corp.kr)");
    const bool hasNick = std::string(nick) != "   ";
    EXPECT_EQ(w.rtUserNickBack->isHidden(), !hasNick);
    EXPECT_EQ(w.lbUserNick->text().toStdString(), hasNick ? "오늘도 화이팅" : "");
    if (hasNick) {
      EXPECT_EQ(w.lbUserNick->width(), w.rtUserNickBack->width());
    }
    ASSERT_FALSE(w.imgUserPic->pixmap().isNull());
    // The OR sets the alpha byte, so only the colour counts: 40, 90, 200 is 28, 5A, C8 in hex. The
    // point (200, 200) lies inside the 400 by 400 picture but would be outside a small thumbnail.
    EXPECT_EQ(w.imgUserPic->pixmap().toImage().pixel(200, 200) | 0xFF000000u, 0xFF285AC8u);
    EXPECT_TRUE(w.imgProgress->isHidden());
    EXPECT_FALSE(w.imgProgress->Running());
  }
  // The second opening found the picture stored by the first.
  EXPECT_EQ(downloads, 1);
}

TEST_F(ProfileWindow, AnUnknownContactKeepsTheProgressAndNoTitle) {
  TfrmUserProfileDetail w;
  w.init(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !w.Timer1->isActive(); }));
  EXPECT_EQ(w.Caption().toStdString(), "");
  EXPECT_FALSE(w.imgProgress->isHidden());
  EXPECT_TRUE(w.imgProgress->Running());
  // The picture turns.
  const QImage first = w.imgProgress->grab().toImage();
  EXPECT_TRUE(PumpUntil([&] { return w.imgProgress->grab().toImage() != first; }));
}

// ---- Pictures

void SaveShot(const QImage& aShot, const char* aName) {
  if (!ScreenshotDir().isEmpty()) aShot.save(ScreenshotDir() + "/" + aName);
}

// Samples pixels from grab() and not from the screen, so windows lying over each other do not
// matter. Points are given within a child widget and turned into dialog coordinates by mapTo(),
// which keeps them right when the layout shifts the child.
TEST_F(ProfileWindow, PicturesOfTheSettingsDialogTheEditorAndTheProfileWindow) {
  FakeSettingSession session;
  TMyProfileValues me;
  me.UserId = "kim@corp.kr";
  me.UserName = "김철수";
  me.UserNic = "안녕하세요";
  me.UserTel = "010-1234-5678";
  QImage pic(58, 58, QImage::Format_ARGB32);
  pic.fill(QColor(230, 120, 20));
  me.PicBase64 = vorel::TFmxImgLib::BitmapToPngBase64(pic);
  session.Me = me;
  session.CustomChart = true;
  session.NanumGW = true;
  session.FileStore = "/home/kim/Documents/QelloTalk";
  TMacroMgr macros;
  macros.addMacro("RM1", "T7#lee@corp.kr;T8#park@corp.kr");
  macros.addMacro("RM2", "T9#choi@corp.kr", "주간회의");
  session.Macros = &macros;
  vorel::TAppOption options((dir.path() / "option.ini").string());

  TfrmSetting dlg(nullptr, &options);
  dlg.init(&session);
  dlg.move(40, 40);
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  // Lets pending layout and paint events finish, or the grab and the positions below could come
  // from a half-arranged dialog.
  QApplication::processEvents();
  const QImage profile = dlg.grab().toImage();
  EXPECT_TRUE(dlg.FrameFormSubDefault1->btnFormClose->isVisible());
  EXPECT_TRUE(dlg.FrameFormSubDefault1->btnFormMin->isHidden());
  const QRect closeAt(dlg.FrameFormSubDefault1->btnFormClose->mapTo(&dlg, QPoint(0, 0)),
                      dlg.FrameFormSubDefault1->btnFormClose->size());
  // The close glyph is drawn in the title bar.
  int glyph = 0;
  // QRect's bottom() and right() are the last pixels inside, hence <=. A pixel counts as glyph
  // when its lightness, from 0 to 255, is under 160.
  for (int y = closeAt.top(); y <= closeAt.bottom(); ++y)
    for (int x = closeAt.left(); x <= closeAt.right(); ++x)
      glyph += QColor(profile.pixel(x, y)).lightness() < 160;
  EXPECT_GT(glyph, 8);
  SaveShot(profile, "settings-profile-editor.png");
  // The picture box shows the contact's picture at (20, 20) of the editor;
  // the save button is the program's blue.
  const QPoint picAt = dlg.TFrameProfile1->imgUserPic->mapTo(&dlg, QPoint(29, 20));
  EXPECT_EQ(profile.pixel(picAt) | 0xFF000000u, 0xFFE67814u);
  const QPoint saveAt = dlg.TFrameProfile1->btnProfileSave->mapTo(&dlg, QPoint(6, 6));
  EXPECT_EQ(profile.pixel(saveAt) | 0xFF000000u, 0xFF3295E6u);
  // The dialog's title bar and the editor's white page.
  EXPECT_EQ(profile.pixel(dlg.width() / 2, dlg.height() - 20) | 0xFF000000u, 0xFFFFFFFFu);

  dlg.TabControl1->setCurrentIndex(1);
  QApplication::processEvents();
  SaveShot(dlg.grab().toImage(), "settings-macros.png");

  dlg.TabControl1->setCurrentIndex(2);
  QApplication::processEvents();
  const QImage optionTab = dlg.grab().toImage();
  SaveShot(optionTab, "settings-options.png");
  // A checked box draws darker pixels than the page around it.
  const QRect box =
      QRect(dlg.chkNoticeEnable->mapTo(&dlg, QPoint(0, 0)), dlg.chkNoticeEnable->size());
  int dark = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      dark += QColor(optionTab.pixel(x, y)).lightness() < 128;
  EXPECT_GT(dark, 10);

  buddy->FUserNicName = "오늘도 화이팅";
  TfrmUserProfileDetail w;
  w.init(buddy.get());
  w.move(420, 40);
  w.show();
  ASSERT_TRUE(PumpUntil([&] { return !w.Timer1->isActive(); }));
  QApplication::processEvents();
  const QImage detail = w.grab().toImage();
  SaveShot(detail, "settings-profile-window.png");
  // The picture's blue away from the status message, and the message's pale
  // backing over it (blended with the blue).
  const QPoint area = w.imgUserPic->mapTo(&w, QPoint(0, 0));
  EXPECT_EQ(detail.pixel(area + QPoint(160, 60)) | 0xFF000000u, 0xFF285AC8u);
  const QPoint back = w.rtUserNickBack->mapTo(&w, QPoint(2, w.rtUserNickBack->height() / 2));
  // The picture's own red is 40, so a value over 120 means the pale backing was blended in.
  EXPECT_GT(QColor(detail.pixel(back)).red(), 120);

  SetPhoneAddon(true);
  TfrmUserInfo info;
  info.FrameUserInfo1->init(&pic, {"김철수 부장", "영업부 / 02-555-0100", "kim@corp.kr"},
                            "010-1234-5678", "02-555-0100", reinterpret_cast<TTalkMgr*>(0x1));
  info.move(40, 420);
  info.show();
  QApplication::processEvents();
  SaveShot(info.grab().toImage(), "settings-user-info.png");
  // This fixture has no TearDown() to clear the policy. No ASSERT stands between
  // SetPhoneAddon(true) and here, so a failed check does not skip the clearing.
  TPlugInAppIntf::Deinit();
}

}  // namespace
}  // namespace talk::testing

namespace talk::testing {
namespace {

// The last argument of an opener receives the finished window, so the test can look at it without
// a person closing it. Flags set inside prove that it was called, as checks in a callback that
// never ran would pass unnoticed.
TEST_F(ProfileWindow, OpenersRunTheCardAndTheWindowForAContactOrNone) {
  QImage pic(58, 58, QImage::Format_ARGB32);
  pic.fill(QColor(10, 200, 10));
  buddy->SetPicBase64Img(vorel::TFmxImgLib::BitmapToPngBase64(pic));
  for (const bool withContact : {true, false}) {
    SCOPED_TRACE(withContact);
    bool ran = false;
    ShowUserInfoDialog(
        nullptr, QPoint(300, 200), withContact ? buddy.get() : nullptr,
        {"직급 : 과장", "성명 : 이영희"}, "010-1", "02-1", nullptr, [&](TfrmUserInfo& aDlg) {
          ran = true;
          EXPECT_EQ(aDlg.pos(), QPoint(300, 200));
          EXPECT_EQ(aDlg.FrameUserInfo1->Memo1->toPlainText().toStdString(),
                    "직급 : 과장\n성명 : 이영희");
          EXPECT_EQ(aDlg.FrameUserInfo1->imgUserProfile->pixmap().isNull(), !withContact);
        });
    EXPECT_TRUE(ran);
  }
  // Opened at the mouse in the screen's bottom-right corner: moved wholly
  // onto the screen.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  bool placed = false;
  // bottomRight() is the last pixel inside the area, so a window placed there unmoved would have
  // one pixel on the screen. After the move its own last pixel lies on that point.
  ShowUserInfoDialog(nullptr, area.bottomRight(), buddy.get(), {"성명 : 이영희"}, "", "", nullptr,
                     [&](TfrmUserInfo& aDlg) {
                       aDlg.show();
                       placed = true;
                       EXPECT_TRUE(area.contains(aDlg.frameGeometry()));
                       EXPECT_EQ(aDlg.frameGeometry().bottomRight(), area.bottomRight());
                       aDlg.hide();
                     });
  EXPECT_TRUE(placed);
  std::string caption;
  ShowUserProfileDetail(nullptr, buddy.get(), [&](TfrmUserProfileDetail& aWin) {
    // A failed ASSERT leaves this lambda, not the test; caption then stays empty and the
    // comparison below fails too.
    ASSERT_TRUE(PumpUntil([&] { return !aWin.Timer1->isActive(); }));
    caption = aWin.Caption().toStdString();
  });
  EXPECT_EQ(caption, "이영희 (lee@corp.kr)");
}

}  // namespace
}  // namespace talk::testing
