// One contact: the profile parse, the additional-information text, the
// system-account mark, pictures, the chat page's style rule, the picture
// meta file and the EE badge's dates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "foundation/text/ini_file.h"
#include "foundation/time/date_time.h"
#include "platform/qt/img_lib.h"
#include "tests/foundation/test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_pictures.h"
#include "ui/art/drawn_pictures.h"

namespace talk {
namespace {

std::string BuddyTestPng(int aW, int aH, QColor aColour) {
  QImage img(aW, aH, QImage::Format_ARGB32);
  img.fill(aColour);
  return vorel::TFmxImgLib::BitmapToPngBase64(img);
}

struct ProfileCase {
  const char* Name;
  const char* Json;  // the profile object; "" for none
  int StoredVer;     // FProfileVer before
  int StoredPicVer;  // FProfilePicVer before
  bool Applied;
  bool PicUpdated;
  const char* UserName;  // after
  const char* NicName;
  const char* Tel;
  const char* ThumbUrl;
  const char* PicUrl;
  int ProfileVer;
  int PicVer;
};

// Before each case: name "Old", nickname "nick", telephone "010", addresses
// "t0" and "p0", office "1"/"2".
const ProfileCase kProfileCases[] = {
    {"no object", "", 1, 1, false, false, "Old", "nick", "010", "t0", "p0", 1, 1},
    {"no pver", R"({"pname":"New"})", 1, 1, false, false, "Old", "nick", "010", "t0", "p0", 1, 1},
    {"same pver", R"({"pver":3,"pname":"New"})", 3, 1, false, false, "Old", "nick", "010", "t0",
     "p0", 3, 1},
    {"older pver", R"({"pver":2,"pname":"New"})", 3, 1, false, false, "Old", "nick", "010", "t0",
     "p0", 3, 1},
    {"newer, absent fields cleared, name kept", R"({"pver":4})", 3, 1, true, false, "Old", "", "",
     "", "", 4, 1},
    {"newer, everything",
     R"({"pver":4,"pname":"New","pnicname":"n2","telno":"0101","ptnail":"t1","ppicver":2,"ppicurl":"p1"})",
     3, 1, true, true, "New", "n2", "0101", "t1", "p1", 4, 2},
    {"picture version not newer", R"({"pver":4,"ppicver":1,"ppicurl":"p1"})", 3, 1, true, false,
     "Old", "", "", "", "p1", 4, 1},
};

class ProfileParse : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileParse, AppliesOnlyNewerVersions) {
  const ProfileCase& c = GetParam();
  TBuddy b(nullptr);
  b.setTalkId("AB");
  b.FUserId = "kim@x.com";
  b.setUserName("Old");
  b.FUserNicName = "nick";
  b.FUserTel = "010";
  b.FProfilePicThumbnailUrl = "t0";
  b.FProfilePicUrl = "p0";
  b.FProfileVer = c.StoredVer;
  b.FProfilePicVer = c.StoredPicVer;
  b.FOfficeTel = "1";
  b.FOfficeExt = "2";
  bool pic = false;
  const TJson j = *c.Json ? TJson::parse(c.Json) : TJson();
  EXPECT_EQ(b.parseProfileJson(*c.Json ? &j : nullptr, pic), c.Applied);
  EXPECT_EQ(pic, c.PicUpdated);
  EXPECT_EQ(b.getUserName(), c.UserName);
  EXPECT_EQ(b.FUserNicName, c.NicName);
  EXPECT_EQ(b.FUserTel, c.Tel);
  EXPECT_EQ(b.FProfilePicThumbnailUrl, c.ThumbUrl);
  EXPECT_EQ(b.FProfilePicUrl, c.PicUrl);
  EXPECT_EQ(b.FProfileVer, c.ProfileVer);
  EXPECT_EQ(b.FProfilePicVer, c.PicVer);
  EXPECT_EQ(b.FOfficeTel, "1");  // no "poffice": kept
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileParse, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) {
                           std::string n = info.param.Name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(Buddy, ProfileTakesUserIdAndOfficeNumbers) {
  TBuddy b(nullptr);
  bool pic = false;
  const TJson j =
      TJson::parse(R"({"pver":1,"userid":"lee@y.com","poffice":{"tel":"02","ext":"7"}})");
  ASSERT_TRUE(b.parseProfileJson(&j, pic));
  EXPECT_EQ(b.FUserId, "lee@y.com");
  EXPECT_EQ(b.getUserName(), "lee@y.com");  // no name yet: the user id stands in
  EXPECT_EQ(b.FOfficeTel, "02");
  EXPECT_EQ(b.FOfficeExt, "7");
}

TEST(Buddy, AdditionalTextKeepsKeyOrderAndReadsWhatIsPresent) {
  TBuddy b(nullptr);
  b.FProfileVer = 5;
  b.FProfilePicVer = 2;
  b.FProfilePicUrl = "u";
  b.FProfilePicThumbnailUrl = "t";
  b.setUserState(usBusy);
  b.setFriendType(fstNotFriend);
  b.FDeviceState = dsOnline;
  b.FOfficeTel = "02";
  b.FOfficeExt = "9";
  const std::string text = b.getAdditionalJsonString();
  EXPECT_EQ(text, R"({"pver":5,"ppicver":2,"ppicurl":"u","ptnail":"t","fstate":2,"ftype":1,)"
                  R"("fdevicestate":1,"poffice":{"tel":"02","ext":"9"}})");

  TBuddy c(nullptr);
  c.setAdditionalJsonString(text);
  EXPECT_EQ(c.getAdditionalJsonString(), text);

  // Only the present keys change; blank text and non-objects change nothing.
  c.setAdditionalJsonString(R"({"pver":9})");
  EXPECT_EQ(c.FProfileVer, 9);
  EXPECT_EQ(c.FProfilePicUrl, "u");
  for (const char* bad : {"", "   ", "[1,2]", "{not json", "\"text\""}) {
    c.setAdditionalJsonString(bad);
    EXPECT_EQ(c.FProfileVer, 9) << bad;
  }
}

TEST(Buddy, SystemAccountMarkAndNames) {
  for (const char* id : {"0000", "0001", "0002", "0003"}) {
    TBuddy b(nullptr);
    b.setTalkId(id);
    EXPECT_TRUE(b.IsBot()) << id;
    b.setTalkId("AB12");  // never cleared
    EXPECT_TRUE(b.IsBot()) << id;
  }
  for (const char* id : {"0009", "00000", "AB12", ""}) {
    TBuddy b(nullptr);
    b.setTalkId(id);
    EXPECT_FALSE(b.IsBot()) << id;
  }
  TBuddy b(nullptr);
  b.FUserId = "kim@x.com";
  b.setUserName("   ");
  EXPECT_EQ(b.getUserName(), "kim@x.com");
  b.setUserName("Kim");
  EXPECT_EQ(b.UserPosName(), "Kim");
  b.FOfficePos = "Manager";
  EXPECT_EQ(b.UserPosName(), "Manager Kim");
  EXPECT_EQ(b.getTalkUserId(), "#kim@x.com");
}

class BuddyPictures : public ::testing::Test {
 protected:
  static TBuddyMgrEnv Env() {
    TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.UserId = "me@x.com";
    return env;
  }
  TBuddyMgr mgr{nullptr, "ME", false, Env()};
};

TEST_F(BuddyPictures, EmptyPictureIsTheDefault) {
  TBuddy b(&mgr);
  b.SetPicBase64Img(BuddyTestPng(58, 58, Qt::red));
  EXPECT_NE(b.GetPicBitmap(), mgr.PicDefBitmap());
  b.SetPicBase64Img("");
  EXPECT_EQ(b.PicBase64Img(), talk::testing::TestPictures().DefaultPictureBase64());
  EXPECT_TRUE(mgr.IsDefaultProfThumImg(b.PicBase64Img()));
  EXPECT_EQ(b.GetPicBitmap(), mgr.PicDefBitmap());
  EXPECT_EQ(mgr.PicDefBitmap().size(), QSize(58, 58));
}

TEST_F(BuddyPictures, PictureIsScaledAndMasked) {
  TBuddy b(&mgr);
  b.SetPicBase64Img(BuddyTestPng(120, 80, Qt::blue));
  const QImage& pic = b.GetPicBitmap();
  EXPECT_EQ(pic.size(), QSize(58, 58));
  EXPECT_EQ(qAlpha(pic.pixel(0, 0)), 0);  // the round mask's corner
  EXPECT_EQ(qAlpha(pic.pixel(29, 29)), 255);
  EXPECT_EQ(qBlue(pic.pixel(29, 29)), 255);

  // A text that is not a picture leaves the picture as it was.
  b.SetPicBase64Img("bm90IGEgcGljdHVyZQ==");
  EXPECT_EQ(qBlue(b.GetPicBitmap().pixel(29, 29)), 255);

  // Thumbnails apply only when newer.
  b.FThumbNailPicVer = 3;
  EXPECT_FALSE(b.UpdatePicThumbnail(3, BuddyTestPng(58, 58, Qt::red)));
  EXPECT_EQ(qBlue(b.GetPicBitmap().pixel(29, 29)), 255);
  EXPECT_TRUE(b.UpdatePicThumbnail(4, BuddyTestPng(58, 58, Qt::red)));
  EXPECT_EQ(qRed(b.GetPicBitmap().pixel(29, 29)), 255);
  EXPECT_EQ(b.FThumbNailPicVer, 4);
}

TEST_F(BuddyPictures, DrawnPictureShowsPresence) {
  TBuddy b(&mgr);
  b.SetPicBase64Img(BuddyTestPng(58, 58, Qt::blue));
  QImage online;
  b.FDeviceState = dsOnline;
  b.setUserState(usOnLine);
  b.getBuddyPicBitmap(online, 36, true, 12, false, false);
  ASSERT_EQ(online.size(), QSize(36, 36));
  const QRgb plain = online.pixel(31, 31);
  b.setUserState(usAway);  // the left-seat icon in the corner
  QImage away;
  b.getBuddyPicBitmap(away, 36, true, 12, false, false);
  EXPECT_NE(away.pixel(31, 31), plain);
  EXPECT_EQ(away.pixel(18, 10), online.pixel(18, 10));
}

TEST_F(BuddyPictures, ProfileCssOnlyForPlainIdsAndBase64) {
  TBuddy b(&mgr);
  b.setTalkId("AB12");
  EXPECT_EQ(b.MakeProfileCSS(), "");  // no picture text yet
  const std::string pic = BuddyTestPng(58, 58, Qt::green);
  b.SetPicBase64Img(pic);
  EXPECT_EQ(b.MakeProfileCSS(),
            "div.picAB12 {width:36px;height:36px;background: url('data:image/png;base64," + pic +
                "');border: 0px solid grey; border-radius: 5px; -moz-border-radius: 5px; "
                "-khtml-border-radius: 5px; -webkit-border-radius: 5px;"
                "background-repeat:no-repeat;background-size: cover;border-style: none;}");

  // Ids and picture texts that would close the rule are refused.
  for (const char* id : {"AB12 {}", "x');}body{", "a\"b", "", "a/b"}) {
    TBuddy bad(&mgr);
    bad.setTalkId(id);
    bad.SetPicBase64Img(pic);
    EXPECT_EQ(bad.MakeProfileCSS(), "") << id;
  }
  for (const char* text : {"abc');}body{color:red", "ab c", "AAAA=A"}) {
    TBuddy bad(&mgr);
    bad.setTalkId("AB12");
    bad.SetPicBase64Img(text);
    EXPECT_EQ(bad.MakeProfileCSS(), "") << text;
  }
}

// The badge shows from the start day's midnight to the end day's midnight.
// Pixels that differ clearly between two pictures of one size.
int BuddyDiffering(const QImage& aA, const QImage& aB, int aBy = 48) {
  const QImage a = aA.convertToFormat(QImage::Format_ARGB32);
  const QImage b = aB.convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      n += std::abs(qAlpha(p) - qAlpha(q)) + std::abs(qRed(p) - qRed(q)) +
               std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) >
           aBy;
    }
  return n;
}

