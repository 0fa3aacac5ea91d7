// Stand-in for the application logger until the logger unit lands: the same
// entry point and levels, written to stderr at lolWarn and above.
#pragma once

#include <cstdio>
#include <string>

namespace vorel {

enum TLoggingLevel { lolDebug, lolInfo, lolWarn, lolError, lolSysInfo };

inline void AddLog(TLoggingLevel aLevel, const std::string& aText) {
  if (aLevel >= lolWarn) std::fprintf(stderr, "%d %s\n", static_cast<int>(aLevel), aText.c_str());
}

}  // namespace vorel
