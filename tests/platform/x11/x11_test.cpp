// The X11 window finder and the monitor screenshot against a private Xvfb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/x11/screenshot.h"
#include "platform/x11/window_finder.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace vorel {
namespace {

// One Xvfb for the whole test program, started on a free display number.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<test::TXvfb>("640x480x24");
    ASSERT_FALSE(xvfb_->Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::unique_ptr<test::TXvfb> xvfb_;
};

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The test's own client, making windows as another program would.
class X11 : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  void TearDown() override {
    for (auto w : made_) xcb_destroy_window(c_, w);
    Sync();
    xcb_disconnect(c_);
  }
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_window_t Make(xcb_window_t parent, const char* instance, const char* cls, const char* title,
                    int x = 0, int y = 0, int w = 100, int h = 80, uint32_t background = 0) {
    const xcb_window_t win = xcb_generate_id(c_);
    const uint32_t values[] = {background,
                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, parent ? parent : screen_->root,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (cls) {
      std::string wmClass = std::string(instance) + '\0' + cls + '\0';
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(wmClass.size()), wmClass.data());
    }
    if (title)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(std::strlen(title)), title);
    xcb_map_window(c_, win);
    if (!parent) made_.push_back(win);
    Sync();
    return win;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> made_;
};

TEST_F(X11, TopLevelWindowsByClassAndTitle) {
  const auto dialer = Make(0, "dialer", "VorelDialer", "Dialer - 1");
  const auto untitled = Make(0, "dialer", "VorelDialer", nullptr);
  // A window manager's frame (no class) around a client window.
  const auto frame = Make(0, nullptr, nullptr, nullptr);
  const auto client = Make(frame, "voreltalk", "FMTfrmVorelTalk", "QelloTalk");

  // The class or the instance name; the topmost window of it first.
  EXPECT_EQ(TFindWndObj::FindTopLevelWindowByClass("VorelDialer"), untitled);
  EXPECT_EQ(TFindWndObj::FindTopLevelWindowByClass("dialer"), untitled);
  EXPECT_NE(dialer, untitled);
  EXPECT_EQ(TFindWndObj::FindTopLevelWindowByClass("FMTfrmVorelTalk"), client);
  EXPECT_EQ(TFindWndObj::FindTopLevelWindowByClass("NoSuchClass"), 0u);
  EXPECT_EQ(TFindWndObj::FindTopLevelWindowByClass(""), 0u);
  // The same answers over one kept connection, and a window made after its
  // first look is found at the next.
  TKeptWindowFinder kept;
  EXPECT_EQ(kept.FindTopLevelWindowByClass("FMTfrmVorelTalk"), client);
  EXPECT_EQ(kept.FindTopLevelWindowByClass("NoSuchClass"), 0u);
  EXPECT_EQ(kept.FindTopLevelWindowByClass(""), 0u);
  const auto later = Make(0, "later", "LaterClass", nullptr);
  EXPECT_EQ(kept.FindTopLevelWindowByClass("LaterClass"), later);
}

// Two messengers on one display: each one's main window carries the same
// class, and each process must find its own first.
TEST_F(X11, OwnTopLevelWindowBeforeAnotherProcesssOfTheSameClass) {
  const uint32_t me = static_cast<uint32_t>(::getpid());
  const uint32_t other = static_cast<uint32_t>(::getppid());
  const auto cookie = xcb_intern_atom(c_, 0, 11, "_NET_WM_PID");
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c_, cookie, nullptr), &std::free);
  ASSERT_TRUE(atom);
  const auto withPid = [&](xcb_window_t w, uint32_t pid) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    Sync();
    return w;
  };
  // Made later means higher in the stacking order: the other process's
  // window is the topmost one of the class, ours sits in a frame below it.
  const auto frame = Make(0, nullptr, nullptr, nullptr);
  const auto mine = withPid(Make(frame, "voreltalk", "FMTfrmVorelTalk", "A"), me);
  const auto theirs = withPid(Make(0, "voreltalk", "FMTfrmVorelTalk", "B"), other);
  const auto unsaid = Make(0, "voreltalk", "FMTfrmVorelTalk", "C");  // no _NET_WM_PID

  ASSERT_EQ(TFindWndObj::FindTopLevelWindowByClass("FMTfrmVorelTalk"), unsaid);
  struct Case {
    const char* cls;
    uint32_t pid;
    TWndHandle want;
  } const cases[] = {
      {"FMTfrmVorelTalk", me, mine},        // ours, though two others are above it
      {"FMTfrmVorelTalk", other, theirs},   // the other process finds its own
      {"FMTfrmVorelTalk", 424242, unsaid},  // no window of that process: the topmost
      {"FMTfrmVorelTalk", 0, unsaid},       // no process named: the topmost
      {"NoSuchClass", me, 0},
      {"", me, 0},
  };
  for (const auto& k : cases)
    EXPECT_EQ(TFindWndObj::FindOwnTopLevelWindowByClass(k.cls, k.pid), k.want)
        << k.cls << " for process " << k.pid;
}

