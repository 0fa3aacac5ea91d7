// The member-list dialog on Qt's offscreen platform: its parts and texts, the
// members it lists, the forced exit offered only in a group room, and Escape
// and the close button. With VOREL_SCREENSHOT_DIR set, it also saves a picture
// of itself there.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include "tests/core/rooms/room_fakes.h"
#include "ui/chat/chat_room_info.h"
#include "ui/home/list_rows.h"

namespace talk::testing {
namespace {

class ChatRoomInfoDialog : public RoomFixture {};

TEST_F(ChatRoomInfoDialog, ShowsTheMembersAndTheTitles) {
  auto room = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}, {kPark, "Park"}, {kChoi, "Choi"}}),
                               false, true);
  TfrmChatRoomInfo form;
  form.init(room);
  EXPECT_EQ(form.size(), QSize(334, 339));
  EXPECT_EQ(form.FrameCaption->text().toStdString(),
            "\xEB\x8C\x80\xED\x99\x94\xEB\xB0\xA9 \xEC\xA0\x95\xEB\xB3\xB4");
  EXPECT_EQ(form.ParticipantsLabel->text().toStdString(),
            "\xEC\xB0\xB8\xEC\x97\xAC\xEC\x9E\x90 \xEC\xA0\x95\xEB\xB3\xB4");
  EXPECT_EQ(form.miForceExit->text().toStdString(),
            "\xEA\xB0\x95\xEC\xA0\x9C \xED\x87\xB4\xEC\x9E\xA5 ");
  // Everyone but me.
  ASSERT_EQ(form.ListView1->count(), 3);
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    names.insert(form.ListView1->item(i)->text().toStdString());
    EXPECT_FALSE(form.ListView1->item(i)->data(rrImage).value<QImage>().isNull());
  }
  EXPECT_EQ(names, (std::set<std::string>{"Lee", "Park", "Choi"}));
  EXPECT_EQ(form.ListView1->contextMenuPolicy(), Qt::CustomContextMenu);

  if (!qEnvironmentVariableIsEmpty("VOREL_SCREENSHOT_DIR")) {
    form.show();
    QApplication::processEvents();
    form.grab().save(qEnvironmentVariable("VOREL_SCREENSHOT_DIR") + "/chat_room_info.png");
  }
  // Sampled pixels: the dialogs' light title bar and its border, the white list.
  const QImage shot = form.grab().toImage();
  EXPECT_EQ(shot.pixel(150, 10) | 0xFF000000u, 0xFFF8F8F8u);
  EXPECT_EQ(shot.pixel(0, 150) | 0xFF000000u, 0xFF5F5855u);
  EXPECT_GT(QColor(shot.pixel(300, 320)).lightness(), 240);
  // The rows are the member family's: 62 high, the picture at the left and
  // the "more" accessory at the right.
  auto* rows = dynamic_cast<TListRowDelegate*>(form.ListView1->itemDelegate());
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(RowAppearanceName(rows->ShownAppearance()), "ChatRoomInfoListItem");
  form.show();
  QApplication::processEvents();
  const QRect first = form.ListView1->visualItemRect(form.ListView1->item(0));
  EXPECT_EQ(first.height(), 62);
  const QImage list = form.ListView1->viewport()->grab().toImage();
  const auto darkIn = [&](QRect aArea) {
    for (int y = aArea.top(); y <= aArea.bottom(); ++y)
      for (int x = aArea.left(); x <= aArea.right(); ++x)
        if (QColor(list.pixel(x, y)).lightness() < 200) return true;
    return false;
  };
  EXPECT_TRUE(darkIn(QRect(first.right() - 20, first.top() + 20, 16, 22))) << "the accessory";
  EXPECT_FALSE(darkIn(QRect(first.right() - 60, first.top() + 20, 30, 22)));
}

TEST_F(ChatRoomInfoDialog, TheForcedExitIsOfferedInAGroupRoomOnly) {
  auto group = mgr->addChatRoom("RM$AB12y", Users({{kLee, "Lee"}, {kPark, "Park"}}), false, true);
  // A room that has messages (an empty room removes nobody).
  dir.db->insertTalkMsg("RM$AB12y", Incoming("RM$AB12y", "m1", kLee, "2026-12-14 10:00:00.000"),
                        msSendOK);
  TfrmChatRoomInfo form;
  form.init(group);
  // Nothing selected: nothing happens.
  form.miForceExitClick();
  EXPECT_TRUE(published.empty());
  int row = 0;
  while (form.ListView1->item(row)->text() != "Park") ++row;
  form.ListView1->setCurrentRow(row);
  form.miForceExit->trigger();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Pub(0)["scmd"], "fx");
  EXPECT_NE(Pub(0).dump().find("EF56"), std::string::npos);
  EXPECT_EQ(form.result(), QDialog::Accepted);

  auto one = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  TfrmChatRoomInfo single;
  single.init(one);
  EXPECT_EQ(single.ListView1->count(), 1);
  EXPECT_EQ(single.ListView1->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST_F(ChatRoomInfoDialog, EscapeAndTheCloseButtonCloseIt) {
  auto room = mgr->addChatRoom("RM$AB12z", Users({{kLee, "Lee"}}), false, true);
  TfrmChatRoomInfo form;
  form.init(room);
  form.show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&form, &esc);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);

  form.show();
  form.FrameCloseButton->click();
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace talk::testing
