/*
 * Measures a regular file through an open descriptor, and replaces a file by writing a temporary
 * one and renaming it into place.
 */
#include "foundation/system/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/runtime/vorel_error.h"

namespace vorel {

int64_t getFileSize(const std::string& fileName, std::string& aErrMsg) {
  aErrMsg.clear();
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    aErrMsg = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  int64_t size = -1;
  if (::fstat(fd, &st) != 0)
    aErrMsg = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    aErrMsg = "not a regular file";
  else
    size = st.st_size;
  ::close(fd);
  return size;
}

void WriteFileAtomic(const std::string& aPath, const std::string& aBytes) {
  // The temporary sits in aPath's own folder because rename cannot cross file systems. mkostemp
  // overwrites the six X in place, so tmp holds the real name afterwards.
  std::string tmp = aPath + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw EVorelError("cannot write " + tmp + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < aBytes.size()) {
    const ssize_t n = ::write(fd, aBytes.data() + off, aBytes.size() - off);
    // A signal that arrives before any byte is written is no failure; the same piece is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in. The code is saved first because
      // close and unlink may overwrite errno.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw EVorelError("cannot write " + tmp + ": " + std::strerror(err));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw EVorelError("cannot write " + tmp + ": " + std::strerror(err));
  }
  if (::rename(tmp.c_str(), aPath.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw EVorelError("cannot replace " + aPath + ": " + std::strerror(err));
  }
}

}  // namespace vorel
