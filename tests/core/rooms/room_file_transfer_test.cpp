// The transfer agents' status messages as the rooms see them, and a room's
// download handed to an inactive download agent (refused, no crash).
#include <gtest/gtest.h>

#include "core/rooms/room_file_transfer.h"

namespace talk {
namespace {

// Feeds hand-filled agent messages to ToRoomFileStatus and a request to MakeRoomDownloader,
// without any room. Downloads and uploads both become a TRoomFileStatus, told apart by IsUpload,
// and a refused download shows as a false return value.
TEST(RoomFileTransfer, StatusMessagesKeepTheirKindAndFields) {
  THttpDownloadStatusMsg down;
  down.MsgID = "M1";
  down.RoomID = "RM$1";
  // Ended follows from this field: hwtEnd gives true here, while hwtWorking in the upload below
  // gives false.
  down.WorkStatus = hwtEnd;
  down.Success = true;
  down.Progress = 100;
  down.PostFileWorkType = pfwStoreOpen;
  down.FileName = "a.pdf";
  down.SaveFileName = "/store/a.pdf";
  TRoomFileStatus s = ToRoomFileStatus(down);
  EXPECT_FALSE(s.IsUpload);
  EXPECT_TRUE(s.Ended && s.Success);
  EXPECT_EQ(s.PostFileWork, ERoomPostFileWork::pfwStoreOpen);
  EXPECT_EQ(s.SaveFileName, "/store/a.pdf");

  THttpUploadStatusMsg up;
  up.MsgID = "M2";
  up.WorkStatus = hwtWorking;
  up.Progress = 40;
  up.FileName = "/home/me/b.png";
  up.DnUrl = "http://files/x";
  s = ToRoomFileStatus(up);
  EXPECT_TRUE(s.IsUpload);
  EXPECT_FALSE(s.Ended);
  EXPECT_EQ(s.Progress, 40);
  EXPECT_EQ(s.DnUrl, "http://files/x");
}

TEST(RoomFileTransfer, AnInactiveDownloadAgentRefusesTheRequest) {
  // The agent is never started here, so the request has to come back as false rather than be
  // queued silently or crash.
  TClientHttpDownloadAgent agent;
  auto download = MakeRoomDownloader(
      agent, [] { return std::string("auth"); }, [] { return std::string("key"); });
  TRoomFileDownload req;
  req.MsgID = "M1";
  req.FileName = "a.pdf";
  req.DnUrl = "http://files/a";
  EXPECT_FALSE(download(req));
}

}  // namespace
}  // namespace talk
