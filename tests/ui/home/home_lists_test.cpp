// The home screen's lists without a session: the row appearances (names,
// layout, the badge sprite, the edit variants' button), the contact list
// (order, search, changes held back during a search), the chat-room list
// (order, badges, the total unread count, coalesced reloads), the groupware
// menus and the meeting rows.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>

#include "core/chart/gw_plugin.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"
#include "tests/support/test_pictures.h"
#include "tests/ui/home/home_fakes.h"
#include "tests/ui/qt_test_env.h"
#include "ui/home/chat_room_list.h"
#include "ui/home/gw_tab.h"
#include "ui/home/list_rows.h"
#include "ui/home/user_list.h"
#include "ui/home/va_list.h"

namespace talk::testing {
namespace {

// ------------------------------------------------------------ row appearances

TEST(RowAppearance, RegisteredNamesAndHeights) {
  const std::pair<const char*, TRowAppearance> names[] = {
      {"TalkListItem", {rfTalkList, rvPlain}},
      {"TalkListItemDelete", {rfTalkList, rvDelete}},
      {"TalkListItemShowCheck", {rfTalkList, rvShowCheck}},
      {"TalkUserListItem", {rfTalkUserList, rvPlain}},
      {"TalkUserListItemDelete", {rfTalkUserList, rvDelete}},
      {"TalkUserListItemShowCheck", {rfTalkUserList, rvShowCheck}},
      {"ChatRoomInfoListItem", {rfChatRoomInfo, rvPlain}},
      {"ChatRoomInfoListItemDelete", {rfChatRoomInfo, rvDelete}},
      {"ChatRoomInfoListItemShowCheck", {rfChatRoomInfo, rvShowCheck}},
  };
  for (const auto& [name, a] : names) {
    const auto found = FindRowAppearance(name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->Family, a.Family) << name;
    EXPECT_EQ(found->Variant, a.Variant) << name;
    EXPECT_EQ(RowAppearanceName(a), name);
  }
  EXPECT_FALSE(FindRowAppearance("TalkListItemEdit"));
  EXPECT_EQ(RowDefaultHeight(rfTalkList), 44);
  EXPECT_EQ(RowDefaultHeight(rfTalkUserList), 50);
  EXPECT_EQ(RowDefaultHeight(rfChatRoomInfo), 62);
}

TEST(RowAppearance, LayoutPlacesTheTextAfterButtonAndPicture) {
  struct Case {
    ERowFamily family;
    int glyph, image;
    int imageX, textX;
  };
  const Case cases[] = {
      {rfTalkList, 0, 54, 0, 59},    // 54-pixel picture, no button: 59
      {rfTalkList, 0, 0, 0, 0},      // no picture: no 5-pixel gap
      {rfTalkList, 28, 0, 28, 28},   // no picture: the button's width
      {rfTalkList, 28, 54, 28, 87},  // edit mode moves everything right
      {rfTalkUserList, 0, 36, 0, 41}, {rfChatRoomInfo, 0, 36, 0, 43},  // + 2 in the member rows
      {rfChatRoomInfo, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    const TRowLayout l = ComputeRowLayout(c.family, c.glyph, c.image, 400, 100);
    EXPECT_EQ(l.ImageX, c.imageX) << c.family << " " << c.glyph << " " << c.image;
    EXPECT_EQ(l.TextX, c.textX) << c.family << " " << c.glyph << " " << c.image;
  }
  const TRowLayout chat = ComputeRowLayout(rfTalkList, 0, 54, 400, 100);
  EXPECT_EQ(chat.TextWidth, 240);
  EXPECT_EQ(chat.BottomWidth, 240);
  EXPECT_EQ(chat.BottomY, 26);
  EXPECT_EQ(chat.BottomHeight, 32);
  EXPECT_EQ(chat.RImageY, 20);
  EXPECT_EQ(chat.RightBottomY, 20);
  const TRowLayout user = ComputeRowLayout(rfTalkUserList, 0, 36, 400, 100);
  EXPECT_EQ(user.BottomWidth, 380);
  EXPECT_EQ(user.RightWidth, 400 - 100 - 41 - 20);
  const TRowLayout member = ComputeRowLayout(rfChatRoomInfo, 0, 36, 400, 100);
  EXPECT_EQ(member.BottomWidth, -1);  // the member rows stop at the text
}

TEST(RowAppearance, SpritePictureFromTheRowValue) {
  struct Case {
    QVariant value;
    int count;
    std::optional<int> row;
  };
  const Case cases[] = {
      {QVariant(), 2, 0},
      {QVariant(QStringLiteral("-1")), 2, 1},  // absolute value of the text
      {QVariant(QStringLiteral("abc")), 2, 0},
      {QVariant(true), 2, 1},
      {QVariant(false), 2, 0},
      {QVariant(7u), 2, 1},  // past the last picture: the last
      {QVariant(-1), 3, 1},
      {QVariant(1), 3, 1},
      {QVariant(1), 0, std::nullopt},  // no pictures: nothing changes
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpriteRow(c.value, c.count), c.row)
        << c.value.toString().toStdString() << " " << c.count;
}

TEST(RowAppearance, AFreedSpriteLeavesTheRowsWithoutOne) {
  auto* sprite = new QLabel;
  QPixmap red(32, 48);
  red.fill(Qt::red);
  sprite->setPixmap(red);
  TListRowDelegate d({rfTalkList, rvPlain}, TRowDesign{}, nullptr);
  d.SetRightImage(sprite, 2);
  // One row asking for the sprite's second picture, drawn as a list draws it.
  QStandardItemModel model(1, 1);
  model.setData(model.index(0, 0), 1, rrRImage);
  const auto redPixels = [&] {
    QImage canvas(300, 62, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    QStyleOptionViewItem option;
    option.rect = canvas.rect();
    d.paint(&p, option, model.index(0, 0));
    p.end();
    int n = 0;
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) n += canvas.pixel(x, y) == qRgb(255, 0, 0);
    return n;
  };
  EXPECT_GT(redPixels(), 0) << "the sprite is drawn";
  delete sprite;
  EXPECT_EQ(redPixels(), 0) << "no sprite once it is freed";
}

bool NearColour(QRgb a, QRgb b, int aTolerance = 40) {
  return std::abs(qRed(a) - qRed(b)) <= aTolerance &&
         std::abs(qGreen(a) - qGreen(b)) <= aTolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= aTolerance;
}

// The leftmost column from aFrom on with a pixel that aTest accepts; -1 for none.
template <typename Test>
int FirstColumn(const QImage& aImg, int aFrom, Test aTest) {
  for (int x = aFrom; x < aImg.width(); ++x)
    for (int y = 0; y < aImg.height(); ++y)
      if (aTest(aImg.pixel(x, y))) return x;
  return -1;
}

int CountNear(const QImage& aImg, const QRect& aArea, QRgb aColour) {
  int n = 0;
  for (int x = aArea.left(); x <= aArea.right(); ++x)
    for (int y = aArea.top(); y <= aArea.bottom(); ++y) n += NearColour(aImg.pixel(x, y), aColour);
  return n;
}

// One row with a magenta picture, drawn by the delegate into an image.
class RowPainting : public ::testing::Test {
 protected:
  RowPainting() {
    QImage pic(36, 36, QImage::Format_RGB32);
    pic.fill(kPicture);
    auto* row = new QStandardItem(QString::fromUtf8("김철수"));
    row->setData(pic, rrImage);
    row->setData(QString::fromUtf8("상태 메시지"), rrTextBottom);
    row->setCheckable(true);
    row->setCheckState(Qt::Unchecked);
    model.appendRow(row);
    design.RowHeight = 59;
    design.ImageSize = 36;
    design.ImageX = 10;
  }
  QImage Paint(const TListRowDelegate& aRows) {
    QImage img(kRow.size(), QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    QStyleOptionViewItem opt;
    opt.rect = kRow;
    opt.state = QStyle::State_Enabled;
    aRows.paint(&p, opt, model.index(0, 0));
    return img;
  }
  // A left click (press and release) at aAt, as the list hands it on; true
  // when the delegate took it.
  bool Click(TListRowDelegate& aRows, QPoint aAt) {
    QStyleOptionViewItem opt;
    opt.rect = kRow;
    opt.state = QStyle::State_Enabled;
    bool taken = false;
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(t, QPointF(aAt), QPointF(aAt), Qt::LeftButton,
                    t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      taken = aRows.editorEvent(&e, &model, opt, model.index(0, 0)) || taken;
    }
    return taken;
  }
  Qt::CheckState State() { return model.item(0)->checkState(); }

  static constexpr QRgb kPicture = 0xFFFF00FF;
  const QRect kRow{0, 0, 360, 59};
  QStandardItemModel model;
  TRowDesign design;
};

TEST_F(RowPainting, EditModeShowsTheButtonAndMovesTheRowRightByItsWidth) {
  const auto picture = [](QRgb c) { return NearColour(c, kPicture, 10); };
  const auto ink = [](QRgb c) { return qGray(c) < 0x90; };
  const QRect box = RowGlyphBox(kRow);
  for (ERowFamily family : {rfTalkList, rfTalkUserList, rfChatRoomInfo}) {
    for (ERowVariant variant : {rvDelete, rvShowCheck}) {
      SCOPED_TRACE(RowAppearanceName({family, variant}));
      TListRowDelegate rows({family, rvPlain}, design, nullptr);
      rows.SetEditAppearance(variant);
      const QImage plain = Paint(rows);
      rows.SetEditMode(true);
      EXPECT_EQ(rows.ShownAppearance().Variant, variant);
      const QImage edit = Paint(rows);
      // The picture and the name move right by the button's width.
      const int picPlain = FirstColumn(plain, 0, picture);
      ASSERT_EQ(picPlain, design.ImageX);
      EXPECT_EQ(FirstColumn(edit, 0, picture), picPlain + kRowGlyphWidth);
      const int textPlain = FirstColumn(plain, picPlain + 36, ink);
      ASSERT_GT(textPlain, picPlain + 36);
      EXPECT_EQ(FirstColumn(edit, picPlain + kRowGlyphWidth + 36, ink), textPlain + kRowGlyphWidth);
      // Without edit mode no button; with it the variant's own.
      EXPECT_EQ(CountNear(plain, box, 0xFFE03E3E) + CountNear(plain, box, 0xFF9AA0A8), 0);
      if (variant == rvDelete) {
        EXPECT_GT(CountNear(edit, box, 0xFFE03E3E), 100) << "the red delete button";
      } else {
        EXPECT_GT(CountNear(edit, box, 0xFF9AA0A8), 30) << "the empty box's border";
        EXPECT_EQ(CountNear(edit, box, 0xFF2F80ED), 0);
        model.item(0)->setCheckState(Qt::Checked);
        EXPECT_GT(CountNear(Paint(rows), box, 0xFF2F80ED), 100) << "the ticked box";
        model.item(0)->setCheckState(Qt::Unchecked);
      }
      if (!ScreenshotDir().isEmpty())
        edit.save(ScreenshotDir() + "/row-" +
                  QString::fromStdString(RowAppearanceName({family, variant})) + ".png");
    }
  }
}

TEST_F(RowPainting, OnlyTheShownCheckBoxTakesClicks) {
  TListRowDelegate rows({rfChatRoomInfo, rvPlain}, design, nullptr);
  rows.SetEditAppearance(rvShowCheck);
  const QPoint box = RowGlyphBox(kRow).center(), name(200, kRow.center().y());
  // Not in edit mode: no box is drawn, so a click there changes nothing.
  EXPECT_FALSE(Click(rows, box));
  EXPECT_EQ(State(), Qt::Unchecked);
  rows.SetEditMode(true);
  EXPECT_FALSE(Click(rows, name));
  EXPECT_EQ(State(), Qt::Unchecked);
  EXPECT_TRUE(Click(rows, box));
  EXPECT_EQ(State(), Qt::Checked);
  EXPECT_TRUE(Click(rows, box));
  EXPECT_EQ(State(), Qt::Unchecked);
  // The space bar ticks the row as well.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QStyleOptionViewItem opt;
  opt.rect = kRow;
  opt.state = QStyle::State_Enabled;
  EXPECT_TRUE(rows.editorEvent(&space, &model, opt, model.index(0, 0)));
  EXPECT_EQ(State(), Qt::Checked);
  // The delete button of the Delete variant does not tick the row.
  rows.SetEditAppearance(rvDelete);
  EXPECT_FALSE(Click(rows, box));
  EXPECT_EQ(State(), Qt::Checked);
}

// ------------------------------------------------------------ contact list

class ContactList : public ::testing::Test {
 protected:
  ContactList() : mgr(nullptr, "ME", false, Env()) {
    PutFriend(mgr, "ME", "나", 1);
    PutFriend(mgr, "K1", "kim", 1, fstFriend, "회의 중");
    PutFriend(mgr, "L1", "Lee", 1);
    PutFriend(mgr, "A1", "ahn", 1);
    PutFriend(mgr, "X1", "Xavier", 1, fstNotFriend);
    mgr.getBuddyByPureTalkID("L1")->FOfficePos = "부장";
    TUserListEnv env;
    env.Buddies = [this] { return &mgr; };
    env.ShowUserPos = [this] { return showPos; };
    env.MakeChatRoom = [this](const std::string& aRoomId, const std::string& aIds, bool aSecret,
                              const std::string& aNames) {
      opened.push_back(aRoomId + "|" + aIds + "|" + (aSecret ? "secret" : "open") + "|" + aNames);
    };
    list = std::make_unique<TUserListPresenter>(std::move(env));
  }
  static TBuddyMgrEnv Env() {
    TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.UserId = "me@corp.kr";
    return env;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    auto& m = list->Model();
    for (int i = 0; i < m.rowCount(); ++i)
      out.push_back(m.data(m.index(i), rrText).toString().toStdString());
    return out;
  }

  TBuddyMgr mgr;
  bool showPos = false;
  std::vector<std::string> opened;
  std::unique_ptr<TUserListPresenter> list;
};

TEST_F(ContactList, FriendsInNameOrderPerMode) {
  list->init(tvuView);
  // Case-insensitive name order; the memo bot is listed, the user and the
  // former friend are not.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"ahn", "kim", "Lee", "메모"}));
  EXPECT_EQ(list->Model().data(list->Model().index(1), rrTextBottom).toString().toStdString(),
            "회의 중");
  // The custom chart's editor: the user is listed, memo bots are not.
  list->init(tvuMake);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"ahn", "kim", "Lee", "나"}));
  // Positions before the names.
  showPos = true;
  list->init(tvuView);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"ahn", "kim", "부장 Lee", "메모"}));
}

