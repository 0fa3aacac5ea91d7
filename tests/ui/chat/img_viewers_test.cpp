// The attachment viewer and the capture confirmation: stored bounds fitted
// to the screen, one viewer per owner, the zoom and rotation limits, the
// settings kept only in the normal state, and the capture's auto-cancel.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QTransform>

#include "foundation/text/ini_file.h"
#include "tests/ui/qt_test_env.h"
#include "ui/chat/img_viewers.h"

namespace talk::testing {
namespace {

TEST(ImgViewer, StoredBoundsAreFittedToTheScreen) {
  struct Case {
    QRect Stored, Expect;
  } cases[] = {
      {QRect(5000, 10, 640, 480), QRect(0, 10, 640, 480)},
      {QRect(-1, -1, 640, 480), QRect(0, 0, 640, 480)},
      {QRect(1820, 930, 640, 480), QRect(1820, 930, 640, 480)},  // exactly at the limits
      {QRect(1821, 931, 640, 480), QRect(0, 0, 640, 480)},
      {QRect(0, 0, 3000, 2000), QRect(0, 0, 1870, 1030)},
      {QRect(0, 0, 1870, 1030), QRect(0, 0, 1870, 1030)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitViewerBounds(c.Stored, QSize(1920, 1080)), c.Expect) << c.Stored.x();
}

class ImgViewers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    folder = tmp.path().toStdString() + "/";
    QImage img(120, 80, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QPainter(&img).fillRect(0, 0, 60, 40, Qt::yellow);
    pic1 = folder + "사진1.png";
    pic2 = folder + "b.png";
    img.save(QString::fromStdString(pic1));
    img.scaled(40, 30).save(QString::fromStdString(pic2));
    broken = folder + "broken.png";
    FILE* f = std::fopen(broken.c_str(), "wb");
    std::fputs("not a picture", f);
    std::fclose(f);
  }
  void TearDown() override {
    CloseAllPrevImgViewer();
    PumpUntil([] { return false; }, 20);
  }
  QTemporaryDir tmp;
  std::string folder, pic1, pic2, broken;
};

TEST_F(ImgViewers, OneViewerPerOwnerAndTheSecondPictureReplacesTheFirst) {
  QWidget chatA, chatB;
  PreviewAttachImg(&chatA, folder, pic1);
  TformAttachImgViewer* v = FindAttachImgViewer(&chatA);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->isVisible());
  EXPECT_EQ(v->ImageControl1->pixmap().size(), QSize(120, 80));
  EXPECT_EQ(v->Text1->text().toStdString(), "W x H : 120 x 80, 파일명 : 사진1.png");
  EXPECT_EQ(v->ImageControl1->contextMenuPolicy(), Qt::CustomContextMenu);
  PreviewAttachImg(&chatA, folder, pic2);
  EXPECT_EQ(FindAttachImgViewer(&chatA), v);
  EXPECT_EQ(v->ImageControl1->pixmap().size(), QSize(40, 30));
  PreviewAttachImg(&chatB, folder, pic1);
  EXPECT_NE(FindAttachImgViewer(&chatB), v);
  // A missing file keeps the picture and the text, without the copy menu.
  PreviewAttachImg(&chatA, folder, folder + "gone.png");
  EXPECT_EQ(v->ImageControl1->pixmap().size(), QSize(40, 30));
  EXPECT_EQ(v->ImageControl1->contextMenuPolicy(), Qt::NoContextMenu);
  // An unreadable one says so and keeps the picture.
  PreviewAttachImg(&chatA, folder, broken);
  EXPECT_EQ(v->Text1->text().left(8).toStdString(), "열기 오류 : ");
  EXPECT_EQ(v->ImageControl1->pixmap().size(), QSize(40, 30));
  if (!ScreenshotDir().isEmpty()) {
    PreviewAttachImg(&chatA, folder, pic1);
    PumpUntil([] { return false; }, 100);
    v->grab().save(ScreenshotDir() + "/chatwin-image-viewer.png");
  }
}

TEST_F(ImgViewers, ZoomAndRotationStayWithinTheirLimits) {
  QWidget owner;
  PreviewAttachImg(&owner, folder, pic1);
  TformAttachImgViewer* v = FindAttachImgViewer(&owner);
  ASSERT_NE(v, nullptr);
  auto key = [&](int aKey, Qt::KeyboardModifiers aMods) {
    QKeyEvent e(QEvent::KeyPress, aKey, aMods);
    QApplication::sendEvent(v, &e);
  };
  const QSize box = v->ScrollBox1->size();
  v->TrackBar1->setValue(10);
  key(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(v->TrackBar1->value(), 10);
  EXPECT_EQ(v->ImageControl1->size(), box * 5);
  v->TrackBar1->setValue(0);
  key(Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(v->TrackBar1->value(), 0);
  EXPECT_EQ(v->ImageControl1->width(), static_cast<int>(std::lround(box.width() * 0.1)));
  // Without Ctrl, or the plus of the main keys: nothing.
  key(Qt::Key_Plus, Qt::KeypadModifier);
  key(Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(v->TrackBar1->value(), 0);
  key(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(v->TrackBar1->value(), 1);
  // Four rotations come back to 0 degrees: the angle the shown picture has
  // against the file's.
  const QImage file = v->ImageControl1->pixmap().toImage();
  const auto shownAngle = [&] {
    const QImage shown = v->ImageControl1->pixmap().toImage();
    for (int a : {0, 90, 180, 270})
      if (shown == (a ? file.transformed(QTransform().rotate(a)) : file)) return a;
    return -1;
  };
  std::vector<int> angles;
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_R, Qt::ControlModifier);
    angles.push_back(shownAngle());
  }
  EXPECT_EQ(angles, (std::vector<int>{90, 180, 270, 0}));
  key(Qt::Key_R, Qt::NoModifier);
  EXPECT_EQ(shownAngle(), 0);
  // Esc closes, and the viewer leaves its owner's entry.
  QPointer<TformAttachImgViewer> alive = v;
  key(Qt::Key_Escape, Qt::NoModifier);
  ASSERT_TRUE(PumpUntil([&] { return alive.isNull(); }));
  EXPECT_EQ(FindAttachImgViewer(&owner), nullptr);
}

// With no place stored yet the viewer opens centred on the window it was
// opened from, wholly on that window's screen (not at the screen's corner).
TEST_F(ImgViewers, TheFirstViewerOpensOnItsOwnersWindow) {
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  ASSERT_TRUE(PumpUntil([&] { return owner.isVisible(); }));
  const QRect area = owner.screen()->availableGeometry();
  struct Case {
    QPoint OwnerAt;
    bool Centred;  // the viewer fits there centred on the owner
  } cases[] = {
      {area.center() + QPoint(-140, -110), true},
      // At the right edge.
      {QPoint(area.right() + 1 - owner.frameGeometry().width(), area.top() + 40), false},
  };
  for (const Case& c : cases) {
    owner.move(c.OwnerAt);
    ASSERT_TRUE(PumpUntil([&] { return owner.frameGeometry().topLeft() == c.OwnerAt; }, 5000))
        << owner.x() << "," << owner.y() << " for " << c.OwnerAt.x() << "," << c.OwnerAt.y();
    PreviewAttachImg(&owner, folder, pic1);
    TformAttachImgViewer* v = FindAttachImgViewer(&owner);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return v->isVisible(); }));
    const QRect shown = v->frameGeometry();
    EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y();
    EXPECT_TRUE(shown.contains(owner.geometry().center())) << shown.x() << "," << shown.y();
    if (c.Centred) {
      EXPECT_LE((shown.center() - owner.geometry().center()).manhattanLength(), 2)
          << shown.x() << "," << shown.y();
    }
    // Closed without storing a place: the next one is placed the same way.
    QFile::remove(QString::fromStdString(folder + "imgviewer.ini"));
    v->hide();
    delete v;
  }
}

