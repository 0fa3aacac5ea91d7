#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <thread>

#include "platform/qt/clipboard.h"
#include "platform/qt/constrained_form.h"
#include "platform/qt/fonts.h"
#include "platform/qt/list_view_helper.h"
#include "platform/qt/screen_place.h"
#include "platform/qt/vorel_menu.h"
#include "tests/platform/qt_test_util.h"

namespace vorel {
namespace {

using test::ProcessEventsUntil;
using namespace std::chrono_literals;

// The list of rows a person sees in the popup.
QListWidget* Rows(TVorelMenu* aPopup) {
  return aPopup->findChild<QListWidget*>();
}

TEST(VorelMenu, RowsSkipSeparatorsAndHiddenEntries) {
  QMenu menu;
  int clickedA = 0, clickedC = 0;
  QObject::connect(menu.addAction("A"), &QAction::triggered, [&] { ++clickedA; });
  menu.addAction("-");
  menu.addSeparator();
  menu.addAction("B")->setVisible(false);
  QAction* c = menu.addAction("C");
  QObject::connect(c, &QAction::triggered, [&] { ++clickedC; });

  TVorelMenuMgr mgr(10ms);
  TVorelMenu* popup = mgr.showVorelMenu(nullptr, &menu, QPoint(50, 60));
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  ASSERT_EQ(Rows(popup)->count(), 2);
  EXPECT_EQ(Rows(popup)->item(0)->text(), "A");
  EXPECT_EQ(Rows(popup)->item(1)->text(), "C");
  // Rows as laid out: 24 pixels each, one under the other.
  const QRect row0 = Rows(popup)->visualItemRect(Rows(popup)->item(0));
  const QRect row1 = Rows(popup)->visualItemRect(Rows(popup)->item(1));
  EXPECT_EQ(row0.height(), 24);
  EXPECT_EQ(row1.top(), row0.top() + 24);
  // 24 per row + 4; narrow texts give the 20-pixel minimum + 10.
  EXPECT_EQ(popup->size(), QSize(30, 52));

  // A click runs the entry's handler from the event loop and closes the popup.
  emit Rows(popup)->itemClicked(Rows(popup)->item(1));
  EXPECT_FALSE(popup->isVisible());
  ASSERT_TRUE(ProcessEventsUntil([&] { return clickedC == 1; }));
  EXPECT_EQ(clickedA, 0);
  // The closed popup is freed by the manager's timer.
  ASSERT_TRUE(ProcessEventsUntil([&] { return mgr.Count() == 0; }));
}

TEST(VorelMenu, WidthFollowsTheWidestTextAndHandlersPrepareTheMenu) {
  QMenu menu;
  const QString wide = QString::fromUtf8("대화방 나가기 그리고 아주 긴 항목");
  QAction* longItem = menu.addAction(wide);
  QAction* disabled = menu.addAction("&Disabled");
  int disabledClicks = 0;
  QObject::connect(disabled, &QAction::triggered, [&] { ++disabledClicks; });
  // The menu's own preparation runs before the rows are built.
  QObject::connect(&menu, &QMenu::aboutToShow, [&] {
    longItem->setVisible(true);
    disabled->setEnabled(false);
  });
  longItem->setVisible(false);

  TVorelMenuMgr mgr(10ms);
  TVorelMenu* popup = mgr.showVorelMenu(nullptr, &menu, QPoint(0, 0));
  ASSERT_EQ(Rows(popup)->count(), 2);
  EXPECT_EQ(Rows(popup)->item(1)->text(), "Disabled");
  const QFontMetrics metrics(Rows(popup)->font());
  EXPECT_EQ(popup->width(), 10 + metrics.horizontalAdvance(wide));
  EXPECT_EQ(popup->height(), 52);

  emit Rows(popup)->itemClicked(Rows(popup)->item(1));
  EXPECT_TRUE(popup->isVisible());
  QCoreApplication::processEvents();
  EXPECT_EQ(disabledClicks, 0);
  // Esc dismisses it.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(popup, &escape);
  EXPECT_FALSE(popup->isVisible());
  ASSERT_TRUE(ProcessEventsUntil([&] { return mgr.Count() == 0; }));
}

TEST(VorelMenu, OpenPopupsOutliveTheDeleteTimer) {
  QMenu menu;
  menu.addAction("A");
  TVorelMenuMgr mgr(5ms);
  TVorelMenu* popup = mgr.showVorelMenu(nullptr, &menu, QPoint(10, 10));
  // An empty menu still makes a (minimal) popup.
  QMenu empty;
  TVorelMenu* none = mgr.showVorelMenu(nullptr, &empty, QPoint(10, 10));
  EXPECT_EQ(none->size(), QSize(30, 4));
  EXPECT_EQ(mgr.showVorelMenu(nullptr, nullptr), nullptr);
  none->ClosePopup();
  ASSERT_TRUE(ProcessEventsUntil([&] { return mgr.Count() == 1; }));
  // Opening the second popup closed the first one (Qt keeps one popup open);
  // show it again and check that it stays recorded while open.
  popup->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(mgr.Count(), 1u);
  popup->ClosePopup();
  ASSERT_TRUE(ProcessEventsUntil([&] { return mgr.Count() == 0; }));
}

TEST(ConstrainedForm, ReturnsToItsMinimumSizeAfterTheDelay) {
  TConstrainedForm form(nullptr, TConstrainedFormTimings{20ms});
  form.Constraints().MinWidth = 400;
  form.Constraints().MinHeight = 300;
  form.resize(500, 400);
  form.show();

  form.resize(300, 350);
  EXPECT_EQ(form.width(), 300);  // the drag itself is not blocked
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.width() == 400; }));
  EXPECT_EQ(form.height(), 350);

  form.resize(450, 100);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.height() == 300; }));
  EXPECT_EQ(form.width(), 450);
}

