/*
 * Picks the runtime folder from the environment and returns it only after EnsurePrivateDir has
 * created it and checked its type, owner and mode.
 */
#include "foundation/ipc/runtime_dir.h"
#include "foundation/runtime/vorel_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vorel {

void EnsurePrivateDir(const std::string& aDir) {
  if (aDir.empty()) throw vorel::EVorelError("Empty runtime folder");
  // Parents are made with the umask's default; only the last level is private.
  for (size_t p = aDir.find('/', 1); p != std::string::npos; p = aDir.find('/', p + 1))
    ::mkdir(aDir.substr(0, p).c_str(), 0755);
  // Errors from making the parents are ignored above, because a missing parent makes this call
  // fail with ENOENT.
  if (::mkdir(aDir.c_str(), 0700) != 0 && errno != EEXIST)
    throw vorel::EVorelError("Cannot create runtime folder " + aDir + ": " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow links, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(aDir.c_str(), &st) != 0)
    throw vorel::EVorelError("Cannot stat runtime folder " + aDir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    throw vorel::EVorelError("Runtime folder " + aDir + " is not a folder of this user");
  // An existing folder of mode 0755 has 055 in these bits and is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(aDir.c_str(), 0700) != 0)
    throw vorel::EVorelError("Runtime folder " + aDir + " is open to other users");
}

std::string RuntimeDir() {
  std::string dir;
  if (const char* t = std::getenv("VOREL_RUNTIME_DIR"); t && *t) {
    dir = t;
  } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && x[0] == '/') {
    dir = std::string(x) + "/voreltalk";
  } else {
    dir = "/tmp/voreltalk-" + std::to_string(::getuid());
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  EnsurePrivateDir(dir);
  return dir;
}

}  // namespace vorel