TEST_F(ContactList, SearchIgnoresCaseAndMatchesPositions) {
  showPos = true;
  list->init(tvuView);
  struct Case {
    const char* text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"LEE", {"부장 Lee"}},
      {"  k ", {"kim"}},
      {"부장", {"부장 Lee"}},
      {"zz", {}},
      {"", {"ahn", "kim", "부장 Lee", "메모"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list->doSearch(QString::fromUtf8(c.text)), !c.rows.empty()) << c.text;
    EXPECT_EQ(Texts(), c.rows) << c.text;
    EXPECT_EQ(list->IsSearching(), !QString::fromUtf8(c.text).trimmed().isEmpty()) << c.text;
  }
}

TEST_F(ContactList, ChangesDuringASearchAreReplayedWhenItEnds) {
  list->init(tvuView);
  list->doSearch("k");
  // A new friend while searching: held back, not listed.
  PutFriend(mgr, "B1", "Bae", 1);
  list->updateBuddyProfile(mgr.getBuddyByPureTalkID("B1"));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"kim"}));
  // A presence change is remembered whether or not a search runs.
  list->updateBuddyState(mgr.getBuddyByPureTalkID("K1"));
  list->updateBuddyState(mgr.getBuddyByPureTalkID("K1"));
  // The user's own changes never reach the view list.
  list->updateBuddyState(mgr.MyBuddy());
  list->updateBuddyProfile(mgr.MyBuddy());
  // The search ends: the friend is listed (by code units: "B" < "a"), the
  // user's own row is not; a second end of search adds nothing again.
  list->doSearch("");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Bae", "ahn", "kim", "Lee", "메모"}));
  list->doSearch("");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Bae", "ahn", "kim", "Lee", "메모"}));
  EXPECT_FALSE(list->Model().data(list->Model().index(0), rrImage).isNull());
}

