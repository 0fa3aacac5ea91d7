/*
 * Checks how the text of a room id decides its room type and the name it is saved under, and holds
 * several enumeration values to fixed numbers or words.
 */
#include <gtest/gtest.h>

#include "comm/protocol/cmd.h"

namespace talk {
namespace {

TEST(Cmd, GetRoomTypeTable) {
  struct Case {
    const char* id;
    ERoomType want;
  };
  const Case cases[] = {
      {"", rtGroup},
      {"0001#kim@corp.kr", rtOneNOne},
      {"RM$0001#x@y", rtOneNOne},  // "@" wins over the prefix
      {"RM$000120240102030405678", rtGroup},
      {"RMx", rtGroup},
      {"SM$0001", rtSecret},
      {"SMfoo", rtSecret},
      {"VM$0001", rtVM},
      {"VM", rtVM},
      {"rm$0001", rtOneNOne},  // the prefix is case-sensitive
      {"a;b", rtGroup},
      {"plain", rtOneNOne},
      {"R", rtOneNOne},
  };
  for (const Case& c : cases) EXPECT_EQ(getRoomType(c.id), c.want) << c.id;
}

TEST(Cmd, EnumerationValuesOnTheWire) {
  // Literals rather than other enumerators, so inserting or reordering an entry fails here.
  EXPECT_EQ(etWindows, 4);
  EXPECT_EQ(usIdle, 6);
  EXPECT_EQ(msSendFail, 2);
  EXPECT_EQ(stStateOnly, 2);
  EXPECT_EQ(CST_User_Manage_Type[umtRemoveOp], "removeop");
}

TEST(Cmd, ChatRoomInfoFileNameForSave) {
  // A $ becomes a dash; an id with # keeps only what follows it, and one with neither is used
  // whole.
  TChatRoomInfo r;
  r.RoomId = "RM$0001$20240101";
  EXPECT_EQ(r.GetFileNameForSave(), "RM-0001-20240101");
  r.RoomId = "SM$0002";
  EXPECT_EQ(r.GetFileNameForSave(), "SM-0002");
  r.RoomId = "0003#lee@corp.kr";
  EXPECT_EQ(r.GetFileNameForSave(), "lee@corp.kr");
  r.RoomId = "nohash";
  EXPECT_EQ(r.GetFileNameForSave(), "nohash");
}

}  // namespace
}  // namespace talk
