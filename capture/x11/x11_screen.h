// The X11 screen behind the capture objects: RandR monitors, MIT-SHM reads of
// the root window (plain GetImage where shared memory is not offered), the
// XFixes pointer picture, window rectangles, and a window's own contents
// through the Composite extension: the shared window is redirected (the
// automatic kind, so the server still draws it on the screen) and its
// off-screen picture, which windows over it do not touch, is read through a
// named pixmap. One connection to $DISPLAY, used from the program's one
// thread. X protocol errors (a window that vanished) are caught and turn into
// a failed call, never an exit.
#pragma once

#include <memory>

#include "capture/core/screen_source.h"

namespace tesmond {

class TX11Screen final : public IScreenSource {
 public:
  // aUseComposite false: a window's contents are never read through the
  // Composite extension (GrabWindow fails), as on a server without it.
  explicit TX11Screen(bool aUseComposite = true);
  ~TX11Screen() override;
  TX11Screen(const TX11Screen&) = delete;
  TX11Screen& operator=(const TX11Screen&) = delete;

  bool Ok() const override;
  std::vector<TRect> Monitors() override;
  bool Grab(const TRect& aArea, uint8_t* aBmpPixels, int32_t aBmpWidth,
            int32_t aBmpHeight) override;
  bool WindowRect(uint32_t aWindow, TRect& aRect, bool& aViewable) override;
  bool ClientRect(uint32_t aWindow, TRect& aRect, bool& aViewable) override;
  bool GrabWindow(uint32_t aWindow, uint8_t* aBmpPixels, int32_t aBmpWidth,
                  int32_t aBmpHeight) override;
  bool Cursor(TCursorImage& aCursor) override;

  // Whether reads go through shared memory.
  bool UsesShm() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace tesmond
