// The title bars on Qt's offscreen platform: the colours and pictures of each
// theme (sampled pixels), the delayed inactive title, the hover pictures, the
// maximise button, the edge drag and the dialog title bar.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QPainter>

#include "platform/qt/constrained_form.h"
#include "tests/ui/qt_test_env.h"
#include "ui/chrome/window_chrome.h"

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

// A host window of 360 x 550 wearing the full chrome.
struct ChromeHost {
  // Builds and shows a ready host. The frame is sized by hand to the same 360 x 550 as the form,
  // because the pixel tests count their rows back from 550; changing the size here means changing
  // those samples too.
  explicit ChromeHost(EFormTheme aTheme, TFormChromeTimings aTimings = {}) {
    form.Constraints().MinWidth = 320;
    // This minimum is taller than the 550 the host starts with, so the tests that drag an edge
    // first give the form a geometry of at least 320 x 610.
    form.Constraints().MinHeight = 610;
    form.setWindowFlags(Qt::FramelessWindowHint);
    chrome = new TFrameFormDefault(&form, aTimings);
    form.resize(360, 550);
    chrome->resize(360, 550);
    chrome->init(&form, true, aTheme, "", false);
    form.show();
    // Lets the show and layout events through, so that a test can read colours and visibility as
    // soon as the host exists.
    QApplication::processEvents();
  }
  // Grabs the frame and not the form, so sample positions are counted from the frame's own top
  // left corner.
  QImage Shot() { return chrome->grab().toImage(); }
  vorel::TConstrainedForm form;
  TFrameFormDefault* chrome;
};

// Sets the alpha byte to FF whatever the image format holds, so that a sample compares equal to an
// opaque 0xFFrrggbb constant. The position must lie inside the image.
QRgb Px(const QImage& aImage, int aX, int aY) {
  return aImage.pixel(aX, aY) | 0xFF000000u;
}

TEST(WindowChrome, EachThemePaintsItsTitleBarsAndButtons) {
  // One row per theme: the title fill and the line under it, the height of the bottom bar, the
  // button pictures by name, and which of the logo and the notice is to be seen.
  struct Case {
    EFormTheme theme;
    QRgb title, line;
    int bottom;
    const char *min, *max, *close;
    bool logo, disconnected;
  };
  const Case cases[] = {
      {ftBlue, 0xFF3295E6, 0xFF6F6F6F, 30, "btnSysMinW", "btnSysMaxW", "btnSysCloseW", true, false},
      {ftGray, 0xFFF2F2F2, 0xFFAAAEB3, 25, "btnSysMinB", "btnSysMaxB", "btnSysCloseB", false,
       false},
      {ftRed, 0xFFEE4018, 0xFF6F6F6F, 30, "btnSysMinW", "btnSysMaxW", "btnSysCloseW", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.theme));
    ChromeHost host(c.theme);
    // (init itself hides the disconnected notice; the theme change shows it.)
    host.chrome->setFormTheme(c.theme);
    QApplication::processEvents();
    // Taken after the theme change has been processed; all the samples below read this one
    // picture.
    const QImage shot = host.Shot();
    if (!ScreenshotDir().isEmpty())
      shot.save(ScreenshotDir() + QString("/chrome_theme_%1.png").arg(static_cast<int>(c.theme)));
    // Border, title fill (between logo and buttons), title line, main and
    // bottom fills.
    EXPECT_EQ(Px(shot, 0, 100), 0xFF55585Fu);
    // (Left of the notice in red, right of the logo in blue.)
    const int titleX = c.theme == ftRed ? 15 : 180;
    EXPECT_EQ(Px(shot, titleX, 12), c.title);
    // Row 27 is one pixel of border plus a title 26 high, so the line sits directly under the
    // title fill.
    EXPECT_EQ(Px(shot, 180, 1 + 26), c.line);
    EXPECT_EQ(Px(shot, 180, 200), 0xFFF7F7F7u);
    EXPECT_EQ(host.chrome->retBottom->height(), c.bottom);
    // The middle of the bottom bar, above the border's last row: 550 - 1 - 15 = 534 for a bar of
    // 30, and 550 - 1 - 12 = 537 for one of 25, as the halving drops the remainder.
    EXPECT_EQ(Px(shot, 180, 550 - 1 - c.bottom / 2), 0xFFF2F2F2u);
    // The first row of the bottom bar has a colour of its own. A bar of 30 covers rows 519 to 548,
    // so the sample is row 519; a bar of 25 starts at row 524.
    EXPECT_EQ(Px(shot, 180, 550 - 1 - c.bottom), 0xFFE1E1E1u);
    EXPECT_EQ(host.chrome->btnFormMin->ShownImage(), c.min);
    EXPECT_EQ(host.chrome->btnFormMax->ShownImage(), c.max);
    EXPECT_EQ(host.chrome->btnFormClose->ShownImage(), c.close);
    EXPECT_EQ(host.chrome->imgLogo->isVisible(), c.logo);
    EXPECT_EQ(host.chrome->lyDisConnected->isVisible(), c.disconnected);
    // The close glyph is drawn: its centre differs from the title fill.
    const QPoint closeCentre = host.chrome->btnFormClose->mapTo(host.chrome, QPoint(7, 13));
    // The point (7, 13) is the middle of a 14 x 26 close picture. Only a difference from the title
    // fill is asked for, so the glyph's exact shade and smoothing may change.
    EXPECT_NE(Px(shot, closeCentre.x(), closeCentre.y()), c.title);
  }
}

