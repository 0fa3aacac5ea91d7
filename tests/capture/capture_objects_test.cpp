// The capture objects and the manager against a fake screen and a manual
// clock: the start record, the cadence, suspension, the pointer overlay, the
// capture areas, the frames in the shared block and the error reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/core/capture_mgr.h"
#include "foundation/ipc/mem_map.h"
#include "foundation/ipc/window_endpoint.h"
#include "foundation/runtime/mem_stream.h"
#include "tests/capture/capture_fakes.h"
#include "tests/support/manual_clock.h"
#include "tests/support/shm_objects.h"

namespace tesmond {
namespace {

using namespace std::chrono_literals;
using test::ScreenPixel;
using test::TFakeScreen;

uint32_t PixelAt(const uint8_t* aBottomUp, int32_t aWidth, int32_t aHeight, int32_t aX,
                 int32_t aY) {
  const uint8_t* p = aBottomUp + (static_cast<size_t>(aHeight - 1 - aY) * aWidth + aX) * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(CaptureParam, RecordBytesAndKind) {
  TCaptureParam p;
  p._captype = 1;
  p._capinterval = 250;
  p._ScrMonNo = -1;
  p._hwndcnt = 2;
  p._hwndlist[0] = 0x04400007;
  p._hwndlist[10] = 0xFFFFFFFF;
  const std::string bytes = p.Encode();
  ASSERT_EQ(bytes.size(), 60u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\0\0\0\xFA\0\0\0", 8));
  EXPECT_EQ(bytes.substr(8, 4), std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(bytes.substr(16, 4), std::string("\x07\0\x40\x04", 4));
  TCaptureParam back;
  ASSERT_TRUE(TCaptureParam::Decode(bytes, back));
  EXPECT_EQ(back.Encode(), bytes);

  // Only the first byte of the kind counts: 01 01 00 00 is a window, 00 01
  // 00 00 a display.
  struct {
    const char* head;
    ECaptureType kind;
  } kinds[] = {{"\x01\x01\0\0", ECaptureType::captWindow},
               {"\0\x01\0\0", ECaptureType::captScreen},
               {"\x02\0\0\0", ECaptureType::captScreen}};
  for (const auto& k : kinds) {
    std::string b = bytes;
    b.replace(0, 4, std::string(k.head, 4));
    ASSERT_TRUE(TCaptureParam::Decode(b, back));
    EXPECT_EQ(back.Kind(), k.kind);
  }
  for (size_t size : {0u, 59u, 61u, 64u})
    EXPECT_FALSE(TCaptureParam::Decode(std::string(size, '\0'), back)) << size;
}

// The cursor's picture: opaque white over the top-left 4 x 4, opaque black
// over the rest of an 8 x 8 square, transparent beyond.
TCursorImage TestCursor(int32_t aX, int32_t aY) {
  TCursorImage c;
  c.X = aX;
  c.Y = aY;
  c.Width = c.Height = 12;
  c.Argb.assign(144, 0);
  for (int r = 0; r < 8; ++r)
    for (int col = 0; col < 8; ++col)
      c.Argb[r * 12 + col] = r < 4 && col < 4 ? 0xFFFFFFFF : 0xFF000000;
  return c;
}

TEST(CursorOverlay, ColoursPlacementAndCuts) {
  constexpr int32_t W = 40, H = 30;
  const TRect area{100, 200, 100 + W, 200 + H};
  struct Case {
    const char* name;
    int32_t x, y;  // the picture's corner in screen coordinates
    int paintedRows, paintedCols;
  } cases[] = {
      {"inside", 105, 203, 8, 8},
      {"five left of the area: nothing, though part would show", 95, 203, 0, 0},
      {"ten above the bottom: the top ten rows", 105, 220, 8, 8},
      {"four above the bottom: four rows", 105, 226, 4, 8},
      {"three left of the right edge: three columns", 137, 203, 8, 3},
      {"on the bottom-right corner: nothing to paint", 140, 230, 0, 0},
      {"above the area", 105, 190, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> px(W * H * 4, 0x11);
    DrawCursorOverlay(px.data(), W, H, area, TestCursor(c.x, c.y));
    int rows = 0, cols = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint32_t v = PixelAt(px.data(), W, H, x, y);
        if (v == 0x11111111) continue;
        const int r = y - (c.y - area.Top), col = x - (c.x - area.Left);
        ASSERT_TRUE(r >= 0 && r < 8 && col >= 0 && col < 8) << c.name << " at " << x << "," << y;
        // White becomes red at full, black becomes white; the fourth byte 0.
        EXPECT_EQ(v, r < 4 && col < 4 ? 0x00FF0000u : 0x00FFFFFFu) << c.name;
        rows = std::max(rows, r + 1);
        cols = std::max(cols, col + 1);
      }
    EXPECT_EQ(rows, c.paintedRows) << c.name;
    EXPECT_EQ(cols, c.paintedCols) << c.name;
  }
}

TEST(CursorOverlay, KeyColouredPixelsAreNotPainted) {
  TCursorImage c = TestCursor(0, 0);
  c.Argb[0] = 0xFF050000;  // opaque, exactly the key colour
  c.Argb[1] = 0x80000000;  // half-transparent black over the key: 0x00020000
  std::vector<uint8_t> px(16 * 16 * 4, 0x22);
  DrawCursorOverlay(px.data(), 16, 16, {0, 0, 16, 16}, c);
  EXPECT_EQ(PixelAt(px.data(), 16, 16, 0, 0), 0x22222222u);
  EXPECT_EQ(PixelAt(px.data(), 16, 16, 1, 0), (0x00020000u ^ 0x00FFFFFFu) | 0x00FF0000u);
  EXPECT_EQ(PixelAt(px.data(), 16, 16, 2, 0), 0x00FF0000u);
}

// What a captured area becomes: itself while it fits the screen encoder's
// 1936 x 1104, else the whole of it scaled down with its shape kept, each
// side a multiple of 4; and a picture pixel's place back on the area.
TEST(CapturePicture, LargeAreasScaledDownWholeKeepingTheirShape) {
  struct {
    int32_t w, h, pw, ph;
  } sizes[] = {{1920, 1080, 1920, 1080}, {1936, 1104, 1936, 1104}, {641, 1, 641, 1},
               {3840, 2160, 1936, 1088}, {7680, 4320, 1936, 1088}, {2560, 1440, 1936, 1088},
               {2048, 1536, 1472, 1104}, {1920, 1200, 1764, 1104}, {1937, 1104, 1936, 1100},
               {2560, 1024, 1936, 772},  {32767, 1, 1936, 4},      {0, 700, 0, 0}};
  for (const auto& s : sizes)
    EXPECT_EQ(CapturePictureSize(s.w, s.h), (TCapturePictureSize{s.pw, s.ph})) << s.w << "x" << s.h;
  struct {
    int32_t pos, picture, area, offset;
  } places[] = {{0, 640, 640, 0},        {639, 640, 640, 639},    {700, 640, 640, 639},
                {-5, 640, 640, 0},       {0, 1936, 3840, 0},      {1935, 1936, 3840, 3839},
                {968, 1936, 3840, 1920}, {544, 1088, 2160, 1080}, {9999, 1088, 2160, 2159}};
  for (const auto& p : places)
    EXPECT_EQ(PictureToAreaOffset(p.pos, p.picture, p.area), p.offset)
        << p.pos << " of " << p.picture << " on " << p.area;
  for (auto [in, out] : std::vector<std::pair<int, int>>{
           {0, 0}, {1, 4}, {4, 4}, {1001, 1004}, {601, 604}, {1003, 1004}})
    EXPECT_EQ(TWindowCapture::RoundUp4(in), out) << in;
}

// The messenger's main window in a runtime folder of its own, where the
// capture sends its error reports: each frame it receives as the error code
// of a screen-capture error frame, or -1 for any other frame.
class TMessengerWindow {
 public:
  TMessengerWindow() {
    char tmpl[] = "/tmp/vorel-capmsg-XXXXXX";
    if (::mkdtemp(tmpl)) dir_ = tmpl;
    if (const char* old = std::getenv("VOREL_RUNTIME_DIR")) old_ = old;
    ::setenv("VOREL_RUNTIME_DIR", dir_.c_str(), 1);
    endpoint_ = std::make_unique<vorel::TWindowEndpoint>(
        kMessengerMainClassName, [this](vorel::TWndFrame&& aFrame) {
          const bool error = aFrame.Kind == vorel::TWndFrameKind::wfkCopyData &&
                             aFrame.Code == WCMD_SCREEN_CAPTURE_ERROR && aFrame.Data.empty();
          std::lock_guard lock(m_);
          errors_.push_back(error ? static_cast<int>(aFrame.WParam) : -1);
          return true;
        });
  }
  ~TMessengerWindow() {
    endpoint_.reset();
    if (old_) {
      ::setenv("VOREL_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("VOREL_RUNTIME_DIR");
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // A sender waits for the frame's acknowledgement, which follows its
  // handling: a report is here once the call that sent it has returned.
  std::vector<int> Errors() {
    std::lock_guard lock(m_);
    return errors_;
  }
  void Clear() {
    std::lock_guard lock(m_);
    errors_.clear();
  }

 private:
  std::string dir_;
  std::optional<std::string> old_;
  std::mutex m_;
  std::vector<int> errors_;
  std::unique_ptr<vorel::TWindowEndpoint> endpoint_;
};

// One manager on a fake screen and a manual clock, with its own block,
// reporting to the messenger's window.
class CaptureMgrTest : public ::testing::Test {
 protected:
  CaptureMgrTest()
      : scoped_(clock_),
        screen_(&clock_),
        block_("CaptureMgrTest." + std::to_string(::getpid())),
        mgr_(std::make_unique<TCaptureMgr>(loop_, screen_, block_)),
        reader_(std::make_unique<vorel::TSharedMemMap>(block_, CST_CAP_SHARED_MEM_SIZE, true)) {}
  ~CaptureMgrTest() override {
    mgr_.reset();
    reader_.reset();
    vorel::test::RemoveSharedBlock(block_);
  }

  // Moves the clock in 1 ms steps, running the loop after each.
  void Run(std::chrono::milliseconds aFor) {
    for (auto t = 0ms; t < aFor; t += 1ms) {
      clock_.Advance(1ms);
      loop_.ProcessPending();
    }
  }

  static TCaptureParam Display(int32_t aMonitor, int32_t aInterval = 250) {
    TCaptureParam p;
    p._captype = 0;
    p._capinterval = aInterval;
    p._ScrMonNo = aMonitor;
    return p;
  }
  static TCaptureParam Window(uint32_t aWindow) {
    TCaptureParam p;
    p._captype = 1;
    p._capinterval = 250;
    p._hwndcnt = 1;
    p._hwndlist[0] = aWindow;
    return p;
  }

  // The block's head and image, taking the frame as the reader does.
  struct Frame {
    TCaptureSharedMemHead head;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bmp;
    uint32_t Pixel(int32_t x, int32_t y) const {
      return PixelAt(bmp.data() + 54, width, height, x, y);
    }
  };
  Frame Take() {
    Frame f;
    EXPECT_EQ(reader_->Lock(1000), vorel::kWaitObject0);
    auto* mem = static_cast<uint8_t*>(reader_->Memory);
    f.head = ReadSharedMemHead(mem);
    const uint32_t len = GetDIBBitmapStreamLen(mem);
    if (len >= 54 && len <= kSharedMemMaxImage) {
      f.bmp.assign(GetDIBBitmapStreamPtr(mem), GetDIBBitmapStreamPtr(mem) + len);
      std::memcpy(&f.width, f.bmp.data() + 18, 4);
      std::memcpy(&f.height, f.bmp.data() + 22, 4);
    }
    std::memset(mem, 0, 4);
    reader_->Unlock();
    return f;
  }

  vorel::ManualClock clock_;
  vorel::ScopedClock scoped_;
  TCaptureLoop loop_;
  TFakeScreen screen_;
  std::string block_;
  std::unique_ptr<TCaptureMgr> mgr_;
  std::unique_ptr<vorel::TSharedMemMap> reader_;
  TMessengerWindow messenger_;
};

// Capture start to capture start is the interval while a capture takes less;
// a slower capture is followed by the next 15 ms after it ends.
TEST_F(CaptureMgrTest, CadenceFromStartToStart) {
  struct Case {
    std::chrono::milliseconds cost;
    std::chrono::milliseconds startToStart;
  } cases[] = {{40ms, 250ms}, {0ms, 250ms}, {249ms, 250ms}, {250ms, 265ms}, {300ms, 315ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cost.count());
    screen_.FGrabCost = c.cost;
    screen_.FGrabStarts.clear();
    const auto t0 = vorel::Clock().Steady();
    mgr_->Start(Display(0));
    Run(250ms);  // the first capture: one interval after the start
    ASSERT_EQ(screen_.FGrabStarts.size(), 1u);
    EXPECT_EQ(screen_.FGrabStarts[0] - t0, 250ms);
    Run(3 * c.startToStart);
    ASSERT_GE(screen_.FGrabStarts.size(), 3u);
    for (size_t i = 1; i < screen_.FGrabStarts.size(); ++i)
      EXPECT_EQ(screen_.FGrabStarts[i] - screen_.FGrabStarts[i - 1], c.startToStart);
    mgr_->Stop();
  }
}

TEST_F(CaptureMgrTest, FramesNumberedFromOneAfterEachStart) {
  mgr_->Start(Display(0));
  std::vector<uint16_t> seq;
  for (int i = 0; i < 4; ++i) {
    Run(250ms);
    seq.push_back(Take().head._SeqNo);
  }
  EXPECT_EQ(seq, (std::vector<uint16_t>{1, 2, 3, 4}));

  // A new start (another display) stops the first and counts from 1 again.
  screen_.FMonitors.push_back({64, 0, 64 + 32, 16});
  mgr_->Start(Display(1, 100));
  Run(100ms);
  const Frame f = Take();
  EXPECT_EQ(f.head._SeqNo, 1);
  EXPECT_EQ(f.head._Complete, kCompleteSet);
  EXPECT_EQ(f.head._type, 0);
  EXPECT_EQ(f.head._interval, 100);
  ASSERT_EQ(f.width, 32);
  ASSERT_EQ(f.height, 16);
  EXPECT_EQ(f.Pixel(0, 0), ScreenPixel(64, 0));
  EXPECT_EQ(f.Pixel(31, 15), ScreenPixel(95, 15));

  // Stopped: no frame, and a stop while idle changes nothing.
  mgr_->Stop();
  mgr_->Stop();
  Run(500ms);
  EXPECT_EQ(Take().head._Complete, 0u);
}

TEST_F(CaptureMgrTest, LockedSessionSkipsTicksAndResumesWithoutNewStart) {
  mgr_->Start(Display(0));
  Run(250ms);
  EXPECT_EQ(Take().head._SeqNo, 1);
  mgr_->SetSuspended(true);
  const int grabs = screen_.FGrabs;
  Run(2000ms);
  EXPECT_EQ(screen_.FGrabs, grabs);
  EXPECT_EQ(Take().head._Complete, 0u);
  EXPECT_TRUE(mgr_->Started());
  mgr_->SetSuspended(false);
  Run(250ms);
  const Frame f = Take();
  EXPECT_EQ(f.head._Complete, kCompleteSet);
  EXPECT_EQ(f.head._SeqNo, 2);
}

TEST_F(CaptureMgrTest, IntervalOfZeroOrLessBecomesTheDefault) {
  for (int32_t interval : {0, -1, -250}) {
    mgr_->Start(Display(0, interval));
    Run(249ms);
    EXPECT_EQ(Take().head._Complete, 0u) << interval;
    Run(1ms);
    EXPECT_EQ(Take().head._interval, 250) << interval;
  }
}

TEST_F(CaptureMgrTest, DisplayIndexFallsBackToTheFirstAndFailsWhenItVanishes) {
  screen_.FMonitors = {{0, 0, 64, 48}, {64, 0, 128, 48}};
  for (auto [asked, left] : std::vector<std::pair<int32_t, int32_t>>{{7, 0}, {1, 64}}) {
    mgr_->Start(Display(asked));
    Run(250ms);
    const Frame f = Take();
    ASSERT_EQ(f.width, 64) << asked;
    EXPECT_EQ(f.Pixel(0, 0), ScreenPixel(left, 0)) << asked;
    EXPECT_EQ(f.Pixel(63, 47), ScreenPixel(left + 63, 47)) << asked;
  }
  screen_.FMonitors.pop_back();
  const int grabs = screen_.FGrabs;
  Run(250ms);
  EXPECT_EQ(messenger_.Errors(), std::vector<int>{CST_CAP_ERR_SCRCAP_INVALID_MONNO});
  EXPECT_FALSE(mgr_->Started());
  // The timer stopped: no further tick reads or reports.
  Run(1000ms);
  EXPECT_EQ(messenger_.Errors(), std::vector<int>{CST_CAP_ERR_SCRCAP_INVALID_MONNO});
  EXPECT_EQ(screen_.FGrabs, grabs);

  // A failed read: code 11, and nothing retries.
  screen_.FGrabFails = true;
  mgr_->Start(Display(0));
  Run(1000ms);
  EXPECT_EQ(messenger_.Errors(),
            (std::vector<int>{CST_CAP_ERR_SCRCAP_INVALID_MONNO, CST_CAP_ERR_SCRCAP_FAIL}));
  EXPECT_EQ(screen_.FGrabs, grabs + 1);
}

TEST_F(CaptureMgrTest, WindowFrameRoundedUpWithBlackBorderAndPointer) {
  screen_.FMonitors = {{0, 0, 1280, 1024}};
  screen_.FWindows[77] = {{10, 20, 10 + 1001, 20 + 601}, true};
  // The pointer's corner one column left of the right edge and five rows
  // above the bottom: a 1 x 5 piece of it shows, none in the black border.
  screen_.FCursor = TestCursor(10 + 1000, 20 + 596);
  mgr_->Start(Window(77));
  Run(250ms);
  const Frame f = Take();
  EXPECT_EQ(f.head._type, 1);
  ASSERT_EQ(f.width, 1004);
  ASSERT_EQ(f.height, 604);
  EXPECT_EQ(f.Pixel(0, 0), ScreenPixel(10, 20));
  EXPECT_EQ(f.Pixel(999, 600), ScreenPixel(1009, 620));
  for (int32_t x = 1001; x < 1004; ++x)
    for (int32_t y : {0, 300, 603}) EXPECT_EQ(f.Pixel(x, y), 0u) << x << "," << y;
  for (int32_t y = 601; y < 604; ++y) EXPECT_EQ(f.Pixel(500, y), 0u) << y;
  EXPECT_EQ(f.Pixel(1000, 596), 0x00FF0000u);
  EXPECT_EQ(f.Pixel(1000, 600), 0x00FFFFFFu);
  EXPECT_EQ(f.Pixel(1001, 596), 0u);
  EXPECT_EQ(f.Pixel(1000, 601), 0u);
  EXPECT_EQ(f.Pixel(999, 596), ScreenPixel(1009, 616));
}

// A window with a window manager's frame: the frame holds its own area (its
// inside), and that is what is shared, rounded up to multiples of 4. Its own
// contents are read where the server gives them, so nothing over the window
// shows; else the screen where its own area lies is copied. The pointer is
// placed relative to the own area either way.
TEST_F(CaptureMgrTest, WindowOwnAreaWithoutTheFrameFromItsOwnContents) {
  const TRect outer{100, 100, 230, 240}, inside{105, 125, 225, 235};  // 120 x 110
  struct Case {
    bool readable;
    int windowGrabs, screenGrabs;
  } cases[] = {{true, 1, 0}, {false, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readable);
    screen_ = TFakeScreen(&clock_);
    screen_.FMonitors = {{0, 0, 1280, 1024}};
    screen_.FWindows[31] = {outer, true};
    screen_.FClients[31] = inside;
    if (c.readable) screen_.FContents[31] = 0x123456;
    screen_.FCursor = TestCursor(inside.Left + 10, inside.Top + 20);
    mgr_->Start(Window(31));
    Run(250ms);
    const Frame f = Take();
    ASSERT_EQ(f.width, 120);
    ASSERT_EQ(f.height, 112);
    EXPECT_EQ(screen_.FWindowGrabs, c.windowGrabs);
    EXPECT_EQ(screen_.FGrabs, c.screenGrabs);
    for (int32_t x : {0, 60, 119})
      for (int32_t y : {0, 55, 109})
        EXPECT_EQ(f.Pixel(x, y), c.readable ? 0x123456u : ScreenPixel(105 + x, 125 + y))
            << x << "," << y;
    for (int32_t x : {0, 119}) EXPECT_EQ(f.Pixel(x, 110), 0u);
    EXPECT_EQ(f.Pixel(10, 20), 0x00FF0000u);  // the pointer's corner
    EXPECT_EQ(f.Pixel(9, 20), c.readable ? 0x123456u : ScreenPixel(114, 145));
    mgr_->Stop();
  }
}

// A shared window that its program closes cannot be read any more: the
// capture reports code 2 and stops, whether the window was gone from the
// start or went while frames were flowing; nothing retries.
TEST_F(CaptureMgrTest, GoneWindowIsReportedAndEndsTheCapture) {
  mgr_->Start(Window(404));
  Run(250ms);
  EXPECT_EQ(Take().head._Complete, 0u);
  EXPECT_EQ(messenger_.Errors(), std::vector<int>{CST_CAP_ERR_WINCAP_GETDC_EXCEPTION});
  EXPECT_FALSE(mgr_->Started());

  messenger_.Clear();
  screen_.FWindows[9] = {{0, 0, 100, 100}, true};
  mgr_->Start(Window(9));
  Run(250ms);
  EXPECT_EQ(Take().width, 100);
  screen_.FWindows.erase(9);
  Run(1000ms);
  EXPECT_EQ(Take().head._Complete, 0u);
  EXPECT_EQ(messenger_.Errors(), std::vector<int>{CST_CAP_ERR_WINCAP_GETDC_EXCEPTION});
  EXPECT_FALSE(mgr_->Started());
  Run(1000ms);  // the timer stopped: no further read, no further report
  EXPECT_EQ(messenger_.Errors(), std::vector<int>{CST_CAP_ERR_WINCAP_GETDC_EXCEPTION});
  EXPECT_EQ(screen_.FGrabs, 1);
}

// A hidden (unmapped) window: the screen there shows other windows, so its
// frames are black, with no pointer, and the share goes on until it shows
// again. A window larger than the screen encoder's picture is shared whole,
// scaled down, its pointer at its scaled place; one too large to read at all
// gives no frame, and the cadence goes on until the window is smaller.
TEST_F(CaptureMgrTest, HiddenWindowGivesBlackFramesAndLargeWindowsScaledDown) {
  screen_.FMonitors = {{0, 0, 1280, 1024}};
  screen_.FWindows[7] = {{10, 10, 110, 110}, false};
  screen_.FCursor = TestCursor(20, 20);
  mgr_->Start(Window(7));
  Run(250ms);
  Frame f = Take();
  ASSERT_EQ(f.width, 100);
  for (int32_t x : {0, 10, 50, 99})
    for (int32_t y : {0, 10, 50, 99}) EXPECT_EQ(f.Pixel(x, y), 0u) << x << "," << y;
  EXPECT_EQ(screen_.FGrabs, 0);
  screen_.FWindows[7].second = true;
  Run(250ms);
  f = Take();
  EXPECT_EQ(f.Pixel(50, 50), ScreenPixel(60, 60));
  EXPECT_EQ(f.Pixel(10, 10), 0x00FF0000u);  // the pointer again
  EXPECT_TRUE(messenger_.Errors().empty());

  // 2000 x 1500 x 4 bytes would not fit the block, nor the encoder.
  screen_.FWindows[5] = {{0, 0, 2000, 1500}, true};
  screen_.FContents[5] = 0x00336699;
  screen_.FCursor = TestCursor(1000, 750);
  mgr_->Start(Window(5));
  Run(250ms);
  f = Take();
  ASSERT_EQ(f.head._Complete, kCompleteSet);
  ASSERT_EQ(f.width, 1472);
  ASSERT_EQ(f.height, 1104);
  for (int32_t x : {0, 700, 1471})
    for (int32_t y : {0, 500, 1103}) EXPECT_EQ(f.Pixel(x, y), 0x00336699u) << x << "," << y;
  EXPECT_EQ(f.Pixel(736, 552), 0x00FF0000u);
  EXPECT_EQ(f.Pixel(743, 559), 0x00FFFFFFu);  // the pointer's black part

  screen_.FWindows[5] = {{0, 0, 40000, 40000}, true};
  const int grabs = screen_.FGrabs + screen_.FWindowGrabs;
  Run(500ms);
  EXPECT_EQ(Take().head._Complete, 0u);
  EXPECT_EQ(screen_.FGrabs + screen_.FWindowGrabs, grabs);
  screen_.FWindows[5] = {{0, 0, 100, 100}, true};
  Run(250ms);
  f = Take();
  EXPECT_EQ(f.width, 100);
  EXPECT_EQ(f.head._SeqNo, 2);
  EXPECT_TRUE(messenger_.Errors().empty());
}

TEST_F(CaptureMgrTest, NoDisplayConnectionReportsCodeTwo) {
  screen_.FOk = false;
  mgr_->Start(Window(1));
  Run(250ms);
  EXPECT_EQ(messenger_.Errors(), std::vector<int>{CST_CAP_ERR_WINCAP_GETDC_EXCEPTION});
  EXPECT_FALSE(mgr_->Started());
}

TEST_F(CaptureMgrTest, OversizedOrInconsistentFrameIsDropped) {
  mgr_->Start(Display(0));
  vorel::TBmpMemoryStream big;
  big.SetBitmapSize(1500, 1500, 4);  // 9,000,054 bytes: more than the block holds
  mgr_->WriteFrameToSharedMem(nullptr, big);
  EXPECT_EQ(Take().head._Complete, 0u);
  vorel::TBmpMemoryStream lying;
  lying.SetBitmapSize(4, 4, 4);
  const uint32_t claimed = 4000;  // more than the stream holds
  std::memcpy(lying.Memory() + 2, &claimed, 4);
  mgr_->WriteFrameToSharedMem(nullptr, lying);
  EXPECT_EQ(Take().head._Complete, 0u);
  // Neither took a number: the first real frame is the first.
  Run(250ms);
  EXPECT_EQ(Take().head._SeqNo, 1);
}

// The windows the record lists are blacked out of a display share while
// they are shown (the meeting window would otherwise share itself).
TEST_F(CaptureMgrTest, ListedWindowsBlackedOutOfDisplayShare) {
  screen_.FWindows[1] = {{10, 5, 20, 15}, true};
  screen_.FWindows[2] = {{30, 30, 40, 40}, false};   // not shown
  screen_.FWindows[3] = {{60, 40, 100, 100}, true};  // partly off the monitor
  TCaptureParam p = Display(0);
  p._hwndcnt = 4;
  p._hwndlist = {1, 2, 3, 999};
  mgr_->Start(p);
  Run(250ms);
  const Frame f = Take();
  ASSERT_EQ(f.width, 64);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const bool hidden = (x >= 10 && x < 20 && y >= 5 && y < 15) || (x >= 60 && y >= 40);
      ASSERT_EQ(f.Pixel(x, y), hidden ? 0u : ScreenPixel(x, y)) << x << "," << y;
    }
}

TEST(CaptureLoop, TimersAndPostedWork) {
  vorel::ManualClock clock;
  vorel::ScopedClock scoped(clock);
  TCaptureLoop loop;
  int fired = 0;
  TLoopTimer t(
      loop, [&] { ++fired; }, 100);
  t.SetEnabled(true);
  clock.Advance(99ms);
  loop.ProcessPending();
  EXPECT_EQ(fired, 0);
  clock.Advance(1ms);
  loop.ProcessPending();
  EXPECT_EQ(fired, 1);
  // Setting the interval of a running timer starts its period again.
  clock.Advance(50ms);
  t.SetInterval(100);
  clock.Advance(60ms);
  loop.ProcessPending();
  EXPECT_EQ(fired, 1);
  clock.Advance(40ms);
  loop.ProcessPending();
  EXPECT_EQ(fired, 2);
  // Interval 0 never fires; posted work runs in order, Run ends on Quit.
  t.SetInterval(0);
  clock.Advance(1000ms);
  std::vector<int> order;
  loop.Post([&] { order.push_back(1); });
  loop.Post([&] {
    order.push_back(2);
    loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace tesmond
