// This build's version and the user running the program.
#pragma once

#include <string>

namespace vorel {

// "major.minor.release" of this build.
std::string GetVersion();
// The version as the windows and the request headers show it (the same text).
std::string GetVersionForDisp();
// The login name of the user running the program; throws EVorelError when
// unknown.
std::string GetOSUserName();

}  // namespace vorel