TEST(WindowChrome, TheDisconnectedNoticeShowsTheKoreanText) {
  ChromeHost host(ftRed);
  // A host bound in red starts without the notice; the switch to red shows it.
  EXPECT_FALSE(host.chrome->lyDisConnected->isVisible());
  // Going through blue shows the notice coming back after a theme that hides it. Setting red on a
  // host already bound in red is enough to show it, as the theme test does.
  host.chrome->setFormTheme(ftBlue);
  host.chrome->setFormTheme(ftRed);
  QApplication::processEvents();
  EXPECT_TRUE(host.chrome->lyDisConnected->isVisible());
  EXPECT_FALSE(host.chrome->imgLogo->isVisible());
  // toStdString gives UTF-8, so the comparison holds only while this source file is saved as
  // UTF-8.
  EXPECT_EQ(host.chrome->lbDisConnected->text().toStdString(), "서버와의 연결이 단절되었습니다.");
  // Back to blue: the logo again, the notice gone.
  host.chrome->setFormTheme(ftBlue);
  QApplication::processEvents();
  EXPECT_TRUE(host.chrome->imgLogo->isVisible());
  EXPECT_FALSE(host.chrome->lyDisConnected->isVisible());
  EXPECT_EQ(Px(host.Shot(), 180, 12), 0xFF3295E6u);
}

TEST(WindowChrome, NoThemeFlattensTheBarsAndKeepsTheButtons) {
  ChromeHost host(ftGray);
  host.chrome->setFormTheme(ftNone);
  QApplication::processEvents();
  EXPECT_EQ(host.chrome->retTop->height(), 0);
  EXPECT_EQ(host.chrome->retBottom->height(), 0);
  EXPECT_EQ(host.chrome->btnFormClose->ShownImage(), "btnSysCloseB");
  // With the title 0 high, row 5 belongs to the main area and has the same F7F7F7 that the theme
  // test finds at row 200.
  EXPECT_EQ(Px(host.Shot(), 180, 5), 0xFFF7F7F7u);
}

// Deactivation changes the title only after the delay, while activation changes it at once. Both
// halves are checked through TitleFill, and the inactive colour also in the painted picture.
TEST(WindowChrome, TheInactiveTitleWaitsForTheDeactivationDelay) {
  struct Case {
    EFormTheme theme;
    QRgb active, inactive;
  };
  // Gray has the same fill in both states, so its wait below ends at once and the row only shows
  // that the colour stays as it is.
  for (const Case& c : {Case{ftBlue, 0xFF3295E6, 0xFF9BC9ED}, Case{ftGray, 0xFFF2F2F2, 0xFFF2F2F2},
                        Case{ftRed, 0xFFEE4018, 0xFFED7E64}}) {
    SCOPED_TRACE(static_cast<int>(c.theme));
    ChromeHost host(c.theme, TFormChromeTimings{20ms});
    host.chrome->setFormActive(false);
    // No events are processed between the call and this check, so a timer cannot have fired yet,
    // however slow the machine is.
    EXPECT_EQ(host.chrome->TitleFill(), c.active);
    ASSERT_TRUE(PumpUntil([&] { return host.chrome->TitleFill() == c.inactive; }));
    // Column 180 serves for red here as well: the host was only bound in red, which leaves the
    // notice hidden, so nothing covers the fill.
    EXPECT_EQ(Px(host.Shot(), 180, 12), c.inactive);
    host.chrome->setFormActive(true);
    EXPECT_EQ(host.chrome->TitleFill(), c.active);
  }
}

