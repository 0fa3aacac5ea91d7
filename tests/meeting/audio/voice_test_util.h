// Small helpers of the voice tests: waiting for a condition that another
// thread makes true, the engine's status report, the log, and test signals.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/logger.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/session/main_timer.h"
#include "meeting/wire/cmd_json.h"
#include "tests/foundation/test_support.h"
#include "tests/support/log_so_far.h"

namespace talk::meet::test {

// Polls aPred (and the main-thread timers) until it holds; false after a
// generous 10 s, which only a broken build reaches.
inline bool WaitUntil(const std::function<bool()>& aPred,
                      std::chrono::milliseconds aLimit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + aLimit;
  for (;;) {
    ProcessMainTimers();
    if (aPred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The decoded voice waiting in aSTID's speaker stream for the mixer, in
// bytes, as the engine's buffer report (the one the room writes to its log)
// gives it; -1 when the engine has no channel for aSTID.
inline int32_t SpeakerStreamBytes(TAudioMgr& aMgr, int32_t aSTID) {
  TJsonValue json = TJsonValue::Object();
  aMgr.GetBufferCurStatus(json);
  bool theirs = false;
  for (const auto& [key, value] : json.Members()) {
    if (key == "UserChSTID")
      theirs = static_cast<int32_t>(value.NumberValue()) == aSTID;
    else if (theirs && key == "UserChStreamGetSz")
      return static_cast<int32_t>(value.NumberValue());
  }
  return -1;
}

using vorel::test::TLogSoFar;

// A voiced-speech stand-in: harmonics of a wandering pitch under a
// syllable-rate envelope, peak about aAmp.
class TSpeechLike {
 public:
  TSpeechLike(double aAmp, double aPitch, uint32_t aSeed)
      : FAmp(aAmp), FPitch(aPitch), FRng(aSeed) {}
  void operator()(int16_t* aOut, int aCount) {
    std::normal_distribution<double> noise(0.0, 0.05);
    for (int i = 0; i < aCount; ++i, ++FN) {
      const double t = FN / 16000.0;
      const double f0 = FPitch * (1.0 + 0.1 * std::sin(2 * M_PI * 0.7 * t));
      FPhase += 2 * M_PI * f0 / 16000.0;
      double v = 0;
      for (int h = 1; h <= 8; ++h) v += std::sin(h * FPhase) / h;
      const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 3.0 * t);
      v = (v / 2.7 + noise(FRng)) * env * FAmp;
      aOut[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
  }

 private:
  double FAmp, FPitch;
  std::mt19937 FRng;
  double FPhase = 0;
  int64_t FN = 0;
};

inline double Power(const int16_t* aData, size_t aCount) {
  double s = 0;
  for (size_t i = 0; i < aCount; ++i) s += static_cast<double>(aData[i]) * aData[i];
  return aCount ? s / static_cast<double>(aCount) : 0;
}

}  // namespace talk::meet::test
