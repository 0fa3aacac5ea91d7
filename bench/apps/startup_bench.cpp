// Start-up and memory of the messenger under a private Xvfb and session bus:
//   - the median of N starts (10 by default, VOREL_STARTUP_RUNS) from process
//     start to the login screen on the display (its blue login button drawn),
//     beside the same for a bare Qt Widgets window (its blue fill drawn), and
//     the ratio;
//   - the resident set of the messenger idle on the home screen after signing
//     in against the loopback talk server (xdotool types the address and the
//     number), beside the bare window's and the goal (under 120 MB);
//   - the median of N starts from process start to the home screen (its white
//     list drawn) for the user who signed in before: the device's stored
//     login takes the program to the home screen without the login screen;
//   - a last line with the login screen's paired ratio against its goal and
//     the stored login's start beside it.
// The starts of each round take turns at going first.
// A start that does not get to its screen within 60 s voids the figures
// (exit code 1); the benchmark then prints what it found: the window's
// pixel, whether the program still ran, its standard error, the talk
// server's lines since that start and the end of the program's log.
// Run it from the release build by hand for numbers; CTest runs it once,
// briefly (2 starts), as a smoke test. VORELTALK names another build of the
// program to measure instead, VORELTALK_BEFORE one to start in each round
// beside it (to compare two builds on the same machine).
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
#include <string_view>
#include <thread>
#include <vector>

#include "platform/x11/window_finder.h"
#include "tests/support/peer_process.h"
#include "tests/support/session_bus.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program's standard error goes to aErrFile (emptied first), or is
// dropped when none is given.
pid_t Spawn(const std::vector<std::string>& aArgs, const std::vector<std::string>& aExtraEnv,
            const std::string& aErrFile = {}) {
  // A variable given here replaces this process's own: the first of two
  // copies is the one a program reads (a desktop's XDG_RUNTIME_DIR would
  // win over the run's private folder).
  auto given = [&](const char* aVar) {
    const std::string_view v(aVar);
    if (v.rfind("ASAN_OPTIONS=", 0) == 0) return true;
    for (const auto& e : aExtraEnv)
      if (v.rfind(e.substr(0, e.find('=') + 1), 0) == 0) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!given(*e)) env.emplace_back(*e);
  // Under the sanitizers: the X keyboard library trips strict string checks,
  // and leak reports of X and font libraries are not what is measured.
  env.emplace_back("ASAN_OPTIONS=strict_string_checks=0:detect_leaks=0");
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
  if (aErrFile.empty())
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 2, aErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
// 60 s. Kept connections for the whole wait, and once the window is found,
// one pixel read every 2 ms: the watcher shares the measured program's
// cores and X server, and a heavier look (a connection and a walk of the
// window tree each time) slows a start by how long it takes.
double WaitDrawn(const std::string& aClass, int x, int y, Clock::time_point aStart,
                 bool (*aDrawn)(uint32_t) = Blue) {
  vorel::TKeptWindowFinder finder;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t w = 0;
  double ms = -1;
  while (Clock::now() - aStart < 60s) {
    // A connection the server refused or dropped reads no pixel at all:
    // a new one is made instead of waiting out the minute on it.
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      c = xcb_connect(nullptr, nullptr);
    }
    if (!w) w = static_cast<xcb_window_t>(finder.FindTopLevelWindowByClass(aClass));
    if (w) {
      const uint32_t px = WindowPixel(c, w, x, y);
      if (aDrawn(px)) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - aStart).count();
        break;
      }
      // Unreadable: the window went (or is not mapped yet); look again.
      if (px == 0xFFFFFFFF) w = 0;
    }
    std::this_thread::sleep_for(2ms);
  }
  xcb_disconnect(c);
  return ms;
}

// The shared libraries a process has mapped (its own and those it loaded).
std::vector<std::string> MappedLibraries(pid_t aPid) {
  std::ifstream maps("/proc/" + std::to_string(aPid) + "/maps");
  std::vector<std::string> libs;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    libs.push_back(line.substr(slash));
  }
  std::sort(libs.begin(), libs.end());
  libs.erase(std::unique(libs.begin(), libs.end()), libs.end());
  return libs;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The page faults a process has taken so far, its threads' and those of