TEST(ConstrainedForm, HiddenOrMinimisedFormsAreLeftAlone) {
  TConstrainedForm form(nullptr, TConstrainedFormTimings{5ms});
  form.Constraints().MinWidth = 400;
  // A visible form with a settle time twenty times as long, resized after
  // the form under test: once it is restored, the other's restore is past.
  TConstrainedForm witness(nullptr, TConstrainedFormTimings{100ms});
  witness.Constraints().MinWidth = 400;
  witness.resize(450, 200);
  witness.show();
  auto restorePast = [&] {
    witness.resize(300, 200);
    return ProcessEventsUntil([&] { return witness.width() == 400; });
  };

  form.resize(300, 200);
  ASSERT_TRUE(restorePast());
  EXPECT_EQ(form.width(), 300);

  // Minimised while the restore is due: the restore leaves it alone.
  form.show();
  form.resize(320, 200);
  form.ExecMinimize();
  EXPECT_TRUE(form.isMinimized());
  ASSERT_TRUE(restorePast());
  EXPECT_EQ(form.width(), 320);
}

class ListViewHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 10; ++i) {
      auto* item = new QStandardItem(QString::number(i));
      item->setSizeHint(QSize(100, 50));
      model_.appendRow(item);
    }
    view_.setModel(&model_);
    view_.setFrameShape(QFrame::NoFrame);
    view_.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_.setUniformItemSizes(true);
    view_.resize(200, 200);
    view_.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(view_.viewport()->height(), 200);
  }

  QStandardItemModel model_;
  QListView view_;
};

TEST_F(ListViewHelper, IndexesInView) {
  struct Case {
    int scroll, start, end;
  };
  for (const Case c : {Case{120, 2, 6}, Case{0, 0, 4}, Case{300, 6, 9}, Case{49, 0, 4}}) {
    view_.verticalScrollBar()->setValue(c.scroll);
    int start = -1, end = -1;
    ASSERT_TRUE(TScrollListViewHelper::GetIndexInView(view_, start, end));
    EXPECT_EQ(start, c.start) << c.scroll;
    EXPECT_EQ(end, c.end) << c.scroll;
  }
  QStandardItemModel empty;
  QListView emptyView;
  emptyView.setModel(&empty);
  int start = -1, end = -1;
  EXPECT_FALSE(TScrollListViewHelper::GetIndexInView(emptyView, start, end));
}

TEST_F(ListViewHelper, PointsAndSelection) {
  view_.verticalScrollBar()->setValue(0);
  EXPECT_EQ(TScrollListViewHelper::GetItemByPoint(view_, 10, 49).row(), 0);
  EXPECT_EQ(TScrollListViewHelper::GetItemByPoint(view_, 10, 50).row(), 1);
  view_.verticalScrollBar()->setValue(120);
  EXPECT_EQ(TScrollListViewHelper::GetItemByPoint(view_, 0, 0).row(), 2);

  const QModelIndex picked = TScrollListViewHelper::SelectOnMouseRightDown(view_, 5, 100);
  EXPECT_EQ(picked.row(), 4);  // (120 + 100) / 50
  EXPECT_TRUE(view_.selectionModel()->isSelected(picked));
  // Outside every row: nothing picked, the selection stays.
  view_.verticalScrollBar()->setValue(0);
  view_.resize(200, 600);
  QCoreApplication::processEvents();
  EXPECT_FALSE(TScrollListViewHelper::SelectOnMouseRightDown(view_, 5, 550).isValid());
  EXPECT_TRUE(view_.selectionModel()->isSelected(picked));
}

