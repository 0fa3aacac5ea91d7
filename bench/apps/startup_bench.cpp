// Start-up and memory of the messenger under a private Xvfb:
//   - the median of N starts (10 by default, VOREL_STARTUP_RUNS) from process
//     start to the login screen on the display (its blue login button drawn),
//     beside the same for a bare Qt Widgets window (its blue fill drawn), and
//     the ratio;
//   - the resident set of the messenger idle on the home screen after signing
//     in against the loopback talk server (xdotool types the address and the
//     number), beside the bare window's and the goal (under 120 MB);
//   - the median of N starts from process start to the home screen (its white
//     list drawn) for the user who signed in before: the device's stored
//     login takes the program to the home screen without the login screen.
// Run it from the release build by hand for numbers; CTest runs it once,
// briefly (2 starts), as a smoke test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/window_finder.h"
#include "tests/support/peer_process.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& aArgs, const std::vector<std::string>& aExtraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  // Under the sanitizers: the X keyboard library trips strict string checks,
  // and leak reports of X and font libraries are not what is measured.
  env.push_back("ASAN_OPTIONS=strict_string_checks=0:detect_leaks=0");
  for (const auto& e : aExtraEnv) env.push_back(e);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = aArgs;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void End(pid_t aPid) {
  if (aPid <= 0) return;
  ::kill(aPid, SIGKILL);
  ::waitpid(aPid, nullptr, 0);
}

// The colour of one pixel of a window, given in window coordinates
// (0xFFFFFFFF when it cannot be read).
uint32_t WindowPixel(xcb_connection_t* c, xcb_window_t w, int x, int y) {
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(x), int16_t(y), 1, 1, ~0u),
      nullptr);
  if (!r) return 0xFFFFFFFF;
  uint32_t v = 0xFFFFFFFF;
  if (xcb_get_image_data_length(r) >= 4) std::memcpy(&v, xcb_get_image_data(r), 4);
  std::free(r);
  return v & 0xFFFFFF;
}

bool Blue(uint32_t c) {
  const int r = c >> 16 & 0xFF, b = c & 0xFF;
  return c != 0xFFFFFF && b > r + 40;
}

bool White(uint32_t c) {
  return c == 0xFFFFFF;
}