TEST_F(ContactList, AFormerFriendLeavesAndRoomsOpenForTheSelectedRow) {
  list->init(tvuView);
  PutFriend(mgr, "L1", "Lee", 2, fstNotFriend);
  list->updateBuddyProfile(mgr.getBuddyByPureTalkID("L1"));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"ahn", "kim", "메모"}));
  // A renamed friend keeps its row.
  PutFriend(mgr, "K1", "kim2", 2);
  list->updateBuddyProfile(mgr.getBuddyByPureTalkID("K1"));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"ahn", "kim2", "메모"}));
  list->MakeNormalChatRoom(1);
  list->MakeSecretChatRoom(1);
  list->MakeNormalChatRoom(7);  // no such row: nothing
  EXPECT_EQ(opened, (std::vector<std::string>{"K1#K1@corp.kr|K1#K1@corp.kr|open|kim2",
                                              "|K1#K1@corp.kr|secret|kim2"}));
  EXPECT_EQ(list->getUserId(0), "A1@corp.kr");
  list->doDeleteUserItem("A1");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"kim2", "메모"}));
}

TEST_F(ContactList, PicturesOnlyForRowsInView) {
  list->init(tvuView);
  auto& m = list->Model();
  EXPECT_TRUE(m.data(m.index(0), rrImage).isNull());
  list->LoadPictures(1, 2);
  EXPECT_TRUE(m.data(m.index(0), rrImage).isNull());
  EXPECT_EQ(m.data(m.index(1), rrImage).value<QImage>().size(), QSize(36, 36));
  EXPECT_FALSE(m.data(m.index(2), rrImage).isNull());
  EXPECT_TRUE(m.data(m.index(3), rrImage).isNull());
}

