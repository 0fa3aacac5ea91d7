// Pictures end to end: a synthetic camera feeds the announcer and the video
// encoder, the upload cast connection carries the frames to the loopback
// meeting server, and another participant's download connection receives
// them and decodes the same picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/runtime/main_thread.h"
#include "meeting/cast/cast_channel.h"
#include "meeting/cast/cast_client.h"
#include "meeting/room/room_media.h"
#include "meeting/session/plugin_va_meeting.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/announcer.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/wire/frame.h"
#include "tests/meeting/integration/meeting_test_support.h"
#include "tests/meeting/video/video_test_util.h"
#include "tests/support/manual_clock.h"
#include "tests/support/peer_process.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;

using TParticipant = test::TTestClient;

class VideoCastTest : public test::TMeetingManualClockTest {
 protected:
  void SetUp() override {
    UseDataDir("video_cast");
    ASSERT_TRUE(StartServer());
    ASSERT_NO_THROW(Core.init());
  }

  TxvidCore Core;
};

TEST_F(VideoCastTest, CameraPicturesReachTheOtherParticipantAbove30dB) {
  TParticipant a("alice@example.com", Host), b("bob@example.com", Host);
  ASSERT_TRUE(a.Meeting->makeMeetingRoom());
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  ASSERT_TRUE(b.Meeting->joinMeetingRoom(Host, std::to_string(a.Mgr->Me._MeetID)));
  ASSERT_TRUE(Pump([&] { return b.Joined(); }));
  const uint16_t aliceSTID = a.Mgr->Me._STID;

  TCastConsts consts;
  consts.BindAddress = Address(3);
  // Alice sends her camera; Bob reads Alice's pictures. The announcer goes
  // before the connection it sends through.
  TCastClient upload(Host, CST_TCP_SVR_CAST_PORT, a.Mgr->Me, consts);
  auto* camera = new TSyntheticCamera();  // manual: the test emits each picture
  TAnnouncer announcer(Core, TRVideoEncParam{4, 4, 50}, TRVideoEncParam{15, 4, 150},
                       std::unique_ptr<ICameraSource>(camera));
  announcer.SetMyInfo(a.Mgr->Me._MeetID, aliceSTID);
  a.Mgr->Upload = &upload;
  announcer.SetCastClient(&upload);

  TBinStreamList camFrames(20);
  TCastChannelArgs args;
  args.STID = aliceSTID;
  args.CastHost = Host;
  args.Me = b.Mgr->Me;
  args.CamFrames = &camFrames;
  TCastChannel download(args, consts);
  b.Mgr->Download = &download;
  b.Mgr->DownloadSTID = args.STID;

  upload.Connect();
  download.Connect();
  ASSERT_TRUE(Pump([&] {
    return upload.StreamConState() == stconConnected && download.StreamConState() == stconConnected;
  }));
  // Registration follows one retry interval after the connect.
  Advance(2000ms);
  ASSERT_TRUE(Server.WaitForLine("CASTUP " + std::to_string(aliceSTID) + " 63 OK"));
  ASSERT_TRUE(Server.WaitForLine("CASTDN " + std::to_string(b.Mgr->Me._STID) + " " +
                                 std::to_string(aliceSTID) + " OK"));
  ASSERT_TRUE(Pump([&] {
    return upload.StreamConState() == stconWorking && download.StreamConState() == stconWorking;
  }));
  EXPECT_TRUE(upload.SocketActive());

  ASSERT_TRUE(announcer.SetCamActive(true));
  EXPECT_EQ(announcer.VideoCam().CamBandWidth().Level, 3);
  TXvidBmpDecoder decoder(Core, xmemSmall);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Advance(100ms);  // past the 67 ms of quality level 3
    camera->EmitSample();
    std::unique_ptr<TBinStream> frame;
    ASSERT_TRUE(Pump([&] { return (frame = camFrames.PopStream()) != nullptr; }));
    const uint8_t* f = frame->Memory();
    const auto head = TRMsgStreamHeader::ReadFrom(f + kMsgHeaderSize);
    EXPECT_EQ(GetLE32(f), kFrameMagic);
    EXPECT_EQ(head.roomid, PackRoomId(a.Mgr->Me._MeetID, aliceSTID));
    EXPECT_EQ(head.s_type, styVideo);
    EXPECT_EQ(head.seqno, i);  // 0 on the key frame, then counting
    EXPECT_EQ(head.keyint, 150);
    ASSERT_EQ(head.v_width, 320);
    ASSERT_EQ(head.v_Height, 240);
    const auto flen = static_cast<int32_t>(GetLE32(f + 4));
    ASSERT_LE(flen, frame->RealSize());
    if (!decoder.EqualFrameSize(head.v_width, head.v_Height, head.v_fps, head.v_quant))
      decoder.reset(head.v_width, head.v_Height, head.v_fps, head.v_quant);
    TBmpMemoryStream picture;
    ASSERT_TRUE(decoder.DecodeBmp(f + kFrameHeadSize, size_t(flen - kFrameHeadSize), picture));
    auto expected = test::ToBmp(test::Pattern(i, 320, 240));
    EXPECT_GT(test::Psnr(expected->GetDataPtr(), picture.GetDataPtr(), 320 * 240), 30.0);
    gStreamPool().FreeBinStream(frame);
  }

  announcer.SetCamActive(false);
  announcer.SetCastClient(nullptr);
}

}  // namespace
}  // namespace talk::meet
