// A private Xvfb for a test program or benchmark: started on a free display
// number (Xvfb picks it and reports it on a pipe), stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace vorel::test {

class TXvfb {
 public:
  // aGeometry: the screen, as "1280x1024x24". When Xvfb does not start,
  // says so on stderr; with VOREL_REQUIRE_XVFB=1 (the test command sets it)
  // it then ends the program with status 1, so that no caller goes on
  // without a display.
  explicit TXvfb(const std::string& aGeometry);
  ~TXvfb();
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  // ":N", or empty when Xvfb did not start within 20 s.
  const std::string& Display() const { return FDisplay; }

 private:
  void Start(const std::string& aGeometry);
  pid_t FPid = 0;
  std::string FDisplay;
};

}  // namespace vorel::test
