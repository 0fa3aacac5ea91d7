// What the share menus list (X11): the monitors, as RandR reports them, and
// the top-level windows with their titles and outer rectangles.
//
// Each call opens its own short xcb connection to $DISPLAY; a window that
// vanishes midway is skipped, never a fatal X error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorel {

struct TDesktopRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const TDesktopRect&) const = default;
};

struct TMonitorInfo {
  std::string Name;  // the RandR monitor name ("DP-1", or what --setmonitor gave)
  TDesktopRect Bounds;
  bool Primary = false;
};

struct TTopWindowInfo {
  uint64_t Handle = 0;  // the program's own window (the one with WM_CLASS)
  std::string Title;    // _NET_WM_NAME, else WM_NAME
  bool Visible = false;
};

// The monitors in the server's order; the whole screen as one monitor when
// RandR lists none; empty when there is no display.
std::vector<TMonitorInfo> ListMonitors();

// The top-level windows, topmost first (the stacking order from the top);
// empty when there is no display.
std::vector<TTopWindowInfo> ListTopLevelWindows();

// The outer rectangle of a window on the desktop: of its frame when a
// window manager framed it. Nothing when the window does not exist.
std::optional<TDesktopRect> WindowOuterRect(uint64_t aHandle);

}  // namespace vorel
