// The pictures a chat page is served by address (no engine): which bodies
// hold a picture and what size its header gives, which addresses name a
// picture of which page, and what the bridge sends the page instead of the
// picture's data.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QUrl>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/encoded_picture.h"
#include "tests/ui/chatpage/chat_page_support.h"
#include "ui/chatpage/page_pictures.h"
#include "ui/chatpage/page_script.h"

namespace talk {
namespace {

QByteArray Encoded(int aW, int aH, const char* aFormat) {
  const QByteArray bytes = vorel::test::EncodedPicture(aW, aH, aFormat);
  EXPECT_FALSE(bytes.isEmpty()) << aFormat;
  return bytes;
}

std::string B64(const QByteArray& aBytes) {
  return aBytes.toBase64().toStdString();
}

QByteArray Le32(quint32 aValue) {
  QByteArray out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(aValue >> (8 * i));
  return out;
}

// A BMP header only: 'BM', sizes and offsets, then the width and height.
QByteArray BmpHeader(int aW, int aH) {
  return QByteArray("BM") + QByteArray(16, '\0') + Le32(static_cast<quint32>(aW)) +
         Le32(static_cast<quint32>(aH)) + QByteArray(8, '\0');
}

TEST(ChatPagePictures, BodiesGiveTheirPictureTypeAndHeaderSize) {
  const QByteArray gif =
      QByteArray("GIF89a") + QByteArray("\x40\x01\xC8\x00", 4) + QByteArray(8, '\0');  // 320 x 200
  // A JPEG whose Exif block comes before its frame header: the engine
  // turns it, so its box is not sized from the header.
  const QByteArray exif = QByteArray("\xFF\xD8\xFF\xE1\x00\x10", 6) + "Exif" +
                          QByteArray(10, '\0') + Encoded(100, 60, "JPG").mid(2);
  QByteArray huge = Encoded(8, 8, "PNG");
  huge.replace(16, 4, QByteArray("\x00\x00\x4E\x20", 4));  // 20000 wide
  struct Case {
    const char* name;
    std::string body;
    bool picture;
    const char* mime;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"png address", "data:image/png;base64," + B64(Encoded(120, 90, "PNG")), true, "image/png",
       120, 90},
      {"jpg address", "data:image/jpg;base64," + B64(Encoded(100, 60, "JPG")), true, "image/jpeg",
       100, 60},
      {"bmp alone", B64(Encoded(300, 150, "BMP")), true, "image/bmp", 300, 150},
      {"top-down bmp", B64(BmpHeader(64, -32)), true, "image/bmp", 64, 32},
      {"gif", "data:image/gif;base64," + B64(gif), true, "image/gif", 320, 200},
      {"exif jpeg", "data:image/jpeg;base64," + B64(exif), true, "image/jpeg", 0, 0},
      {"unreadable", std::string(40, 'A'), true, "image/png", 0, 0},
      {"labelled jpeg, a png", "data:image/jpeg;base64," + B64(Encoded(9, 7, "PNG")), true,
       "image/png", 9, 7},
      {"over 16384", B64(huge), true, "image/png", 0, 0},
      {"svg", "data:image/svg+xml;base64," + B64("<svg/>"), false, "", 0, 0},
      {"other scheme", "vorelpic://p1/1", false, "", 0, 0},
      {"short", "QUJD", false, "", 0, 0},
      {"spaces", "QUJD QUJD QUJD QUJD QUJD", false, "", 0, 0},
      {"bad padding", "QUJD=QUJDQUJDQUJDQUJD", false, "", 0, 0},
      {"no comma", "data:image/png;base64", false, "", 0, 0},
      {"empty", "", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    TPagePicture p;
    p.Width = p.Height = -1;
    ASSERT_EQ(DecodePagePicture(c.body, p), c.picture) << c.name;
    if (!c.picture) continue;
    EXPECT_EQ(p.MimeType.toStdString(), c.mime) << c.name;
    EXPECT_EQ(p.Width, c.width) << c.name;
    EXPECT_EQ(p.Height, c.height) << c.name;
    EXPECT_FALSE(p.Bytes.isEmpty()) << c.name;
  }
  // Headers cut short are read without reading past them.
  const QByteArray png = Encoded(5, 5, "PNG");
  for (qsizetype n = 0; n < png.size(); ++n) {
    int w = 0, h = 0;
    PictureHeaderSize(png.left(n), w, h);
  }
  const QByteArray jpeg = Encoded(5, 5, "JPG");
  for (qsizetype n = 0; n < 400 && n < jpeg.size(); ++n) {
    int w = 0, h = 0;
    PictureHeaderSize(jpeg.left(n), w, h);
  }
}

TEST(ChatPagePictures, AnAddressNamesAPictureOfItsLivePageOnly) {
  // What the room keeps: message id -> body.
  std::map<std::string, std::string> stored = {{"M1", B64(Encoded(12, 9, "PNG"))},
                                               {"M2", B64(Encoded(7, 5, "BMP"))},
                                               {"T1", "not a picture"}};
  int reads = 0;
  auto bodyOf = [&](const std::string& aId) {
    ++reads;
    const auto it = stored.find(aId);
    return it == stored.end() ? std::string() : it->second;
  };
  auto load = [](const std::string& aUrl) {
    TPagePicture p;
    return TPagePictures::Load(QUrl(QString::fromStdString(aUrl)), p) ? p : TPagePicture();
  };
  auto a = std::make_unique<TPagePictures>(bodyOf);
  TPagePictures b(bodyOf);
  const std::string url = a->Add("M1");
  // The host part of a page's addresses names the page.
  const std::string pageA = QUrl(QString::fromStdString(url)).host().toStdString();
  EXPECT_EQ(url.rfind("vorelpic://" + pageA + "/", 0), 0u) << url;
  const std::string other = b.Add("M2");
  EXPECT_NE(QUrl(QString::fromStdString(other)).host().toStdString(), pageA);
  EXPECT_EQ(reads, 0) << "nothing is read before the page asks";
  const TPagePicture found = load(url);
  EXPECT_EQ(found.Width, 12);
  EXPECT_EQ(found.MimeType, "image/png");
  EXPECT_EQ(found.Bytes.toBase64().toStdString(), stored["M1"]);
  EXPECT_EQ(load(other).MimeType, "image/bmp");
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(a->IsOwnAddress(url));
  EXPECT_FALSE(b.IsOwnAddress(url));
  EXPECT_FALSE(a->IsOwnAddress(other));

  const std::string key = url.substr(url.rfind('/') + 1);
  const std::string base = "vorelpic://" + pageA + "/";
  for (const std::string& bad :
       {base + key + "?x=1", base + key + "#f", base + "0" + key, base + key + "/1", base + "x",
        base, "vorelpic://" + pageA + ":80/" + key, "vorelpic://u@" + pageA + "/" + key,
        "vtalkpage://" + pageA + "/" + key, "vorelpic://q1/" + key,
        "vorelpic://" + pageA + "/99999"}) {
    EXPECT_TRUE(load(bad).Bytes.isEmpty()) << bad;
    // An address of the page's form is its own, given or not.
    EXPECT_EQ(a->IsOwnAddress(bad), bad == base + "99999") << bad;
  }
  // A body that no longer holds a picture, or a message gone, gives none.
  EXPECT_TRUE(load(a->Add("T1")).Bytes.isEmpty());
  stored.erase("M1");
  EXPECT_TRUE(load(url).Bytes.isEmpty());
  stored["M1"] = B64(Encoded(12, 9, "PNG"));

  // The same message again gets a new address; the old one is gone.
  const std::string again = a->Add("M1");
  EXPECT_NE(again, url);
  EXPECT_TRUE(load(url).Bytes.isEmpty());
  EXPECT_FALSE(load(again).Bytes.isEmpty());
  EXPECT_EQ(a->Count(), 2u);
  a->Remove("M1");
  EXPECT_TRUE(load(again).Bytes.isEmpty());
  const std::string last = a->Add("M1");
  a.reset();  // the window closed
  EXPECT_TRUE(load(last).Bytes.isEmpty());
  EXPECT_FALSE(load(other).Bytes.isEmpty());
  b.Remove("M2");
  EXPECT_TRUE(load(other).Bytes.isEmpty());
}

// The page gets a picture's address and size, never its data; the bridge
// keeps a key for each picture message on the page, not its picture.
TEST(ChatPagePictures, TheBridgeSendsAddressesAndKeepsPicturesWhileShown) {
  test::TRecordingBrowser page;
  std::vector<std::string> asked;
  page.OnPictureBody = [&](const std::string& aId) {
    asked.push_back(aId);
    return std::string();
  };
  TTalkMessageArgs a;
  a.TalkID = "kim";
  a.TalkUserName = "Kim";
  a.MsgID = "I1";
  a.MsgType = "IMG";
  a.DLFlag = "Y";
  a.BodyText = "data:image/png;base64," + B64(Encoded(120, 90, "PNG"));
  a.Wid = a.Hei = 120;
  a.FileName = "사진.png";
  a.FileKBSize = "47KB";
  a.Date = "2026-12-14 10:00:00.000";
  page.SetIsScrollHolding(true);
  page.AddTalkMessage(a);
  ASSERT_EQ(page.Scripts.size(), 2u);
  // The page's own picture address, as the script hands it over.
  const std::size_t at = page.Scripts[0].find("vorelpic://");
  ASSERT_NE(at, std::string::npos) << page.Scripts[0];
  const std::string prefix =
      page.Scripts[0].substr(at, page.Scripts[0].find('/', at + 11) + 1 - at);
  EXPECT_TRUE(page.IsOwnPictureAddress(prefix + "1"));
  EXPECT_EQ(page.Scripts[0],
            "AddTalkMessage([0,\"IMG\",\"I1\",\"kim\",\"Kim\",\"" + prefix +
                "1\",120,120,\"2026-12-14 10:00:00.000\",\"Y\",0,1,\"\",\"사진.png\",\"47KB\","
                "120,90])");
  EXPECT_EQ(page.Scripts[1], "showScrollHoldMsg(\"kim\", \"Kim\", \"사진.png\", 0)");
  EXPECT_EQ(page.Pictures().Count(), 1u);

  // A body that holds no picture goes as it is, and drops the message's
  // earlier picture; text never becomes an address.
  a.BodyText = "not a picture";
  page.Scripts.clear();
  page.AddTalkMessage(a);
  EXPECT_NE(page.Scripts[0].find("\"not a picture\",120,120,"), std::string::npos);
  EXPECT_EQ(page.Pictures().Count(), 0u);
  a.MsgType = "TEXT";
  a.BodyText = B64(Encoded(4, 4, "PNG"));
  page.AddTalkMessage(a);
  EXPECT_EQ(page.Pictures().Count(), 0u);

  a.MsgType = "IMG";
  for (const char* id : {"I1", "I2", "I3"}) {
    a.MsgID = id;
    page.AddTalkMessage(a);
  }
  EXPECT_EQ(page.Pictures().Count(), 3u);
  page.DelTalkMessage("I2");
  EXPECT_EQ(page.Pictures().Count(), 2u);
  page.DelTalkMessage("I1");
  page.DelTalkMessage("I3");
  EXPECT_EQ(page.Pictures().Count(), 0u);
  EXPECT_TRUE(asked.empty()) << "bodies are read when the page asks, not kept";
}

}  // namespace
}  // namespace talk
