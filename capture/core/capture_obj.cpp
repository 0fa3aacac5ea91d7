/*
 * Takes pictures of a display or a window at a steady pace and passes them on as bitmaps. A timer
 * tick switches the timer off and runs DoCapture, which reads the pixels into a reused stream,
 * scales them down if they are too large and paints the pointer on top. Each capture then ends in
 * one of three ways: Deliver sends the frame and arms the timer again, ScheduleNextCapture alone
 * skips the frame, and Fail leaves the timer off. Pixels are stored bottom row first throughout,
 * while the code counts rows from the top.
 */
#include "capture/core/capture_obj.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/mem_stream.h"

namespace tesmond {

using vorel::AddLog;

void DrawCursorOverlay(uint8_t* aPixels, int32_t aFrameWidth, int32_t aFrameHeight,
                       const TRect& aScreenRect, const TCursorImage& aCursor) {
  // The pointer on a key-coloured 32 x 32 picture, rows from the top;
  // translucent pixels are blended onto the key colour.
  uint32_t pic[kCursorBmpSize][kCursorBmpSize];
  for (auto& row : pic)
    for (auto& px : row) px = kCursorKeyColor;
  // A larger pointer is cropped to its top-left 32 x 32 pixels; a negative side makes the loops
  // below run zero times.
  const int32_t cw = std::min(aCursor.Width, kCursorBmpSize);
  const int32_t ch = std::min(aCursor.Height, kCursorBmpSize);
  // The picture must hold Width x Height pixels or nothing is painted. Negative sides count as 0
  // here, as a cast to size_t would make them huge.
  if (aCursor.Argb.size() < static_cast<size_t>(std::max(aCursor.Width, 0)) *
                                static_cast<size_t>(std::max(aCursor.Height, 0)))
    return;
  for (int32_t r = 0; r < ch; ++r) {
    for (int32_t c = 0; c < cw; ++c) {
      // Rows are stepped by the pointer's full Width, not by cw, so that a cropped pointer still
      // reads from the right row.
      const uint32_t s = aCursor.Argb[static_cast<size_t>(r) * aCursor.Width + c];
      const uint32_t a = s >> 24;
      if (a == 0) continue;
      uint32_t out = 0;
      // The colours are taken as already multiplied by their alpha, so only the key colour is
      // weighted. For 0x80808080 alpha is 128 and the byte at shift 16 becomes 128 + 5 * 127 / 255
      // = 130, giving 0x00828080.
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t src = (s >> shift) & 0xFF;
        const uint32_t key = (kCursorKeyColor >> shift) & 0xFF;
        out |= std::min<uint32_t>(255, src + key * (255 - a) / 255) << shift;
      }
      pic[r][c] = out;
    }
  }

  int32_t x = aCursor.X, y = aCursor.Y;
  // The right and bottom edges pass this test, but leave 0 columns or rows after the cut below, so
  // nothing is painted there.
  if (x < aScreenRect.Left || x > aScreenRect.Right || y < aScreenRect.Top ||
      y > aScreenRect.Bottom)
    return;
  x -= aScreenRect.Left;
  y -= aScreenRect.Top;
  int32_t rows = kCursorBmpSize, cols = kCursorBmpSize;
  if (y + rows > aScreenRect.Height()) rows = aScreenRect.Height() - y;
  // At x = 1910 in an area 1920 wide, 10 of the 32 columns remain.
  if (x + cols > aScreenRect.Width()) cols = aScreenRect.Width() - x;
  // The frame may be smaller than the area (never in practice): stay inside.
  rows = std::min(rows, aFrameHeight - y);
  cols = std::min(cols, aFrameWidth - x);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* line = aPixels + static_cast<size_t>(aFrameHeight - 1 - y - r) * aFrameWidth * 4;
    for (int32_t c = 0; c < cols; ++c) {
      const uint32_t cp = pic[r][c];
      if (cp == kCursorKeyColor) continue;
      // Black 0x00000000 becomes white 0x00FFFFFF, and white becomes red 0x00FF0000; the bytes go
      // out lowest first, blue in front.
      const uint32_t v = (cp ^ 0x00FFFFFFu) | 0x00FF0000u;
      uint8_t* px = line + static_cast<size_t>(x + c) * 4;
      px[0] = static_cast<uint8_t>(v);
      px[1] = static_cast<uint8_t>(v >> 8);
      px[2] = static_cast<uint8_t>(v >> 16);
      px[3] = static_cast<uint8_t>(v >> 24);
    }
  }
}

