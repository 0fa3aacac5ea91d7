#include "platform/desktop/desktop_shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/runtime/logger.h"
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

std::mutex gChildLock;
std::vector<pid_t> gChildren;

// Reaps helpers that have ended (xdg-open and friends end quickly after
// handing over to the desktop).
void ReapChildren() {
  for (auto it = gChildren.begin(); it != gChildren.end();) {
    int st = 0;
    const pid_t r = ::waitpid(*it, &st, WNOHANG);
    if (r == *it || (r < 0 && errno == ECHILD))
      it = gChildren.erase(it);
    else
      ++it;
  }
}

int Spawn(const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> g(gChildLock);
  ReapChildren();
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment();
  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), EnvironmentPointers(env).data());
  if (rc == 0) gChildren.push_back(pid);
  return rc;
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

int ShellFileOpen(const std::string& sCommand, const std::string&) {
  // xdg-open takes the one file or folder; parameters have no place there,
  // and nothing is ever run through a shell.
  if (sCommand.empty()) return EINVAL;
  return Spawn({"xdg-open", sCommand});
}

int ShellURLOpen(const std::string& sCommand, const std::string&) {
  if (!AllowedAddress(sCommand)) {
    AddLog(lolWarn, "ShellURLOpen refused an address that is not http, https or mailto");
    return EINVAL;
  }
  return Spawn({"xdg-open", sCommand});
}

void ShellOpenStore(const std::string& aPath, const std::string& aFileName) {
  std::string folder = aPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string name = std::filesystem::path(aFileName).filename().string();
  const std::string full = name.empty() || name == ".." ? folder : folder + "/" + name;
  // The file manager's D-Bus service selects the file; ',' in the address is
  // percent-encoded, so dbus-send's array syntax cannot split it.
  const int rc =
      Spawn({"dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
             "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
             "array:string:" + FileUri(full), "string:"});
  if (rc != 0) Spawn({"xdg-open", folder});
}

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