uint32_t Pixel(const std::vector<uint8_t>& bmp, int x, int y) {
  int32_t w, h;
  std::memcpy(&w, &bmp[18], 4);
  std::memcpy(&h, &bmp[22], 4);
  const size_t at = 54 + (static_cast<size_t>(h - 1 - y) * w + x) * 4;
  return bmp[at] | (bmp[at + 1] << 8) | (bmp[at + 2] << 16);
}

TEST_F(X11, MonitorScreenshotAsBmp) {
  Make(0, "red", "Red", nullptr, 10, 20, 50, 40, 0xFF0000);
  const auto monitors = ScreenMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].Width, 640);
  EXPECT_EQ(monitors[0].Height, 480);

  std::vector<uint8_t> bmp;
  TakeScreenshot(bmp, 0);
  ASSERT_EQ(bmp.size(), 54u + 640 * 480 * 4);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(bmp[28], 32);  // bits per pixel
  EXPECT_EQ(Pixel(bmp, 10, 20), 0xFF0000u);
  EXPECT_EQ(Pixel(bmp, 59, 59), 0xFF0000u);
  EXPECT_EQ(Pixel(bmp, 60, 30), 0u);  // black root beside it
  EXPECT_EQ(Pixel(bmp, 9, 20), 0u);

  TakeScreenshot(bmp, 1);  // no such monitor
  EXPECT_TRUE(bmp.empty());
}

TEST(X11NoDisplay, EverythingIsEmpty) {
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", ":9999", 1);
  EXPECT_EQ(TFindWndObj::FindTopLevelWindowByClass("FMTfrmVorelTalk"), 0u);
  EXPECT_EQ(TFindWndObj::FindOwnTopLevelWindowByClass("FMTfrmVorelTalk", 1), 0u);
  std::vector<uint8_t> bmp;
  TakeScreenshot(bmp, 0);
  EXPECT_TRUE(bmp.empty());
  EXPECT_TRUE(ScreenMonitors().empty());
  ::setenv("DISPLAY", saved.c_str(), 1);
}

TEST(Bmp, BottomUpRows) {
  // 2 x 2: top row blue, green; bottom row red, white (BGRX).
  const std::vector<uint8_t> px = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0};
  const auto bmp = EncodeBmp32(2, 2, px);
  ASSERT_EQ(bmp.size(), 54u + 16);
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.begin() + 62),
            (std::vector<uint8_t>{0, 0, 255, 0, 255, 255, 255, 0}));
  EXPECT_EQ(Pixel(bmp, 0, 0), 0x0000FFu);
  EXPECT_EQ(Pixel(bmp, 1, 1), 0xFFFFFFu);
}

// An Xvfb that does not start is said aloud; where the test command
// requires one (VOREL_REQUIRE_XVFB=1), the program fails instead of going on
// without a display.
TEST(XvfbHelperDeathTest, AServerThatDoesNotStartFailsWhenRequired) {
  char dir[] = "/tmp/vorel_noxvfb_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fake = std::string(dir) + "/Xvfb";
  {
    std::FILE* f = std::fopen(fake.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\nexit 1\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(::chmod(fake.c_str(), 0700), 0);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* require;  // nullptr: unset
    bool fails;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.require ? c.require : "unset");
    ::setenv("PATH", dir, 1);
    if (c.require)
      ::setenv("VOREL_REQUIRE_XVFB", c.require, 1);
    else
      ::unsetenv("VOREL_REQUIRE_XVFB");
    if (c.fails) {
      EXPECT_EXIT(test::TXvfb("64x64x24"), ::testing::ExitedWithCode(1),
                  "Xvfb did not start, and VOREL_REQUIRE_XVFB=1 requires it");
    } else {
      ::testing::internal::CaptureStderr();
      const std::string display = test::TXvfb("64x64x24").Display();
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(display, "");
      EXPECT_NE(said.find("Xvfb did not start"), std::string::npos) << said;
    }
    ::setenv("PATH", savedPath.c_str(), 1);
  }
  ::unsetenv("VOREL_REQUIRE_XVFB");
  ::unlink(fake.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace vorel