// The clipboard's text as another program reads it.
std::string ClipboardText() {
  return QGuiApplication::clipboard()->text().toStdString();
}

TEST(Clipboard, TextIsTrimmedAndEmptyTextChangesNothing) {
  TFmxClipboard::SetText("첫 줄\n둘째 줄 \t\r\n  ");
  EXPECT_EQ(ClipboardText(), "첫 줄\n둘째 줄");
  TFmxClipboard::SetText("");
  EXPECT_EQ(ClipboardText(), "첫 줄\n둘째 줄");
  TFmxClipboard::SetText("  leading kept");
  EXPECT_EQ(ClipboardText(), "  leading kept");
}

TEST(Clipboard, HtmlBecomesPlainText) {
  struct Case {
    const char* html;
    const char* text;
  };
  for (const Case c :
       {Case{"<p>a &amp; b</p>", "a & b"}, Case{"<p>one<br>two</p><p>three</p>", "one\ntwo\nthree"},
        Case{"<p><b>굵게</b> &lt;tag&gt; &quot;q&quot;</p>", "굵게 <tag> \"q\""},
        Case{"<p>x&nbsp;y</p>\n\n", "x y"}}) {
    TFmxClipboard::SetHtmlText(c.html);
    EXPECT_EQ(ClipboardText(), c.text) << c.html;
  }
}

TEST(Clipboard, WorkerThreadSettersAreQueuedToTheGuiThread) {
  TFmxClipboard::SetText("before");
  std::thread worker([&] { TFmxClipboard::SetHtmlText("<p>from worker</p>"); });
  worker.join();
  EXPECT_EQ(ClipboardText(), "before");
  ASSERT_TRUE(ProcessEventsUntil([] { return ClipboardText() == "from worker"; }));
}

TEST(Clipboard, Pictures) {
  QImage picture(8, 6, QImage::Format_ARGB32);
  picture.fill(qRgba(10, 200, 30, 255));
  TFmxClipboard::SetBitmap(picture);
  ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
  const QImage back = QGuiApplication::clipboard()->image();
  ASSERT_EQ(back.size(), picture.size());
  EXPECT_EQ(back.pixel(3, 3), picture.pixel(3, 3));
  TFmxClipboard::SetText("text again");
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasImage());
  EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
}

TEST(Fonts, WindowsFacesMapToNanum) {
  InstallProgramFonts();
  ASSERT_TRUE(HasProgramFonts()) << "fonts-nanum is not installed";
  struct Case {
    const char* family;
    const char* expected;
  };
  for (const Case c : {Case{"맑은 고딕", "NanumGothic"}, Case{"돋움", "NanumGothic"},
                       Case{"Malgun Gothic", "NanumGothic"}, Case{"돋움체", "NanumGothicCoding"},
                       Case{"MS Sans Serif", "NanumGothic"}}) {
    EXPECT_EQ(QFontInfo(QFont(QString::fromUtf8(c.family))).family().toStdString(), c.expected)
        << c.family;
    // Named directly, the same face, and the drawn text is as wide.
    const QString direct = ProgramFontFamily(QString::fromUtf8(c.family));
    EXPECT_EQ(direct.toStdString(), c.expected) << c.family;
    QFont substituted(QString::fromUtf8(c.family)), named(direct);
    substituted.setPixelSize(12);
    named.setPixelSize(12);
    const QString text = QString::fromUtf8("인증을 위해 사용자 정보를 입력해주세요. QelloTalk");
    EXPECT_EQ(QFontMetrics(named).horizontalAdvance(text),
              QFontMetrics(substituted).horizontalAdvance(text))
        << c.family;
  }
  // An installed family stays itself, a family without a replacement too.
  EXPECT_EQ(ProgramFontFamily(QStringLiteral("NanumGothic")).toStdString(), "NanumGothic");
  EXPECT_EQ(ProgramFontFamily(QStringLiteral("No Such Face")).toStdString(), "No Such Face");
}

// The families listed from fontconfig answer as Qt's font database does, so
// that choosing a face from them names what Qt finds.
TEST(Fonts, ListedFamiliesAgreeWithQt) {
  LoadFontConfiguration();
  const QStringList listed = InstalledFontFamilies(), qt = QFontDatabase::families();
  for (const char* family : {"NanumGothic", "NanumGothicCoding", "DejaVu Sans", "nanumgothic",
                             "No Such Face", "맑은 고딕"})
    EXPECT_EQ(listed.contains(QString::fromUtf8(family), Qt::CaseInsensitive),
              qt.contains(QString::fromUtf8(family), Qt::CaseInsensitive))
        << family;
  EXPECT_EQ(ProgramFontFamily(QString::fromUtf8("굴림")).toStdString(), "NanumGothic");
}

