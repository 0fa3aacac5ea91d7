// The profile editor of the settings dialog with a recording session: the
// boxes filled from the user's own contact, the office numbers only for an
// organisation with its own chart, a chosen picture file read as a picture
// and re-encoded into a private copy, and "저장" with its name check and
// its messages.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "platform/qt/img_lib.h"
#include "tests/foundation/test_support.h"
#include "tests/ui/modal_watch.h"
#include "tests/ui/qt_test_env.h"
#include "tests/ui/settings/fake_setting_session.h"
#include "ui/settings/profile_frame.h"
#include "ui/settings/setting_form.h"

namespace talk::testing {
namespace {

// A Base64 PNG of a plain colour.
std::string PictureText(QColor aColour, int aSide = 58) {
  QImage img(aSide, aSide, QImage::Format_ARGB32);
  img.fill(aColour);
  return vorel::TFmxImgLib::BitmapToPngBase64(img);
}

class ProfileEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    TMyProfileValues me;
    me.UserId = "kim@corp.kr";
    me.UserName = "김철수";
    me.UserNic = "안녕하세요";
    me.UserTel = "010-1234-5678";
    me.PicBase64 = PictureText(QColor(200, 40, 40));
    me.OfficeTel = "02-555-0100";
    me.OfficeExt = "321";
    session.Me = me;
  }
  std::unique_ptr<TfrmSetting> Open() {
    options = std::make_unique<vorel::TAppOption>((dir.path() / "option.ini").string());
    auto dlg = std::make_unique<TfrmSetting>(nullptr, options.get());
    dlg->init(&session);
    return dlg;
  }

  vorel::test::TestDir dir{"profile_editor"};
  FakeSettingSession session;
  std::unique_ptr<vorel::TAppOption> options;
  std::vector<std::string> messages;
  // The program's message boxes over the dialog: each text is kept and its
  // button pressed, as a person reads and closes it.
  TModalWatch<QMessageBox> boxes{[this](QMessageBox& aBox) {
    messages.push_back(aBox.text().toStdString());
    EXPECT_EQ(aBox.windowTitle().toStdString(), "환경설정");
    aBox.button(QMessageBox::Ok)->click();
  }};
};

TEST_F(ProfileEditor, ShowsTheOwnContactAndOfficeNumbersOnlyForAnOwnChart) {
  for (const bool custom : {false, true}) {
    SCOPED_TRACE(custom);
    session.CustomChart = custom;
    auto dlg = Open();
    TFrameProfile& f = *dlg->TFrameProfile1;
    EXPECT_EQ(f.edtUserName->text().toStdString(), "김철수");
    EXPECT_EQ(f.edtUserNic->text().toStdString(), "안녕하세요");
    EXPECT_EQ(f.edtTel->text().toStdString(), "010-1234-5678");
    EXPECT_EQ(f.ImgBase64(), session.Me->PicBase64);
    EXPECT_TRUE(f.lbNoImage->isHidden());
    EXPECT_EQ(f.lyOffice->isHidden(), !custom);
    if (custom) {
      EXPECT_EQ(f.edtOfficeTel->text().toStdString(), "02-555-0100");
      EXPECT_EQ(f.edtOfficeExt->text().toStdString(), "321");
      EXPECT_EQ(f.edtUserNic->height(), 30);
      EXPECT_EQ(f.lyOffice->x(), f.edtUserNic->x());
      EXPECT_EQ(f.lyOffice->y(), f.edtUserNic->geometry().bottom() + 1 + 10);
    } else {
      EXPECT_EQ(f.edtOfficeTel->text().toStdString(), "");
    }
    EXPECT_EQ(f.edtUserName->maxLength(), 30);
    EXPECT_EQ(f.edtTel->maxLength(), 20);
    EXPECT_EQ(f.edtUserNic->maxLength(), 30);
    EXPECT_EQ(f.edtUserName->placeholderText().toStdString(), "이름을 입력해주세요.");
  }
}

TEST_F(ProfileEditor, WithoutAPictureTheBoxSaysSo) {
  session.Me->PicBase64.clear();
  auto dlg = Open();
  EXPECT_FALSE(dlg->TFrameProfile1->lbNoImage->isHidden());
  EXPECT_EQ(dlg->TFrameProfile1->lbNoImage->text().toStdString(), "사진없음");
  // A blank picture text is not taken.
  dlg->TFrameProfile1->setImgBase64("   ");
  EXPECT_EQ(dlg->TFrameProfile1->ImgBase64(), "");
  EXPECT_FALSE(dlg->TFrameProfile1->UserImgChanged());
}