// threads that ended included (minor and major, from /proc/<pid>/stat);
// -1 when it cannot be read.
long PageFaults(pid_t aPid) {
  std::ifstream f("/proc/" + std::to_string(aPid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  // The fields after the command name, which may hold spaces, in brackets.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < stat.size()) {
    const size_t space = stat.find(' ', at);
    fields.push_back(stat.substr(at, space == std::string::npos ? space : space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  // State is the third field of the line, minflt the tenth, majflt the twelfth.
  if (fields.size() < 10) return -1;
  return std::atol(fields[7].c_str()) + std::atol(fields[9].c_str());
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

// What a window of the class shows at (x, y) now, for a start that did not
// get there: no such window, or the pixel's colour.
std::string Seen(const std::string& aClass, int x, int y) {
  const auto w = vorel::TFindWndObj::FindTopLevelWindowByClass(aClass);
  if (!w) return "no window of class " + aClass;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const uint32_t px = WindowPixel(c, static_cast<xcb_window_t>(w), x, y);
  xcb_disconnect(c);
  char text[64];
  std::snprintf(text, sizeof text, "its pixel at (%d, %d) is #%06X", x, y, px);
  return text;
}

// Prints why a start of the messenger did not reach its screen: what the
// window shows, whether the program still runs, the talk server's lines
// since the start and the end of the program's own log.
void ReportFailedStart(const std::string& aWhat, int aY, pid_t aPid, const std::string& aHome,
                       const std::string& aErrFile, const vorel::test::PeerProcess* aServer,
                       size_t aServerLinesBefore) {
  std::printf("%s: not reached in 60 s; %s\n", aWhat.c_str(),
              Seen("FMTfrmVorelTalk", 190, aY).c_str());
  // Looked at without reaping it: End reaps it.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(aPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == aPid)
    std::printf("  the program had ended (%s %d)\n",
                info.si_code == CLD_EXITED ? "exit code" : "signal", info.si_status);
  else
    std::printf("  the program still runs\n");
  {
    std::ifstream err(aErrFile);
    for (std::string line; std::getline(err, line);)
      std::printf("  standard error: %s\n", line.c_str());
  }
  if (aServer) {
    const auto lines = aServer->Lines();
    for (size_t i = aServerLinesBefore; i < lines.size(); ++i)
      std::printf("  talk server: %s\n", lines[i].c_str());
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(aHome + "/data", ec)) {
    if (!e.is_regular_file() || e.path().parent_path().filename() != "log") continue;
    std::ifstream f(e.path());
    std::vector<std::string> tail;
    for (std::string line; std::getline(f, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      tail.push_back(line);
      if (tail.size() > 30) tail.erase(tail.begin());
    }
    for (const auto& line : tail) std::printf("  log: %s\n", line.c_str());
  }
}

void Xdo(const std::vector<std::string>& aArgs) {
  std::vector<std::string> args = {"xdotool"};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  const pid_t p = Spawn(args, {});
  if (p > 0) ::waitpid(p, nullptr, 0);
}

}  // namespace

int main() {
  const std::string program = std::getenv("VORELTALK") && *std::getenv("VORELTALK")
                                  ? std::getenv("VORELTALK")
                                  : VORELTALK_PATH;
  const int runs = std::max(
      1, std::atoi(std::getenv("VOREL_STARTUP_RUNS") ? std::getenv("VOREL_STARTUP_RUNS") : "10"));
  const vorel::test::TXvfb xvfb("1280x1024x24");
  const std::string& display = xvfb.Display();
  if (display.empty()) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  // A desktop session has a session bus, and both programs get this one.
  // Without it, the messenger's first bus connection (its accessibility
  // bridge's) would include libdbus looking for a bus, which no desktop
  // user waits for.
  const vorel::test::TSessionBus bus;
  if (!bus.Address().empty())
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  else
    std::printf("no session bus (dbus-daemon did not start): the figures include the search\n");
  char tmpl[] = "/tmp/vorel_startup_XXXXXX";
  const std::string work = ::mkdtemp(tmpl);
  const std::string deploy = work + "/deploy.ini";
  const std::string err = work + "/voreltalk.err";

  std::vector<double> bare, talk;
  // Page faults up to the first screen (read as soon as it is seen drawn).
  std::vector<double> bareFaults, talkFaults, otherFaults;
  std::vector<std::string> bareLibs, talkLibs;
  // VORELTALK_BEFORE names another build to start in each round too, in
  // turn with this one: two builds compared under the same load.
  const std::string other =
      std::getenv("VORELTALK_BEFORE") ? std::getenv("VORELTALK_BEFORE") : std::string();
  std::vector<double> otherTimes;
  // The starts of a round take turns at going first: a start right after
  // another one ended shares the machine with that one's end (the X server
  // freeing its window, the kernel its memory), and in a fixed order the
  // later starts took a few per cent more (two builds compared in both
  // orders: the one started second took 0.91-0.93 of the other's time
  // either way).
  const int kinds = other.empty() ? 2 : 3;
  for (int i = 0; i < runs; ++i) {
    // A fresh account folder each time: the login screen, not a resumed session.
    const std::string home = work + "/run" + std::to_string(i);
    for (int k = 0; k < kinds; ++k) {
      const int kind = (i + k) % kinds;
      if (kind == 0) {
        const auto t0 = Clock::now();
        const pid_t p = Spawn({VOREL_BARE_WINDOW}, {});
        bare.push_back(WaitDrawn("bare_qt_window", 190, 326, t0));
        bareFaults.push_back(double(PageFaults(p)));
        if (i == 0) bareLibs = MappedLibraries(p);
        End(p);
      } else if (kind == 1) {
        auto env = HomeEnv(home, deploy);
        const auto t0 = Clock::now();
        const pid_t p = Spawn({program}, env, err);
        talk.push_back(WaitDrawn("FMTfrmVorelTalk", 190, 326, t0));
        talkFaults.push_back(double(PageFaults(p)));
        if (i == 0) talkLibs = MappedLibraries(p);
        if (talk.back() < 0)
          ReportFailedStart("the login screen, start " + std::to_string(i + 1), 326, p, home, err,
                            nullptr, 0);
        End(p);
        std::filesystem::remove_all(home);
      } else {
        const auto t0 = Clock::now();
        const pid_t p = Spawn({other}, HomeEnv(home, deploy));
        otherTimes.push_back(WaitDrawn("FMTfrmVorelTalk", 190, 326, t0));
        otherFaults.push_back(double(PageFaults(p)));
        End(p);
        std::filesystem::remove_all(home);
      }
    }
    if (bare.back() < 0) std::printf("the bare window, start %d: not drawn in 60 s\n", i + 1);
    // A start that never got there leaves no figure: the medians are void.
    if (bare.back() < 0 || talk.back() < 0) break;
  }
  const bool firstOk = std::none_of(bare.begin(), bare.end(), [](double v) { return v < 0; }) &&
                       std::none_of(talk.begin(), talk.end(), [](double v) { return v < 0; });
  const double mb = firstOk ? Median(bare) : -1, mt = firstOk ? Median(talk) : -1;
  // Each start of the messenger is paired with the bare window's of the same
  // round: the median of these pairs' ratios moves less with the machine's
  // load than the ratio of the medians.
  std::vector<double> pairs;
  if (firstOk)
    for (size_t i = 0; i < talk.size(); ++i) pairs.push_back(talk[i] / bare[i]);
  std::printf(
      "start to first screen, median of %d: bare Qt window %.1f ms, voreltalk login %.1f ms, "
      "ratio %.2f (median of the %zu paired ratios %.2f)\n",
      static_cast<int>(talk.size()), mb, mt, mb > 0 ? mt / mb : 0.0, pairs.size(),
      pairs.empty() ? 0.0 : Median(pairs));
  std::printf("page faults to the first screen, median: bare Qt window %.0f, voreltalk %.0f\n",
              Median(bareFaults), Median(talkFaults));
  if (!other.empty() && firstOk &&
      std::none_of(otherTimes.begin(), otherTimes.end(), [](double v) { return v < 0; })) {
    std::vector<double> otherPairs;
    for (size_t i = 0; i < talk.size() && i < otherTimes.size(); ++i)
      otherPairs.push_back(talk[i] / otherTimes[i]);
    std::printf(
        "the build in VORELTALK_BEFORE, median of %zu: %.1f ms; this build's time over it, median "
        "of the paired ratios %.2f; its page faults, median %.0f\n",
        otherTimes.size(), Median(otherTimes), Median(otherPairs), Median(otherFaults));
  }
  // What the dynamic loader had to map before the first screen; the
  // libraries only the messenger maps are named.
  std::string only;
  for (const auto& l : talkLibs)
    if (!std::binary_search(bareLibs.begin(), bareLibs.end(), l))
      only += " " + l.substr(l.rfind('/') + 1);
  std::printf(
      "libraries mapped at the first screen: bare Qt window %zu, voreltalk %zu; only in "
      "voreltalk:%s\n",
      bareLibs.size(), talkLibs.size(), only.c_str());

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
    pid_t p = Spawn({program}, HomeEnv(home, deploy), err);
    if (WaitDrawn("FMTfrmVorelTalk", 190, 326, Clock::now()) >= 0) {
      const auto w = vorel::TFindWndObj::FindTopLevelWindowByClass("FMTfrmVorelTalk");
      Xdo({"windowfocus", "--sync", std::to_string(w)});
      Xdo({"type", "--delay", "10", "a@x.com"});
      Xdo({"key", "Return"});
      if (server->WaitForLine("MAIL a@x.com 13579", 30s)) {
        std::this_thread::sleep_for(300ms);
        Xdo({"type", "--delay", "10", "13579"});
        Xdo({"key", "Return"});
        // The login answer comes before the home screen (the notification
        // channel opens after it): the memory is read only once the home
        // screen is drawn.
        const size_t before = server->Lines().size();
        if (server->WaitForLine("LOGIN a@x.com 0", 30s)) {
          if (WaitDrawn("FMTfrmVorelTalk", 190, 444, Clock::now(), White) >= 0) {
            std::this_thread::sleep_for(3s);  // idle on the home screen
            rssTalk = RssKb(p);
          } else {
            ReportFailedStart("the home screen after signing in", 444, p, home, err, server.get(),
                              before);
          }
        }
      }
    }
    End(p);
    // The same user starts again: the stored login, straight to the home
    // screen (white about 444 px down, where the login screens are grey).
    if (rssTalk > 0) {
      for (int i = 0; i < runs; ++i) {
        const size_t before = server->Lines().size();
        const auto t0 = Clock::now();
        p = Spawn({program}, HomeEnv(home, deploy), err);
        toHome.push_back(WaitDrawn("FMTfrmVorelTalk", 190, 444, t0, White));
        if (toHome.back() < 0)
          ReportFailedStart("the home screen with the stored login, start " + std::to_string(i + 1),
                            444, p, home, err, server.get(), before);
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
  // The goal's figure and the stored login's start on one line.
  const double paired = pairs.empty() ? 0.0 : Median(pairs);
  std::printf(
      "summary: login screen %.1f ms, %.2f of the bare window (paired median; goal at most 1.30: "
      "%s); home screen with the stored login %.1f ms\n",
      mt, paired,
      paired <= 0      ? "not measured"
      : paired <= 1.30 ? "met"
                       : "missed",
      mh);
  server.reset();
  std::filesystem::remove_all(work);
  return mt > 0 && mb > 0 && rssTalk > 0 && homeOk ? 0 : 1;
}
