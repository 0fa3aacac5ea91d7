/*
 * Reports the version set at build time and the login name for the effective user id.
 */
#include "foundation/system/program_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/runtime/vorel_error.h"

namespace vorel {

std::string GetVersion() {
#ifdef VOREL_VERSION
  return VOREL_VERSION;
#else
  return {};
#endif
}

std::string GetVersionForDisp() {
  return GetVersion();
}

std::string GetOSUserName() {
  std::vector<char> buf(4096);
  passwd pw{};
  passwd* res = nullptr;
  const int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res);
  // getpwuid_r returns 0 with a null result when the id has no entry; ENOENT supplies the error
  // text then.
  if (rc != 0 || res == nullptr)
    throw EVorelError(std::string("cannot tell the user name: ") + std::strerror(rc ? rc : ENOENT));
  return res->pw_name;
}

}  // namespace vorel
