#include "foundation/system/sys_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace vorel {
namespace {

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string FromEnv(const char* aVar, const std::string& aFallback) {
  const char* v = std::getenv(aVar);
  // The XDG rules ignore relative values.
  std::string s = (v && v[0] == '/') ? std::string(v) : aFallback;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string WithoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/..." or "/...",
// blanks around the name allowed. False for another name or a malformed
// value.
bool DocumentsLine(const std::string& aLine, const std::string& aHome, std::string& aDir) {
  constexpr std::string_view kName = "XDG_DOCUMENTS_DIR";
  size_t i = aLine.find_first_not_of(" \t");
  if (i == std::string::npos || aLine.compare(i, kName.size(), kName) != 0) return false;
  i = aLine.find_first_not_of(" \t", i + kName.size());
  if (i == std::string::npos || aLine[i] != '=') return false;
  i = aLine.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || aLine[i] != '"') return false;
  ++i;
  std::string dir;
  constexpr std::string_view kHome = "$HOME";
  if (aLine.compare(i, kHome.size(), kHome) == 0 &&
      (i + kHome.size() == aLine.size() || aLine[i + kHome.size()] == '/' ||
       aLine[i + kHome.size()] == '"')) {
    dir = aHome;
    i += kHome.size();
  } else if (i >= aLine.size() || aLine[i] != '/') {
    return false;
  }
  bool closed = false;
  for (; i < aLine.size(); ++i) {
    char c = aLine[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\') {
      if (++i == aLine.size()) return false;
      c = aLine[i];
    }
    if (static_cast<unsigned char>(c) < 0x20) return false;
    dir += c;
  }
  if (!closed || aLine.find_first_not_of(" \t\r", i + 1) != std::string::npos) return false;
  dir = WithoutTrailingSlashes(dir);
  if (dir.empty() || dir[0] != '/') return false;
  aDir = dir;
  return true;
}

}  // namespace

std::string WclAddBackSlash(const std::string& S) {
  if (!S.empty() && S.back() == '/') return S;
  return S + "/";
}

namespace {

// The running program file's link, "" when it cannot be read. The link is
// read with 1,024 bytes of room first and again with more when the path
// fills the buffer.
std::string OwnExeLink() {
  std::vector<char> buf(1024);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string GetAppModulePath(std::string& aExeName) {
  const std::string path = OwnExeLink();
  if (path.empty()) {
    aExeName.clear();
    return "./";
  }
  const auto slash = path.rfind('/');
  aExeName = path.substr(slash + 1);
  return path.substr(0, slash + 1);
}

std::string ProgramCommandPath() {
  const std::string link = OwnExeLink();
  struct stat running {};
  struct stat named {};
  if (link.empty() || ::stat("/proc/self/exe", &running) != 0) return {};
  if (::stat(link.c_str(), &named) == 0 && named.st_dev == running.st_dev &&
      named.st_ino == running.st_ino)
    return link;
  // The running file was replaced (an upgrade puts a new file in its place)
  // or removed: the kernel names it "<path> (deleted)", and the program file
  // now at <path>, if there is one, is what starts the program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.size() <= kDeleted.size() ||
      std::string_view(link).substr(link.size() - kDeleted.size()) != kDeleted)
    return {};
  const std::string path = link.substr(0, link.size() - kDeleted.size());
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      ::access(path.c_str(), X_OK) != 0)
    return {};
  return path;
}

std::string GetAppModulePath() {
  std::string name;
  return GetAppModulePath(name);
}

std::string LocalAppDataDir() {
  return FromEnv("XDG_DATA_HOME", HomeDir() + "/.local/share");
}

std::string DocumentsDirFromUserDirs(const std::string& aText, const std::string& aHome) {
  std::string found;
  size_t start = 0;
  while (start < aText.size()) {
    size_t end = aText.find('\n', start);
    if (end == std::string::npos) end = aText.size();
    std::string dir;
    if (DocumentsLine(aText.substr(start, end - start), aHome, dir)) found = dir;
    start = end + 1;
  }
  return found;
}

std::string DocumentsDir() {
  const std::string home = HomeDir();
  if (const char* v = std::getenv("XDG_DOCUMENTS_DIR"); v && v[0] == '/')
    return WithoutTrailingSlashes(v);
  const std::string config = FromEnv("XDG_CONFIG_HOME", home + "/.config");
  // The desktop writes a few lines; a larger file is not one of them.
  constexpr std::streamsize kMaxUserDirsBytes = std::streamsize{64} * 1024;
  std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
  if (in) {
    std::string text(kMaxUserDirsBytes, '\0');
    in.read(text.data(), kMaxUserDirsBytes);
    text.resize(static_cast<size_t>(in.gcount()));
    if (std::string dir = DocumentsDirFromUserDirs(text, WithoutTrailingSlashes(home));
        !dir.empty())
      return dir;
  }
  return WithoutTrailingSlashes(home + "/Documents");
}

bool MakePrivateFolders(const std::string& aPath, const std::string& aFrom) {
  const std::string path = WithoutTrailingSlashes(aPath);
  std::string from = WithoutTrailingSlashes(aFrom);
  if (from.empty() || path.compare(0, from.size(), from) != 0 ||
      (path.size() > from.size() && path[from.size()] != '/' && from != "/"))
    from = path;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string dir = path.substr(0, i);
    const bool own = dir.size() >= from.size();
    if (::mkdir(dir.c_str(), own ? 0700 : 0777) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // A link is followed to the folder it names; only folders of this user
    // are changed.
    if (own && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != 0700)
      ::chmod(dir.c_str(), 0700);
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProductFolder(const std::string& aBase) {
  return WclAddBackSlash(aBase) + "Vorel/" + kProductFolderName + "/";
}

}  // namespace vorel