// Waits until a window of the class shows a pixel at (x, y) that passes
// aDrawn (blue by default); the time since aStart, or a negative value after
// 60 s.
double WaitDrawn(const std::string& aClass, int x, int y, Clock::time_point aStart,
                 bool (*aDrawn)(uint32_t) = Blue) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  double ms = -1;
  while (Clock::now() - aStart < 60s) {
    if (const auto w = vorel::TFindWndObj::FindTopLevelWindowByClass(aClass)) {
      if (aDrawn(WindowPixel(c, static_cast<xcb_window_t>(w), x, y))) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - aStart).count();
        break;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  xcb_disconnect(c);
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long RssKb(pid_t aPid) {
  std::ifstream f("/proc/" + std::to_string(aPid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::vector<std::string> HomeEnv(const std::string& aHome, const std::string& aDeploy) {
  for (const char* d : {"data", "config", "run", "docs"})
    std::filesystem::create_directories(aHome + "/" + d);
  std::filesystem::permissions(aHome + "/run", std::filesystem::perms::owner_all);
  return {"XDG_DATA_HOME=" + aHome + "/data", "XDG_CONFIG_HOME=" + aHome + "/config",
          "XDG_RUNTIME_DIR=" + aHome + "/run", "XDG_DOCUMENTS_DIR=" + aHome + "/docs",
          "VOREL_DEPLOY_SETTINGS=" + aDeploy};
}

void Xdo(const std::vector<std::string>& aArgs) {
  std::vector<std::string> args = {"xdotool"};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  const pid_t p = Spawn(args, {});
  if (p > 0) ::waitpid(p, nullptr, 0);
}

}  // namespace

int main() {
  const int runs = std::max(
      1, std::atoi(std::getenv("VOREL_STARTUP_RUNS") ? std::getenv("VOREL_STARTUP_RUNS") : "10"));
  const vorel::test::TXvfb xvfb("1280x1024x24");
  const std::string& display = xvfb.Display();
  if (display.empty()) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  char tmpl[] = "/tmp/vorel_startup_XXXXXX";
  const std::string work = ::mkdtemp(tmpl);
  const std::string deploy = work + "/deploy.ini";

  std::vector<double> bare, talk;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    pid_t p = Spawn({VOREL_BARE_WINDOW}, {});
    bare.push_back(WaitDrawn("bare_qt_window", 190, 326, t0));
    End(p);
    // A fresh account folder each time: the login screen, not a resumed session.
    const std::string home = work + "/run" + std::to_string(i);
    auto env = HomeEnv(home, deploy);
    t0 = Clock::now();
    p = Spawn({VORELTALK_PATH}, env);
    talk.push_back(WaitDrawn("FMTfrmVorelTalk", 190, 326, t0));
    End(p);
    std::filesystem::remove_all(home);
  }
  const double mb = Median(bare), mt = Median(talk);
  std::printf(
      "start to first screen, median of %d: bare Qt window %.1f ms, voreltalk login %.1f ms, "
      "ratio %.2f\n",
      runs, mb, mt, mb > 0 ? mt / mb : 0.0);

  // Idle memory on the home screen after signing in.
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [](const std::string& a) {
        return std::vector<std::string>{"--address", a, "--user",
                                        "talkid=TA;userid=a@x.com;authnum=13579"};
      },
      addr);
  long rssTalk = -1, rssBare = -1;
  std::vector<double> toHome;
  if (server) {
    std::ofstream(deploy) << "[talk]\ngatewayhost=" << addr << "\n";
    const std::string home = work + "/signed";
    pid_t p = Spawn({VORELTALK_PATH}, HomeEnv(home, deploy));
    if (WaitDrawn("FMTfrmVorelTalk", 190, 326, Clock::now()) >= 0) {
      const auto w = vorel::TFindWndObj::FindTopLevelWindowByClass("FMTfrmVorelTalk");
      Xdo({"windowfocus", "--sync", std::to_string(w)});
      Xdo({"type", "--delay", "10", "a@x.com"});
      Xdo({"key", "Return"});
      if (server->WaitForLine("MAIL a@x.com 13579", 30s)) {
        std::this_thread::sleep_for(300ms);
        Xdo({"type", "--delay", "10", "13579"});
        Xdo({"key", "Return"});
        if (server->WaitForLine("LOGIN a@x.com 0", 30s)) {
          std::this_thread::sleep_for(3s);  // idle on the home screen
          rssTalk = RssKb(p);
        }
      }
    }
    End(p);
    // The same user starts again: the stored login, straight to the home
    // screen (white about 444 px down, where the login screens are grey).
    if (rssTalk > 0) {
      for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        p = Spawn({VORELTALK_PATH}, HomeEnv(home, deploy));
        toHome.push_back(WaitDrawn("FMTfrmVorelTalk", 190, 444, t0, White));
        End(p);
        if (toHome.back() < 0) break;
      }
    }
    pid_t b = Spawn({VOREL_BARE_WINDOW}, {});
    WaitDrawn("bare_qt_window", 190, 326, Clock::now());
    std::this_thread::sleep_for(1s);
    rssBare = RssKb(b);
    End(b);
  }
  std::printf(
      "idle resident set: bare Qt window %ld KiB, voreltalk home screen %ld KiB (%.1f MiB, goal "
      "under 120 MiB: %s), ratio %.2f\n",
      rssBare, rssTalk, rssTalk / 1024.0,
      rssTalk < 0            ? "not measured"
      : rssTalk < 120 * 1024 ? "met"
                             : "missed",
      rssBare > 0 && rssTalk > 0 ? double(rssTalk) / rssBare : 0.0);
  const bool homeOk =
      !toHome.empty() && std::none_of(toHome.begin(), toHome.end(), [](double v) { return v < 0; });
  const double mh = homeOk ? Median(toHome) : -1;
  std::printf(
      "start to the home screen with the stored login, median of %zu: voreltalk %.1f ms "
      "(bare Qt window %.1f ms, ratio %.2f)\n",
      toHome.size(), mh, mb, mb > 0 && mh > 0 ? mh / mb : 0.0);
  server.reset();
  std::filesystem::remove_all(work);
  return mt > 0 && mb > 0 && rssTalk > 0 && homeOk ? 0 : 1;
}
