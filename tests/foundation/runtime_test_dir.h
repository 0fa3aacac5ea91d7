// A private runtime folder for one test: endpoints and the instance lock of
// the test live there, so tests run in parallel without meeting.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vorel::test {

class ScopedRuntimeDir {
 public:
  ScopedRuntimeDir() {
    char tmpl[] = "/tmp/vorel_rt_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("VOREL_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~ScopedRuntimeDir() {
    ::unsetenv("VOREL_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
  ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;
  const std::string& Path() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace vorel::test
