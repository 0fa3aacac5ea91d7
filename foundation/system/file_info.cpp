#include "foundation/system/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace vorel