// On a 2x screen the painter says so (picture scale 2): the registry keeps
// the default and each contact's picture with twice the pixels each way, so
// that a 36-pixel list picture composed for that screen (72 pixels) has
// detail that the 1x picture scaled up lacks.
TEST_F(BuddyPictures, AtPictureScaleTwoPicturesKeepTwiceThePixels) {
  const TDrawnPictures art2(2);
  TBuddyMgrEnv env = Env();
  env.Art = &art2;
  TBuddyMgr mgr2{nullptr, "ME", false, env};
  EXPECT_EQ(mgr2.PicDefBitmap().size(), QSize(116, 116));
  // The stored text stays the 58-pixel PNG that every client shares.
  TBuddy plain(&mgr2);
  plain.SetPicBase64Img("");
  EXPECT_EQ(plain.PicBase64Img(), talk::testing::TestPictures().DefaultPictureBase64());

  // Stripes 4 pixels wide in the kept picture at scale 2, 2 at scale 1.
  QImage stripes(232, 232, QImage::Format_ARGB32);
  for (int y = 0; y < 232; ++y)
    for (int x = 0; x < 232; ++x) stripes.setPixel(x, y, (x / 8) % 2 ? 0xFF000000u : 0xFFFFFFFFu);
  const std::string png = vorel::TFmxImgLib::BitmapToPngBase64(stripes);
  TBuddy at1(&mgr), at2(&mgr2);
  at1.SetPicBase64Img(png);
  at2.SetPicBase64Img(png);
  EXPECT_EQ(at1.GetPicBitmap().size(), QSize(58, 58));
  EXPECT_EQ(at2.GetPicBitmap().size(), QSize(116, 116));
  TBuddy plain1(&mgr);
  plain1.SetPicBase64Img("");
  const struct {
    const char* What;
    const TBuddy* At2;
    const TBuddy* At1;
    int By;     // how much a pixel differs: the default is pale grey on grey
    int Least;  // differing pixels: the default's edges, the stripes' every column
  } cases[] = {{"default", &plain, &plain1, 12, 20}, {"own picture", &at2, &at1, 48, 500}};
  for (const auto& c : cases) {
    QImage big, small;
    c.At2->getBuddyPicBitmap(big, 72, false, 0, false, false);
    c.At1->getBuddyPicBitmap(small, 36, false, 0, false, false);
    ASSERT_EQ(big.size(), QSize(72, 72)) << c.What;
    const QImage up = small.scaled(72, 72, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_GT(BuddyDiffering(big, up, c.By), c.Least) << c.What;
  }
}

// The EE ribbon on a list picture composed at scale 2 covers the same
// share of the picture as on the 1x one: twice the pixels each way.
TEST_F(BuddyPictures, AtPictureScaleTwoTheRibbonGrowsWithThePicture) {
  vorel::test::ScopedTz tz("Asia/Seoul");
  vorel::ManualClock clock(vorel::DateTimeToSystemTime(vorel::EncodeDate(2017, 1, 15)));
  vorel::ScopedClock scoped(clock);
  const TDrawnPictures art2(2);
  TBuddyMgrEnv env = Env();
  env.Art = &art2;
  TBuddyMgr mgr2{nullptr, "ME", false, env};
  // Red where the ribbon lies, in the top-left corner.
  const auto ribbon = [](const QImage& aImg) {
    int n = 0;
    for (int y = 0; y < aImg.height(); ++y)
      for (int x = 0; x < aImg.width(); ++x) {
        const QRgb p = aImg.pixel(x, y);
        n += qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90;
      }
    return n;
  };
  QImage at1, at2;
  for (TBuddyMgr* m : {&mgr, &mgr2}) {
    TBuddy b(m);
    b.setTalkId("AB12");
    b.SetPicBase64Img(BuddyTestPng(58, 58, Qt::white));
    b.FIsEE = true;
    b.FIsEEStartDate = vorel::EncodeDate(2017, 1, 1);
    b.FIsEEEndDate = vorel::EncodeDate(2017, 1, 31);
    ASSERT_TRUE(b.EEBadgeVisible());
    b.getBuddyPicBitmap(m == &mgr ? at1 : at2, m == &mgr ? 36 : 72, false, 0, true, false);
  }
  ASSERT_GT(ribbon(at1), 20);
  EXPECT_NEAR(ribbon(at2), 4 * ribbon(at1), ribbon(at1));
}

TEST_F(BuddyPictures, BadgeDateRule) {
  vorel::test::ScopedTz tz("Asia/Seoul");
  TBuddy b(&mgr);
  b.setTalkId("AB12");
  b.SetPicBase64Img(BuddyTestPng(58, 58, Qt::green));
  b.FIsEE = true;
  b.FIsEEStartDate = vorel::EncodeDate(2017, 1, 1);
  b.FIsEEEndDate = vorel::EncodeDate(2017, 1, 31);
  struct {
    int Day, Hour;
    bool Visible;
  } cases[] = {{31, 10, false}, {31, 0, true}, {30, 23, true}, {1, 0, true}};
  for (const auto& c : cases) {
    vorel::ManualClock clock(vorel::DateTimeToSystemTime(vorel::EncodeDate(2017, 1, c.Day) +
                                                         vorel::EncodeTime(c.Hour, 0, 0, 0)));
    vorel::ScopedClock scoped(clock);
    EXPECT_EQ(b.EEBadgeVisible(), c.Visible) << c.Day << " " << c.Hour;
    EXPECT_EQ(b.GetEE36ImgForNotiPopup() != nullptr, c.Visible);
    QImage e58(58, 58, QImage::Format_ARGB32);
    e58.fill(Qt::white);
    b.FillEEBitmap58(e58);
    EXPECT_EQ(e58.pixel(57, 57) == 0xFF000000u, !c.Visible);
    // While visible the style rule carries the badged 36-pixel picture.
    const std::string css = b.MakeProfileCSS();
    EXPECT_EQ(css.find(b.PicBase64Img()) == std::string::npos, c.Visible);
  }
  vorel::ManualClock clock(vorel::DateTimeToSystemTime(vorel::EncodeDate(2017, 1, 15)));
  vorel::ScopedClock scoped(clock);
  b.FIsEE = false;
  EXPECT_FALSE(b.EEBadgeVisible());
}

// The full-size picture goes through "<talk id>_<version>.meta" in the
// profile-picture folder.
TEST(BuddyOrgPicture, MetaFileNamesTheDownloadedPicture) {
  vorel::test::TestDir dir("buddy_meta");
  const std::string folder = dir.path().string() + "/";
  int downloads = 0;
  TBuddyMgrEnv env;
  env.Art = &talk::testing::TestPictures();
  env.UserId = "me@x.com";
  env.ProfilePicStorePath = [&] { return folder; };
  env.DownloadUserProfile = [&](const std::string& aTalkId, const std::string& aUrl, int aVer,
                                std::string& aSaved) {
    ++downloads;
    EXPECT_EQ(aTalkId, "AB12");
    EXPECT_EQ(aUrl, "http://h/p.png");
    EXPECT_EQ(aVer, 3);
    QImage img(80, 80, QImage::Format_ARGB32);
    img.fill(Qt::magenta);
    img.save(QString::fromStdString(folder + "AB12_3.png"));
    aSaved = folder + "AB12_3.png";
    return true;
  };
  TBuddyMgr mgr(nullptr, "ME", false, env);
  TBuddy b(&mgr);
  b.setTalkId("AB12");
  b.FProfilePicUrl = "http://h/p.png";
  b.FProfilePicVer = 3;
  QImage out;
  b.GetOrgPicBitmap(out);
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(out.size(), QSize(80, 80));
  EXPECT_EQ(vorel::TIniFile(folder + "AB12_3.meta").ReadString("FileInfo", "FileName", ""),
            "AB12_3.png");
  b.GetOrgPicBitmap(out);  // read from the file now
  EXPECT_EQ(downloads, 1);

  // A meta file naming a path outside the folder is read as its last part.
  vorel::TIniFile(folder + "AB12_3.meta")
      .WriteString("FileInfo", "FileName", "../../etc/AB12_3.png");
  b.GetOrgPicBitmap(out);
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(out.size(), QSize(80, 80));

  // Without an address: the own (default) picture.
  TBuddy none(&mgr);
  none.setTalkId("CD34");
  none.GetOrgPicBitmap(out);
  EXPECT_EQ(out.size(), QSize(58, 58));
  EXPECT_EQ(downloads, 1);
}

TEST(BuddyList, AddsOnce) {
  TBuddy a(nullptr), b(nullptr);
  a.FUserId = "b";
  b.FUserId = "a";
  TBuddyList list;
  list.AddBuddy(&a);
  list.AddBuddy(&b);
  list.AddBuddy(&a);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[0].second, &a);
  EXPECT_EQ(list[1].second, &b);
}

}  // namespace
}  // namespace talk