// Widgets that name no face get the forms' face at the desktop's size, with
// the program's hinting; an edit box made that way lays its text out in it.
TEST(Fonts, ProgramFaceIsTheDefault) {
  InstallProgramFonts();
  const QFont desktop = QGuiApplication::font();
  UseProgramFace();
  const QFont font = QGuiApplication::font();
  EXPECT_EQ(font.families(), QStringList{QStringLiteral("NanumGothic")});
  EXPECT_EQ(font.pointSizeF(), desktop.pointSizeF());
  EXPECT_EQ(font.pixelSize(), desktop.pixelSize());
  EXPECT_EQ(font.hintingPreference(), QFont::PreferFullHinting);
  QLineEdit edit;
  EXPECT_EQ(QFontInfo(edit.font()).family().toStdString(), "NanumGothic");
  QGuiApplication::setFont(desktop);
}

// A dialog placed by a rule (half a view's width left of the mouse, at the
// mouse) lies wholly on its parent's screen, also when its layout makes it
// larger than it was when it was placed.
TEST(ScreenPlace, DialogsPlacedByARuleStayWhollyOnTheParentsScreen) {
  QWidget parent;
  parent.resize(400, 300);
  parent.show();
  const QRect area = parent.screen()->availableGeometry();
  const QPoint o = area.topLeft();
  // Where the rule's place fits it is kept; past an edge the window's frame
  // touches that edge from inside.
  struct Case {
    const char* What;
    QPoint At;
    int MinWidth;                   // the layout's need, known only at show (0: none)
    bool Right, Bottom, Left, Top;  // the edges it is pushed against
  };
  const Case cases[] = {
      {"fits", o + QPoint(100, 40), 0, false, false, false, false},
      {"past the right edge", QPoint(area.right() - 100, o.y() + 40), 0, true, false, false, false},
      {"past the bottom", QPoint(o.x() + 10, area.bottom() - 20), 0, false, true, false, false},
      {"past the left and top edges", o - QPoint(150, 80), 0, false, false, true, true},
      {"grown at show near the right edge", QPoint(area.right() - 320, o.y() + 40), 380, true,
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    QDialog dlg(&parent);
    dlg.resize(300, 200);
    auto* content = new QWidget(&dlg);
    content->setMinimumSize(c.MinWidth, 0);
    (new QVBoxLayout(&dlg))->addWidget(content);
    PlaceOnParentScreen(dlg, c.At, &parent);
    dlg.show();
    const QRect f = dlg.frameGeometry();
    EXPECT_TRUE(area.contains(f)) << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
    EXPECT_GE(f.width(), c.MinWidth);
    if (c.Right) {
      EXPECT_EQ(f.right(), area.right());
    }
    if (c.Bottom) {
      EXPECT_EQ(f.bottom(), area.bottom());
    }
    EXPECT_EQ(f.left(), c.Left ? area.left() : c.Right ? f.left() : c.At.x());
    EXPECT_EQ(f.top(), c.Top ? area.top() : c.Bottom ? f.top() : c.At.y());
  }
  // A second placement of the same window follows the new rule.
  QDialog dlg(&parent);
  dlg.resize(300, 200);
  PlaceOnParentScreen(dlg, QPoint(area.right(), o.y()), &parent);
  PlaceOnParentScreen(dlg, o + QPoint(5, 5), &parent);
  dlg.show();
  EXPECT_EQ(dlg.pos(), o + QPoint(5, 5));
  EXPECT_EQ(dlg.findChildren<QObject*>(QStringLiteral("vorelScreenKeeper")).size(), 1);
}

TEST(ScreenPlace, KeepInsideAreaMovesTheLeast) {
  const QRect area(0, 0, 1000, 800);
  EXPECT_EQ(KeepInsideArea({10, 10}, {100, 100}, area), QPoint(10, 10));
  EXPECT_EQ(KeepInsideArea({950, 750}, {100, 100}, area), QPoint(900, 700));
  EXPECT_EQ(KeepInsideArea({-5, -5}, {100, 100}, area), QPoint(0, 0));
  // Larger than the area: its left and top edges stay in view.
  EXPECT_EQ(KeepInsideArea({300, 300}, {1200, 900}, area), QPoint(0, 0));
  EXPECT_EQ(KeepInsideArea({300, 300}, {100, 100}, QRect()), QPoint(300, 300));
}

}  // namespace
}  // namespace vorel
