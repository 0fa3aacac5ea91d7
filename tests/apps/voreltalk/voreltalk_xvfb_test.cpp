// The messenger program against the loopback talk server under a private
// Xvfb, driven as a person would (xdotool types and clicks): the e-mail
// entry, the authentication number the server "mails", the home screen, a
// message from a second, headless session (the session driver) showing up as
// the chat tab's red unread badge, logout back to the login screen, Escape minimising the window
// on a desktop without a tray and hiding it with one, a second start bringing the hidden window to
// the front, and a start with "-m:restart" that waits for the running instance to
// end and then takes over. Screens are told apart by a sampled pixel: the login button is blue, the
// home screen's list is white. And this tree installed as the package lays it out, started from
// there (InstalledProgram).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "foundation/system/install_paths.h"
#include "platform/x11/screenshot.h"
#include "tests/support/peer_process.h"
#include "tests/support/x11_tray.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vorel::test::PeerProcess;

constexpr const char* kNum = "24681";
constexpr const char* kBNum = "13570";

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<vorel::test::TXvfb>("1280x1024x24");
    ASSERT_FALSE(xvfb_->Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::unique_ptr<vorel::test::TXvfb> xvfb_;
};

[[maybe_unused]] const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Runs a program to its end and gives its standard output.
std::string RunProgram(const std::vector<std::string>& aArgs, int* aStatus = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : aArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(fds[0]);
  int status = -1;
  if (rc == 0) ::waitpid(pid, &status, 0);
  if (aStatus) *aStatus = status;
  return out;
}

