// A screen shared end to end: the capture program captures a private Xvfb's
// screen, the capture reader hands its frames to the announcer, the screen
// encoder and the upload cast connection carry them through the loopback
// meeting server, and the other participant's download connection receives
// them and decodes the same picture.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ipc/capture_types.h"
#include "foundation/ipc/mem_map.h"
#include "foundation/ipc/window_endpoint.h"
#include "foundation/runtime/main_thread.h"
#include "meeting/capture_link/capture_reader.h"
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
#include "tests/support/shm_objects.h"
#include "tests/support/xvfb.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;

constexpr int kW = 640, kH = 480;

using TShareParticipant = test::TTestClient;

// The announcer's screen entry as the room manager hands it to the reader.
class TAnnouncerScreenSink final : public IScreenImageSink {
 public:
  explicit TAnnouncerScreenSink(TAnnouncer& aAnnouncer) : FAnnouncer(aAnnouncer) {}
  void putAnnouncerScreenImgStream(std::unique_ptr<TMemStream> aBmp) override {
    FAnnouncer.putAnnouncerScreenImgStream(std::move(aBmp));
  }

 private:
  TAnnouncer& FAnnouncer;
};

// A screen of colour bands and blocks, drawn as another program would.
class TDrawnScreen {
 public:
  TDrawnScreen() : c_(xcb_connect(nullptr, nullptr)) {}
  ~TDrawnScreen() { xcb_disconnect(c_); }
  bool Draw() {
    if (xcb_connection_has_error(c_)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_window_t win = xcb_generate_id(c_);
    const uint32_t values[] = {0x203040, 1};  // background, override-redirect
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, kW, kH, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, win);
    Sync();
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, win, 0, nullptr);
    const uint32_t colours[] = {0xE0E0E0, 0xC03020, 0x20A040, 0x3050D0, 0xF0C000};
    for (int i = 0; i < 5; ++i) {
      xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &colours[i]);
      const xcb_rectangle_t r[] = {{static_cast<int16_t>(40 + i * 110), 60, 90, 150},
                                   {0, static_cast<int16_t>(280 + i * 30), kW, 16}};
      xcb_poly_fill_rectangle(c_, win, gc, 2, r);
    }
    xcb_free_gc(c_, gc);
    xcb_warp_pointer(c_, XCB_NONE, screen->root, 0, 0, 0, 0, kW - 2, kH - 2);
    Sync();
    return true;
  }

 private:
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
};