// ------------------------------------------------------------ chat-room list

class RoomList : public ::testing::Test {
 protected:
  RoomList() {
    auto src = std::make_unique<FakeRoomSource>();
    source = src.get();
    auto t = std::make_unique<FakeTimer>();
    timer = t.get();
    TChatRoomListEnv env;
    env.Source = std::move(src);
    env.ReloadTimer = std::move(t);
    list = std::make_unique<TChatRoomListPresenter>(std::move(env));
    list->FMsgUnreadTotalCntEvent = [this](int aCnt) { totals.push_back(aCnt); };
  }
  void Add(const std::string& aId, vorel::TDateTime aDate, int aUnread = 0) {
    source->rooms.push_back({aId, "title " + aId, "msg " + aId, aDate, aUnread, "1002#lee"});
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> out;
    for (int i = 0; i < list->Model().rowCount(); ++i) out.push_back(list->Model().Row(i).RoomId);
    return out;
  }
  FakeRoomSource* source;
  FakeTimer* timer;
  std::unique_ptr<TChatRoomListPresenter> list;
  std::vector<int> totals;
};

TEST_F(RoomList, NewestFirstAndRoomsWithoutMessagesLast) {
  // As the registry hands them: oldest first, the rooms of date 0 first.
  Add("RM$new1", 0);
  Add("RM$new2", 0);
  Add("RM$old", 45000);
  Add("VM$meet", 45500);  // a meeting room never shows here
  Add("RM$same1", 46000);
  Add("RM$same2", 46000);
  Add("RM$newest", 47000);
  list->init();
  EXPECT_EQ(Ids(), (std::vector<std::string>{"RM$newest", "RM$same2", "RM$same1", "RM$old",
                                             "RM$new2", "RM$new1"}));
  EXPECT_EQ(list->Model().Row(0).Right.toStdString(), vorel::getTimeToStr(47000));
  EXPECT_EQ(list->Model().Row(5).Right.toStdString(), "생성됨");
  EXPECT_EQ(list->Model().Row(0).Text.toStdString(), "title RM$newest");
  EXPECT_EQ(list->Model().Row(0).Bottom.toStdString(), "msg RM$newest");
  EXPECT_EQ(totals, std::vector<int>{0});
  // A room known already is not added twice.
  list->addChatRoomItem(source->rooms[2]);
  EXPECT_EQ(list->Model().rowCount(), 6);
}