class Messenger {
 public:
  Messenger(const std::string& aHome, const std::string& aDeploy, std::vector<std::string> aArgs,
            const std::vector<std::string>& aExtraEnv = {}) {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
        asan = std::string(*e) + ":";
      else
        env.emplace_back(*e);
    }
    // The X keyboard library reads a keymap name past its end with strndup,
    // which strict string checks report; leaks of the X and font libraries
    // are not ours to find here (the window's own code is checked offscreen).
    // The web engine's own allocations (Chromium's) trip the new/delete size
    // check once a chat window has loaded it.
    env.push_back(asan + "strict_string_checks=0:detect_leaks=0:new_delete_type_mismatch=0");
    // Each variable set here replaces the one this process has: on a desktop
    // the session's XDG_RUNTIME_DIR would otherwise come first and every
    // messenger of every test would share the session's instance lock.
    std::vector<std::string> own = {
        "XDG_DATA_HOME=" + aHome + "/data", "XDG_CONFIG_HOME=" + aHome + "/config",
        "XDG_RUNTIME_DIR=" + aHome + "/run", "XDG_DOCUMENTS_DIR=" + aHome + "/docs",
        "VOREL_DEPLOY_SETTINGS=" + aDeploy};
    own.insert(own.end(), aExtraEnv.begin(), aExtraEnv.end());
    for (const std::string& e : own) {
      const std::string name = e.substr(0, e.find('=') + 1);
      env.erase(std::remove_if(env.begin(), env.end(),
                               [&](const std::string& x) { return x.rfind(name, 0) == 0; }),
                env.end());
      env.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    aArgs.insert(aArgs.begin(), VORELTALK_PATH);
    std::vector<char*> argv;
    for (auto& a : aArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (aHome + "/stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (::posix_spawn(&Pid, VORELTALK_PATH, &fa, nullptr, argv.data(), envp.data()) != 0) Pid = 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Messenger() {
    if (Pid > 0 && !Exited(0ms)) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  }
  bool Exited(std::chrono::milliseconds aWait, int* aStatus = nullptr) {
    const auto end = std::chrono::steady_clock::now() + aWait;
    do {
      int status = 0;
      if (::waitpid(Pid, &status, WNOHANG) == Pid) {
        if (aStatus) *aStatus = status;
        Pid = 0;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  pid_t Pid = 0;
};

using TTrayStandIn = talk::testing::TX11TrayStandIn;

// What a window manager hears on the root window: a window's request to be
// minimised (the ICCCM WM_CHANGE_STATE message with IconicState). Only
// listens (no redirection), so windows still map themselves.
class TIconifyRequests {
 public:
  TIconifyRequests() : FConn(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(FConn)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data;
    // Qt sends the request to the root for structure notifications and
    // substructure redirection (the window manager's); others send it for
    // substructure notifications.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(FConn, screen->root, XCB_CW_EVENT_MASK, &mask);
    const char name[] = "WM_CHANGE_STATE";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(FConn, xcb_intern_atom(FConn, 0, sizeof name - 1, name), nullptr);
    if (atom) FChangeState = atom->atom;
    free(atom);
    xcb_flush(FConn);
  }
  ~TIconifyRequests() { xcb_disconnect(FConn); }
  TIconifyRequests(const TIconifyRequests&) = delete;
  TIconifyRequests& operator=(const TIconifyRequests&) = delete;
  // Whether aWindow (an X id in decimal, as xdotool gives it) has asked.
  bool Asked(const std::string& aWindow) {
    const uint32_t id = static_cast<uint32_t>(std::stoul(aWindow));
    while (xcb_generic_event_t* e = xcb_poll_for_event(FConn)) {
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (m->type == FChangeState && m->data.data32[0] == 3 /* IconicState */)
          FAsked.push_back(m->window);
      }
      free(e);
    }
    return std::find(FAsked.begin(), FAsked.end(), id) != FAsked.end();
  }

 private:
  xcb_connection_t* FConn;
  xcb_atom_t FChangeState = 0;
  std::vector<uint32_t> FAsked;
};

std::string VisibleMainWindow() {
  std::string out =
      RunProgram({"xdotool", "search", "--onlyvisible", "--class", "FMTfrmVorelTalk"});
  const auto nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(0, nl);
}

// The process's visible chat window's X id ("" while none is mapped): its
// title is "<name>님과의 대화".
std::string VisibleChatWindow(pid_t aPid) {
  const std::string out =
      RunProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(aPid)});
  const std::string suffix = "님과의 대화\n";
  for (size_t p = 0, nl; (nl = out.find('\n', p)) != std::string::npos; p = nl + 1) {
    const std::string id = out.substr(p, nl - p);
    const std::string name = RunProgram({"xdotool", "getwindowname", id});
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return id;
  }
  return {};
}

bool WaitFor(const std::function<bool()>& aCond, std::chrono::milliseconds aWait = 30s) {
  const auto end = std::chrono::steady_clock::now() + aWait;
  while (!aCond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

struct TGeometry {
  int X = 0, Y = 0, W = 0, H = 0;
};

TGeometry Geometry(const std::string& aWin) {
  TGeometry g;
  const std::string out = RunProgram({"xdotool", "getwindowgeometry", "--shell", aWin});
  auto value = [&](const char* key) {
    const auto p = out.find(std::string(key) + "=");
    return p == std::string::npos ? 0 : std::atoi(out.c_str() + p + std::strlen(key) + 1);
  };
  g.X = value("X");
  g.Y = value("Y");
  g.W = value("WIDTH");
  g.H = value("HEIGHT");
  return g;
}

// The colour (0xRRGGBB) of a screen pixel, from the monitor's picture.
uint32_t Pixel(int aX, int aY) {
  std::vector<uint8_t> bmp;
  vorel::TakeScreenshot(bmp, 0);
  if (bmp.size() < 54) return 0xFFFFFFFF;
  auto u32 = [&](size_t o) {
    return uint32_t(bmp[o]) | uint32_t(bmp[o + 1]) << 8 | uint32_t(bmp[o + 2]) << 16 |
           uint32_t(bmp[o + 3]) << 24;
  };
  const int w = static_cast<int>(u32(18)), h = static_cast<int>(u32(22));
  if (aX < 0 || aY < 0 || aX >= w || aY >= h) return 0xFFFFFFFF;
  const size_t o = 54 + (size_t(h - 1 - aY) * w + aX) * 4;  // bottom-up rows
  return uint32_t(bmp[o + 2]) << 16 | uint32_t(bmp[o + 1]) << 8 | bmp[o];
}

// The chat tab's unread badge: a red (#F0483E) label of 22 x 16 px at 30, 2
// in the tab's 60 x 40 icon, the icons centred in the home screen's tab bar
// under the title bar. Which tabs show depends on the organisation, so the
// badge is looked for across the top of the window: a run of badge-red
// pixels as wide as the badge (its white number sits in its middle, so the
// run is counted on the badge's upper edge rows).
bool BadgeRed(uint32_t c) {
  const int r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
  return r > 200 && g < 120 && b < 120;
}

// The badge's top left corner on the screen, when it shows.
bool UnreadBadgeAt(const std::string& aWin, int* aX = nullptr, int* aY = nullptr) {
  const TGeometry g = Geometry(aWin);
  std::vector<uint8_t> bmp;
  vorel::TakeScreenshot(bmp, 0);
  if (bmp.size() < 54) return false;
  auto u32 = [&](size_t o) {
    return uint32_t(bmp[o]) | uint32_t(bmp[o + 1]) << 8 | uint32_t(bmp[o + 2]) << 16 |
           uint32_t(bmp[o + 3]) << 24;
  };
  const int w = static_cast<int>(u32(18)), h = static_cast<int>(u32(22));
  auto at = [&](int x, int y) -> uint32_t {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFF;
    const size_t o = 54 + (size_t(h - 1 - y) * w + x) * 4;
    return uint32_t(bmp[o + 2]) << 16 | uint32_t(bmp[o + 1]) << 8 | bmp[o];
  };
  // The tab bar lies within the top 200 px of the window.
  for (int y = g.Y; y < g.Y + std::min(g.H, 200); ++y) {
    int run = 0;
    for (int x = g.X; x < g.X + g.W; ++x) {
      run = BadgeRed(at(x, y)) ? run + 1 : 0;
      // A row of at least 12 red pixels, and red 6 rows down at the badge's
      // left part (below the rounded corner, beside the number).
      if (run >= 12 && BadgeRed(at(x - run + 3, y + 6)) && BadgeRed(at(x - run + 3, y + 8))) {
        if (aX) *aX = x - run + 1;
        if (aY) *aY = y;
        return true;
      }
    }
  }
  return false;
}

bool UnreadBadgeShown(const std::string& aWin) {
  return UnreadBadgeAt(aWin);
}

// Whether the process has mapped a library whose file name contains aName.
bool Mapped(pid_t aPid, const std::string& aName) {
  std::ifstream maps("/proc/" + std::to_string(aPid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(aName) != std::string::npos) return true;
  return false;
}

// The chat page's background (#EEF1F5, the page's own colour) fills at
// least a quarter of the window: the page engine draws the page.
bool PageShown(const std::string& aWin) {
  const TGeometry g = Geometry(aWin);
  std::vector<uint8_t> bmp;
  vorel::TakeScreenshot(bmp, 0);
  if (bmp.size() < 54) return false;
  auto u32 = [&](size_t o) {
    return uint32_t(bmp[o]) | uint32_t(bmp[o + 1]) << 8 | uint32_t(bmp[o + 2]) << 16 |
           uint32_t(bmp[o + 3]) << 24;
  };
  const int w = static_cast<int>(u32(18)), h = static_cast<int>(u32(22));
  long count = 0;
  for (int y = std::max(0, g.Y); y < std::min(h, g.Y + g.H); ++y) {
    for (int x = std::max(0, g.X); x < std::min(w, g.X + g.W); ++x) {
      const size_t o = 54 + (size_t(h - 1 - y) * w + x) * 4;
      if (bmp[o + 2] == 0xEE && bmp[o + 1] == 0xF1 && bmp[o] == 0xF5) ++count;
    }
  }
  return count > 0 && count >= long(g.W) * g.H / 4;
}

// The process's windows as the X server knows them (id, mapped state, name,
// place and size), for a failure's message.
std::string WindowsOf(pid_t aPid) {
  std::string text;
  const std::string mapped =
      RunProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(aPid)});
  const std::string all = RunProgram({"xdotool", "search", "--pid", std::to_string(aPid)});
  for (size_t p = 0, nl; (nl = all.find('\n', p)) != std::string::npos; p = nl + 1) {
    const std::string id = all.substr(p, nl - p);
    const TGeometry g = Geometry(id);
    std::string name = RunProgram({"xdotool", "getwindowname", id});
    if (!name.empty() && name.back() == '\n') name.pop_back();
    text += "  window " + id + (mapped.find(id + "\n") != std::string::npos ? " mapped" : "") +
            " \"" + name + "\" at " + std::to_string(g.X) + "," + std::to_string(g.Y) + " size " +
            std::to_string(g.W) + "x" + std::to_string(g.H) + "\n";
  }
  return text;
}

// The login screen's blue "확인" button lies about 150..230 px across and
// 311..342 px down the window; the home screen is white there.
bool LoginScreenShown(const std::string& aWin) {
  const TGeometry g = Geometry(aWin);
  const uint32_t c = Pixel(g.X + 190, g.Y + 326);
  const int r = c >> 16 & 0xFF, b = c & 0xFF;
  return b > r + 40;
}

// The home screen's list is white about 444 px down the window, where the
// login screens show their grey background.
bool HomeScreenShown(const std::string& aWin) {
  const TGeometry g = Geometry(aWin);
  return Pixel(g.X + 190, g.Y + 444) == 0xFFFFFF;
}

// The screen as one picture, for checks that look at many pixels.
struct TScreen {
  TScreen() {
    vorel::TakeScreenshot(Bmp, 0);
    if (Bmp.size() < 54) return;
    auto u32 = [&](size_t o) {
      return uint32_t(Bmp[o]) | uint32_t(Bmp[o + 1]) << 8 | uint32_t(Bmp[o + 2]) << 16 |
             uint32_t(Bmp[o + 3]) << 24;
    };
    W = static_cast<int>(u32(18));
    H = static_cast<int>(u32(22));
  }
  uint32_t At(int aX, int aY) const {
    if (aX < 0 || aY < 0 || aX >= W || aY >= H) return 0xFFFFFFFF;
    const size_t o = 54 + (size_t(H - 1 - aY) * W + aX) * 4;  // bottom-up rows
    return uint32_t(Bmp[o + 2]) << 16 | uint32_t(Bmp[o + 1]) << 8 | Bmp[o];
  }
  // The longest run of aColour on row aY between aX0 and aX1.
  int Run(int aY, int aX0, int aX1, uint32_t aColour) const {
    int best = 0, run = 0;
    for (int x = aX0; x < aX1; ++x) best = std::max(best, run = At(x, aY) == aColour ? run + 1 : 0);
    return best;
  }
  std::vector<uint8_t> Bmp;
  int W = 0, H = 0;
};

// The number screen shows its remaining-time box, 120 x 25 px filled with
// #E3EEF6; its number box has the focus from the moment the screen is made,
// before it is first drawn.
bool NumberScreenShown(const std::string& aWin) {
  const TGeometry g = Geometry(aWin);
  const TScreen screen;
  for (int y = g.Y; y < g.Y + g.H; ++y)
    if (screen.Run(y, g.X, g.X + g.W, 0xE3EEF6) >= 100) return true;
  return false;
}

// A list row is selected when its background is #E8F0FB across the row.
bool RowSelectedAt(const std::string& aWin, int aY) {
  const TGeometry g = Geometry(aWin);
  return TScreen().Run(g.Y + aY, g.X, g.X + g.W, 0xE8F0FB) >= 100;
}

// The pixels of a part of the screen, to see it change.
std::vector<uint32_t> Area(int aX, int aY, int aW, int aH) {
  const TScreen screen;
  std::vector<uint32_t> out;
  for (int y = aY; y < aY + aH; ++y)
    for (int x = aX; x < aX + aW; ++x) out.push_back(screen.At(x, y));
  return out;
}

// Counts the program's attempts to take the instance lock: each one opens
// the lock file and, when another instance holds it, closes it again.
class TLockAttempts {
 public:
  explicit TLockAttempts(const std::string& aRuntimeDir)
      : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd >= 0) ::inotify_add_watch(FFd, aRuntimeDir.c_str(), IN_CLOSE_WRITE);
  }
  ~TLockAttempts() {
    if (FFd >= 0) ::close(FFd);
  }
  int Count() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while (FFd >= 0 && (n = ::read(FFd, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0 && std::string(e->name) == "QelloTalkClient_150129_qiv.lock") ++FCount;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return FCount;
  }

 private:
  int FFd;
  int FCount = 0;
};

void Type(const std::string& aWin, const std::string& aText) {
  RunProgram({"xdotool", "windowfocus", "--sync", aWin});
  RunProgram({"xdotool", "type", "--delay", "20", aText});
  RunProgram({"xdotool", "key", "Return"});
}

// How many windows of the process are mapped (its main window, an open
// menu, a message box).
int VisibleWindows(pid_t aPid) {
  const std::string out =
      RunProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(aPid)});
  return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// Waits until the process maps one more window than aBefore (a menu or a
// message box opened), so that keys reach it and not the main window.
bool WaitForPopup(pid_t aPid, int aBefore) {
  return WaitFor([&] { return VisibleWindows(aPid) > aBefore; }, 15s);
}

// Opens the main menu with its title-bar button and picks an entry by
// pressing the given keys.
bool MenuClick(pid_t aPid, const std::string& aWin, const std::vector<std::string>& aKeys) {
  const int before = VisibleWindows(aPid);
  const TGeometry g = Geometry(aWin);
  RunProgram({"xdotool", "mousemove", std::to_string(g.X + g.W - 36), std::to_string(g.Y + 14),
              "click", "1"});
  if (!WaitForPopup(aPid, before)) return false;
  for (const auto& k : aKeys) {
    RunProgram({"xdotool", "key", k});
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The program's own log (its day files under the data folder), for a
// failure's output: what the session and the page engine reported.
void PrintProgramLog(const std::string& aDataDir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(aDataDir, ec)) {
    if (!e.is_regular_file() || e.path().parent_path().filename() != "log") continue;
    std::ifstream f(e.path());
    std::string line;
    while (std::getline(f, line)) std::printf("voreltalk log: %s\n", line.c_str());
  }
}

// The program's own log as one text.
std::string ProgramLog(const std::string& aDataDir) {
  std::string text;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(aDataDir, ec)) {
    if (!e.is_regular_file() || e.path().parent_path().filename() != "log") continue;
    std::ifstream f(e.path());
    text.append(std::istreambuf_iterator<char>(f), {});
  }
  return text;
}

// The account databases' write-ahead logs: present while a database is
// open, gone once it was closed (an unclean end leaves them).
std::vector<std::string> DatabaseLogs(const std::string& aDataDir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(aDataDir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".db3-wal") == 0)
      found.push_back(e.path().string());
  }
  return found;
}

class VorelTalkXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunProgram({"sh", "-c", "command -v xdotool"}).empty()) GTEST_SKIP() << "xdotool missing";
    char tmpl[] = "/tmp/vorel_xvfb_XXXXXX";
    home = ::mkdtemp(tmpl);
    for (const char* d : {"data", "config", "run", "docs"})
      std::filesystem::create_directories(home + "/" + d);
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    server = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [](const std::string& aAddr) {
          return std::vector<std::string>{"--address",
                                          aAddr,
                                          "--login-box-now",
                                          "--org-chart",
                                          DEMO_ORG_CHART,
                                          "--user",
                                          std::string("talkid=TA;userid=a@x.com;authnum=") + kNum,
                                          "--user",
                                          std::string("talkid=TB;userid=b@x.com;authnum=") + kBNum};
        },
        addr);
    ASSERT_TRUE(server);
    deploy = home + "/deploy.ini";
    std::ofstream(deploy) << "[talk]\ngatewayhost=" << addr << "\n";
  }
  void TearDown() override {
    if (!home.empty()) {
      if (HasFailure()) {
        std::ifstream f(home + "/stderr.txt");
        std::string line;
        while (std::getline(f, line)) std::printf("voreltalk: %s\n", line.c_str());
        PrintProgramLog(home + "/data");
      }
      std::filesystem::remove_all(home);
    }
  }

  std::string home, addr, deploy;
  std::unique_ptr<PeerProcess> server;
};

