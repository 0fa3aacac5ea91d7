// Sets TZ for the life of a scope, so that tests of local time do not depend
// on the machine's zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vorel::test {

class ScopedTz {
 public:
  explicit ScopedTz(const char* aTz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", aTz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vorel::test
