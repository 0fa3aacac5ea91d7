#include "capture/core/capture_obj.h"

#include <algorithm>
#include <cstring>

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
  const int32_t cw = std::min(aCursor.Width, kCursorBmpSize);
  const int32_t ch = std::min(aCursor.Height, kCursorBmpSize);
  if (aCursor.Argb.size() < static_cast<size_t>(std::max(aCursor.Width, 0)) *
                                static_cast<size_t>(std::max(aCursor.Height, 0)))
    return;
  for (int32_t r = 0; r < ch; ++r) {
    for (int32_t c = 0; c < cw; ++c) {
      const uint32_t s = aCursor.Argb[static_cast<size_t>(r) * aCursor.Width + c];
      const uint32_t a = s >> 24;
      if (a == 0) continue;
      uint32_t out = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t src = (s >> shift) & 0xFF;
        const uint32_t key = (kCursorKeyColor >> shift) & 0xFF;
        out |= std::min<uint32_t>(255, src + key * (255 - a) / 255) << shift;
      }
      pic[r][c] = out;
    }
  }

  int32_t x = aCursor.X, y = aCursor.Y;
  if (x < aScreenRect.Left || x > aScreenRect.Right || y < aScreenRect.Top ||
      y > aScreenRect.Bottom)
    return;
  x -= aScreenRect.Left;
  y -= aScreenRect.Top;
  int32_t rows = kCursorBmpSize, cols = kCursorBmpSize;
  if (y + rows > aScreenRect.Height()) rows = aScreenRect.Height() - y;
  if (x + cols > aScreenRect.Width()) cols = aScreenRect.Width() - x;
  // The frame may be smaller than the area (never in practice): stay inside.
  rows = std::min(rows, aFrameHeight - y);
  cols = std::min(cols, aFrameWidth - x);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* line = aPixels + static_cast<size_t>(aFrameHeight - 1 - y - r) * aFrameWidth * 4;
    for (int32_t c = 0; c < cols; ++c) {
      const uint32_t cp = pic[r][c];
      if (cp == kCursorKeyColor) continue;
      const uint32_t v = (cp ^ 0x00FFFFFFu) | 0x00FF0000u;
      uint8_t* px = line + static_cast<size_t>(x + c) * 4;
      px[0] = static_cast<uint8_t>(v);
      px[1] = static_cast<uint8_t>(v >> 8);
      px[2] = static_cast<uint8_t>(v >> 16);
      px[3] = static_cast<uint8_t>(v >> 24);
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
  if (aValue == FActive) return;
  FActive = aValue;
  FCapTimer.SetEnabled(aValue);
  if (aValue)
    DoActivate();
  else
    DoDeactivate();
}

void TCaptureObj::SetCapInterval(uint32_t aValue) {
  FCapInterval = aValue;
  FCapTimer.SetInterval(aValue);
}

bool TCaptureObj::SetParameters(const TCaptureParam& aCapParam) {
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
  if ((FOwner && FOwner->Suspended()) || IsUACPromptActive()) return;
  FCapTimer.SetEnabled(false);
  DoCapture();
}

void TCaptureObj::DoCapture() {
  FCapStartTick = TickMs();
}

void TCaptureObj::ScheduleNextCapture() {
  const uint32_t elapsed = TickMs() - FCapStartTick;  // unsigned: a wrap still subtracts right
  uint32_t interval = elapsed < FCapInterval ? FCapInterval - elapsed : kCapMinWait;
  if (interval == 0) interval = FCapInterval;
  FCapTimer.SetInterval(interval);
  FCapTimer.SetEnabled(FActive);
}

void TCaptureObj::PaintCursor(vorel::TBmpMemoryStream& aBmp, const TRect& aScreenRect) {
  TCursorImage cursor;
  if (!FSource.Cursor(cursor)) return;
  DrawCursorOverlay(aBmp.GetDataPtr(), aBmp.GetBmpWidth(), aBmp.GetBmpHeight(), aScreenRect,
                    cursor);
}

void TCaptureObj::Deliver(vorel::TBmpMemoryStream& aBmp) {
  if (OnCaptureDataAvailable) OnCaptureDataAvailable(this, aBmp);
  ScheduleNextCapture();
}

void TCaptureObj::Fail(int aCode) {
  AddLog(vorel::lolError, "TCaptureObj: capture failed, code " + std::to_string(aCode));
  if (OnCaptureError) OnCaptureError(this, aCode);
}

// ---- TScreenCapture ----

TScreenCapture::TScreenCapture(ICaptureOwner* aOwner, TCaptureLoop& aLoop, IScreenSource& aSource)
    : TCaptureObj(aOwner, aLoop, aSource),
      FScrCapStream(std::make_unique<vorel::TBmpMemoryStream>()) {}

TScreenCapture::~TScreenCapture() = default;

