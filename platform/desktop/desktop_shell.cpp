#include "platform/desktop/desktop_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "foundation/system/desktop_services.h"
#include "foundation/system/own_environment.h"
#include "foundation/text/text_util.h"

namespace vorel {

namespace {

std::string AutostartFile() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    return {};
  }
  return base + "/autostart/QelloTalk.desktop";
}

// The Exec line of a desktop entry: the path as one quoted argument
// ("`$\ escaped inside the quotes, then "\" escaped again as the file's
// string syntax requires; "%" doubled as field codes require).
bool DesktopExec(const std::string& path, std::string& out) {
  std::string q = "\"";
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  out.clear();
  for (char c : q) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return true;
}

bool WriteAutostart(const std::string& file, const std::string& appPath) {
  std::string exec;
  if (!DesktopExec(appPath, exec)) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  const std::string tmp = file + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << "[Desktop Entry]\nType=Application\nName=QelloTalk\nExec=" << exec
      << "\nX-GNOME-Autostart-enabled=true\n";
    if (!o) return false;
  }
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

// Every program the desktop shell starts is watched by one thread until it
// ends, so that none is left behind as a zombie, and its end (or its still
// running after the hand-over time) is the outcome of its attempt. The
// thread sleeps in poll() on a pidfd per child; where the kernel has no
// pidfds it looks every 100 ms while children run.
class TChildWatcher {
 public:
  using TResult = std::function<void(bool aOk)>;

