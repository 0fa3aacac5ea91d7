/*
 * Writes each error text as one line to standard error.
 */
#include "platform/qt/platform_log.h"

#include <cstdio>

namespace vorel {

void PlatformLogError(const std::string& aText) {
  std::fprintf(stderr, "%s\n", aText.c_str());
}

}  // namespace vorel
