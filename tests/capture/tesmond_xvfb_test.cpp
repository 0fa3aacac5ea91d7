// Tesmond under a private Xvfb with two RandR monitors side by side: the
// program itself driven through its endpoint (frames of drawn rectangles,
// the pointer overlay, window shares, error reports, the quit message and
// the watchdog), the X11 screen's window reads with and without Composite,
// and the program's objects in this process with a manual clock (the cadence
// around real captures, session-lock suspension).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/core/capture_mgr.h"
#include "capture/x11/x11_screen.h"
#include "foundation/ipc/mem_map.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/ipc/window_endpoint.h"
#include "foundation/system/win_session.h"
#include "meeting/capture_link/capture_reader.h"
#include "meeting/streams/stream_pool.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"
#include "tests/support/shm_objects.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace tesmond {
namespace {

using namespace std::chrono_literals;

constexpr int kMonW = 640, kMonH = 720;

// One Xvfb of two 640 x 720 monitors for the whole program, started by the
// first test that needs it (the fake-screen tests of this program do not).
// The monitors belong to this connection: the server drops them when it
// closes.
class XvfbTwoMonitors : public ::testing::Environment {
 public:
  void Start() {
    if (dpy_) return;
    xvfb_ = std::make_unique<vorel::test::TXvfb>("1280x720x24");
    ASSERT_FALSE(xvfb_->Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
    char tmpl[] = "/tmp/tesmond_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtimeDir_ = tmpl;
    ::setenv("VOREL_RUNTIME_DIR", tmpl, 1);
    // The program (a child) checks its leaks with the tests' own
    // suppressions, which it inherits in LSAN_OPTIONS (tests/lsan.supp).
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    XRRScreenResources* res = XRRGetScreenResources(dpy_, DefaultRootWindow(dpy_));
    ASSERT_NE(res, nullptr);
    ASSERT_GE(res->noutput, 1);
    AddMonitor("CapA", 0, res->outputs[0]);
    XRRFreeScreenResources(res);
    AddMonitor("CapB", kMonW, 0);
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    xvfb_.reset();
    if (!runtimeDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(runtimeDir_, ec);
    }
  }
  void AddMonitor(const char* aName, int aX, RROutput aOutput) {
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, aOutput ? 1 : 0);
    m->name = XInternAtom(dpy_, aName, False);
    m->x = aX;
    m->width = kMonW;
    m->height = kMonH;
    m->mwidth = 169;
    m->mheight = 190;
    if (aOutput) m->outputs[0] = aOutput;
    XRRSetMonitor(dpy_, DefaultRootWindow(dpy_), m);
    XRRFreeMonitors(m);
    XSync(dpy_, False);
  }
  void DeleteMonitor(const char* aName) {
    XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, aName, False));
    XSync(dpy_, False);
  }

  Display* dpy_ = nullptr;

 private:
  std::unique_ptr<vorel::test::TXvfb> xvfb_;
  std::string runtimeDir_;
};

auto* const gEnv =
    static_cast<XvfbTwoMonitors*>(::testing::AddGlobalTestEnvironment(new XvfbTwoMonitors));