TEST_F(VorelTalkXvfb, SignInLogoutSecondStartAndRestart) {
  auto first = std::make_unique<Messenger>(home, deploy, std::vector<std::string>{});
  ASSERT_GT(first->Pid, 0);
  std::string win;
  ASSERT_TRUE(WaitFor([&] { return !(win = VisibleMainWindow()).empty(); }));
  ASSERT_TRUE(WaitFor([&] { return LoginScreenShown(win); }));

  // E-mail, the number the server mails, home.
  Type(win, "a@x.com");
  ASSERT_TRUE(server->WaitForLine(std::string("MAIL a@x.com ") + kNum, 30s));
  // The number screen replaces the login screen before the number is typed.
  ASSERT_TRUE(WaitFor([&] { return NumberScreenShown(win); }));
  Type(win, kNum);
  ASSERT_TRUE(server->WaitForLine("LOGIN a@x.com 0", 30s));
  ASSERT_TRUE(WaitFor([&] { return HomeScreenShown(win); }));
  // The server's notice of the organisation chart reaches the session, which
  // downloads the chart from the file server.
  EXPECT_TRUE(server->WaitForLine("ORGCHART NOTICE TA 3", 30s));
  EXPECT_TRUE(server->WaitForLine("FILE SERVED OC3", 30s)) << "the chart downloaded";
  // The home screen does without the web engine; the first chat window
  // loads it.
  EXPECT_FALSE(Mapped(first->Pid, "libQt6WebEngineCore"));

  // b@x.com, a headless session in another process, writes to a@x.com: the
  // chat tab's unread badge appears in the program's window.
  EXPECT_FALSE(UnreadBadgeShown(win)) << "no unread message yet";
  {
    PeerProcess b;
    ASSERT_TRUE(
        b.StartWithInput(SESSION_DRIVER_PATH, {"--home", home + "/b", "--server", addr}, 20s));
    b.Send(std::string("login b@x.com ") + kBNum);
    ASSERT_TRUE(b.WaitForLine("ACTIVE", 30s));
    b.Send("open a one TA#a@x.com");
    ASSERT_TRUE(b.WaitForLine("ROOM a TA#a@x.com", 30s));
    b.Send("send a 안녕하세요, 회의 자료 보냈습니다");
    ASSERT_TRUE(WaitFor([&] { return UnreadBadgeShown(win); }, 60s))
        << "the unread badge in the window";
    if (const char* dir = std::getenv("VOREL_SCREENSHOT_DIR"))
      RunProgram({"import", "-window", "root", std::string(dir) + "/voreltalk-unread-badge.png"});

    // The chat tab (the badge sits at 30, 2 in its 60 x 40 icon), then the
    // room's row at the top of its list: the chat window opens, the page
    // engine loads beside the program, and the page shows the message.
    int bx = 0, by = 0;
    ASSERT_TRUE(UnreadBadgeAt(win, &bx, &by));
    // The tab's icon (60 x 40, the badge at 30, 2 in it) is drawn anew as
    // the chosen tab once the chat list has taken the tab's place.
    const auto icon = [&] { return Area(bx - 30, by + 16, 28, 22); };
    const auto before = icon();
    RunProgram({"xdotool", "mousemove", std::to_string(bx), std::to_string(by + 18), "click", "1"});
    ASSERT_TRUE(WaitFor([&] { return icon() != before; }, 15s)) << "the chat tab chosen";
    // The row is picked (drawn selected), then opened with Enter.
    const TGeometry g = Geometry(win);
    RunProgram({"xdotool", "mousemove", std::to_string(g.X + 150), std::to_string(g.Y + 185),
                "click", "1"});
    ASSERT_TRUE(WaitFor([&] { return RowSelectedAt(win, 185); }, 15s)) << "the room's row picked";
    RunProgram({"xdotool", "key", "Return"});
    std::string chat;
    WaitFor([&] { return !(chat = VisibleChatWindow(first->Pid)).empty(); }, 30s);
    ASSERT_FALSE(chat.empty()) << "the chat window";
    EXPECT_TRUE(WaitFor([&] { return Mapped(first->Pid, "libvoreltalk_chatpage.so"); }));
    EXPECT_TRUE(WaitFor([&] { return PageShown(chat); }, 60s))
        << "the chat page drawn in window " << chat << "; the program's windows:\n"
        << WindowsOf(first->Pid);
    // The page engine's drawing widget arrives without re-making the window:
    // the window found when it first showed is still the chat window.
    EXPECT_EQ(VisibleChatWindow(first->Pid), chat)
        << "the chat window was made again while the page engine started";
    // The page is drawn in software: no OpenGL driver came with the engine.
    for (const char* driver : {"libGLX_mesa", "swrast_dri", "libLLVM"})
      EXPECT_FALSE(Mapped(first->Pid, driver)) << driver;
    if (const char* dir = std::getenv("VOREL_SCREENSHOT_DIR"))
      RunProgram({"import", "-window", "root", std::string(dir) + "/voreltalk-chat-window.png"});
    // Its title bar's close button (16 px in from its right edge).
    const TGeometry cg = Geometry(chat);
    RunProgram({"xdotool", "mousemove", std::to_string(cg.X + cg.W - 16), std::to_string(cg.Y + 12),
                "click", "1"});
    EXPECT_TRUE(WaitFor([&] { return VisibleChatWindow(first->Pid).empty(); }))
        << "the chat window closed";
    b.Send("quit");
    EXPECT_TRUE(b.WaitForLine("BYE", 30s));
  }

  // Logout from the main menu: the question's Yes, then the login screen.
  const int before = VisibleWindows(first->Pid);
  // 종료, then 로그아웃 (재인증 is hidden).
  ASSERT_TRUE(MenuClick(first->Pid, win, {"Up", "Up", "Return"}));
  ASSERT_TRUE(WaitForPopup(first->Pid, before)) << "the logout question";
  RunProgram({"xdotool", "key", "Return"});  // "로그아웃하시면, ..." Yes
  ASSERT_TRUE(server->WaitFor(
      [](const std::vector<std::string>& l) {
        for (const auto& s : l)
          if (s.rfind("LOGOUT TA ", 0) == 0) return true;
        return false;
      },
      30s));
  ASSERT_TRUE(WaitFor([&] { return LoginScreenShown(win); }));

  // Without a tray on the desktop (this bare X server) Escape minimises the
  // window, which nothing but a tray could bring back if it hid; with no
  // window manager here the window stays mapped.
  {
    TIconifyRequests iconify;
    RunProgram({"xdotool", "windowfocus", "--sync", win});
    RunProgram({"xdotool", "key", "Escape"});
    EXPECT_TRUE(WaitFor([&] { return iconify.Asked(win); }, 15s)) << "Escape minimises";
    EXPECT_EQ(VisibleMainWindow(), win);
  }
  // With a tray, Escape hides the window; a second start brings it back and
  // ends.
  TTrayStandIn tray;
  ASSERT_TRUE(tray.Made());
  RunProgram({"xdotool", "windowfocus", "--sync", win});
  RunProgram({"xdotool", "key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return VisibleMainWindow().empty(); }));
  {
    Messenger second(home, deploy, {});
    int status = -1;
    ASSERT_TRUE(second.Exited(30s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_TRUE(WaitFor([&] { return !VisibleMainWindow().empty(); }));
  win = VisibleMainWindow();

  // A restart start waits for the running instance; exit it from the menu.
  // It tries the lock 6 times, 1 s apart: seen trying twice, it waits.
  const char* runtime = std::getenv("VOREL_RUNTIME_DIR");
  TLockAttempts attempts(runtime && *runtime ? std::string(runtime) : home + "/run/voreltalk");
  Messenger restarted(home, deploy, {"-m:restart"});
  bool gone = false;
  EXPECT_TRUE(WaitFor([&] { return attempts.Count() >= 2 || (gone = restarted.Exited(0ms)); }))
      << "the restart start tries the lock";
  EXPECT_FALSE(gone || restarted.Exited(0ms)) << "it waits for the instance lock";
  ASSERT_TRUE(MenuClick(first->Pid, win, {"Up", "Return"}));  // 종료
  int status = -1;
  ASSERT_TRUE(first->Exited(30s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(WaitFor([&] { return !VisibleMainWindow().empty(); }))
      << "the restarted instance shows its window";
  EXPECT_FALSE(restarted.Exited(0ms));
}

// TERM (a desktop logout, kill, systemd), HUP (a closed terminal) and INT
// (Ctrl+C) end the program as the menu's exit does: status 0, the database
// closed (no write-ahead log left for the next start to take as an unclean
// end) and the sync positions written.
TEST_F(VorelTalkXvfb, EndingSignalsCloseTheSessionAsTheMenusExitDoes) {
  const std::string data = home + "/data";
  {
    Messenger first(home, deploy, {});
    ASSERT_GT(first.Pid, 0);
    std::string win;
    ASSERT_TRUE(WaitFor([&] { return !(win = VisibleMainWindow()).empty(); }));
    ASSERT_TRUE(WaitFor([&] { return LoginScreenShown(win); }));
    Type(win, "a@x.com");
    ASSERT_TRUE(server->WaitForLine(std::string("MAIL a@x.com ") + kNum, 30s));
    ASSERT_TRUE(WaitFor([&] { return NumberScreenShown(win); }));
    Type(win, kNum);
    ASSERT_TRUE(server->WaitForLine("LOGIN a@x.com 0", 30s));
    ASSERT_TRUE(WaitFor([&] { return HomeScreenShown(win); }));
    ASSERT_TRUE(WaitFor([&] { return !DatabaseLogs(data).empty(); })) << "the database is open";
    ASSERT_EQ(::kill(first.Pid, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(first.Exited(60s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(DatabaseLogs(data), std::vector<std::string>{}) << "the database was closed";
  EXPECT_NE(ProgramLog(data).find("ending on signal " + std::to_string(SIGTERM)),
            std::string::npos);
  bool positions = false;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(data, ec))
    positions = positions || e.path().filename() == "msgsync.ini";
  EXPECT_TRUE(positions) << "the sync positions were written";

  // The stored login starts the session at once; HUP, then INT (while a
  // question is open), end it the same way.
  for (const int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    Messenger again(home, deploy, {});
    ASSERT_GT(again.Pid, 0);
    std::string win;
    ASSERT_TRUE(WaitFor([&] { return !(win = VisibleMainWindow()).empty(); }));
    ASSERT_TRUE(WaitFor([&] { return HomeScreenShown(win); }));
    ASSERT_TRUE(WaitFor([&] { return !DatabaseLogs(data).empty(); }));
    if (sig == SIGINT) {
      // A question open in its own event loop does not hold the end back:
      // the logout's "로그아웃하시면, ..." (종료, then 로그아웃).
      const int before = VisibleWindows(again.Pid);
      ASSERT_TRUE(MenuClick(again.Pid, win, {"Up", "Up", "Return"}));
      ASSERT_TRUE(WaitForPopup(again.Pid, before)) << "the logout question";
    }
    ASSERT_EQ(::kill(again.Pid, sig), 0);
    int status = -1;
    ASSERT_TRUE(again.Exited(60s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(DatabaseLogs(data), std::vector<std::string>{});
  }
  EXPECT_EQ(ProgramLog(data).find("unclean end"), std::string::npos);
}

// In a Wayland session the program runs on X11 (XWayland) unless the user
// chose a platform: here the Wayland display does not even exist, and the
// window shows on the X server.
TEST_F(VorelTalkXvfb, WaylandSessionRunsOnX11) {
  Messenger m(home, deploy, {},
              {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=vorel-no-such-wayland-display"});
  ASSERT_GT(m.Pid, 0);
  std::string win;
  ASSERT_TRUE(WaitFor([&] { return !(win = VisibleMainWindow()).empty(); }));
  ASSERT_TRUE(WaitFor([&] { return LoginScreenShown(win); }));
  EXPECT_TRUE(Mapped(m.Pid, "libqxcb"));
  EXPECT_FALSE(Mapped(m.Pid, "libqwayland"));
  EXPECT_TRUE(WaitFor(
      [&] {
        return ProgramLog(home + "/data")
                   .find("display platform : xcb (X11 in a Wayland session)") != std::string::npos;
      },
      10s));
  ASSERT_EQ(::kill(m.Pid, SIGTERM), 0);
  int status = -1;
  ASSERT_TRUE(m.Exited(30s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// ---- The installed program

// A program started with exactly the given environment (nothing inherited),
// its standard error to aErrFile.
pid_t SpawnWithEnv(const std::string& aPath, std::vector<std::string> aArgs,
                   std::vector<std::string> aEnv, const std::string& aErrFile) {
  aArgs.insert(aArgs.begin(), aPath);
  std::vector<char*> argv, envp;
  for (auto& a : aArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : aEnv) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, aErrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  if (::posix_spawn(&pid, aPath.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits up to aWait for the process to end; its wait status, or -1.
int WaitExit(pid_t aPid, std::chrono::milliseconds aWait) {
  const auto end = std::chrono::steady_clock::now() + aWait;
  do {
    int status = 0;
    if (::waitpid(aPid, &status, WNOHANG) == aPid) return status;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

struct TKillOnExit {
  pid_t Pid = 0;
  ~TKillOnExit() {
    if (Pid > 0 && ::waitpid(Pid, nullptr, WNOHANG) == 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  }
};

std::string ReadFile(const std::filesystem::path& aPath) {
  std::ifstream f(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The sanitizer tree installed as the package lays it out (cmake --install
// with the prefix /usr into a scratch root): the files where a package puts
// them, the installed template tool decrypting the installed page, the
// installed messenger reaching its login window with a desktop's bare
// environment (no library path, no settings file, no variable naming a
// folder of ours), and the installed Tesmond meeting it and ending once it
// is gone.
TEST(InstalledProgram, PackageLayoutStartsToLoginWithTesmondAndTemplateTool) {
  namespace fs = std::filesystem;
  if (RunProgram({"sh", "-c", "command -v xdotool"}).empty()) GTEST_SKIP() << "xdotool missing";
  char tmpl[] = "/tmp/vorel_installed_XXXXXX";
  const fs::path scratch = ::mkdtemp(tmpl);
  struct TRemove {
    fs::path Dir;
    ~TRemove() { fs::remove_all(Dir); }
  } remove{scratch};
  const fs::path root = scratch / "root", home = scratch / "home", run = scratch / "run";
  fs::create_directories(home);
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);

  int status = -1;
  const std::string installLog = RunProgram({"env", "DESTDIR=" + root.string(), CMAKE_COMMAND_PATH,
                                             "--install", VOREL_BUILD_DIR, "--prefix", "/usr"},
                                            &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << installLog;

  const fs::path usr = root / "usr";
  const fs::path bin = usr / "bin", modules = usr / VOREL_INSTALL_MODULEDIR,
                 data = usr / VOREL_INSTALL_DATADIR, libdir = usr / VOREL_INSTALL_LIBDIR;
  for (const fs::path& f :
       {bin / "voreltalk", bin / "tesmond", bin / "template_cipher",
        modules / "libvoreltalk_chatpage.so", modules / "libvoreltalk_camera.so",
        data / "talkv5.html.enc", usr / "share/applications/voreltalk.desktop",
        usr / "share/icons/hicolor/scalable/apps/voreltalk.svg",
        usr / "share/metainfo" / (std::string(VOREL_APPSTREAM_ID) + ".metainfo.xml"),
        libdir / "libhalvex.so.1", libdir / "libhalvex.so", libdir / "pkgconfig/halvex.pc",
        usr / "include/halvex/telephony/halvex.h", usr / "include/halvex/telephony/halvex_ids.h",
        usr / "share/doc/voreltalk/copyright", usr / "share/doc/voreltalk/changelog.gz",
        usr / "share/man/man1/voreltalk.1.gz"})
    EXPECT_TRUE(fs::is_regular_file(f)) << f << " installed\n" << installLog;
  // Only programs in the programs' folder.
  for (const auto& e : fs::directory_iterator(bin))
    EXPECT_TRUE(e.path().filename() == "voreltalk" || e.path().filename() == "tesmond" ||
                e.path().filename() == "template_cipher")
        << e.path() << " in " << bin;
  // The lookup the programs make from their folder finds these files.
  EXPECT_EQ(vorel::ProgramFilePathIn(bin.string() + "/", vorel::TProgramFileKind::pfkModule,
                                     "libvoreltalk_chatpage.so"),
            (modules / "libvoreltalk_chatpage.so").string());
  EXPECT_EQ(vorel::ProgramFilePathIn(bin.string() + "/", vorel::TProgramFileKind::pfkData,
                                     "talkv5.html.enc"),
            (data / "talkv5.html.enc").string());

  // The installed template tool reads the installed page back to its source.
  const std::string errFile = (scratch / "stderr.txt").string();
  const std::string page = (scratch / "page.html").string();
  ASSERT_EQ(RunProgram({(bin / "template_cipher").string(), "decrypt",
                        (data / "talkv5.html.enc").string(), page},
                       &status),
            "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(page), ReadFile(CHAT_TEMPLATE_SOURCE)) << "the installed page decrypts";

  // A desktop session's environment and nothing else. The sanitizer's
  // options as the other program tests give them (the X libraries' reads
  // and leaks are not ours); Tesmond's shared block named for this test,
  // which runs beside others.
  std::string asan = "ASAN_OPTIONS=";
  if (const char* a = std::getenv("ASAN_OPTIONS")) asan += std::string(a) + ":";
  asan += "strict_string_checks=0:detect_leaks=0:new_delete_type_mismatch=0";
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  const std::vector<std::string> env = {"DISPLAY=" + std::string(display), "HOME=" + home.string(),
                                        "XDG_RUNTIME_DIR=" + run.string(), "PATH=/usr/bin:/bin",
                                        asan};
  TKillOnExit messenger{SpawnWithEnv((bin / "voreltalk").string(), {}, env, errFile)};
  ASSERT_GT(messenger.Pid, 0);
  std::string win;
  const bool shown = WaitFor([&] { return !(win = VisibleMainWindow()).empty(); }, 60s) &&
                     WaitFor([&] { return LoginScreenShown(win); });
  ASSERT_TRUE(shown) << "the installed program's login window\n" << ReadFile(errFile);
  // Nothing of the build tree is mapped: the program runs from the root.
  EXPECT_FALSE(Mapped(messenger.Pid, VOREL_BUILD_DIR));
  EXPECT_TRUE(Mapped(messenger.Pid, (bin / "voreltalk").string()));

  const std::string block = "VorelInstalledTest" + std::to_string(::getpid());
  struct TRemoveBlock {
    std::string Name;
    ~TRemoveBlock() {
      // The block outlives Tesmond (it stays for the user's session).
      const std::string uid = "." + std::to_string(::getuid());
      for (const char* part : {"", "_Mutex_", "_EventObj_"})
        std::filesystem::remove("/dev/shm/" + Name + part + uid);
    }
  } removeBlock{block};
  TKillOnExit tesmond{SpawnWithEnv((bin / "tesmond").string(), {"--block", block}, env, errFile)};
  ASSERT_GT(tesmond.Pid, 0);
  const fs::path endpoint = run / "voreltalk" / "VorelMeetingScreenCaptureClass.wnd";
  EXPECT_TRUE(WaitFor([&] { return fs::exists(endpoint); }, 30s)) << "Tesmond's endpoint\n"
                                                                  << ReadFile(errFile);
  EXPECT_EQ(WaitExit(tesmond.Pid, 0ms), -1) << "Tesmond waits while the messenger runs";
  // The messenger gone, Tesmond ends by itself within its 5 s watchdog.
  ::kill(messenger.Pid, SIGKILL);
  ::waitpid(messenger.Pid, nullptr, 0);
  messenger.Pid = 0;
  const int tesmondStatus = WaitExit(tesmond.Pid, 15s);
  if (tesmondStatus != -1) tesmond.Pid = 0;
  EXPECT_TRUE(WIFEXITED(tesmondStatus) && WEXITSTATUS(tesmondStatus) == 0)
      << "status " << tesmondStatus << "\n"
      << ReadFile(errFile);
}

}  // namespace
