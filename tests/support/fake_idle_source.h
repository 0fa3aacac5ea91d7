// A stand-in for the desktop's idle-time source: the test says how long the
// user has been away. Installed over the program's for its lifetime; the one
// it replaced comes back when it goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/system/desktop_services.h"

namespace vorel::test {

class TFakeIdleSource final : public IIdleTimeSource {
 public:
  TFakeIdleSource() : FPrevious(IdleTimeSource()) { SetIdleTimeSource(this); }
  ~TFakeIdleSource() override {
    if (IdleTimeSource() == this) SetIdleTimeSource(FPrevious);
  }
  TFakeIdleSource(const TFakeIdleSource&) = delete;
  TFakeIdleSource& operator=(const TFakeIdleSource&) = delete;

  uint32_t IdleSeconds() override { return FSeconds.load(); }
  // Away for aSeconds; 0: input just now.
  void SetIdleSeconds(uint32_t aSeconds) { FSeconds.store(aSeconds); }

 private:
  IIdleTimeSource* FPrevious;
  std::atomic<uint32_t> FSeconds{0};
};

}  // namespace vorel::test