bool TScreenCapture::SetParameters(const TCaptureParam& aCapParam) {
  TCaptureObj::SetParameters(aCapParam);
  const auto monitors = FSource.Monitors();
  FScrMonNo =
      aCapParam._ScrMonNo >= 0 && aCapParam._ScrMonNo < static_cast<int32_t>(monitors.size())
          ? aCapParam._ScrMonNo
          : 0;
  FExcludeHwndCount = std::clamp(aCapParam._hwndcnt, 0, CST_CAP_EXCLUDE_HWND_LIST_MAX);
  for (int i = 0; i < CST_CAP_EXCLUDE_HWND_LIST_MAX; ++i)
    FExcludeHwndList[i] = i < FExcludeHwndCount ? aCapParam._hwndlist[i] : 0;
  return true;
}

TRect TScreenCapture::CaptureArea(const TRect& aMonitor) {
  TRect area = aMonitor;
  area.Right = area.Left + std::min(aMonitor.Width(), CST_CAP_WIDTH_MAX);
  area.Bottom = area.Top + std::min(aMonitor.Height(), CST_CAP_HEIGHT_MAX);
  return area;
}

void TScreenCapture::BlackOutExcluded(vorel::TBmpMemoryStream& aBmp, const TRect& aArea) {
  const int32_t w = aBmp.GetBmpWidth(), h = aBmp.GetBmpHeight();
  uint8_t* pixels = aBmp.GetDataPtr();
  for (int i = 0; i < FExcludeHwndCount; ++i) {
    TRect r;
    bool viewable = false;
    if (!FExcludeHwndList[i] || !FSource.WindowRect(FExcludeHwndList[i], r, viewable) || !viewable)
      continue;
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
  if (FScrMonNo < 0 || FScrMonNo >= static_cast<int32_t>(monitors.size())) {
    Fail(CST_CAP_ERR_SCRCAP_INVALID_MONNO);
    return;
  }
  const TRect area = CaptureArea(monitors[static_cast<size_t>(FScrMonNo)]);
  try {
    FScrCapStream->SetBitmapSize(area.Width(), area.Height(), 4);
    std::memset(FScrCapStream->GetDataPtr(), 0,
                static_cast<size_t>(area.Width()) * area.Height() * 4);
    if (!FSource.Grab(area, FScrCapStream->GetDataPtr(), area.Width(), area.Height())) {
      Fail(CST_CAP_ERR_SCRCAP_FAIL);
      return;
    }
  } catch (const std::exception& e) {
    AddLog(vorel::lolError, std::string("TScreenCapture: ") + e.what());
    Fail(CST_CAP_ERR_SCRCAP_FAIL);
    return;
  }
  BlackOutExcluded(*FScrCapStream, area);
  PaintCursor(*FScrCapStream, area);
  Deliver(*FScrCapStream);
}

// ---- TWindowCapture ----

TWindowCapture::TWindowCapture(ICaptureOwner* aOwner, TCaptureLoop& aLoop, IScreenSource& aSource)
    : TCaptureObj(aOwner, aLoop, aSource),
      FMemStream(std::make_unique<vorel::TBmpMemoryStream>()) {}

TWindowCapture::~TWindowCapture() = default;

bool TWindowCapture::SetParameters(const TCaptureParam& aCapParam) {
  TCaptureObj::SetParameters(aCapParam);
  if (aCapParam._hwndcnt > 0) FTargetHandle = aCapParam._hwndlist[0];
  return true;
}

TRect TWindowCapture::GetCaptureRect(uint32_t aWindow) {
  TRect r;
  bool viewable = false;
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
  const int32_t w = rect.Empty() ? 0 : RoundUp4(rect.Width());
  const int32_t h = rect.Empty() ? 0 : RoundUp4(rect.Height());
  // A window larger than the shared block can hold gives no frame; the
  // cadence goes on, so the share resumes once the window is smaller.
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4 + vorel::TBmpMemoryStream::kHeaderSize;
  if (bytes > kSharedMemMaxImage) {
    AddLog(vorel::lolWarn, "TWindowCapture: a window of " + std::to_string(w) + "x" +
                               std::to_string(h) + " does not fit the shared block; frame dropped");
    ScheduleNextCapture();
    return;
  }
  try {
    FMemStream->SetBitmapSize(w, h, 4);
    std::memset(FMemStream->GetDataPtr(), 0, static_cast<size_t>(w) * h * 4);
    // The screen where a hidden (unmapped) window lies shows other windows:
    // its picture stays black. A shown window's own contents are read; only
    // where the server cannot give them is the screen copied, with whatever
    // covers the window.
    uint8_t* pixels = FMemStream->GetDataPtr();
    if (viewable && !rect.Empty() && !FSource.GrabWindow(FTargetHandle, pixels, w, h) &&
        !FSource.Grab(rect, pixels, w, h)) {
      Fail(CST_CAP_ERR_WINCAP_UNKNOWN_EXCEPTION);
      return;
    }
  } catch (const std::exception& e) {
    AddLog(vorel::lolError, std::string("TWindowCapture: ") + e.what());
    Fail(CST_CAP_ERR_WINCAP_UNKNOWN_EXCEPTION);
    return;
  }
  if (viewable) PaintCursor(*FMemStream, rect);
  Deliver(*FMemStream);
}

}  // namespace tesmond