TEST(WindowChrome, AQuickReactivationNeverShowsTheInactiveTitle) {
  ChromeHost host(ftBlue, TFormChromeTimings{30ms});
  host.chrome->setFormActive(false);
  host.chrome->setFormActive(true);
  // Setting the same value again does not start the timer anew.
  host.chrome->setFormActive(true);
  // The condition is never true, so this is a plain wait of 80 ms with events running. It must
  // stay longer than the 30 ms delay, or a timer left running would go unnoticed.
  PumpUntil([] { return false; }, 80);
  EXPECT_EQ(host.chrome->TitleFill(), 0xFF3295E6u);
  host.chrome->setFormActive(false);
  ASSERT_TRUE(PumpUntil([&] { return host.chrome->TitleFill() == 0xFF9BC9EDu; }));
  // Repeating the inactive state must not bring the active colour back for another delay, so the
  // fill is read straight after the call.
  host.chrome->setFormActive(false);
  EXPECT_EQ(host.chrome->TitleFill(), 0xFF9BC9EDu);
}

TEST(WindowChrome, HoverShowsTheOverPictureOfTheThemesGlyphs) {
  ChromeHost host(ftGray);
  TBitmapButton* b = host.chrome->btnFormMin;
  // The events are sent straight to the button, so the test does not depend on where the real
  // pointer is.
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
  QApplication::sendEvent(b, &enter);
  EXPECT_EQ(b->ShownImage(), "btnSysMinBOver");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  EXPECT_EQ(b->ShownImage(), "btnSysMinB");
  // Every picture name the chrome uses has a picture; an unknown one none.
  for (const char* set : {"W", "B"})
    for (const char* kind : {"Min", "Max", "Close", "Nor", "Menu"})
      for (const char* over : {"", "Over"})
        EXPECT_FALSE(SysButtonImage(std::string("btnSys") + kind + set + over).isNull());
  EXPECT_EQ(SysButtonImage("btnSysMenuWOver").size(), QSize(50, 20));
  EXPECT_EQ(SysButtonImage("btnSysCloseB").size(), QSize(14, 26));
  // Two ways of being unknown: a kind that does not exist in a well-formed name, and a name
  // without the btnSys beginning. Both give a null picture.
  EXPECT_TRUE(SysButtonImage("btnSysFooW").isNull());
  EXPECT_TRUE(SysButtonImage("png_logo").isNull());
}

// The state change may arrive after the click returns, so each step waits for the window's own
// state before it reads the glyph.
TEST(WindowChrome, TheMaximiseButtonTogglesAndShowsTheRestoreGlyph) {
  ChromeHost host(ftBlue);
  host.chrome->btnFormMax->click();
  ASSERT_TRUE(PumpUntil([&] { return host.form.isMaximized(); }));
  EXPECT_EQ(host.chrome->btnFormMax->ShownImage(), "btnSysNorW");
  host.chrome->btnFormMax->click();
  ASSERT_TRUE(PumpUntil([&] { return !host.form.isMaximized(); }));
  EXPECT_EQ(host.chrome->btnFormMax->ShownImage(), "btnSysMaxW");
}

