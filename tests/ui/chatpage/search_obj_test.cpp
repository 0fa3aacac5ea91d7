// The find bar and the focus hand-over, against a recording bridge: what
// each key and button asks of the engine in use, what the bar shows, and the
// focus passing from the message box through the hidden edit into the page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/chatpage/chat_page_support.h"
#include "ui/chatpage/search_obj.h"

namespace talk {
namespace {

// Runs each test body twice, the parameter going to TSearchObj as its engine flag. Tests act on
// the widgets in c_ and read what was asked from browser_.Searches. With true, the match count
// comes from the engine's report, so a test must call browser_.OnWebSearch(count, ordinal) itself
// before reading the label; with false, the bar gets its count during the search, from IECount.
class FindBar : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto* col = new QVBoxLayout(&host_);
    bar_ = new TSearchBar(&host_);
    col->addWidget(bar_);
    browser_.setParent(&host_);
    c_ = bar_->Controls();
    search_ = std::make_unique<TSearchObj>(c_, &browser_, GetParam());
    host_.resize(400, 300);
    // Shown here because isVisible() is true only when every ancestor is visible too; with a
    // hidden host_ the visibility checks would fail whatever the bar does.
    host_.show();
  }
  void Key(int aKey, Qt::KeyboardModifiers aMods = Qt::NoModifier) {
    // sendEvent() delivers before it returns and does not take ownership, so the event may live on
    // the stack. It goes straight to the edit, so the keys work without the focus.
    QKeyEvent press(QEvent::KeyPress, aKey, aMods);
    QApplication::sendEvent(c_.edtSearch, &press);
  }
  void Search(const QString& aText) {
    c_.edtSearch->setText(aText);
    Key(Qt::Key_Return);
  }

  // Members die in reverse order: search_ first, while the bar's controls still exist, then
  // browser_, which leaves its parent as it goes, and host_ last with the bar it owns. With host_
  // declared after browser_, it would try to delete a child that is not on the heap.
  QWidget host_;
  TSearchBar* bar_ = nullptr;
  test::TRecordingBrowser browser_;
  TSearchBarControls c_;
  std::unique_ptr<TSearchObj> search_;
};

TEST_P(FindBar, ANewSearchWithoutMatchesShowsTheCallout) {
  search_->SetVisible(true);
  EXPECT_TRUE(c_.lySearch->isVisible());
  Search(QStringLiteral("없음"));
  if (GetParam()) {
    EXPECT_EQ(browser_.Searches.back(), "없음|fwd|new");
    browser_.OnWebSearch(0, 0);  // the engine's report
  } else {
    EXPECT_EQ(browser_.Searches.back(), "ie:없음");
  }
  EXPECT_EQ(c_.lbFindResult->text().toStdString(), "0 / 0");
  EXPECT_TRUE(c_.copSearch->isVisible());
  EXPECT_EQ(c_.copSearch->text().toStdString(), "검색결과가 없습니다.");
  EXPECT_FALSE(c_.imgPrev->isEnabled());
  EXPECT_FALSE(c_.imgNext->isEnabled());
  const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
  // Saved in the true run alone, so the two runs do not write the same file.
  if (!dir.isEmpty() && GetParam()) host_.grab().save(dir + "/chatpage-findbar.png");
  // Typing hides the callout at once.
  c_.edtSearch->setText(QStringLiteral("다른"));
  EXPECT_FALSE(c_.copSearch->isVisible());
}

TEST_P(FindBar, MatchesAreCountedAndStepped) {
  // Set before the search, as the false run gets no later report: with 3 the label reads "1 / 3"
  // as soon as Return is handled.
  browser_.IECount = 3;
  search_->SetVisible(true);
  Search(QStringLiteral("사과"));
  if (GetParam()) browser_.OnWebSearch(3, 1);
  EXPECT_EQ(c_.lbFindResult->text().toStdString(), "1 / 3");
  EXPECT_TRUE(c_.imgNext->isEnabled());
  // F3 repeats the last text as "next" rather than "new", moving 1 to 2; Shift+F3 below asks for
  // "back" and returns to 1.
  Key(Qt::Key_F3);
  if (GetParam()) {
    EXPECT_EQ(browser_.Searches.back(), "사과|fwd|next");
    browser_.OnWebSearch(3, 2);
  }
  EXPECT_EQ(c_.lbFindResult->text().toStdString(), "2 / 3");
  Key(Qt::Key_F3, Qt::ShiftModifier);
  if (GetParam()) {
    EXPECT_EQ(browser_.Searches.back(), "사과|back|next");
    browser_.OnWebSearch(3, 1);
  }
  EXPECT_EQ(c_.lbFindResult->text().toStdString(), "1 / 3");
  // The clear button stops the search in the page.
  c_.btnSearchClear->click();
  EXPECT_EQ(browser_.Searches.back(), GetParam() ? "stop" : "iestop");
  EXPECT_EQ(c_.lbFindResult->text().toStdString(), "0 / 0");
  EXPECT_TRUE(c_.edtSearch->text().isEmpty());
  EXPECT_FALSE(c_.imgNext->isEnabled());
}

