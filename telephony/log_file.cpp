#include "telephony/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace halvex {
namespace {

// mkdir -p with mode 0700 for every folder it makes.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string CHalvexLog::DefaultFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Halvex";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/Halvex";
  return {};
}

void CHalvexLog::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(m_Lock);
  m_strFolder = folder;
}

std::string CHalvexLog::Path() const {
  std::lock_guard<std::mutex> g(m_Lock);
  std::string folder = m_strFolder.empty() ? DefaultFolder() : m_strFolder;
  return folder.empty() ? std::string() : folder + "/" + kLogFileName;
}

void CHalvexLog::SetMaxBytes(std::size_t maxBytes) {
  std::lock_guard<std::mutex> g(m_Lock);
  m_nMaxBytes = maxBytes;
}

// Opens the file for appending, or -1. O_NONBLOCK: opening a FIFO for writing
// would otherwise wait for a reader for ever. Only a regular file of this
// user is kept open.
int CHalvexLog::OpenLogFile(const std::string& path) const {
  int fd =
      open(path.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  // A file left with wider rights by an older version is narrowed to 0600.
  if (ok && (st.st_mode & 0777) != 0600) ok = fchmod(fd, 0600) == 0;
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

bool CHalvexLog::WriteLogLine(std::string_view text) {
  std::string path = Path();
  if (path.empty()) return false;
  std::lock_guard<std::mutex> g(m_Lock);
  if (!MakeFolders(path.substr(0, path.rfind('/')))) return false;
  std::string entry = " --> ";
  entry.append(text);
  entry += '\n';
  int fd = OpenLogFile(path);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<std::size_t>(st.st_size) + entry.size() > m_nMaxBytes) {
    // The folder is private, so the name still means the file just checked.
    close(fd);
    if (rename(path.c_str(), (path + ".1").c_str()) != 0) return false;
    fd = OpenLogFile(path);
    if (fd < 0) return false;
  }
  bool ok = write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  close(fd);
  return ok;
}

}  // namespace halvex