void ScaleBitmapDown(const uint8_t* aSrc, int32_t aSrcWidth, int32_t aSrcHeight, uint8_t* aDst,
                     int32_t aDstWidth, int32_t aDstHeight) {
  // On sizes it cannot handle the function returns with aDst untouched. Enlarging is refused
  // because some picture pixels would then cover no source pixel, and the mean below would divide
  // by 0.
  if (aSrcWidth <= 0 || aSrcHeight <= 0 || aDstWidth <= 0 || aDstHeight <= 0 ||
      aDstWidth > aSrcWidth || aDstHeight > aSrcHeight)
    return;
  // Picture column d covers the screen columns [d * W / w, (d + 1) * W / w):
  // each screen column belongs to exactly one picture column; rows likewise.
  std::vector<int32_t> column(static_cast<size_t>(aSrcWidth));
  // Five columns scaled to two: column 0 covers [0, 2) and column 1 covers [2, 5). The products
  // are 64-bit because d * W can exceed 32 bits.
  for (int32_t d = 0; d < aDstWidth; ++d) {
    const auto from = static_cast<int32_t>(int64_t(d) * aSrcWidth / aDstWidth);
    const auto to = static_cast<int32_t>(int64_t(d + 1) * aSrcWidth / aDstWidth);
    for (int32_t x = from; x < to; ++x) column[static_cast<size_t>(x)] = d;
  }
  // Sums for one picture row at a time, three colours per column. A 32-bit sum has room for about
  // 16.8 million source pixels of value 255.
  std::vector<uint32_t> sums(static_cast<size_t>(aDstWidth) * 3);
  std::vector<uint32_t> counts(static_cast<size_t>(aDstWidth));
  for (int32_t dy = 0; dy < aDstHeight; ++dy) {  // rows from the top
    const auto from = static_cast<int32_t>(int64_t(dy) * aSrcHeight / aDstHeight);
    const auto to = static_cast<int32_t>(int64_t(dy + 1) * aSrcHeight / aDstHeight);
    std::fill(sums.begin(), sums.end(), 0u);
    std::fill(counts.begin(), counts.end(), 0u);
    for (int32_t y = from; y < to; ++y) {
      const uint8_t* in = aSrc + static_cast<size_t>(aSrcHeight - 1 - y) * aSrcWidth * 4;
      for (int32_t x = 0; x < aSrcWidth; ++x, in += 4) {
        const auto d = static_cast<size_t>(column[static_cast<size_t>(x)]);
        sums[d * 3] += in[0];
        sums[d * 3 + 1] += in[1];
        sums[d * 3 + 2] += in[2];
        ++counts[d];
      }
    }
    uint8_t* out = aDst + static_cast<size_t>(aDstHeight - 1 - dy) * aDstWidth * 4;
    for (size_t d = 0; d < static_cast<size_t>(aDstWidth); ++d, out += 4) {
      const uint32_t n = counts[d];
      // Adding n / 2 rounds to the nearest value: 10 and 11 sum to 21, and (21 + 1) / 2 gives 11.
      // With equal values v the result is v again.
      for (size_t c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((sums[d * 3 + c] + n / 2) / n);
      out[3] = 0;
    }
  }
}

// ---- TCaptureObj ----

TCaptureObj::TCaptureObj(ICaptureOwner* aOwner, TCaptureLoop& aLoop, IScreenSource& aSource)
    : FOwner(aOwner),
      FSource(aSource),
      FCapTimer(
          aLoop, [this] { CapTimerTick(); }, CST_CAP_INTERVAL_DEFAULT) {}

TCaptureObj::~TCaptureObj() = default;

void TCaptureObj::SetActive(bool aValue) {
  // Repeating the present state does nothing, so a running timer's period is not started again.
  if (aValue == FActive) return;
  FActive = aValue;
  FCapTimer.SetEnabled(aValue);
  if (aValue)
    DoActivate();
  else
    DoDeactivate();
}

// FCapInterval keeps the pace asked for, while the timer's own interval is changed after each
// capture by ScheduleNextCapture.
void TCaptureObj::SetCapInterval(uint32_t aValue) {
  FCapInterval = aValue;
  FCapTimer.SetInterval(aValue);
}

bool TCaptureObj::SetParameters(const TCaptureParam& aCapParam) {
  // Tested before the cast to unsigned, which would turn -1 into 4294967295 ms.
  if (aCapParam._capinterval <= 0) {
    AddLog(vorel::lolWarn, "TCaptureObj: capture interval " +
                               std::to_string(aCapParam._capinterval) + " replaced by " +
                               std::to_string(CST_CAP_INTERVAL_DEFAULT));
    SetCapInterval(CST_CAP_INTERVAL_DEFAULT);
  } else {
    SetCapInterval(static_cast<uint32_t>(aCapParam._capinterval));
  }
  return true;
}

void TCaptureObj::CapTimerTick() {
  // Returns with the timer still enabled, so it goes on ticking and captures resume by themselves
  // at the first tick after the suspension.
  if ((FOwner && FOwner->Suspended()) || IsUACPromptActive()) return;
  FCapTimer.SetEnabled(false);
  DoCapture();
}

// Overrides call this first; otherwise ScheduleNextCapture would measure from the start of an
// earlier capture.
void TCaptureObj::DoCapture() {
  FCapStartTick = TickMs();
}

void TCaptureObj::ScheduleNextCapture() {
  const uint32_t elapsed = TickMs() - FCapStartTick;  // unsigned: a wrap still subtracts right
  // With an interval of 100 ms, a capture that took 30 ms is followed by a wait of 70, one that
  // took 130 by a wait of 15.
  uint32_t interval = elapsed < FCapInterval ? FCapInterval - elapsed : kCapMinWait;
  if (interval == 0) interval = FCapInterval;
  FCapTimer.SetInterval(interval);
  // FActive, not true: the owner may have stopped the capture from within the frame callback, and
  // the timer must then stay off.
  FCapTimer.SetEnabled(FActive);
}

void TCaptureObj::PaintCursor(vorel::TBmpMemoryStream& aBmp, const TRect& aScreenRect,
                              int32_t aPictureWidth, int32_t aPictureHeight) {
  TCursorImage cursor;
  if (!FSource.Cursor(cursor)) return;
  TRect rect = aScreenRect;
  if (!aScreenRect.Empty() &&
      (aPictureWidth != aScreenRect.Width() || aPictureHeight != aScreenRect.Height())) {
    // The pointer's place in the scaled picture; one outside the area stays
    // outside it.
    auto scale = [](int32_t aPos, int32_t aFrom, int32_t aSide, int32_t aPicture) {
      const int64_t offset = int64_t(aPos) - aFrom;
      // Division rounds toward zero, so a pointer one pixel left of the area would land on 0,
      // inside the picture; -1 keeps it out. Inside, an offset of 1000 in a side of 3840 shown as
      // 1920 becomes 500.
      return offset < 0 ? -1 : static_cast<int32_t>(offset * aPicture / aSide);
    };
    cursor.X = scale(cursor.X, aScreenRect.Left, aScreenRect.Width(), aPictureWidth);
    cursor.Y = scale(cursor.Y, aScreenRect.Top, aScreenRect.Height(), aPictureHeight);
    // The pointer is now in picture coordinates, so the area it is checked against has to start at
    // 0, 0 as well.
    rect = {0, 0, aPictureWidth, aPictureHeight};
  }
  DrawCursorOverlay(aBmp.GetDataPtr(), aBmp.GetBmpWidth(), aBmp.GetBmpHeight(), rect, cursor);
}

// Negative sides are refused before the unsigned casts. The 64-bit product cannot wrap: 32768 x
// 32768 gives 4294967296 bytes and is refused, where 32 bits would have shown 0.
bool TCaptureObj::FitsInMemory(int32_t aWidth, int32_t aHeight) {
  return aWidth >= 0 && aHeight >= 0 &&
         uint64_t(aWidth) * uint64_t(aHeight) * 4 + vorel::TBmpMemoryStream::kHeaderSize <=
             uint64_t(INT32_MAX);
}

// The callback runs to its end before the timer is armed, so its time counts toward the interval.
// The stream is used again for later frames, so a receiver that needs the pixels longer has to
// copy them during the call.
void TCaptureObj::Deliver(vorel::TBmpMemoryStream& aBmp) {
  if (OnCaptureDataAvailable) OnCaptureDataAvailable(this, aBmp);
  ScheduleNextCapture();
}

// Does not arm the timer, which CapTimerTick has switched off; only a new activation starts
// captures again.
void TCaptureObj::Fail(int aCode) {
  AddLog(vorel::lolError, "TCaptureObj: capture failed, code " + std::to_string(aCode));
  if (OnCaptureError) OnCaptureError(this, aCode);
}

// ---- TScreenCapture ----

TScreenCapture::TScreenCapture(ICaptureOwner* aOwner, TCaptureLoop& aLoop, IScreenSource& aSource)
    : TCaptureObj(aOwner, aLoop, aSource),
      FScrCapStream(std::make_unique<vorel::TBmpMemoryStream>()),
      FFullStream(std::make_unique<vorel::TBmpMemoryStream>()) {}

// Defined here, where TBmpMemoryStream is a complete type, as the header only declares it and
// unique_ptr needs the full type to delete it. The same goes for TWindowCapture.
TScreenCapture::~TScreenCapture() = default;

bool TScreenCapture::SetParameters(const TCaptureParam& aCapParam) {
  TCaptureObj::SetParameters(aCapParam);
  const auto monitors = FSource.Monitors();
  FScrMonNo =
      aCapParam._ScrMonNo >= 0 && aCapParam._ScrMonNo < static_cast<int32_t>(monitors.size())
          ? aCapParam._ScrMonNo
          : 0;
  // The count comes from the record and is forced into the list's range; slots past it are cleared
  // so that no handle of an earlier start remains.
  FExcludeHwndCount = std::clamp(aCapParam._hwndcnt, 0, CST_CAP_EXCLUDE_HWND_LIST_MAX);
  for (int i = 0; i < CST_CAP_EXCLUDE_HWND_LIST_MAX; ++i)
    FExcludeHwndList[i] = i < FExcludeHwndCount ? aCapParam._hwndlist[i] : 0;
  return true;
}

void TScreenCapture::BlackOutExcluded(vorel::TBmpMemoryStream& aBmp, const TRect& aArea) {
  const int32_t w = aBmp.GetBmpWidth(), h = aBmp.GetBmpHeight();
  uint8_t* pixels = aBmp.GetDataPtr();
  for (int i = 0; i < FExcludeHwndCount; ++i) {
    TRect r;
    bool viewable = false;
    if (!FExcludeHwndList[i] || !FSource.WindowRect(FExcludeHwndList[i], r, viewable) || !viewable)
      continue;
    // Cuts the window to the area and makes it relative to it: a window from 1800 to 2100 over an
    // area starting at 1920 gives left 0 and right 180.
    const int32_t left = std::max(r.Left, aArea.Left) - aArea.Left;
    const int32_t right = std::min(r.Right, aArea.Right) - aArea.Left;
    const int32_t top = std::max(r.Top, aArea.Top) - aArea.Top;
    const int32_t bottom = std::min(r.Bottom, aArea.Bottom) - aArea.Top;
    if (left >= right || top >= bottom) continue;
    for (int32_t y = top; y < bottom && y < h; ++y)
      std::memset(pixels + (static_cast<size_t>(h - 1 - y) * w + left) * 4, 0,
                  static_cast<size_t>(std::min(right, w) - left) * 4);
  }
}

void TScreenCapture::DoCapture() {
  TCaptureObj::DoCapture();
  const auto monitors = FSource.Monitors();
  // Checked at each capture, since a display may have gone after the start; this is then an error,
  // with no change to display 0 as in SetParameters.
  if (FScrMonNo < 0 || FScrMonNo >= static_cast<int32_t>(monitors.size())) {
    Fail(CST_CAP_ERR_SCRCAP_INVALID_MONNO);
    return;
  }
  const TRect area = monitors[static_cast<size_t>(FScrMonNo)];
  if (!FitsInMemory(area.Width(), area.Height())) {
    AddLog(vorel::lolWarn, "TScreenCapture: a display of " + std::to_string(area.Width()) + "x" +
                               std::to_string(area.Height()) + " cannot be read; frame dropped");
    // Too large is no failure: this frame is skipped and the next tick tries again, in case the
    // display's size has changed.
    ScheduleNextCapture();
    return;
  }
  // A display larger than the screen encoder's picture is read whole and
  // scaled down, so that the frame shows all of it.
  const TCapturePictureSize picture = CapturePictureSize(area.Width(), area.Height());
  const bool scaled = picture.Width != area.Width() || picture.Height != area.Height();
  // Without scaling the display is read straight into the stream that is delivered, which saves a
  // copy.
  vorel::TBmpMemoryStream& full = scaled ? *FFullStream : *FScrCapStream;
  try {
    full.SetBitmapSize(area.Width(), area.Height(), 4);
    // The stream is reused, so pixels that Grab leaves unwritten would otherwise show an earlier
    // frame.
    std::memset(full.GetDataPtr(), 0, static_cast<size_t>(area.Width()) * area.Height() * 4);
    if (!FSource.Grab(area, full.GetDataPtr(), area.Width(), area.Height())) {
      Fail(CST_CAP_ERR_SCRCAP_FAIL);
      return;
    }
    // Done before scaling, while the rectangles still match the pixels and before the windows'
    // colours can blend into their neighbours.
    BlackOutExcluded(full, area);
    if (scaled) {
      FScrCapStream->SetBitmapSize(picture.Width, picture.Height, 4);
      ScaleBitmapDown(full.GetDataPtr(), area.Width(), area.Height(), FScrCapStream->GetDataPtr(),
                      picture.Width, picture.Height);
    }
  } catch (const std::exception& e) {
    AddLog(vorel::lolError, std::string("TScreenCapture: ") + e.what());
    Fail(CST_CAP_ERR_SCRCAP_FAIL);
    return;
  }
  // Painted after scaling so that the pointer is not shrunk, and after the black-out so that it
  // shows over blacked-out windows too.
  PaintCursor(*FScrCapStream, area, picture.Width, picture.Height);
  Deliver(*FScrCapStream);
}

// ---- TWindowCapture ----

TWindowCapture::TWindowCapture(ICaptureOwner* aOwner, TCaptureLoop& aLoop, IScreenSource& aSource)
    : TCaptureObj(aOwner, aLoop, aSource),
      FMemStream(std::make_unique<vorel::TBmpMemoryStream>()),
      FFullStream(std::make_unique<vorel::TBmpMemoryStream>()) {}

TWindowCapture::~TWindowCapture() = default;

bool TWindowCapture::SetParameters(const TCaptureParam& aCapParam) {
  TCaptureObj::SetParameters(aCapParam);
  if (aCapParam._hwndcnt > 0) FTargetHandle = aCapParam._hwndlist[0];
  return true;
}

TRect TWindowCapture::GetCaptureRect(uint32_t aWindow) {
  TRect r;
  bool viewable = false;
  // A hidden window still gives its rectangle, as viewable is not looked at.
  if (!aWindow || !FSource.ClientRect(aWindow, r, viewable)) return TRect{};
  return r;
}

void TWindowCapture::DoCapture() {
  TCaptureObj::DoCapture();
  if (!FSource.Ok()) {
    Fail(CST_CAP_ERR_WINCAP_GETDC_EXCEPTION);
    return;
  }
  // A window that is gone (its program closed it) cannot be read any more:
  // reported like a window whose device context cannot be taken, so the
  // messenger ends the share instead of sending empty pictures on.
  TRect rect;
  bool viewable = false;
  if (!FTargetHandle || !FSource.ClientRect(FTargetHandle, rect, viewable)) {
    Fail(CST_CAP_ERR_WINCAP_GETDC_EXCEPTION);
    return;
  }
  // The rounded sides are tested, as these are what an unscaled bitmap needs: 1023 x 766 takes up
  // 1024 x 768.
  if (!FitsInMemory(RoundUp4(rect.Width()), RoundUp4(rect.Height()))) {
    AddLog(vorel::lolWarn, "TWindowCapture: a window of " + std::to_string(rect.Width()) + "x" +
                               std::to_string(rect.Height()) + " cannot be read; frame dropped");
    ScheduleNextCapture();
    return;
  }
  int32_t w = rect.Empty() ? 0 : RoundUp4(rect.Width());
  int32_t h = rect.Empty() ? 0 : RoundUp4(rect.Height());
  // A window larger than the screen encoder's picture is read at its own
  // size and scaled down to fit, so that the frame shows all of it.
  TCapturePictureSize picture{rect.Width(), rect.Height()};
  const bool scaled = w > CST_CAP_WIDTH_MAX || h > CST_CAP_HEIGHT_MAX;
  if (scaled) {
    picture = CapturePictureSize(rect.Width(), rect.Height());
    // A picture that is scaled needs no added columns or rows, so the window is read at its exact
    // size.
    w = rect.Width();
    h = rect.Height();
  }
  vorel::TBmpMemoryStream& full = scaled ? *FFullStream : *FMemStream;
  try {
    full.SetBitmapSize(w, h, 4);
    std::memset(full.GetDataPtr(), 0, static_cast<size_t>(w) * h * 4);
    // The screen where a hidden (unmapped) window lies shows other windows:
    // its picture stays black. A shown window's own contents are read; only
    // where the server cannot give them is the screen copied, with whatever
    // covers the window.
    uint8_t* pixels = full.GetDataPtr();
    // The screen is read only after GrabWindow has failed, and only when both fail is it an error.
    // Hidden or empty windows skip both reads and keep the zeroed pixels.
    if (viewable && !rect.Empty() && !FSource.GrabWindow(FTargetHandle, pixels, w, h) &&
        !FSource.Grab(rect, pixels, w, h)) {
      Fail(CST_CAP_ERR_WINCAP_UNKNOWN_EXCEPTION);
      return;
    }
    if (scaled) {
      FMemStream->SetBitmapSize(picture.Width, picture.Height, 4);
      ScaleBitmapDown(pixels, w, h, FMemStream->GetDataPtr(), picture.Width, picture.Height);
    }
  } catch (const std::exception& e) {
    AddLog(vorel::lolError, std::string("TWindowCapture: ") + e.what());
    Fail(CST_CAP_ERR_WINCAP_UNKNOWN_EXCEPTION);
    return;
  }
  // The picture's size leaves out the added columns and rows, so the pointer is cut at the
  // window's real edge; a hidden window gets no pointer.
  if (viewable) PaintCursor(*FMemStream, rect, picture.Width, picture.Height);
  Deliver(*FMemStream);
}

}  // namespace tesmond