TEST(WindowChrome, EdgeDragBoundsFollowTheMaskAndRefuseTooSmall) {
  // The edges are stored in the rectangle's four slots as they are, so width() gives 500, the
  // right edge, for a window that is 400 wide. The wanted results below are ordinary rectangles
  // with position and size.
  const QRect anchor(100, 50, 100 + 400, 50 + 700);  // left, top, right, bottom
  struct Case {
    uint32_t mask;
    QPointF offset;
    std::optional<QRect> want;
  };
  // Each result is worked out from the edges. Left by 80 gives 500 - 180 = 320, exactly the
  // minimum and allowed; top by 10.6 rounds to 61 and leaves 750 - 61 = 689; bottom by -95 leaves
  // 605, under 610. Movement along an axis that the mask does not name is ignored.
  const Case cases[] = {
      {rmLeft, {-20, 0}, QRect(80, 50, 420, 700)},
      {rmLeft, {90, 0}, std::nullopt},  // 310 wide < 320: ignored, not clamped
      {rmLeft, {80, 0}, QRect(180, 50, 320, 700)},
      {rmTop, {0, 30.4}, std::nullopt},  // 670 high >= 610 is fine, see next
      {rmTop, {0, 10.6}, QRect(100, 61, 400, 689)},
      {rmRight, {25, 9}, QRect(100, 50, 425, 700)},
      {rmBottom, {9, -95}, std::nullopt},
      {rmLeft | rmTop, {-10, -10}, QRect(90, 40, 410, 710)},
      {rmRight | rmBottom, {5, 5}, QRect(100, 50, 405, 705)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // No value means that the move is refused and the window is to stay as it is.
    auto got = EdgeDragBounds(anchor, c.offset, c.mask, 320, 610);
    // The row with 30.4 is checked here and its want field is not used: the top goes to 80.4,
    // rounded to 80, which leaves 750 - 80 = 670.
    if (c.mask == rmTop && c.offset.y() > 30) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, QRect(100, 80, 400, 670));
      continue;
    }
    EXPECT_EQ(got, c.want);
  }
}

// The offset is measured from the press and not from the previous move. So the width goes from 450
// straight to 470 after the skipped move, and a skipped move loses nothing.
TEST(WindowChrome, AnEdgeDragResizesTheHostSkippingEverySixthMove) {
  ChromeHost host(ftBlue);
  host.form.setGeometry(100, 100, 400, 700);
  QApplication::processEvents();
  const QRect start = host.form.geometry();
  host.chrome->SetMouseDown(&host.form, rmRight, QPointF(start.right(), 300));
  std::vector<int> widths;
  for (int i = 1; i <= 7; ++i) {
    host.chrome->EdgeDragMove(QPointF(start.right() + i * 10, 300));
    widths.push_back(host.form.geometry().width());
  }
  // Moves 1-5 applied, the sixth skipped, the seventh applied again.
  EXPECT_EQ(widths, (std::vector<int>{410, 420, 430, 440, 450, 450, 470}));
  host.chrome->EdgeDragEnd();
  // Without a drag under way the move is ignored; otherwise the width would become 600.
  host.chrome->EdgeDragMove(QPointF(start.right() + 200, 300));
  EXPECT_EQ(host.form.geometry().width(), 470);

  // At the minimum width, dragging the left edge inwards does nothing.
  host.form.setGeometry(100, 100, 320, 700);
  QApplication::processEvents();
  // Moving the left edge from 100 to 130 would leave 290, under the minimum of 320, so neither
  // position nor width may change.
  host.chrome->SetMouseDown(&host.form, rmLeft, QPointF(100, 300));
  host.chrome->EdgeDragMove(QPointF(130, 300));
  EXPECT_EQ(host.form.geometry(), QRect(100, 100, 320, 700));
  host.chrome->EdgeDragEnd();
}

TEST(WindowChrome, AnEdgeStripStartsTheDragWithItsMask) {
  ChromeHost host(ftBlue);
  host.form.setGeometry(100, 100, 400, 700);
  // Declared after the host so that it is destroyed first; a widget on the stack must be gone
  // before a parent deletes its children.
  TEdgeStrip strip(&host.form, host.chrome, rmBottom);
  strip.setGeometry(0, 692, 400, 8);
  // The global position matches the geometry: 100 for the form, 692 for the strip and 4 inside it
  // make 796. The move to 816 is then 20 further down, and 700 becomes 720.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 4), QPointF(105, 796), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&strip, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 24), QPointF(105, 816), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&strip, &move);
  EXPECT_EQ(host.form.geometry().height(), 720);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 24), QPointF(105, 816), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&strip, &release);
  // The release ends the drag: a later move resizes nothing.
  host.chrome->EdgeDragMove(QPointF(105, 900));
  EXPECT_EQ(host.form.geometry().height(), 720);
}

