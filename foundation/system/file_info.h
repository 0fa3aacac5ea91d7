// Facts about a file on disk.
#pragma once

#include <cstdint>
#include <string>

namespace vorel {

// The size of a regular file, or -1 with the reason in aErrMsg (cleared on
// success).
int64_t getFileSize(const std::string& fileName, std::string& aErrMsg);

// Replaces aPath with aBytes whole, mode 0600: written to a temporary file of
// this write's own beside it, flushed to the disk, then renamed over aPath.
// A reader sees the old file or the new one, never a part; two writers at
// once (two processes of one user) each leave a whole file. Throws
// EVorelError when the file cannot be written or replaced.
void WriteFileAtomic(const std::string& aPath, const std::string& aBytes);

}  // namespace vorel
