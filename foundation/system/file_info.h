// Facts about a file on disk.
#pragma once

#include <cstdint>
#include <string>

namespace vorel {

// The size of a regular file, or -1 with the reason in aErrMsg (cleared on
// success).
int64_t getFileSize(const std::string& fileName, std::string& aErrMsg);

}  // namespace vorel