TEST_F(RoomList, BadgesShow99PlusAndTheTotalCountsExactly) {
  Add("RM$a", 100, 100);
  Add("RM$b", 200, 3);
  Add("VM$m", 300, 7);
  list->init();
  const auto& a = list->Model().Row(1);
  ASSERT_EQ(a.RoomId, "RM$a");
  EXPECT_EQ(a.RightBottom.toStdString(), "99+");
  EXPECT_EQ(a.RImage, 1);
  EXPECT_EQ(list->Model().Row(0).RightBottom.toStdString(), "3");
  // The meeting room's unread messages are not this list's.
  EXPECT_EQ(totals, std::vector<int>{103});

  struct Case {
    int count;
    const char* text;
    int rimage;
  };
  const Case cases[] = {{0, "", 0},    {-2, "", 0},     {1, "1", 1},
                        {99, "99", 1}, {100, "99+", 1}, {250, "99+", 1}};
  for (const Case& c : cases) {
    source->Find("RM$b")->UnreadCnt = c.count;
    list->OnMsgUnreadCntEvent("RM$b", c.count);
    EXPECT_EQ(list->Model().Row(0).RightBottom.toStdString(), c.text) << c.count;
    EXPECT_EQ(list->Model().Row(0).RImage, c.rimage) << c.count;
    // The row tells assistive technology the same count.
    EXPECT_EQ(list->Model().index(0).data(Qt::AccessibleDescriptionRole).toString().toStdString(),
              c.text)
        << c.count;
    EXPECT_EQ(totals.back(), 100 + std::max(c.count, 0)) << c.count;
  }
  // A room gone from the registry counts nothing; an unknown id still
  // reports the total.
  source->rooms.erase(source->rooms.begin());
  list->OnMsgUnreadCntEvent("RM$nope", 5);
  EXPECT_EQ(totals.back(), 250);
}