TEST_F(ProfileEditor, AChosenFileIsReadAsAPictureAndOnlyAReEncodedCopyGoesOn) {
  // A BMP picture, wider than high, larger than the uploaded square.
  QImage source(600, 400, QImage::Format_RGB32);
  source.fill(QColor(20, 160, 60));
  const std::string bmp = (dir.path() / "me.bmp").string();
  ASSERT_TRUE(source.save(QString::fromStdString(bmp), "BMP"));
  const std::string bmpBytes = vorel::test::ReadBytes(bmp);
  // A text file that calls itself a picture.
  const std::string fake = (dir.path() / "run.png").string();
  std::ofstream(fake) << "#!/bin/sh\necho hi\n";

  std::string copy;
  {
    auto dlg = Open();
    TFrameProfile& f = *dlg->TFrameProfile1;
    const std::string before = f.ImgBase64();
    EXPECT_FALSE(f.TakePictureFile(fake));
    EXPECT_FALSE(f.TakePictureFile((dir.path() / "missing.jpg").string()));
    EXPECT_EQ(f.ImgBase64(), before);
    EXPECT_EQ(f.UserImgFilePath(), "");

    std::vector<std::string> asked;
    f.PickImageFile = [&] {
      asked.push_back("pick");
      return bmp;
    };
    f.btnEditPic->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(f.UserImgChanged());
    copy = f.UserImgFilePath();
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(copy, bmp);
    QImageReader reader(QString::fromStdString(copy));
    EXPECT_EQ(reader.format().toStdString(), "png");
    EXPECT_EQ(reader.size(), QSize(256, 256));
    // The thumbnail: a 58-pixel PNG of the picture's colour.
    QImage thumb;
    const std::string bytes = vorel::TFmxImgLib::Base64ToImageStream(f.ImgBase64());
    ASSERT_TRUE(
        thumb.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size())));
    EXPECT_EQ(thumb.size(), QSize(58, 58));
    EXPECT_EQ(QColor(thumb.pixel(29, 29)).green(), 160);
    EXPECT_TRUE(f.lbNoImage->isHidden());

    // Saved: the copy is what the session gets.
    dlg->doProfileSave();
    ASSERT_EQ(session.Updates.size(), 1u);
    EXPECT_EQ(session.Updates[0].ImagePath, copy);
    EXPECT_EQ(session.Updates[0].ImageBase64, f.ImgBase64());
  }
  // The user's file is untouched; the private copy goes with the dialog.
  EXPECT_EQ(vorel::test::ReadBytes(bmp), bmpBytes);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(ProfileEditor, SaveChecksTheNameAndReportsTheOutcome) {
  struct Case {
    const char* Name;
    bool ServerOk;
    bool Sent;
    const char* Message;
    bool Closed;
  } cases[] = {
      {"Kim, Chulsoo", true, false, "이름에 특수문자를 사용 할 수 없습니다.", false},
      {"Kim;Chulsoo", true, false, "이름에 특수문자를 사용 할 수 없습니다.", false},
      {"   ", true, true, "프로필을 변경하였습니다.", true},
      {"김철수 부장", true, true, "프로필을 변경하였습니다.", true},
      {"김철수", false, true, "프로필 변경에 실패하였습니다.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    session.Updates.clear();
    messages.clear();
    session.UpdateResult = c.ServerOk;
    auto dlg = Open();
    dlg->show();
    dlg->TFrameProfile1->edtUserName->setText(QString::fromUtf8(c.Name));
    dlg->TFrameProfile1->edtTel->setText("010-9");
    dlg->TFrameProfile1->btnProfileSave->click();
    EXPECT_EQ(messages, std::vector<std::string>{c.Message});
    ASSERT_EQ(session.Updates.size(), c.Sent ? 1u : 0u);
    if (c.Sent) {
      // As typed, with the contact's picture and no picture file.
      EXPECT_EQ(session.Updates[0].UserName, c.Name);
      EXPECT_EQ(session.Updates[0].UserTel, "010-9");
      EXPECT_EQ(session.Updates[0].UserNic, "안녕하세요");
      EXPECT_EQ(session.Updates[0].ImageBase64, session.Me->PicBase64);
      EXPECT_EQ(session.Updates[0].ImagePath, "");
    }
    EXPECT_EQ(dlg->isVisible(), !c.Closed);
  }
}

}  // namespace
}  // namespace talk::testing
