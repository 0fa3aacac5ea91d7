#include "foundation/system/sys_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace

std::string WclAddBackSlash(const std::string& S) {
  if (!S.empty() && S.back() == '/') return S;
  return S + "/";
}

std::string GetAppModulePath(std::string& aExeName) {
  // The link is read with 1,024 bytes of room first and again with more when
  // the path fills the buffer.
  std::vector<char> buf(1024);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      aExeName.clear();
      return "./";
    }
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      const auto slash = path.rfind('/');
      aExeName = path.substr(slash + 1);
      return path.substr(0, slash + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string GetAppModulePath() {
  std::string name;
  return GetAppModulePath(name);
}

std::string LocalAppDataDir() {
  return FromEnv("XDG_DATA_HOME", HomeDir() + "/.local/share");
}

std::string DocumentsDir() {
  return FromEnv("XDG_DOCUMENTS_DIR", HomeDir() + "/Documents");
}

std::string ProductFolder(const std::string& aBase) {
  return WclAddBackSlash(aBase) + "Vorel/" + kProductFolderName + "/";
}

}  // namespace vorel
