// What the capture objects need of the display server, behind an interface
// so that the cadence and the shared-block hand-over are tested without one.
// The X11 implementation is capture/x11/x11_screen.h.
#pragma once

#include <cstdint>
#include <vector>

namespace tesmond {

// A rectangle in screen coordinates; Right and Bottom lie just outside it.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TRect&) const = default;
};

// The pointer's picture: premultiplied ARGB pixels, rows from the top, and the
// screen position of its top-left corner (the pointer's position less the
// hot spot).
struct TCursorImage {
  int32_t X = 0, Y = 0;
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Argb;
};

class IScreenSource {
 public:
  virtual ~IScreenSource() = default;
  // False when there is no display to talk to.
  virtual bool Ok() const = 0;
  // The monitors in the server's order.
  virtual std::vector<TRect> Monitors() = 0;
  // Copies the screen's pixels of aArea into the top-left aArea.Width() x
  // aArea.Height() pixels of a bottom-up 32-bit bitmap of aBmpWidth x
  // aBmpHeight pixels (blue, green, red, 0); what lies off the screen is left
  // as it was. False when the screen could not be read.
  virtual bool Grab(const TRect& aArea, uint8_t* aBmpPixels, int32_t aBmpWidth,
                    int32_t aBmpHeight) = 0;
  // The outer rectangle of a window (with the frame a window manager gave
  // it); false when there is no such window. aViewable tells whether it is
  // shown.
  virtual bool WindowRect(uint32_t aWindow, TRect& aRect, bool& aViewable) = 0;
  // The window's own area in screen coordinates: its inside, without its
  // border or a window manager's frame; false when there is no such window.
  virtual bool ClientRect(uint32_t aWindow, TRect& aRect, bool& aViewable) = 0;
  // Copies the window's own contents, as they are even where other windows
  // cover it, into the top-left of a bottom-up 32-bit bitmap of aBmpWidth x
  // aBmpHeight pixels (what does not fit is cut). False when they cannot be
  // read so (no compositing on the server, a hidden window): the caller then
  // copies the screen where the window lies.
  virtual bool GrabWindow(uint32_t aWindow, uint8_t* aBmpPixels, int32_t aBmpWidth,
                          int32_t aBmpHeight) = 0;
  // The pointer's picture; false when it cannot be read or is hidden.
  virtual bool Cursor(TCursorImage& aCursor) = 0;
};

}  // namespace tesmond
