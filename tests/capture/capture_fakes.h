// A screen without a display server for the capture objects' tests: every
// screen pixel has a colour made from its position, windows are rectangles
// in a table (their outer rectangle, and their own area where it differs),
// a window's own contents are one colour where the table gives one (else
// they cannot be read, as without compositing), and a grab can be told to
// take a while on the manual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "capture/core/screen_source.h"
#include "tests/support/manual_clock.h"

namespace tesmond::test {

// Blue = x, green = y (low bytes), red 0x80: every grabbed pixel tells where
// on the screen it came from.
inline uint32_t ScreenPixel(int32_t aX, int32_t aY) {
  return 0x00800000u | (static_cast<uint32_t>(aY & 0xFF) << 8) | static_cast<uint32_t>(aX & 0xFF);
}

class TFakeScreen final : public IScreenSource {
 public:
  explicit TFakeScreen(vorel::ManualClock* aClock = nullptr) : FClock(aClock) {}

  bool Ok() const override { return FOk; }
  std::vector<TRect> Monitors() override { return FMonitors; }
  bool Grab(const TRect& aArea, uint8_t* aPixels, int32_t aBmpWidth, int32_t aBmpHeight) override {
    ++FGrabs;
    FGrabStarts.push_back(vorel::Clock().Steady());
    if (FClock) FClock->Advance(FGrabCost);
    if (FGrabFails) return false;
    for (int32_t y = 0; y < aArea.Height() && y < aBmpHeight; ++y)
      for (int32_t x = 0; x < aArea.Width() && x < aBmpWidth; ++x) {
        const uint32_t v = ScreenPixel(aArea.Left + x, aArea.Top + y);
        uint8_t* p = aPixels + (static_cast<size_t>(aBmpHeight - 1 - y) * aBmpWidth + x) * 4;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = 0;
      }
    return true;
  }
  bool WindowRect(uint32_t aWindow, TRect& aRect, bool& aViewable) override {
    auto it = FWindows.find(aWindow);
    if (it == FWindows.end()) return false;
    aRect = it->second.first;
    aViewable = it->second.second;
    return true;
  }
  bool ClientRect(uint32_t aWindow, TRect& aRect, bool& aViewable) override {
    if (!WindowRect(aWindow, aRect, aViewable)) return false;
    if (auto it = FClients.find(aWindow); it != FClients.end()) aRect = it->second;
    return true;
  }
  bool GrabWindow(uint32_t aWindow, uint8_t* aPixels, int32_t aBmpWidth,
                  int32_t aBmpHeight) override {
    auto it = FContents.find(aWindow);
    TRect r;
    bool viewable = false;
    if (it == FContents.end() || !ClientRect(aWindow, r, viewable) || !viewable) return false;
    ++FWindowGrabs;
    for (int32_t y = 0; y < r.Height() && y < aBmpHeight; ++y)
      for (int32_t x = 0; x < r.Width() && x < aBmpWidth; ++x) {
        uint8_t* p = aPixels + (static_cast<size_t>(aBmpHeight - 1 - y) * aBmpWidth + x) * 4;
        p[0] = static_cast<uint8_t>(it->second);
        p[1] = static_cast<uint8_t>(it->second >> 8);
        p[2] = static_cast<uint8_t>(it->second >> 16);
        p[3] = 0;
      }
    return true;
  }
  bool Cursor(TCursorImage& aCursor) override {
    if (!FCursor) return false;
    aCursor = *FCursor;
    return true;
  }

  vorel::ManualClock* FClock;
  bool FOk = true;
  bool FGrabFails = false;
  std::chrono::milliseconds FGrabCost{0};
  std::vector<TRect> FMonitors{{0, 0, 64, 48}};
  std::map<uint32_t, std::pair<TRect, bool>> FWindows;
  std::map<uint32_t, TRect> FClients;      // own area, where not the outer rectangle
  std::map<uint32_t, uint32_t> FContents;  // own contents' colour, where readable
  std::optional<TCursorImage> FCursor;
  int FGrabs = 0;
  int FWindowGrabs = 0;
  std::vector<std::chrono::steady_clock::time_point> FGrabStarts;
};

}  // namespace tesmond::test
