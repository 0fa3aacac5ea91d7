// A picture of one monitor as a BMP file image (X11).
//
// Monitors are the RandR monitor list in the server's order (the whole root
// window is monitor 0 when RandR is missing). The picture is read from the
// root window, so it shows what the screen shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorel {

struct TMonitorRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The monitors of $DISPLAY; empty when there is no display.
std::vector<TMonitorRect> ScreenMonitors();

// Writes monitor aScrIdx as a 32-bit BMP file image to AStream; writes
// nothing (and returns false) when the screen cannot be read.
bool WriteWindowsToStream(std::vector<uint8_t>& AStream, int aScrIdx);

// Dest holds the BMP file image of the monitor, or stays empty.
void TakeScreenshot(std::vector<uint8_t>& Dest, int aScrIdx);

// A bottom-up 32-bit BI_RGB BMP file image of top-down BGRX rows.
std::vector<uint8_t> EncodeBmp32(int aWidth, int aHeight, const std::vector<uint8_t>& aBgrxTopDown);

}  // namespace vorel