TEST_F(RoomList, ABurstOfRoomEventsIsOneReload) {
  Add("RM$a", 100);
  list->init();
  for (int n = 1; n <= 20; ++n) list->doRequestChatRoomListUpdate();
  // The n-th request restarts the timer at 200 - 10 x (n - 1) ms; the 18th
  // at 30 ms, the 19th and 20th no longer postpone it.
  std::vector<int> expected;
  for (int n = 1; n <= 18; ++n) expected.push_back(200 - 10 * (n - 1));
  EXPECT_EQ(timer->startIntervals, expected);
  EXPECT_EQ(timer->interval, 30);
  // A new room's unread count comes before its row: the total cannot hold
  // it yet.
  Add("RM$b", 200, 4);
  EXPECT_EQ(Ids(), std::vector<std::string>{"RM$a"}) << "no reload before the timer";
  list->OnMsgUnreadCntEvent("RM$b", 4);
  EXPECT_EQ(totals.back(), 0);
  // It fires once: one reload, with what the registry holds then, and the
  // total told again.
  list->ReloadFired();
  EXPECT_EQ(totals.back(), 4);
  EXPECT_FALSE(timer->active);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"RM$b", "RM$a"}));
  // The next request starts at 200 ms again.
  list->doRequestChatRoomListUpdate();
  EXPECT_EQ(timer->startIntervals.back(), 200);
}

TEST_F(RoomList, TitlesTimesPicturesAndMembers) {
  Add("RM$a", 100);
  Add("RM$b", 200);
  source->rooms[1].MemberIds = "1003#park";
  list->init();
  source->Find("RM$a")->Title = "renamed";
  list->updateChatRoomTitle("RM$a");
  EXPECT_EQ(list->Model().Row(1).Text.toStdString(), "renamed");
  // Rooms holding the contact get their title and picture again.
  source->Find("RM$b")->Title = "park's room";
  source->Find("RM$a")->Title = "not asked";
  list->updateBuddy("1003");
  EXPECT_EQ(list->Model().Row(0).Text.toStdString(), "park's room");
  EXPECT_EQ(list->Model().Row(1).Text.toStdString(), "renamed");
  EXPECT_FALSE(list->Model().Row(0).Picture.isNull());
  EXPECT_TRUE(list->Model().Row(1).Picture.isNull());
  list->LoadPictures(0, 5);
  EXPECT_FALSE(list->Model().Row(1).Picture.isNull());
  list->updateRoomTitles();
  EXPECT_EQ(list->Model().Row(1).Text.toStdString(), "not asked");
  list->refreshTimes();
  EXPECT_EQ(list->Model().Row(1).Right.toStdString(), vorel::getTimeToStr(100));
}

// ------------------------------------------------------------ groupware

std::unique_ptr<TGWPlugInItem> Menu(int aIndex, const std::string& aCaption, int aBadge = 0,
                                    int aReqDir = 0) {
  auto m = std::make_unique<TGWPlugInItem>();
  m->PluginIndex = aIndex;
  m->PluginCaption = aCaption;
  m->PluginUrl = "http://gw.corp.kr/" + std::to_string(aIndex);
  m->PluginParamStr = "p=" + std::to_string(aIndex);
  m->PluginReqDir = aReqDir;
  m->BadgeCount = aBadge;
  return m;
}

struct GWTab {
  GWTab() {
    auto t = std::make_unique<FakeTimer>();
    timer = t.get();
    TGWTabEnv env;
    env.ShowTimer = std::move(t);
    env.OpenGWWebPage = [this](const std::string& aUrl, const std::string& aParam,
                               const std::string& aMethod, bool aReqDir, const std::string& aFile) {
      opened.push_back(aUrl + " " + aParam + " " + aMethod + (aReqDir ? " reqdir" : ""));
      files.push_back(aFile);
    };
    env.RemoveMsgCount = [this] { ++resets; };
    tab = std::make_unique<TGWTabPresenter>(std::move(env));
  }
  std::vector<std::string> Captions() {
    std::vector<std::string> out;
    for (int i = 0; i < tab->Model().rowCount(); ++i) out.push_back(tab->Model().Button(i).Caption);
    return out;
  }
  FakeTimer* timer;
  std::unique_ptr<TGWTabPresenter> tab;
  std::vector<std::string> opened, files;
  int resets = 0;
};

