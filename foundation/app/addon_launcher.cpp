/*
 * Builds the parameter text for a video chat or remote control session and starts the add-on
 * launcher as a child process with it. A room starter looks up the caller's window, has the text
 * built around a fresh random room id, then hands it to the one routine that spawns the launcher.
 * The window finder, the folder override and the list of running children sit in one shared state
 * behind a mutex. Nothing waits for a child: ended ones are collected at the next start or on
 * request.
 */
#include "foundation/app/addon_launcher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "foundation/app/cmd_param_parser.h"
#include "foundation/crypto/base64.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/own_environment.h"
#include "foundation/system/sys_paths.h"

namespace vorel {
namespace {

// The mutex guards the other three fields. An empty dir means no override, and children holds the
// pids started here and not yet collected.
struct LauncherState {
  std::mutex m;
  TTopWindowFinder finder;
  std::string dir;
  std::vector<pid_t> children;
};

LauncherState& State() {
  static LauncherState s;
  return s;
}

// Default session addresses; the host is the installation's (deploy.ini,
// section "addon"), the ports are the add-on servers'.
constexpr const char* kDefaultVChatUrl = "http://localhost:8080/";
constexpr const char* kDefaultRDCUrl = "http://localhost:8723/";

// The generator changes with each draw, so it has its own lock, apart from the launcher state.
// Numbers are padded with zeros: draws of 12, 7 and 345 give "0012-0007-0345" when aMiddleDigits
// is 4 and "0012-07-0345" otherwise.
std::string RandomRoomId(int aMiddleDigits) {
  static std::mutex m;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> g(m);
  std::uniform_int_distribution<int> wide(0, 9998);
  std::uniform_int_distribution<int> narrow(0, 98);
  const int a = wide(gen), b = narrow(gen), c = wide(gen);
  char buf[32];
  std::snprintf(buf, sizeof buf, aMiddleDigits == 4 ? "%.4d-%.4d-%.4d" : "%.4d-%.2d-%.4d", a, b, c);
  return buf;
}

bool MakeCreateParameter(uint64_t aCallerHWND, bool aNeedCallBack, const std::string& aUserName,
                         std::string& aResult, const std::string& aTitle, const std::string& aVCUrl,
                         const std::string& aCallee, const std::string& aRoomId,
                         const std::string& aDefaultUrl) {
  aResult.clear();
  // The first base address that is not empty wins: the caller's, then the command line's, then the
  // default.
  std::string base = aVCUrl;
  if (base.empty()) base = TCmdParamParser(ProcessCmdLine()).OptionValues("-vmbaseurl");
  if (base.empty()) base = aDefaultUrl;
  const std::string url = base + "?clientId=" + UrlEncodeParam(aUserName) + "&roomId=" + aRoomId +
                          "&title=" + UrlEncodeParam(aTitle) + "&cmd=create";
  // The user name and title cannot trip this check, since encoding has already turned a quote in
  // them into %22. The base address and aCallee go in as they are. aResult was cleared above, so a
  // refusal leaves it empty.
  if (url.find('"') != std::string::npos || aCallee.find('"') != std::string::npos) {
    AddLog(lolError, "Add-on launcher: a parameter holds a double quote; not started");
    return false;
  }
  const std::pair<const char*, std::string> parts[] = {{"vmtype", "create"},
                                                       {"vmcaller", std::to_string(aCallerHWND)},
                                                       {"vmcallback", aNeedCallBack ? "1" : "0"},
                                                       {"vmcallee", aCallee},
                                                       {"vmurl", url}};
  // Gives "--vmtype=create" "--vmcaller=0" and so on, each part in its own quotes with one space
  // between parts.
  for (const auto& [name, value] : parts) {
    if (!aResult.empty()) aResult += ' ';
    aResult += "\"--" + std::string(name) + "=" + value + "\"";
  }
  return true;
}

// The caller must hold s.m. With WNOHANG, waitpid gives 0 while the child runs, so only those pids
// stay. An ended child gives its pid and an unknown one gives -1; both are dropped, as a collected
// pid may be reused by the system.
void ReapLocked(LauncherState& s) {
  s.children.erase(std::remove_if(s.children.begin(), s.children.end(),
                                  [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; }),
                   s.children.end());
}

bool RunLauncher(const char* aAppId, const std::string& aParams) {
  auto& s = State();
  // Held until the function returns, so nothing called below may take this mutex again: it is not
  // recursive.
  std::lock_guard<std::mutex> g(s.m);
  ReapLocked(s);
  // The add-ons live beside the program unless the installation puts them
  // elsewhere (deploy.ini, section "addon", key "LauncherDir").
  std::string dir = s.dir.empty() ? DeploySetting("addon", "LauncherDir", "") : s.dir;
  dir = dir.empty() ? GetAppModulePath() : WclAddBackSlash(dir);
  const std::string exe = dir + kAddonLauncherFileName;
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    AddLog(lolInfo, "Add-on launcher not found: " + exe);
    return false;
  }
  const std::string appId = std::string("-appid:") + aAppId;
  const std::string appParam = "-appparam:" + EncodeParameter(aParams);
  // The array only points into exe, appId and appParam, which therefore have to live past the
  // spawn. The closing nullptr marks its end.
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(appId.c_str()),
                  const_cast<char*>(appParam.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Makes the launcher's own folder its working directory, in the child only.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> env = ChildEnvironment();
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, EnvironmentPointers(env).data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself instead of setting errno, so rc is what gets
  // logged.
  if (rc != 0) {
    AddLog(lolError, "Add-on launcher did not start: " + std::to_string(rc));
    return false;
  }
  s.children.push_back(pid);
  return true;
}

uint64_t FindTopWindow(const std::string& aClassName) {
  TTopWindowFinder f;
  {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    // The finder is copied out and called after the lock is released, so a slow one holds up no
    // other thread and it may itself call functions that take the lock.
    f = s.finder;
  }
  return f ? f(aClassName) : 0;
}

}  // namespace

void SetTopWindowFinder(TTopWindowFinder aFinder) {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.m);
  s.finder = std::move(aFinder);
}