class ScreenShareTest : public test::TMeetingManualClockTest {
 protected:
  void SetUp() override {
    Xvfb = std::make_unique<vorel::test::TXvfb>("640x480x24");
    ASSERT_FALSE(Xvfb->Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", Xvfb->Display().c_str(), 1);
    UseDataDir("screen_share");
    std::filesystem::create_directories(DataDir / "run");
    std::filesystem::permissions(DataDir / "run", std::filesystem::perms::owner_all);
    ::setenv("VOREL_RUNTIME_DIR", (DataDir / "run").c_str(), 1);
    // The capture program (a child) checks its leaks with the tests' own
    // suppressions, which it inherits in LSAN_OPTIONS (tests/lsan.supp).
    ASSERT_TRUE(StartServer());
    ASSERT_NO_THROW(Core.init());
  }
  void TearDown() override {
    vorel::test::RemoveSharedBlock(Block);
    TMeetingManualClockTest::TearDown();
  }

  std::unique_ptr<vorel::test::TXvfb> Xvfb;
  const std::string Block = "ScreenShareTest." + std::to_string(getpid());
  TxvidCore Core;
};

TEST_F(ScreenShareTest, SharedDisplayIsDecodedByTheOtherParticipantAbove30dB) {
  TDrawnScreen screen;
  ASSERT_TRUE(screen.Draw());
  // The messenger's main window, which the capture program watches for.
  vorel::TWindowEndpoint messenger(tesmond::kMessengerMainClassName,
                                   [](vorel::TWndFrame&&) { return true; });

  TShareParticipant a("alice@example.com", Host), b("bob@example.com", Host);
  ASSERT_TRUE(a.Meeting->makeMeetingRoom());
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  ASSERT_TRUE(b.Meeting->joinMeetingRoom(Host, std::to_string(a.Mgr->Me._MeetID)));
  ASSERT_TRUE(Pump([&] { return b.Joined(); }));
  const uint16_t aliceSTID = a.Mgr->Me._STID;

  TCastConsts consts;
  consts.BindAddress = Address(3);
  TCastClient upload(Host, CST_TCP_SVR_CAST_PORT, a.Mgr->Me, consts);
  TAnnouncer announcer(Core, TRVideoEncParam{4, 4, 50}, TRVideoEncParam{15, 4, 150},
                       std::make_unique<TSyntheticCamera>());
  announcer.SetMyInfo(a.Mgr->Me._MeetID, aliceSTID);
  a.Mgr->Upload = &upload;
  announcer.SetCastClient(&upload);
  // Alice's own view of her share: the captured picture, kept as the
  // reference for Bob's decoded one.
  std::mutex refLock;
  std::vector<uint8_t> reference;
  announcer.OnMyScreenEvent = [&](TMemStream& s) {
    std::lock_guard lock(refLock);
    if (reference.empty()) reference.assign(s.Memory(), s.Memory() + s.Size());
  };

  TBinStreamList scrFrames(20);
  TCastChannelArgs args;
  args.STID = aliceSTID;
  args.CastHost = Host;
  args.Me = b.Mgr->Me;
  args.ScrFrames = &scrFrames;
  TCastChannel download(args, consts);
  b.Mgr->Download = &download;
  b.Mgr->DownloadSTID = args.STID;

  upload.Connect();
  download.Connect();
  ASSERT_TRUE(Pump([&] {
    return upload.StreamConState() == stconConnected && download.StreamConState() == stconConnected;
  }));
  Advance(2000ms);  // registration follows one retry interval after the connect
  ASSERT_TRUE(Pump([&] {
    return upload.StreamConState() == stconWorking && download.StreamConState() == stconWorking;
  }));

  // The share as the room manager starts it: the screen encoder, the
  // reader (which starts the capture program beside it), the start record.
  announcer.StartScreenEncoder();
  TAnnouncerScreenSink sink(announcer);
  TCaptureReaderConfig config;
  config.BlockName = Block;
  config.ProgramPath = TESMOND_PATH;
  config.Times.ProgramStartWait = 10s;  // a bound for a slow start under the sanitizers
  auto reader = std::make_unique<TCaptureReader>(&sink, config);
  ASSERT_TRUE(reader->getProcessActive());
  reader->SetActive(true);
  TCaptureParam param;
  param._captype = captScreen;
  param._ScrMonNo = 0;
  const auto packed = param.Pack();
  ASSERT_TRUE(reader->SendCommand(WCMD_SCREEN_CAPTURE_START_QRY,
                                  std::vector<uint8_t>(packed.begin(), packed.end())));

  std::unique_ptr<TBinStream> frame;
  ASSERT_TRUE(Pump([&] { return (frame = scrFrames.PopStream()) != nullptr; }, 20s));
  const uint8_t* f = frame->Memory();
  const auto head = TRMsgStreamHeader::ReadFrom(f + kMsgHeaderSize);
  EXPECT_EQ(head.s_type, styScreen);
  EXPECT_EQ(head.roomid, PackRoomId(a.Mgr->Me._MeetID, aliceSTID));
  ASSERT_EQ(head.v_width, kW);
  ASSERT_EQ(head.v_Height, kH);
  const auto flen = static_cast<int32_t>(GetLE32(f + 4));
  ASSERT_LE(flen, frame->RealSize());
  TXvidBmpDecoder decoder(Core, xmemLarge);
  decoder.reset(head.v_width, head.v_Height, head.v_fps, head.v_quant);
  TBmpMemoryStream picture;
  ASSERT_TRUE(decoder.DecodeBmp(f + kFrameHeadSize, size_t(flen - kFrameHeadSize), picture));
  gStreamPool().FreeBinStream(frame);

  std::vector<uint8_t> ref;
  {
    std::lock_guard lock(refLock);
    ref = reference;
  }
  ASSERT_EQ(ref.size(), 54u + size_t(kW) * kH * 4);
  // The reference is the drawn screen itself (a block's middle, a band).
  auto refPixel = [&](int x, int y) {
    const uint8_t* p = ref.data() + 54 + (size_t(kH - 1 - y) * kW + x) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  };
  EXPECT_EQ(refPixel(85, 135), 0xE0E0E0u);
  EXPECT_EQ(refPixel(10, 315), 0xC03020u);
  EXPECT_EQ(refPixel(5, 5), 0x203040u);
  EXPECT_GT(test::Psnr(ref.data() + 54, picture.GetDataPtr(), size_t(kW) * kH), 30.0);
  // Bob's picture for a person to look at, when asked.
  if (const char* dir = std::getenv("VOREL_SHOTS_DIR"); dir && *dir)
    if (std::FILE* shot =
            std::fopen((std::string(dir) + "/capture-share-decoded.bmp").c_str(), "wb")) {
      std::fwrite(picture.Memory(), 1, picture.Size(), shot);
      std::fclose(shot);
    }

  // Ending the share: the reader goes, and the capture program with it.
  reader.reset();
  EXPECT_FALSE(vorel::WindowExists(tesmond::CST_VM_SCREEN_CAPTURE_CLASSNAME));
  announcer.StopScreenEncoder();
  announcer.SetCastClient(nullptr);
}

}  // namespace
}  // namespace talk::meet