TEST_P(FindBar, F3BeforeAnySearchDoesNothingAndEscapeClearsThenHides) {
  search_->SetVisible(true);
  Key(Qt::Key_F3);
  EXPECT_TRUE(browser_.Searches.empty());
  browser_.IECount = 1;
  Search(QStringLiteral("x"));
  // Escape works in two stages: with text in the box it empties it and leaves the bar up, and the
  // second press, on an empty box, hides the bar.
  Key(Qt::Key_Escape);
  EXPECT_TRUE(c_.edtSearch->text().isEmpty());
  EXPECT_TRUE(search_->Visible());
  Key(Qt::Key_Escape);
  EXPECT_FALSE(search_->Visible());
  EXPECT_FALSE(c_.lySearch->isVisible());
  // Shown again, the box takes the focus a moment later.
  host_.activateWindow();
  search_->SetVisible(true);
  // hasFocus() also needs host_ to be the active window, hence the activation above; polling
  // covers the delay.
  EXPECT_TRUE(test::WaitUntil([&] { return c_.edtSearch->hasFocus(); }, 2000));
}

// The generator ends the test names in /Chromium and /IE instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Engines, FindBar, ::testing::Values(true, false),
                         [](const auto& aInfo) { return aInfo.param ? "Chromium" : "IE"; });

TEST(FocusHandOver, FromTheMessageBoxThroughTheHiddenEditIntoThePage) {
  std::vector<QWidget*> seen;  // outlives the connection below
  QWidget host;
  auto* col = new QVBoxLayout(&host);
  auto* find = new QLineEdit(&host);
  auto* memo = new QTextEdit(&host);
  auto* page = new QWidget(&host);
  page->setFocusPolicy(Qt::StrongFocus);
  auto* inner = new QLineEdit(page);  // the engine keeps its focus inside
  auto* dummy = new QLineEdit(&host);
  for (QWidget* w : std::vector<QWidget*>{find, memo, page, dummy}) col->addWidget(w);
  host.show();
  host.activateWindow();
  ASSERT_TRUE(test::WaitUntil([&] { return host.isActiveWindow(); }, 3000));
  // Starts from the hidden edit, so the first answer below cannot come from a focused box or page.
  dummy->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return dummy->hasFocus(); }, 2000));
  TFocusManObj focus(find, memo, page, dummy, true, "TFrameChatViewTalk");
  // With the hidden edit focused and no other widget visited yet, the message box is the answer.
  EXPECT_EQ(focus.FocusObjType(), fcuMsgBox);
  find->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return focus.FocusObjType() == fcuSearchBox; }, 2000));
  memo->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return focus.FocusObjType() == fcuMsgBox; }, 2000));
  // Connected only now, so the earlier moves to find and memo are not recorded and seen[0] is the
  // first step of the click.
  QObject::connect(qApp, &QApplication::focusChanged, &host,
                   [&](QWidget*, QWidget* aNow) { seen.push_back(aNow); });
  inner->setFocus();  // a click into the page
  ASSERT_TRUE(test::WaitUntil([&] { return page->hasFocus(); }, 2000));
  EXPECT_EQ(focus.FocusObjType(), fcuBrowser);
  // Stops the test before the indexing below could run past the end. Further focus changes are
  // allowed; the first three must be the inner edit, the hidden edit, then the page.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], inner);
  EXPECT_EQ(seen[1], dummy);
  EXPECT_EQ(seen[2], page);
}

}  // namespace
}  // namespace talk