void SetAddonLauncherDir(const std::string& aDir) {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.m);
  s.dir = aDir;
}

void ReapAddonLaunchers() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.m);
  ReapLocked(s);
}

// Base64 leaves no quotes or spaces in the argument, so the quoted parts travel as one plain word.
std::string EncodeParameter(const std::string& aValue) {
  const TBytes text = syn_Base64Encode(TBytes(aValue.begin(), aValue.end()), true);
  return std::string(text.begin(), text.end());
}

std::string UrlEncodeParam(const std::string& aValue) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would give negative indexes
  // into kHex. Text is encoded byte by byte, so "A 가" becomes "A+%EA%B0%80", and a real plus sign
  // becomes %2B.
  for (unsigned char c : aValue) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string MakeVChatRoomId() {
  return RandomRoomId(4);
}
std::string MakeRDCRoomId() {
  return RandomRoomId(2);
}

bool MakeVChatCreateParameter(uint64_t aCallerHWND, bool aNeedCallBack,
                              const std::string& aUserName, std::string& aResult,
                              const std::string& aTitle, const std::string& aVCUrl,
                              const std::string& aCallee) {
  return MakeCreateParameter(aCallerHWND, aNeedCallBack, aUserName, aResult, aTitle, aVCUrl,
                             aCallee, MakeVChatRoomId(),
                             DeploySetting("addon", "VChatBaseUrl", kDefaultVChatUrl));
}

bool MakeRDCCreateParameter(uint64_t aCallerHWND, bool aNeedCallBack, const std::string& aUserName,
                            std::string& aResult, const std::string& aTitle,
                            const std::string& aVCUrl, const std::string& aCallee) {
  return MakeCreateParameter(aCallerHWND, aNeedCallBack, aUserName, aResult, aTitle, aVCUrl,
                             aCallee, MakeRDCRoomId(),
                             DeploySetting("addon", "RDCBaseUrl", kDefaultRDCUrl));
}

// The window handle is not used here; the add-on learns the caller's window only from the vmcaller
// part inside aParams.
bool RunVChatting(uint64_t /*aHwnd*/, const std::string& aParams) {
  return RunLauncher(kVChatAppId, aParams);
}

bool RunRDControl(uint64_t /*aHwnd*/, const std::string& aParams) {
  return RunLauncher(kRDCAppId, aParams);
}

void MakeVChatRoom(const std::string& aProjMainWinClsName, const std::string& aUserName,
                   bool aNeedCallback, const std::string& aCallee) {
  // A window that is not found does not stop the start: 0 is passed on as vmcaller.
  const uint64_t hwnd = FindTopWindow(aProjMainWinClsName);
  std::string params;
  if (MakeVChatCreateParameter(hwnd, aNeedCallback, aUserName, params, "", "", aCallee))
    RunVChatting(hwnd, params);
}

bool MakeRDCRoom(const std::string& aProjMainWinClsName, const std::string& aUserName,
                 bool aNeedCallback, const std::string& aCallee) {
  const uint64_t hwnd = FindTopWindow(aProjMainWinClsName);
  std::string params;
  // The launcher runs only if the parameter text was built, so false covers both a refused value
  // and a failed start.
  return MakeRDCCreateParameter(hwnd, aNeedCallback, aUserName, params, "", "", aCallee) &&
         RunRDControl(hwnd, params);
}

bool JoinRDCRoomByIDInput(const std::string& /*aUsername*/) {
  // Joining sends no room id, address or caller window, only the type.
  return RunRDControl(0, "\"--vmtype=join\" ");
}

}  // namespace vorel