TEST_F(ImgViewers, SettingsAreKeptOnlyInTheNormalState) {
  const std::string ini = folder + "imgviewer.ini";
  QWidget owner;
  PreviewAttachImg(&owner, folder, pic1);
  TformAttachImgViewer* v = FindAttachImgViewer(&owner);
  v->setGeometry(40, 60, 700, 500);
  v->close();
  PumpUntil([&] { return FindAttachImgViewer(&owner) == nullptr; });
  EXPECT_EQ(vorel::TIniFile(ini).ReadInteger("LastSettings", "Width", 0), 700);
  EXPECT_EQ(vorel::TIniFile(ini).ReadInteger("LastSettings", "Left", 0), 40);
  // The next one opens at the stored place.
  PreviewAttachImg(&owner, folder, pic1);
  v = FindAttachImgViewer(&owner);
  EXPECT_EQ(v->size(), QSize(700, 500));
  v->showMaximized();
  v->close();
  PumpUntil([&] { return FindAttachImgViewer(&owner) == nullptr; });
  EXPECT_EQ(vorel::TIniFile(ini).ReadInteger("LastSettings", "Width", 0), 700);
}

// The capture confirmation is named by its caption on the accessibility
// bus, and its question keeps clear of the 전송 button.
TEST(CapImgViewer, IsNamedAndItsQuestionKeepsClearOfItsButton) {
  TformCapImgViewer dlg(nullptr);
  QImage img(200, 120, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  dlg.SetBitmap(img);
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&dlg);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("전송전 스크린 캡쳐 이미지 확인"));
  // The question is set flush right in its label.
  const int questionEnds = dlg.Label1->geometry().right();
  EXPECT_GE(dlg.Button1->geometry().left() - questionEnds, 6);
  dlg.reject();
}

TEST(CapImgViewer, CancelsItselfUnlessTheBoxIsUnticked) {
  QImage img(300, 200, QImage::Format_RGB32);
  img.fill(Qt::darkGreen);
  {
    TformCapImgViewer dlg;
    EXPECT_EQ(dlg.size(), QSize(640, 480));
    EXPECT_TRUE(dlg.CheckBox1->isChecked());
    EXPECT_TRUE(dlg.Timer1->isActive());
    EXPECT_EQ(dlg.Timer1->interval(), 10000);
    dlg.SetBitmap(img);
    dlg.Timer1->setInterval(20);  // the 10 s, shortened
    dlg.Timer1->start();
    dlg.show();
    ASSERT_TRUE(PumpUntil([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
  }
  {
    TformCapImgViewer dlg;
    dlg.Timer1->setInterval(20);
    dlg.CheckBox1->setChecked(false);
    dlg.show();
    PumpUntil([] { return false; }, 80);
    EXPECT_TRUE(dlg.isVisible());
    dlg.Button1->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  if (!ScreenshotDir().isEmpty()) {
    TformCapImgViewer dlg;
    dlg.SetBitmap(img);
    dlg.show();
    PumpUntil([] { return false; }, 100);
    dlg.grab().save(ScreenshotDir() + "/chatwin-capture-confirm.png");
  }
}

}  // namespace
}  // namespace talk::testing