  TChildWatcher() : FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TChildWatcher() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FStop = true;
    }
    Wake();
    if (FThread.joinable()) FThread.join();
    for (const TChild& c : FChildren)
      if (c.PidFd >= 0) ::close(c.PidFd);
    if (FWake >= 0) ::close(FWake);
  }
  TChildWatcher(const TChildWatcher&) = delete;
  TChildWatcher& operator=(const TChildWatcher&) = delete;

  // aResult runs once on the watcher thread: true when the child ended with
  // status 0 or still runs after aHandOverMs (0: wait for its end), false
  // when it ended otherwise. The child is reaped when it ends either way.
  void Watch(pid_t aPid, int aHandOverMs, TResult aResult) {
    TChild c;
    c.Pid = aPid;
#ifdef SYS_pidfd_open
    c.PidFd = static_cast<int>(::syscall(SYS_pidfd_open, aPid, 0));
#endif
    c.HandOver = aHandOverMs > 0 ? std::optional<TClock::time_point>(
                                       TClock::now() + std::chrono::milliseconds(aHandOverMs))
                                 : std::nullopt;
    c.Result = std::move(aResult);
    {
      std::lock_guard<std::mutex> g(FLock);
      FChildren.push_back(std::move(c));
      if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    Wake();
  }

 private:
  using TClock = std::chrono::steady_clock;
  struct TChild {
    pid_t Pid = -1;
    int PidFd = -1;
    std::optional<TClock::time_point> HandOver;
    TResult Result;  // empty once reported
  };

  void Wake() {
    if (FWake < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
  }

  void Run() {
    std::vector<std::pair<TResult, bool>> due;
    std::unique_lock<std::mutex> lk(FLock);
    while (!FStop) {
      std::vector<pollfd> fds;
      if (FWake >= 0) fds.push_back({FWake, POLLIN, 0});
      int timeout = FWake < 0 ? 100 : -1;  // without the wake-up, look every 100 ms
      const auto now = TClock::now();
      for (const TChild& c : FChildren) {
        if (c.PidFd >= 0)
          fds.push_back({c.PidFd, POLLIN, 0});
        else
          timeout = timeout < 0 ? 100 : std::min(timeout, 100);
        if (c.Result && c.HandOver) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(*c.HandOver - now).count();
          const int ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
          timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
      }
      lk.unlock();
      ::poll(fds.data(), fds.size(), timeout);
      if (FWake >= 0) {
        uint64_t n = 0;
        [[maybe_unused]] const ssize_t r = ::read(FWake, &n, sizeof n);
      }
      lk.lock();
      const auto after = TClock::now();
      for (auto it = FChildren.begin(); it != FChildren.end();) {
        int st = 0;
        const pid_t r = ::waitpid(it->Pid, &st, WNOHANG);
        if (r == it->Pid || (r < 0 && errno == ECHILD)) {
          if (it->Result)
            due.emplace_back(std::move(it->Result),
                             r == it->Pid && WIFEXITED(st) && WEXITSTATUS(st) == 0);
          if (it->PidFd >= 0) ::close(it->PidFd);
          it = FChildren.erase(it);
          continue;
        }
        if (it->Result && it->HandOver && after >= *it->HandOver) {
          due.emplace_back(std::move(it->Result), true);
          it->Result = nullptr;
        }
        ++it;
      }
      if (due.empty()) continue;
      lk.unlock();
      for (auto& [fn, ok] : due) fn(ok);
      due.clear();
      lk.lock();
    }
  }

  std::mutex FLock;
  std::vector<TChild> FChildren;
  std::thread FThread;
  bool FStop = false;
  const int FWake;
};

TChildWatcher& Children() {
  static TChildWatcher watcher;
  return watcher;
}

// Starts a program (argv[0] looked up on PATH) with the environment meant
// for programs this one starts; aQuiet sends its output to /dev/null.
int Spawn(const std::vector<std::string>& args, bool aQuiet, pid_t& aPid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (aQuiet) ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  aPid = -1;
  const int rc = ::posix_spawnp(&aPid, argv[0], &actions, nullptr, argv.data(),
                                EnvironmentPointers(env).data());
  ::posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// One way of opening: the program, and how long it may run before it counts
// as having handed the target over (0: its exit status decides).
struct TOpener {
  std::vector<std::string> Args;
  bool Quiet = false;
  int HandOverMs = kOpenerHandOverMs;
};

// The openers of one target, tried in turn until one takes it.
struct TOpenChain {
  std::vector<TOpener> Openers;
  size_t Next = 0;
  TOpenOutcome Done;
  std::string What;  // for the log
};

void FinishChain(const std::shared_ptr<TOpenChain>& aChain, bool aOpened) {
  if (!aOpened) AddLog(lolWarn, aChain->What + " / nothing could open it");
  // Without a main thread (the program is ending) nobody is told.
  if (aChain->Done && HasMainThread())
    MainThread().Post([done = std::move(aChain->Done), aOpened] { done(aOpened); });
}

// Starts the chain's next opener that can be started; answers 0 when one
// was, else the last errno (the outcome false is then on its way).
int RunChain(const std::shared_ptr<TOpenChain>& aChain) {
  int rc = ENOENT;
  while (aChain->Next < aChain->Openers.size()) {
    const TOpener& o = aChain->Openers[aChain->Next++];
    pid_t pid = -1;
    rc = Spawn(o.Args, o.Quiet, pid);
    if (rc != 0) continue;
    Children().Watch(pid, o.HandOverMs, [aChain](bool aOk) {
      if (aOk)
        FinishChain(aChain, true);
      else
        RunChain(aChain);
    });
    return 0;
  }
  FinishChain(aChain, false);
  return rc;
}

int OpenWith(std::vector<TOpener> aOpeners, TOpenOutcome aDone, std::string aWhat) {
  auto chain = std::make_shared<TOpenChain>();
  chain->Openers = std::move(aOpeners);
  chain->Done = std::move(aDone);
  chain->What = std::move(aWhat);
  return RunChain(chain);
}

// xdg-open, else gio: the desktop's default program for a file, folder or
// address.
std::vector<TOpener> DefaultOpeners(const std::string& aTarget) {
  return {TOpener{{"xdg-open", aTarget}}, TOpener{{"gio", "open", aTarget}}};
}

bool AllowedAddress(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  if (scheme.size() == url.size()) return false;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string FileUri(const std::string& path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool AutoRunRegistry(TAutoRead aAutoRead, bool aAuto, const std::string& aAppFullPath) {
  const std::string file = AutostartFile();
  if (file.empty()) return false;
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  if (aAutoRead == arRead) return exists && WriteAutostart(file, aAppFullPath);
  if (aAuto) return WriteAutostart(file, aAppFullPath);
  return exists && std::filesystem::remove(file, ec);
}

int ShellFileOpen(const std::string& sCommand, const std::string&, TOpenOutcome aDone) {
  // The opener takes the one file or folder; parameters have no place there,
  // and nothing is ever run through a shell.
  if (sCommand.empty()) return EINVAL;
  return OpenWith(DefaultOpeners(sCommand), std::move(aDone), "ShellFileOpen");
}

int ShellURLOpen(const std::string& sCommand, const std::string&, TOpenOutcome aDone) {
  if (!AllowedAddress(sCommand)) {
    AddLog(lolWarn, "ShellURLOpen refused an address that is not http, https or mailto");
    return EINVAL;
  }
  return OpenWith(DefaultOpeners(sCommand), std::move(aDone), "ShellURLOpen");
}

void ShellOpenStore(const std::string& aPath, const std::string& aFileName, TOpenOutcome aDone) {
  std::string folder = aPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string name = std::filesystem::path(aFileName).filename().string();
  const std::string full = name.empty() || name == ".." ? folder : folder + "/" + name;
  // The file manager's D-Bus service selects the file; ',' in the address is
  // percent-encoded, so dbus-send's array syntax cannot split it. The reply
  // is awaited (5 s at most): without a file manager the bus answers with an
  // error and dbus-send ends with a failure, and the folder alone is opened.
  std::vector<TOpener> openers = {TOpener{
      {"dbus-send", "--session", "--print-reply", "--reply-timeout=5000", "--type=method_call",
       "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
       "org.freedesktop.FileManager1.ShowItems", "array:string:" + FileUri(full), "string:"},
      true,
      0}};
  for (TOpener& o : DefaultOpeners(folder)) openers.push_back(std::move(o));
  OpenWith(std::move(openers), std::move(aDone), "ShellOpenStore");
}

VOREL_STRING_CONCAT_WARNINGS_OFF
std::string NothingOpenedText(const std::string& aPath, bool aFolder) {
  return std::string(aFolder ? "폴더를" : "파일을") + " 열 수 있는 프로그램이 없습니다.\n" + aPath;
}
VOREL_STRING_CONCAT_WARNINGS_ON

bool openWebBrowerPost(const std::string& aUrl, const std::string& aParam, std::string& aPagePath) {
  aPagePath.clear();
  if (!AllowedAddress(aUrl) || aUrl.find(':') == 6) {  // not mailto
    AddLog(lolWarn, "openWebBrowerPost refused an address that is not http or https");
    return false;
  }
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
      "<body onload=\"document.forms[0].submit()\"><form method=\"post\" action=\"" +
      HtmlEncode(aUrl) + "\" enctype=\"application/x-www-form-urlencoded\">";
  std::vector<std::string> pairs;
  strToList(aParam, pairs, '&');
  for (const std::string& pair : pairs) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    page += "<input type=\"hidden\" name=\"" + HtmlEncode(PercentDecode(pair.substr(0, eq))) +
            "\" value=\"" +
            HtmlEncode(eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1))) + "\">";
  }
  page += "</form></body></html>";
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  std::string tmpl = std::string(rt && *rt == '/' ? rt : "/tmp") + "/voreltalk-post-XXXXXX.html";
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  const int fd = ::mkstemps(path.data(), 5);  // mode 0600
  if (fd < 0) return false;
  bool ok = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  ok = ::close(fd) == 0 && ok;
  if (ok && ShellFileOpen(path.data(), "") == 0) {
    aPagePath = path.data();
    return true;
  }
  ::unlink(path.data());
  return false;
}

void FormFlashPrc(uintptr_t aHandle) {
  if (auto* f = WindowFlasher()) f->Start(aHandle);
}

void FlashWindowOff(uintptr_t aHandle) {
  if (auto* f = WindowFlasher()) f->Stop(aHandle);
}

}  // namespace vorel
