// A peer's state file: what a site keeps across a restart (sessions,
// message boxes, meetings), one JSON document in the peer's data folder.
// It is written whole to a temporary file beside it, flushed to the disk and
// renamed over the old one, so that a crash or a full disk leaves the old
// state or the new one, never half of one; mode 0600, as it holds session
// keys. A file that cannot be read is set aside (never overwritten) and the
// peer starts empty.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace peers {

// Creates the folder (mode 0700) when missing; false with the reason.
inline bool MakeStateFolder(const std::string& aFolder, std::string& aWhy) {
  std::error_code ec;
  std::filesystem::create_directories(aFolder, ec);
  if (ec || !std::filesystem::is_directory(aFolder)) {
    aWhy = "cannot make " + aFolder + (ec ? ": " + ec.message() : std::string());
    return false;
  }
  ::chmod(aFolder.c_str(), 0700);
  return true;
}

// Writes aText as the file at aPath (temporary file, flush, rename); false
// with the reason, the old file untouched.
inline bool WriteStateFile(const std::string& aPath, const std::string& aText, std::string& aWhy) {
  const std::string tmp = aPath + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    aWhy = "open " + tmp + ": " + std::strerror(errno);
    return false;
  }
  const char* p = aText.data();
  size_t left = aText.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) p += n, left -= static_cast<size_t>(n);
  }
  if (!ok) aWhy = "write " + tmp + ": " + std::strerror(errno);
  if (ok && ::fsync(fd) != 0) ok = false, aWhy = "fsync " + tmp + ": " + std::strerror(errno);
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), aPath.c_str()) != 0)
    ok = false, aWhy = "rename to " + aPath + ": " + std::strerror(errno);
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const std::string folder = std::filesystem::path(aPath).parent_path().string();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

enum class TStateRead { Missing, Read, Unreadable };

// Reads the file as a JSON object: Missing when there is none, Unreadable
// (with the reason) when it cannot be read or is no JSON object.
inline TStateRead ReadStateFile(const std::string& aPath, nlohmann::ordered_json& aOut,
                                std::string& aWhy) {
  std::error_code ec;
  if (!std::filesystem::exists(aPath, ec) && !ec) return TStateRead::Missing;
  std::ifstream in(aPath, std::ios::binary);
  if (!in) {
    aWhy = "cannot open it";
    return TStateRead::Unreadable;
  }
  std::ostringstream text;
  text << in.rdbuf();
  aOut = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (aOut.is_discarded() || !aOut.is_object()) {
    aWhy = "no JSON object";
    return TStateRead::Unreadable;
  }
  return TStateRead::Read;
}

// Moves an unreadable state file aside, to "<path>.unreadable" (replacing an
// older one), so that the state written next cannot overwrite what it held;
// the name it got, or empty when it could not be moved.
inline std::string SetStateFileAside(const std::string& aPath) {
  const std::string aside = aPath + ".unreadable";
  return ::rename(aPath.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

}  // namespace peers