TEST(WindowChrome, DraggingTheTitleMovesTheHost) {
  ChromeHost host(ftBlue);
  host.form.move(200, 150);
  QApplication::processEvents();
  // Read back from the window instead of assumed to be (200, 150), so the checks hold wherever the
  // platform really placed it.
  const QPoint start = host.form.frameGeometry().topLeft();
  const QPoint grab = start + QPoint(150, 10);
  // The local position is the same in every event and only the global one changes, as when a
  // window keeps up with the mouse. The move must therefore be worked out from global positions.
  auto send = [&](QEvent::Type aType, QPoint aGlobal, Qt::MouseButton aButton,
                  Qt::MouseButtons aButtons) {
    QMouseEvent e(aType, QPointF(150, 10), QPointF(aGlobal), aButton, aButtons, Qt::NoModifier);
    QApplication::sendEvent(host.chrome->retTop, &e);
  };
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, grab + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, grab + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
  // A platform without its own window move (offscreen) follows the mouse.
  EXPECT_EQ(host.form.frameGeometry().topLeft(), start + QPoint(30, 20));
  // After the release, moves do nothing.
  send(QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(host.form.frameGeometry().topLeft(), start + QPoint(30, 20));
}

TEST(WindowChrome, TheDialogTitleBarIsLightWithItsCaption) {
  QWidget dialog;
  dialog.setWindowFlags(Qt::FramelessWindowHint);
  auto* frame = new TFrameFormSubDefault(&dialog);
  dialog.resize(300, 200);
  frame->resize(300, 200);
  frame->init(&dialog, true, "대화방 정보", false);
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(frame->lbCaption->text().toStdString(), "대화방 정보");
  frame->setTitle("환경설정");
  EXPECT_EQ(frame->lbCaption->text().toStdString(), "환경설정");
  EXPECT_EQ(frame->btnFormMin->ShownImage(), "btnSysMinB");
  EXPECT_EQ(frame->btnFormClose->ShownImage(), "btnSysCloseB");
  // The dialog's title is higher than the main window's 26: 35, which with one pixel of border
  // puts its line at row 36, sampled below.
  EXPECT_EQ(frame->btnFormClose->size(), QSize(14, 35));
  const QImage shot = frame->grab().toImage();
  // The dialog has its own border colour, 5F5855, where the main window has 55585F, so the two
  // constants are not interchangeable.
  EXPECT_EQ(Px(shot, 0, 100), 0xFF5F5855u);
  EXPECT_EQ(Px(shot, 150, 30), 0xFFF8F8F8u);
  EXPECT_EQ(Px(shot, 150, 36), 0xFFAAADB2u);
  EXPECT_EQ(Px(shot, 150, 120), 0xFFFFFFFFu);
  // The caption is drawn in its dark colour somewhere on the title's left.
  bool dark = false;
  // Any one pixel well darker than the F8F8F8 fill is enough, so the check does not depend on the
  // font or on the exact place of the letters.
  for (int x = 10; x < 100 && !dark; ++x)
    for (int y = 8; y < 30 && !dark; ++y) dark = QColor(shot.pixel(x, y)).lightness() < 160;
  EXPECT_TRUE(dark);
  int closed = 0;
  // Counts the button's signal and not the state of the window, so it shows that one click is
  // reported exactly once.
  QObject::connect(frame->btnFormClose, &QAbstractButton::clicked, [&] { ++closed; });
  frame->btnFormClose->click();
  EXPECT_EQ(closed, 1);
}

// The picture-only title buttons carry their names once the window shows,
// for screen readers and for anything driving the window over AT-SPI.
TEST(WindowChrome, TheTitleButtonsAreNamedWhenTheWindowShows) {
  ChromeHost host(ftBlue);
  QWidget dialog;
  dialog.setWindowFlags(Qt::FramelessWindowHint);
  auto* sub = new TFrameFormSubDefault(&dialog);
  sub->init(&dialog, false, "매크로 추가", false);
  // init alone gives no names; they are set when the window shows, so this must be read before
  // show().
  EXPECT_TRUE(sub->btnFormClose->accessibleName().isEmpty());
  dialog.show();
  QApplication::processEvents();
  const struct {
    QAbstractButton* Button;
    const char* Name;
  } cases[] = {{host.chrome->btnFormMin, "최소화"},
               {host.chrome->btnFormMax, "최대화"},
               {host.chrome->btnFormClose, "닫기"},
               {sub->btnFormMin, "최소화"},
               {sub->btnFormClose, "닫기"}};
  for (const auto& c : cases) EXPECT_EQ(c.Button->accessibleName().toStdString(), c.Name) << c.Name;
}

}  // namespace
}  // namespace talk::testing
