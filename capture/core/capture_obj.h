// The capture objects: a display capture and a window capture, sharing the
// base's cadence (capture start to capture start) and its pointer overlay.
//
// Each produces a BMP file image of a 32-bit bitmap (pixels bottom row
// first) and hands it to its owner through OnCaptureDataAvailable, or reports
// a failure code through OnCaptureError and stops its timer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/core/capture_loop.h"
#include "capture/core/screen_source.h"
#include "foundation/ipc/capture_types.h"

namespace vorel {
class TBmpMemoryStream;
}

namespace tesmond {

class TCaptureObj;

using TCaptureDataAvailableEvent =
    std::function<void(TCaptureObj* aSender, vorel::TBmpMemoryStream& aBmp)>;
using TCaptureErrorEvent = std::function<void(TCaptureObj* aSender, int aErrorCode)>;

// What a capture object reads of its owner.
class ICaptureOwner {
 public:
  virtual ~ICaptureOwner() = default;
  // The session is locked: ticks are skipped.
  virtual bool Suspended() const = 0;
};

// Side of the pointer's picture: the size of the desktop's standard icon.
inline constexpr int32_t kCursorBmpSize = 32;
// The colour the pointer's picture starts from; pixels left in it are not
// painted.
inline constexpr uint32_t kCursorKeyColor = 0x00050000;
// Frames waiting at most this long after a slow capture.
inline constexpr uint32_t kCapMinWait = 15;

// Paints the pointer into a frame: aPixels are the frame's bottom-up 32-bit
// pixels of aFrameWidth x aFrameHeight, aScreenRect the captured area in
// screen coordinates. The pointer is first drawn onto a 32 x 32 picture of
// kCursorKeyColor; its key-coloured pixels are skipped, the others become
// (pixel XOR 0x00FFFFFF) OR 0x00FF0000 (inverted, red at full), so an arrow
// shows red with a white outline. Nothing is painted unless the picture's
// top-left corner lies within aScreenRect (edges included); rows and columns
// past the area's bottom and right edge are cut.
void DrawCursorOverlay(uint8_t* aPixels, int32_t aFrameWidth, int32_t aFrameHeight,
                       const TRect& aScreenRect, const TCursorImage& aCursor);

// Scales a bottom-up 32-bit bitmap of aSrcWidth x aSrcHeight down to one of
// aDstWidth x aDstHeight (each no larger than the source's): every picture
// pixel is the mean of the screen pixels it covers, so a plain area keeps its
// colour exactly.
void ScaleBitmapDown(const uint8_t* aSrc, int32_t aSrcWidth, int32_t aSrcHeight, uint8_t* aDst,
                     int32_t aDstWidth, int32_t aDstHeight);

class TCaptureObj {
 public:
  TCaptureObj(ICaptureOwner* aOwner, TCaptureLoop& aLoop, IScreenSource& aSource);
  virtual ~TCaptureObj();
  TCaptureObj(const TCaptureObj&) = delete;
  TCaptureObj& operator=(const TCaptureObj&) = delete;

  TCaptureDataAvailableEvent OnCaptureDataAvailable;
  TCaptureErrorEvent OnCaptureError;

  bool Active() const { return FActive; }
  void SetActive(bool aValue);
  uint32_t CapInterval() const { return FCapInterval; }
  void SetCapInterval(uint32_t aValue);
  // Takes the start record. The base takes the interval; one of 0 or less
  // becomes CST_CAP_INTERVAL_DEFAULT (the timer would otherwise spin or never
  // fire). Returns whether the record is accepted (always).
  virtual bool SetParameters(const TCaptureParam& aCapParam);

  // The capture timer's handler.
  void CapTimerTick();