TEST(GroupwareTab, MenusInOrderWithBadgesAndTheMailCount) {
  GWTab g;
  TGWPlugInItemList list;
  list.Add(Menu(3, "결재"));
  list.Add(Menu(1, "메일"));
  list.Add(Menu(2, "일정"));
  list.Add(Menu(2, "my mail"));
  g.tab->PluginUpdate(list);
  EXPECT_EQ(g.Captions(), (std::vector<std::string>{"메일", "일정", "my mail", "결재"}));

  TGWPlugInItemList counts;
  counts.Add(Menu(1, "메일", 0));
  counts.Add(Menu(2, "일정", -1));
  counts.Add(Menu(3, "결재", 120));
  g.tab->UpdateAllItems(counts);
  const auto& m = g.tab->Model();
  EXPECT_TRUE(m.Button(0).Visible);
  EXPECT_FALSE(m.Button(0).BadgeVisible);
  EXPECT_FALSE(m.Button(1).Visible);  // -1: hidden
  EXPECT_FALSE(m.Button(2).Visible);  // no longer in the list: hidden, kept
  EXPECT_EQ(m.rowCount(), 4);
  EXPECT_TRUE(m.Button(3).BadgeVisible);
  EXPECT_EQ(m.Button(3).BadgeText.toStdString(), "99+");

  // The mail count goes to the first mail menu.
  g.tab->GWMsgCountEvent(7);
  EXPECT_EQ(m.Button(0).BadgeText.toStdString(), "7");
  EXPECT_FALSE(m.Button(2).BadgeVisible);
  g.tab->GWMsgCountEvent(0);
  EXPECT_FALSE(m.Button(0).BadgeVisible);
  EXPECT_TRUE(IsMailMenu("webmail"));
  EXPECT_FALSE(IsMailMenu("Mail box"));  // case-sensitive
}

TEST(GroupwareTab, ClicksWithinTheDelayOpenThePageOnce) {
  GWTab g;
  TGWPlugInItemList list;
  list.Add(Menu(1, "메일", 0, 0));
  list.Add(Menu(2, "결재", 0, 1));
  g.tab->PluginUpdate(list);
  g.tab->RequestOpen(0);
  g.tab->RequestOpen(0);
  EXPECT_TRUE(g.opened.empty());
  EXPECT_EQ(g.timer->interval, 50);
  g.tab->ShowTimerFired();
  ASSERT_EQ(g.opened, std::vector<std::string>{"http://gw.corp.kr/1 p=1 get reqdir"});
  EXPECT_EQ(g.resets, 1);  // a mail menu resets the mail count
  // 32 hexadecimal digits and ".html".
  ASSERT_EQ(g.files[0].size(), 37u);
  EXPECT_EQ(g.files[0].substr(32), ".html");
  g.tab->RequestOpen(1);
  g.tab->ShowTimerFired();
  EXPECT_EQ(g.opened.back(), "http://gw.corp.kr/2 p=2 get");
  EXPECT_EQ(g.resets, 1);
}

// A menu's own picture is its icon; a missing or broken one (the old demo
// chart's "mail") gives the default icon instead of none.
TEST(GroupwareTab, EveryMenuHasAnIcon) {
  QImage own(40, 40, QImage::Format_ARGB32);
  own.fill(QColor(0x32, 0x95, 0xE6));
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  own.save(&buf, "PNG");
  const QImage fallback = GWPluginIcon("");
  ASSERT_FALSE(fallback.isNull());
  EXPECT_EQ(fallback.size(), QSize(40, 40));
  const QImage mine = GWPluginIcon(png.toBase64().toStdString());
  EXPECT_EQ(mine.size(), QSize(40, 40));
  EXPECT_EQ(mine.pixel(20, 20), own.pixel(20, 20));
  for (const char* bad : {"mail", "%%%not base64", "aGVsbG8="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(GWPluginIcon(bad), fallback);
  }
  // Through the tab: the row's picture.
  GWTab g;
  TGWPlugInItemList list;
  list.Add(Menu(1, "메일"));
  g.tab->PluginUpdate(list);
  EXPECT_FALSE(g.tab->Model().data(g.tab->Model().index(0), rrImage).isNull());
}

// ------------------------------------------------------------ meeting rows

vorel::TDateTime At(int aHour, int aMin, int aSec) {
  return vorel::EncodeDate(2026, 12, 14) + vorel::EncodeTime(aHour, aMin, aSec, 0);
}

TEST(MeetingRows, TextsOfARow) {
  const TJson creator = {{"talkid", "1001"}, {"name", "김"}, {"creator", 1}};
  const TJson other = {{"talkid", "1002"}, {"name", "이"}, {"creator", 0}};
  struct Case {
    const char* what;
    int state;
    vorel::TDateTime start, end;
    TJson info, join;
    const char* stateText;
    const char* title;
    const char* owner;
  };
  const Case cases[] = {
      {"in progress",
       1,
       At(10, 0, 0),
       0,
       {{"vatitle", "주간"}},
       TJson::array({creator, other, other}),
       "진행중",
       "방 제목 : 주간",
       "방장 : 김 외 2명"},
      {"ended after 59:59",
       2,
       At(10, 0, 0),
       At(10, 59, 59),
       {{"vatitle", "a"}},
       TJson::array({creator}),
       "(59m)",
       "방 제목 : a",
       "방장 : 김"},
      {"no end date: no minutes", 0, At(10, 0, 0), 0, TJson::object(),
       TJson::array({other, creator}), "", "방 제목 : 화상회의", "방장 : 김 외 1명"},
      {"end before start", 2, At(11, 0, 0), At(10, 0, 0), TJson(), TJson(), "",
       "방 제목 : ", "방장 : "},
      {"empty join list: no -1", 0, 0, 0, TJson(), TJson::array(), "", "방 제목 : ", "방장 : "},
      {"creator as text", 2, At(9, 0, 0), At(9, 0, 30), TJson(),
       TJson::array({{{"name", "박"}, {"creator", "1"}}}), "(0m)", "방 제목 : ", "방장 : 박"},
  };
  for (const Case& c : cases) {
    TVARoomFields f;
    f.RoomId = "VM$1";
    f.VAState = c.state;
    f.StartDate = c.start;
    f.EndDate = c.end;
    f.VAInfo = c.info;
    f.VAJoinList = c.join;
    const TVARow r = MakeVARow(f);
    EXPECT_EQ(VAStateText(r).toStdString(), c.stateText) << c.what;
    EXPECT_EQ(VATitleText(r).toStdString(), c.title) << c.what;
    EXPECT_EQ(VAOwnerText(r).toStdString(), c.owner) << c.what;
    EXPECT_GE(r.MeetJoinUserCnt, 0) << c.what;
    // A screen reader reads the row as it shows: the title, the owner line.
    TVAChatRoomListModel model;
    model.AddTop(r);
    EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString().toStdString(), c.title) << c.what;
    EXPECT_EQ(model.index(0).data(Qt::AccessibleDescriptionRole).toString().toStdString(), c.owner)
        << c.what;
  }
  TVARow r;
  r.MeetStartTime = At(10, 5, 0);
  EXPECT_EQ(VAStartText(r).toStdString(), "2026-12-14 10:05");
}

