/*
 * Checks how ids are taken apart and how a message yields the room and the users it concerns, seen
 * from the local user's side. The JSON cases keep the same local user throughout and vary the
 * message's fields. The plugin case makes a room id and parses it back, then tries malformed ones.
 */
#include "comm/protocol/talk_ids.h"

#include <gtest/gtest.h>

namespace talk {
namespace {

TEST(TalkIds, RoomIdAndUserListOfMessages) {
  const std::string me = "0001#me@x";
  TJson in = {{"from", "0002#p@x"}, {"to", me}, {"rmid", "0001#me@x"}, {"scmd", "wr"}};
  // In both one-to-one messages rmid holds the local user, so the room is named after the other
  // side: from when receiving, to when sending.
  EXPECT_EQ(getRoomIdByJsonMsg(in, me), "0002#p@x");
  TJson out = {{"from", me}, {"to", "0002#p@x"}, {"rmid", "0001#me@x"}};
  EXPECT_EQ(getRoomIdByJsonMsg(out, me), "0002#p@x");
  TJson grp = {{"from", me}, {"to", "a;b"}, {"rmid", "RM$0001x"}};
  EXPECT_EQ(getRoomIdByJsonMsg(grp, me), "RM$0001x");

  TJson wr = {{"from", "0002#p@x"}, {"to", "0001#me@x;0003#q@x"}, {"scmd", "wr"}};
  // The wr list leaves out the sender, while the ex list puts it first.
  EXPECT_EQ(getUserListByJsonMsg(wr, me), "0003#q@x");
  TJson ex = {{"from", "0002#p@x"}, {"to", "0001#me@x;0003#q@x"}, {"scmd", "ex"}};
  EXPECT_EQ(getUserListByJsonMsg(ex, me), "0002#p@x;0003#q@x");

  EXPECT_EQ(getUserListRemoveUser("a;b;c", "b"), "a;c");
  EXPECT_EQ(getUserListRemoveUser("a;bb;c", "b"), "a;bb;c");  // substring only: unchanged
  EXPECT_EQ(getUserListRemoveUser("a;b;b", "b"), "a;b");      // the first one only
  EXPECT_EQ(getUserListRemoveUser("b", "b"), "");
  EXPECT_EQ(getUserListRemoveUser("a;c", "z"), "a;c");

  EXPECT_EQ(getUserIdByTalkNUserID("0001#a@b.c"), "a@b.c");
  EXPECT_EQ(getTalkIdByTalkNUserID("0001#a@b.c"), "0001");
  EXPECT_EQ(getTalkIdByTalkNUserID("nohash"), "nohash");
  EXPECT_EQ(getDomainByUserID("a@b.c"), "b.c");
  EXPECT_EQ(getUserIdExcludeDomain("a@b.c"), "a");
  EXPECT_EQ(getDomainByUserID("noat"), "noat");
}

TEST(TalkIds, GroupwarePluginRoomIds) {
  std::string name;
  int index = -1;
  ASSERT_TRUE(ParseGWPluginRoomID(MakeGWPluginRoomID("Mail", 3), name, index));
  EXPECT_EQ(name, "Mail");
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(ParseGWPluginRoomID("-GWPlugInItem-,x,Mail", name, index));
  // An index that is not a number reads as 0 and replaces the earlier 3.
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(ParseGWPluginRoomID("-GWPlugInItem-,1,Mail,Box", name, index));
  EXPECT_FALSE(ParseGWPluginRoomID("GWPlugInItem-,1,Mail", name, index));
}

}  // namespace
}  // namespace talk