// Windows drawn by the test, as another program would draw them.
class TScene {
 public:
  TScene() : d_(XOpenDisplay(nullptr)) {}
  ~TScene() {
    for (Window w : made_) XDestroyWindow(d_, w);
    if (cursor_) XFreeCursor(d_, cursor_);
    XSync(d_, False);
    XCloseDisplay(d_);
  }
  Window Make(int x, int y, int w, int h, unsigned long background) {
    XSetWindowAttributes a{};
    a.background_pixel = background;
    a.override_redirect = True;
    const Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(d_, win);
    XSync(d_, False);
    made_.push_back(win);
    return win;
  }
  // A window inside aParent, as a window manager puts a program's window
  // inside its frame.
  Window MakeChild(Window aParent, int x, int y, int w, int h, unsigned long background) {
    XSetWindowAttributes a{};
    a.background_pixel = background;
    const Window win =
        XCreateWindow(d_, aParent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
    XMapRaised(d_, win);
    XSync(d_, False);
    return win;  // destroyed with its parent
  }
  void Fill(Window win, int x, int y, int w, int h, unsigned long colour) {
    GC gc = XCreateGC(d_, win, 0, nullptr);
    XSetForeground(d_, gc, colour);
    XFillRectangle(d_, win, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }
  // An 8 x 8 pointer, white over its top-left 4 x 4 and black elsewhere,
  // its hot spot at the corner.
  void SetTestCursor(Window win) {
    const char source[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0, 0, 0, 0};
    const char mask[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    Pixmap s = XCreateBitmapFromData(d_, win, source, 8, 8);
    Pixmap m = XCreateBitmapFromData(d_, win, mask, 8, 8);
    XColor white{}, black{};
    white.red = white.green = white.blue = 0xFFFF;
    cursor_ = XCreatePixmapCursor(d_, s, m, &white, &black, 0, 0);
    XFreePixmap(d_, s);
    XFreePixmap(d_, m);
    XDefineCursor(d_, win, cursor_);
    XSync(d_, False);
  }
  void SetMapped(Window win, bool aMapped) {
    if (aMapped)
      XMapRaised(d_, win);
    else
      XUnmapWindow(d_, win);
    XSync(d_, False);
  }
  // The window's program closes it.
  void Destroy(Window win) {
    XDestroyWindow(d_, win);
    XSync(d_, False);
    made_.erase(std::remove(made_.begin(), made_.end(), win), made_.end());
  }
  void MovePointer(int x, int y) {
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
    XSync(d_, False);
  }

 private:
  Display* d_;
  std::vector<Window> made_;
  Cursor cursor_ = 0;
};

struct TFrame {
  TCaptureSharedMemHead head;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bmp;
  uint32_t Pixel(int32_t x, int32_t y) const {
    const uint8_t* p = bmp.data() + 54 + (static_cast<size_t>(height - 1 - y) * width + x) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
};

// The meeting's side of the block: takes frames as its reader does.
class TBlockReader {
 public:
  explicit TBlockReader(const std::string& aName) : map_(aName, CST_CAP_SHARED_MEM_SIZE, true) {}
  bool Ok() const { return map_.Memory != nullptr; }
  // A frame if one waits (and marks it taken).
  bool TryTake(TFrame& aFrame) {
    if (map_.Lock(1000) != vorel::kWaitObject0) return false;
    auto* mem = static_cast<uint8_t*>(map_.Memory);
    const auto head = ReadSharedMemHead(mem);
    const bool got = head._Complete == kCompleteSet;
    if (got) {
      aFrame.head = head;
      const uint32_t len = GetDIBBitmapStreamLen(mem);
      aFrame.bmp.assign(GetDIBBitmapStreamPtr(mem), GetDIBBitmapStreamPtr(mem) + len);
      std::memcpy(&aFrame.width, aFrame.bmp.data() + 18, 4);
      std::memcpy(&aFrame.height, aFrame.bmp.data() + 22, 4);
      std::memset(mem, 0, 4);
    }
    map_.Unlock();
    return got;
  }
  // Waits (real time, an upper bound for a stuck program) for the next frame.
  bool Next(TFrame& aFrame, std::chrono::milliseconds aTimeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + aTimeout;
    while (std::chrono::steady_clock::now() < end) {
      if (TryTake(aFrame)) return true;
      map_.WaitEvent(20);
    }
    return false;
  }
  void Clear() {
    TFrame f;
    TryTake(f);
  }

 private:
  vorel::TSharedMemMap map_;
};

// The messenger's main window endpoint as Tesmond sees it.
class TFakeMessenger {
 public:
  TFakeMessenger()
      : endpoint_(kMessengerMainClassName, [this](vorel::TWndFrame&& f) {
          std::lock_guard lock(m_);
          frames_.push_back(std::move(f));
          return true;
        }) {}
  std::vector<vorel::TWndFrame> Frames() {
    std::lock_guard lock(m_);
    return frames_;
  }
  bool WaitForError(int64_t aCode, std::chrono::milliseconds aTimeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + aTimeout;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& f : Frames())
        if (f.Kind == vorel::TWndFrameKind::wfkCopyData && f.Code == WCMD_SCREEN_CAPTURE_ERROR &&
            f.WParam == aCode && f.Data.empty())
          return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::mutex m_;
  std::vector<vorel::TWndFrame> frames_;
  vorel::TWindowEndpoint endpoint_;
};

bool Send(uint32_t aCode, const std::string& aData,
          const char* aClass = CST_VM_SCREEN_CAPTURE_CLASSNAME) {
  vorel::TWndFrame f;
  f.Kind = vorel::TWndFrameKind::wfkCopyData;
  f.Code = aCode;
  f.Data = aData;
  return vorel::SendWindowFrame(aClass, f);
}

TCaptureParam DisplayParam(int32_t aMonitor, int32_t aInterval = 250) {
  TCaptureParam p;
  p._captype = 0;
  p._capinterval = aInterval;
  p._ScrMonNo = aMonitor;
  return p;
}

// A frame as a BMP file in $VOREL_SHOTS_DIR, when set, for a person to look at.
void SaveShot(const TFrame& aFrame, const std::string& aName) {
  const char* dir = std::getenv("VOREL_SHOTS_DIR");
  if (!dir || !*dir) return;
  if (std::FILE* f = std::fopen((std::string(dir) + "/" + aName + ".bmp").c_str(), "wb")) {
    std::fwrite(aFrame.bmp.data(), 1, aFrame.bmp.size(), f);
    std::fclose(f);
  }
}

// ---- the program ----

class TesmondProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(gEnv->Start());
    messenger_ = std::make_unique<TFakeMessenger>();
    reader_ = std::make_unique<TBlockReader>(block_);
    ASSERT_TRUE(reader_->Ok());
    reader_->Clear();
    // The program's own block, so that test programs can run side by side.
    const char* argv[] = {TESMOND_PATH, "--block", block_.c_str(), nullptr};
    ASSERT_EQ(
        ::posix_spawn(&pid_, TESMOND_PATH, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!vorel::WindowExists(CST_VM_SCREEN_CAPTURE_CLASSNAME) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(vorel::WindowExists(CST_VM_SCREEN_CAPTURE_CLASSNAME));
  }
  void TearDown() override {
    if (pid_ > 0 && WaitExit(0ms) < 0) {
      ::kill(pid_, SIGTERM);
      WaitExit(5s);
    }
    reader_.reset();
    messenger_.reset();
    vorel::test::RemoveSharedBlock(block_);
  }
  // The program's exit code, or -1 while it runs after aTimeout.
  int WaitExit(std::chrono::milliseconds aTimeout) {
    const auto end = std::chrono::steady_clock::now() + aTimeout;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }

  // Asks the program to share the one window, a frame every 50 ms.
  static bool ShareWindow(Window aWindow) {
    TCaptureParam p;
    p._captype = 1;
    p._capinterval = 50;
    p._hwndcnt = 1;
    p._hwndlist[0] = static_cast<uint32_t>(aWindow);
    return Send(WCMD_SCREEN_CAPTURE_START_QRY, p.Encode());
  }

  pid_t pid_ = 0;
  const std::string block_ = "TesmondProgram." + std::to_string(::getpid());
  std::unique_ptr<TFakeMessenger> messenger_;
  std::unique_ptr<TBlockReader> reader_;
};

TEST_F(TesmondProgram, DisplayShareIsPixelExactNumberedAndShowsThePointer) {
  TScene scene;
  const Window w = scene.Make(kMonW, 0, kMonW, kMonH, 0x204060);
  struct {
    int x, y, w, h;
    unsigned long colour;
  } rects[] = {{10, 10, 100, 50, 0xFF0000},
               {200, 300, 41, 17, 0x00FF00},
               {kMonW - 5, kMonH - 5, 5, 5, 0x0000FF},
               {0, kMonH - 1, 3, 1, 0xFFFFFF}};
  for (const auto& r : rects) scene.Fill(w, r.x, r.y, r.w, r.h, r.colour);
  scene.SetTestCursor(w);
  scene.MovePointer(100, 100);  // on the other monitor

  ASSERT_TRUE(Send(WCMD_SCREEN_CAPTURE_START_QRY, DisplayParam(1).Encode()));
  TFrame f;
  ASSERT_TRUE(reader_->Next(f));
  EXPECT_EQ(f.head._SeqNo, 1);
  EXPECT_EQ(f.head._type, 0);
  EXPECT_EQ(f.head._interval, 250);
  ASSERT_EQ(f.width, kMonW);
  ASSERT_EQ(f.height, kMonH);
  int wrong = 0;
  for (int y = 0; y < kMonH; ++y)
    for (int x = 0; x < kMonW; ++x) {
      uint32_t want = 0x204060;
      for (const auto& r : rects)
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) want = r.colour;
      if (f.Pixel(x, y) != want && ++wrong < 5)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << f.Pixel(x, y) << " not " << want;
    }
  EXPECT_EQ(wrong, 0);

  // Numbers go up from 1 (a reader starved for a whole interval would see
  // the newer frame only; the in-process tests see every one).
  for (uint16_t last = f.head._SeqNo; last < 3; last = f.head._SeqNo) {
    ASSERT_TRUE(reader_->Next(f));
    EXPECT_GT(f.head._SeqNo, last);
  }

  // The pointer on this monitor: its white part red, its black part white.
  scene.MovePointer(kMonW + 300, 200);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (reader_->Next(f) && f.Pixel(300, 200) == 0x204060 &&
         std::chrono::steady_clock::now() < end) {
  }
  for (int y = 200; y < 208; ++y)
    for (int x = 300; x < 308; ++x)
      EXPECT_EQ(f.Pixel(x, y), x < 304 && y < 204 ? 0x00FF0000u : 0x00FFFFFFu) << x << "," << y;
  SaveShot(f, "capture-display-share");
  EXPECT_EQ(f.Pixel(308, 200), 0x204060u);
  EXPECT_EQ(f.Pixel(300, 208), 0x204060u);
  EXPECT_EQ(f.Pixel(299, 199), 0x204060u);

  // Stopped: the next start counts from 1 again.
  ASSERT_TRUE(Send(WCMD_SCREEN_CAPTURE_STOP_QRY, ""));
  ASSERT_TRUE(Send(WCMD_SCREEN_CAPTURE_START_QRY, DisplayParam(1).Encode()));
  do {
    ASSERT_TRUE(reader_->Next(f));
  } while (f.head._SeqNo > 3);
  EXPECT_EQ(f.head._SeqNo, 1);
}

TEST_F(TesmondProgram, WindowShareRoundsUpToMultiplesOfFour) {
  TScene scene;
  const Window w = scene.Make(50, 60, 1001, 601, 0x336699);
  scene.Fill(w, 1000, 600, 1, 1, 0xFFFF00);  // the window's last pixel
  scene.MovePointer(5, kMonH - 10);
  TCaptureParam p;
  p._captype = 0x0101;  // the first byte decides: a window
  p._capinterval = 250;
  p._hwndcnt = 1;
  p._hwndlist[0] = static_cast<uint32_t>(w);
  ASSERT_TRUE(Send(WCMD_SCREEN_CAPTURE_START_QRY, p.Encode()));
  TFrame f;
  ASSERT_TRUE(reader_->Next(f));
  EXPECT_EQ(f.head._type, 1);
  ASSERT_EQ(f.width, 1004);
  ASSERT_EQ(f.height, 604);
  SaveShot(f, "capture-window-share");
  for (int y = 0; y < 604; ++y)
    for (int x = 0; x < 1004; ++x) {
      const uint32_t want = x >= 1001 || y >= 601   ? 0u
                            : x == 1000 && y == 600 ? 0xFFFF00u
                                                    : 0x336699u;
      ASSERT_EQ(f.Pixel(x, y), want) << x << "," << y;
    }
}

// A shared window over another one: hidden, its frames turn black (never the
// window below); shown, it is captured again; closed by its program, the
// capture reports code 2 and ends.
TEST_F(TesmondProgram, HiddenWindowIsBlackAndClosedWindowEndsTheCapture) {
  TScene scene;
  scene.Make(100, 100, 300, 200, 0x00FF00);  // below the shared window
  const Window w = scene.Make(100, 100, 200, 120, 0xC8148C);
  ASSERT_TRUE(ShareWindow(w));
  // Waits for a frame whose centre has the colour.
  auto frameWith = [&](uint32_t aColour) {
    TFrame f;
    for (int i = 0; i < 100 && reader_->Next(f); ++i)
      if (f.width == 200 && f.height == 120 && f.Pixel(100, 60) == aColour) return true;
    return false;
  };
  ASSERT_TRUE(frameWith(0xC8148Cu));
  scene.SetMapped(w, false);
  ASSERT_TRUE(frameWith(0u));
  scene.SetMapped(w, true);
  ASSERT_TRUE(frameWith(0xC8148Cu));
  EXPECT_TRUE(messenger_->Frames().empty());
  scene.Destroy(w);
  EXPECT_TRUE(messenger_->WaitForError(CST_CAP_ERR_WINCAP_GETDC_EXCEPTION));
  // The capture has ended: no more frames.
  reader_->Clear();
  TFrame f;
  EXPECT_FALSE(reader_->Next(f, 500ms));
}

// A shared window partly covered by another one: the frames hold the shared
// window's own picture (its colour and what its program drew), never the
// window over it.
TEST_F(TesmondProgram, CoveredWindowIsSharedWithItsOwnPictureOnly) {
  TScene scene;
  const Window w = scene.Make(100, 100, 300, 200, 0x3060C0);
  scene.Fill(w, 10, 10, 1, 1, 0xFFFF00);
  scene.Make(250, 150, 200, 200, 0x20C040);  // covers the lower right of w
  ASSERT_TRUE(ShareWindow(w));
  // The first frames may come before the server has painted the part that
  // was covered; one of the next ones holds the whole picture.
  auto whole = [](const TFrame& f) {
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x)
        if (f.Pixel(x, y) != (x == 10 && y == 10 ? 0xFFFF00u : 0x3060C0u)) return false;
    return true;
  };
  TFrame f;
  bool got = false;
  for (int i = 0; i < 40 && !got && reader_->Next(f); ++i)
    got = f.width == 300 && f.height == 200 && whole(f);
  SaveShot(f, "capture-covered-window");
  ASSERT_TRUE(got) << "last frame " << f.width << "x" << f.height << ", (200,100) " << std::hex
                   << f.Pixel(200, 100);
  // It stays so while the other window stays over it.
  ASSERT_TRUE(reader_->Next(f));
  EXPECT_TRUE(whole(f));
  EXPECT_TRUE(messenger_->Frames().empty());
}

TEST_F(TesmondProgram, VanishedDisplayIsReportedAndEndsTheCapture) {
  ASSERT_TRUE(Send(WCMD_SCREEN_CAPTURE_START_QRY, DisplayParam(1).Encode()));
  TFrame f;
  ASSERT_TRUE(reader_->Next(f));
  gEnv->DeleteMonitor("CapB");
  const bool reported = messenger_->WaitForError(CST_CAP_ERR_SCRCAP_INVALID_MONNO);
  gEnv->AddMonitor("CapB", kMonW, 0);
  EXPECT_TRUE(reported);
  // Nothing is retried; the program still takes commands.
  reader_->Clear();
  ASSERT_TRUE(Send(WCMD_SCREEN_CAPTURE_START_QRY, DisplayParam(7).Encode()));  // display 0
  ASSERT_TRUE(reader_->Next(f));
  EXPECT_EQ(f.head._SeqNo, 1);
  EXPECT_EQ(f.width, kMonW);
}

// The messenger's own message window takes the report and raises its
// capture-error event, which ends the meeting's share.
TEST_F(TesmondProgram, ErrorReportReachesTheMessengersMessageWindow) {
  messenger_.reset();
  vorel::THandPumpedInvoker main;
  vorel::TMyHandleObj window(nullptr);
  int errors = 0;
  window.OnPluginVAMeetingCaptureError = [&](vorel::TMyHandleObj*) { ++errors; };
  ASSERT_TRUE(Send(WCMD_SCREEN_CAPTURE_START_QRY, DisplayParam(1).Encode()));
  TFrame f;
  ASSERT_TRUE(reader_->Next(f));
  gEnv->DeleteMonitor("CapB");
  const bool reported = main.PumpUntil([&] { return errors > 0; }, 10s);
  gEnv->AddMonitor("CapB", kMonW, 0);
  EXPECT_TRUE(reported);
  EXPECT_EQ(errors, 1);
}

TEST_F(TesmondProgram, RefusesMalformedRecordsAndEndsOnQuit) {
  EXPECT_FALSE(Send(WCMD_SCREEN_CAPTURE_START_QRY, std::string(59, '\0')));
  EXPECT_FALSE(Send(WCMD_SCREEN_CAPTURE_START_QRY, std::string(61, '\0')));
  EXPECT_TRUE(Send(WCMD_SCREEN_CAPTURE_STOP_QRY, ""));  // while idle: nothing happens
  EXPECT_TRUE(Send(77, "x"));
  vorel::TWndFrame quit;
  quit.Kind = vorel::TWndFrameKind::wfkMessage;
  quit.Code = WM_QUIT;
  ASSERT_TRUE(vorel::SendWindowFrame(CST_VM_SCREEN_CAPTURE_CLASSNAME, quit));
  EXPECT_EQ(WaitExit(10s), 0);
}

TEST_F(TesmondProgram, EndsOnceTheMessengerIsGone) {
  messenger_.reset();
  // The watchdog looks every 5 s; 15 s bounds a stuck program.
  EXPECT_EQ(WaitExit(15s), 0);
  EXPECT_FALSE(vorel::WindowExists(CST_VM_SCREEN_CAPTURE_CLASSNAME));
}

// ---- the X11 screen ----

// A window inside a frame, as a window manager shows it, with another window
// over part of it. Its own area is the inside of the frame. With Composite
// its own contents are read whole; without it (as on a server that lacks
// the extension) only the screen can be copied, which shows the covering
// window: that copy is the fallback.
TEST(X11Screen, WindowsOwnAreaAndContentsWithAndWithoutComposite) {
  ASSERT_NO_FATAL_FAILURE(gEnv->Start());
  TScene scene;
  const Window frame = scene.Make(400, 300, 220, 160, 0x808080);
  const Window w = scene.MakeChild(frame, 10, 30, 200, 120, 0xC05020);
  scene.Make(500, 360, 200, 200, 0x20C040);  // covers w from (90, 30) of it
  for (bool composite : {true, false}) {
    SCOPED_TRACE(composite);
    TX11Screen x11(composite);
    ASSERT_TRUE(x11.Ok());
    TRect outer, own;
    bool viewable = false;
    ASSERT_TRUE(x11.WindowRect(static_cast<uint32_t>(w), outer, viewable));
    EXPECT_EQ(outer, (TRect{400, 300, 620, 460}));
    ASSERT_TRUE(x11.ClientRect(static_cast<uint32_t>(w), own, viewable));
    EXPECT_TRUE(viewable);
    EXPECT_EQ(own, (TRect{410, 330, 610, 450}));
    std::vector<uint8_t> bmp(200 * 120 * 4, 0);
    auto pixel = [&](int x, int y) {
      const uint8_t* p = bmp.data() + (static_cast<size_t>(119 - y) * 200 + x) * 4;
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    };
    if (composite) {
      // The server may paint the part that was covered just after the first
      // read.
      bool whole = false;
      for (int i = 0; i < 50 && !whole; ++i) {
        ASSERT_TRUE(x11.GrabWindow(static_cast<uint32_t>(w), bmp.data(), 200, 120));
        whole = pixel(0, 0) == 0xC05020u && pixel(150, 100) == 0xC05020u;
      }
      for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(pixel(x, y), 0xC05020u) << x << "," << y;
    } else {
      EXPECT_FALSE(x11.GrabWindow(static_cast<uint32_t>(w), bmp.data(), 200, 120));
      ASSERT_TRUE(x11.Grab(own, bmp.data(), 200, 120));
      EXPECT_EQ(pixel(0, 0), 0xC05020u);
      EXPECT_EQ(pixel(89, 29), 0xC05020u);
      EXPECT_EQ(pixel(90, 30), 0x20C040u);  // the covering window
      EXPECT_EQ(pixel(199, 119), 0x20C040u);
    }
  }
}

// ---- the program's objects in this process, on a manual clock ----

// The X11 screen, each read of the screen taking a set time on the manual
// clock.
class TSlowScreen final : public IScreenSource {
 public:
  TSlowScreen(IScreenSource& aInner, vorel::ManualClock& aClock) : inner_(aInner), clock_(aClock) {}
  bool Ok() const override { return inner_.Ok(); }
  std::vector<TRect> Monitors() override { return inner_.Monitors(); }
  bool Grab(const TRect& a, uint8_t* p, int32_t w, int32_t h) override {
    starts.push_back(vorel::Clock().Steady());
    const bool ok = inner_.Grab(a, p, w, h);
    clock_.Advance(cost);
    return ok;
  }
  bool WindowRect(uint32_t w, TRect& r, bool& v) override { return inner_.WindowRect(w, r, v); }
  bool ClientRect(uint32_t w, TRect& r, bool& v) override { return inner_.ClientRect(w, r, v); }
  bool GrabWindow(uint32_t w, uint8_t* p, int32_t bw, int32_t bh) override {
    return inner_.GrabWindow(w, p, bw, bh);
  }
  bool Cursor(TCursorImage& c) override { return inner_.Cursor(c); }

  std::chrono::milliseconds cost{0};
  std::vector<std::chrono::steady_clock::time_point> starts;

 private:
  IScreenSource& inner_;
  vorel::ManualClock& clock_;
};

class TFakeLockSource final : public vorel::ISessionLockSource {
 public:
  explicit TFakeLockSource(TSink* aSlot) : slot_(aSlot) {}
  void Start(TSink aSink) override { *slot_ = std::move(aSink); }
  void Stop() override { *slot_ = nullptr; }

 private:
  TSink* slot_;
};

class TesmondInProcess : public ::testing::Test {
 protected:
  TesmondInProcess()
      : started_((gEnv->Start(), true)),
        scoped_(clock_),
        slow_(x11_, clock_),
        block_("TesmondInProcess." + std::to_string(::getpid())),
        main_(std::make_unique<TCaptureMain>(loop_, slow_,
                                             std::make_unique<TFakeLockSource>(&sink_),
                                             TCaptureMainTimes{}, block_, kClass)),
        reader_(block_) {}
  ~TesmondInProcess() override {
    main_.reset();
    vorel::test::RemoveSharedBlock(block_);
  }
  void Run(std::chrono::milliseconds aFor) {
    for (auto t = 0ms; t < aFor; t += 1ms) {
      clock_.Advance(1ms);
      loop_.ProcessPending();
    }
  }
  // A command through the endpoint, then run on the loop.
  void Command(uint32_t aCode, const std::string& aData) {
    ASSERT_TRUE(Send(aCode, aData, kClass));
    loop_.ProcessPending();
  }

  static constexpr const char* kClass = "TesmondInProcessClass";
  bool started_;
  vorel::ManualClock clock_;
  vorel::ScopedClock scoped_;
  TCaptureLoop loop_;
  TX11Screen x11_;
  TSlowScreen slow_;
  std::string block_;
  vorel::ISessionLockSource::TSink sink_;
  std::unique_ptr<TCaptureMain> main_;
  TBlockReader reader_;
  std::unique_ptr<TFakeMessenger> messenger_ = std::make_unique<TFakeMessenger>();
};

TEST_F(TesmondInProcess, CadenceAroundRealCaptures) {
  ASSERT_TRUE(x11_.Ok());
  TScene scene;
  scene.Make(0, 0, kMonW, kMonH, 0x808000);
  struct {
    std::chrono::milliseconds cost;
    std::chrono::milliseconds startToStart;
  } cases[] = {{40ms, 250ms}, {300ms, 315ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cost.count());
    slow_.cost = c.cost;
    slow_.starts.clear();
    const auto t0 = vorel::Clock().Steady();
    Command(WCMD_SCREEN_CAPTURE_START_QRY, DisplayParam(0).Encode());
    Run(250ms);
    ASSERT_EQ(slow_.starts.size(), 1u);
    EXPECT_EQ(slow_.starts[0] - t0, 250ms);
    TFrame f;
    ASSERT_TRUE(reader_.TryTake(f));
    EXPECT_EQ(f.Pixel(kMonW - 1, kMonH - 1), 0x808000u);
    Run(3 * c.startToStart);
    ASSERT_GE(slow_.starts.size(), 4u);
    for (size_t i = 1; i < slow_.starts.size(); ++i)
      EXPECT_EQ(slow_.starts[i] - slow_.starts[i - 1], c.startToStart);
    Command(WCMD_SCREEN_CAPTURE_STOP_QRY, "");
  }
}

TEST_F(TesmondInProcess, LockedSessionPausesFramesUntilUnlocked) {
  ASSERT_TRUE(sink_);
  Command(WCMD_SCREEN_CAPTURE_START_QRY, DisplayParam(0).Encode());
  TFrame f;
  for (uint16_t seq : {1, 2, 3}) {
    Run(250ms);
    ASSERT_TRUE(reader_.TryTake(f));
    EXPECT_EQ(f.head._SeqNo, seq);
  }
  sink_(vorel::TSessionChange::scSessionLock);
  Run(3000ms);
  EXPECT_FALSE(reader_.TryTake(f));
  sink_(vorel::TSessionChange::scSessionLogon);  // other changes leave it paused
  Run(500ms);
  EXPECT_FALSE(reader_.TryTake(f));
  sink_(vorel::TSessionChange::scSessionUnlock);
  Run(250ms);
  ASSERT_TRUE(reader_.TryTake(f));
  EXPECT_EQ(f.head._SeqNo, 4);
}

TEST_F(TesmondInProcess, WatchdogEndsTheLoopOnlyWithoutTheMessenger) {
  Run(5000ms);
  EXPECT_FALSE(loop_.Quitting());  // the fixture's messenger endpoint is there
  messenger_.reset();
  Run(4999ms);
  EXPECT_FALSE(loop_.Quitting());
  Run(1ms);
  EXPECT_TRUE(loop_.Quitting());
}

// ---- the meeting's capture link with the program ----

class TPictureSink final : public talk::meet::IScreenImageSink {
 public:
  void putAnnouncerScreenImgStream(std::unique_ptr<talk::TMemStream> aBmp) override {
    std::lock_guard lock(m_);
    last_.assign(aBmp->Memory(), aBmp->Memory() + aBmp->Size());
    ++count_;
    talk::gStreamPool().FreeLargeStream(std::move(aBmp));
  }
  bool Wait(int aCount, TFrame& aLast, std::chrono::seconds aLimit = 10s) {
    const auto end = std::chrono::steady_clock::now() + aLimit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(m_);
        if (count_ >= aCount) {
          aLast.bmp = last_;
          std::memcpy(&aLast.width, last_.data() + 18, 4);
          std::memcpy(&aLast.height, last_.data() + 22, 4);
          return true;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex m_;
  std::vector<uint8_t> last_;
  int count_ = 0;
};

// The reader starts the program beside it, waits for its endpoint, takes the
// frames of a display share and hands them on; freeing the reader ends the
// program.
TEST(CaptureLink, ReaderStartsTheProgramAndHandsItsFramesOn) {
  ASSERT_NO_FATAL_FAILURE(gEnv->Start());
  TFakeMessenger messenger;
  TScene scene;
  const Window w = scene.Make(kMonW, 0, kMonW, kMonH, 0x405060);
  scene.Fill(w, 20, 30, 10, 10, 0xFF00FF);
  scene.MovePointer(10, 10);
  const std::string block = "CaptureLink." + std::to_string(::getpid());
  TPictureSink sink;
  talk::meet::TCaptureReaderConfig config;
  config.BlockName = block;
  config.ProgramPath = TESMOND_PATH;
  config.Times.ProgramStartWait = 10s;  // a bound for a slow start under the sanitizers
  auto reader = std::make_unique<talk::meet::TCaptureReader>(&sink, config);
  ASSERT_TRUE(reader->getProcessActive());
  reader->SetActive(true);
  const auto packed = DisplayParam(1).Encode();
  ASSERT_TRUE(reader->SendCommand(WCMD_SCREEN_CAPTURE_START_QRY,
                                  std::vector<uint8_t>(packed.begin(), packed.end())));
  TFrame f;
  ASSERT_TRUE(sink.Wait(2, f));
  ASSERT_EQ(f.width, kMonW);
  ASSERT_EQ(f.height, kMonH);
  EXPECT_EQ(f.Pixel(0, 0), 0x405060u);
  EXPECT_EQ(f.Pixel(25, 35), 0xFF00FFu);
  EXPECT_EQ(f.Pixel(kMonW - 1, kMonH - 1), 0x405060u);
  reader.reset();
  EXPECT_FALSE(vorel::WindowExists(CST_VM_SCREEN_CAPTURE_CLASSNAME));
  vorel::test::RemoveSharedBlock(block);
}

// A screen larger than the picture the screen encoder takes is shared whole,
// scaled down to fit 1936 x 1104 with its shape kept: every block of a grid
// drawn over the whole screen reaches the meeting in its colour at its
// scaled place, and the pointer is painted where it lies, at its own size.
TEST(CaptureLink, LargeScreenIsSharedWholeScaledToTheEncodersBounds) {
  ASSERT_NO_FATAL_FAILURE(gEnv->Start());
  struct {
    int w, h;
    int32_t pictureW, pictureH;
  } screens[] = {{3840, 2160, 1936, 1088},
                 {2048, 1536, 1472, 1104},
                 {7680, 4320, 1936, 1088},
                 {1936, 1104, 1936, 1104}};
  const std::string shared = std::getenv("DISPLAY");
  for (const auto& s : screens) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    vorel::test::TXvfb xvfb(std::to_string(s.w) + "x" + std::to_string(s.h) + "x24");
    ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    struct TRestore {
      std::string display;
      ~TRestore() { ::setenv("DISPLAY", display.c_str(), 1); }
    } restore{shared};
    TFakeMessenger messenger;
    // An 8 x 6 grid of blocks, each of its own colour.
    constexpr int kCols = 8, kRows = 6;
    auto colour = [](int c, int r) { return uint32_t(0x102030 + c * 0x1C0000 + r * 0x002A11); };
    auto blockLeft = [&](int c) { return c * s.w / kCols; };
    auto blockTop = [&](int r) { return r * s.h / kRows; };
    TScene scene;
    const Window w = scene.Make(0, 0, s.w, s.h, 0);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        scene.Fill(w, blockLeft(c), blockTop(r), blockLeft(c + 1) - blockLeft(c),
                   blockTop(r + 1) - blockTop(r), colour(c, r));
    scene.SetTestCursor(w);
    const int pointerX = s.w - s.w / 5, pointerY = s.h - s.h / 7;
    scene.MovePointer(pointerX, pointerY);

    const std::string block = "CaptureLinkLarge." + std::to_string(::getpid());
    TPictureSink sink;
    talk::meet::TCaptureReaderConfig config;
    config.BlockName = block;
    config.ProgramPath = TESMOND_PATH;
    config.Times.ProgramStartWait = 10s;
    auto reader = std::make_unique<talk::meet::TCaptureReader>(&sink, config);
    ASSERT_TRUE(reader->getProcessActive());
    reader->SetActive(true);
    const auto packed = DisplayParam(0).Encode();
    ASSERT_TRUE(reader->SendCommand(WCMD_SCREEN_CAPTURE_START_QRY,
                                    std::vector<uint8_t>(packed.begin(), packed.end())));
    TFrame f;
    // A 7680 x 4320 screen is 133 MB a frame to read and scale: under the
    // sanitizers on a busy machine that takes seconds a frame.
    ASSERT_TRUE(sink.Wait(2, f, 60s));
    reader.reset();
    vorel::test::RemoveSharedBlock(block);
    SaveShot(f, "capture-large-" + std::to_string(s.w));
    ASSERT_EQ(f.width, s.pictureW);
    ASSERT_EQ(f.height, s.pictureH);
    // The middle of each block, at its place in the picture.
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const int64_t x = (blockLeft(c) + blockLeft(c + 1)) / 2,
                      y = (blockTop(r) + blockTop(r + 1)) / 2;
        EXPECT_EQ(f.Pixel(int32_t(x * s.pictureW / s.w), int32_t(y * s.pictureH / s.h)),
                  colour(c, r))
            << "block " << c << "," << r;
      }
    // The 8 x 8 pointer: its white quarter red, the rest white.
    const int32_t px = int32_t(int64_t(pointerX) * s.pictureW / s.w),
                  py = int32_t(int64_t(pointerY) * s.pictureH / s.h);
    EXPECT_EQ(f.Pixel(px, py), 0x00FF0000u);
    EXPECT_EQ(f.Pixel(px + 3, py + 3), 0x00FF0000u);
    EXPECT_EQ(f.Pixel(px + 7, py + 7), 0x00FFFFFFu);
    EXPECT_EQ(f.Pixel(px + 8, py + 8), colour(6, 5));
  }
}

}  // namespace
}  // namespace tesmond