 protected:
  virtual void DoActivate() {}
  virtual void DoDeactivate() {}
  // One capture; the base notes when it began.
  virtual void DoCapture();
  // Arms the timer so that the next capture starts FCapInterval ms after
  // this one began, or kCapMinWait ms from now when this one took longer.
  void ScheduleNextCapture();
  // The elevation prompt's secure desktop has no counterpart on X11.
  bool IsUACPromptActive() const { return false; }
  // Paints the pointer as DrawCursorOverlay does, when the source shows one.
  // aScreenRect is shown as the frame's top-left aPictureWidth x
  // aPictureHeight pixels; when that is smaller, the pointer is painted at
  // its scaled place in its own size.
  void PaintCursor(vorel::TBmpMemoryStream& aBmp, const TRect& aScreenRect, int32_t aPictureWidth,
                   int32_t aPictureHeight);
  // Whether an area of aWidth x aHeight pixels can be read as one 32-bit
  // bitmap (its size must fit the BMP header's 32-bit size fields).
  static bool FitsInMemory(int32_t aWidth, int32_t aHeight);
  // Sends a finished frame on, or reports aCode and stops the timer.
  void Deliver(vorel::TBmpMemoryStream& aBmp);
  void Fail(int aCode);

  ICaptureOwner* FOwner;
  IScreenSource& FSource;
  bool FActive = false;
  TLoopTimer FCapTimer;
  uint32_t FCapStartTick = 0;
  uint32_t FCapInterval = CST_CAP_INTERVAL_DEFAULT;
};

// A display of the RandR monitor list.
class TScreenCapture : public TCaptureObj {
 public:
  TScreenCapture(ICaptureOwner* aOwner, TCaptureLoop& aLoop, IScreenSource& aSource);
  ~TScreenCapture() override;
  // The display index (0 when the record's is not a display now) and at most
  // CST_CAP_EXCLUDE_HWND_LIST_MAX windows to black out.
  bool SetParameters(const TCaptureParam& aCapParam) override;

  // The whole monitor is captured; a monitor larger than CST_CAP_WIDTH_MAX x
  // CST_CAP_HEIGHT_MAX is scaled down to fit (CapturePictureSize).

 protected:
  void DoCapture() override;
  // Blacks out the listed windows that are shown, where they overlap aArea.
  void BlackOutExcluded(vorel::TBmpMemoryStream& aBmp, const TRect& aArea);

  int32_t FScrMonNo = 0;
  int32_t FExcludeHwndCount = 0;
  std::array<uint32_t, CST_CAP_EXCLUDE_HWND_LIST_MAX> FExcludeHwndList{};
  std::unique_ptr<vorel::TBmpMemoryStream> FScrCapStream;
  // The monitor at full size, when the frame is a scaled-down picture of it.
  std::unique_ptr<vorel::TBmpMemoryStream> FFullStream;
};

// One window's own area (its inside, without a window manager's frame), its
// size rounded up to multiples of 4 (the added columns and rows black); a
// window larger than CST_CAP_WIDTH_MAX x CST_CAP_HEIGHT_MAX is scaled down to
// fit (CapturePictureSize), without added columns or rows. The
// window's own contents are read, so windows over it do not show; where the
// server cannot give them, the screen where the window lies is copied
// instead. A hidden window gives a black picture; a window that is gone is
// reported (CST_CAP_ERR_WINCAP_GETDC_EXCEPTION) and the capture stops.
class TWindowCapture : public TCaptureObj {
 public:
  TWindowCapture(ICaptureOwner* aOwner, TCaptureLoop& aLoop, IScreenSource& aSource);
  ~TWindowCapture() override;
  bool SetParameters(const TCaptureParam& aCapParam) override;
  uint32_t TargetHandle() const { return FTargetHandle; }

  // The window's own area on the screen, or an empty one when it is gone.
  TRect GetCaptureRect(uint32_t aWindow);
  static int32_t RoundUp4(int32_t aValue) { return aValue % 4 ? aValue - aValue % 4 + 4 : aValue; }

 protected:
  void DoCapture() override;

  uint32_t FTargetHandle = 0;
  std::unique_ptr<vorel::TBmpMemoryStream> FMemStream;
  std::unique_ptr<vorel::TBmpMemoryStream> FFullStream;
};

}  // namespace tesmond