TEST(MeetingRows, LoadingJoiningAndTheHostedMeetingsOfThisDevice) {
  std::vector<std::string> exits, joins, popups;
  TVAListEnv env;
  env.Rooms = [] {
    std::vector<TVARoomFields> rooms(3);
    rooms[0].RoomId = "VM$old";
    rooms[0].VAState = 1;
    rooms[0].HostSTID = "ST-this";
    rooms[1].RoomId = "VM$mid";
    rooms[1].VAState = 1;
    rooms[1].HostSTID = "ST-other";
    rooms[2].RoomId = "VM$new";
    rooms[2].MeetId = "M3";
    return rooms;
  };
  env.LastSTID = [] { return std::string("ST-this"); };
  env.ExitMeeting = [&](const std::string& aId) { exits.push_back(aId); };
  env.JoinMeeting = [&](const std::string& aId, const std::string& aMeetId, std::string& aErr) {
    joins.push_back(aId + "/" + aMeetId);
    aErr = "화상회의 회의룸은 동시에 한곳만 참여 할 수 있습니다.";
    return false;
  };
  env.ShowPopup = [&](int aRow, const std::string& aText) {
    popups.push_back(std::to_string(aRow) + " " + aText);
  };
  TVAChatRoomListPresenter list(std::move(env));
  list.init();
  // The latest added on top; only the meeting this device hosted is left.
  ASSERT_EQ(list.Model().rowCount(), 3);
  EXPECT_EQ(list.Model().Row(0).RoomId, "VM$new");
  EXPECT_EQ(list.Model().Row(2).RoomId, "VM$old");
  EXPECT_EQ(exits, std::vector<std::string>{"VM$old"});
  list.JoinRow(0);
  EXPECT_EQ(joins, std::vector<std::string>{"VM$new/M3"});
  EXPECT_EQ(popups,
            std::vector<std::string>{"0 화상회의 회의룸은 동시에 한곳만 참여 할 수 있습니다."});
  // A changed room keeps its place; a deleted one goes.
  TVARoomFields mid;
  mid.RoomId = "VM$mid";
  mid.VAState = 2;
  list.onChatRoomModEvent(mid);
  EXPECT_EQ(list.Model().Row(1).VAState, 2);
  list.onChatRoomAddEvent(mid);
  EXPECT_EQ(list.Model().rowCount(), 3);
  list.onChatRoomDelEvent("VM$mid");
  EXPECT_EQ(list.Model().rowCount(), 2);
  EXPECT_EQ(list.Model().FindRoom("VM$mid"), -1);
}

}  // namespace
}  // namespace talk::testing
