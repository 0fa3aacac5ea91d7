// Finding top-level windows of other programs by class and title (X11).
//
// A window's class is its WM_CLASS (the class or the instance name match);
// its title is _NET_WM_NAME, else WM_NAME. A "top-level" window is the first
// window with a WM_CLASS on the way down from the root, so windows that a
// window manager has reparented are found too. Every call opens its own short
// connection (xcb, so a window that vanishes midway is an error reply, not a
// fatal X error); $DISPLAY names the server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vorel {

using TWndHandle = uint64_t;

class TFindWndObj {
 public:
  // The first top-level window of that class, whatever its title.
  static TWndHandle FindTopLevelWindowByClass(const std::string& aWndClass);
  // The first top-level window of that class that process aPid says it owns
  // (_NET_WM_PID), else the first of that class whatever its process.
  static TWndHandle FindOwnTopLevelWindowByClass(const std::string& aWndClass, uint32_t aPid);
};

// The same search by class over one connection kept between calls, for a
// caller that looks again and again (a watcher waiting for a window): a
// connection's set-up costs the X server more than the search. A broken
// connection is made again at the next call.
class TKeptWindowFinder {
 public:
  TKeptWindowFinder();
  ~TKeptWindowFinder();
  TKeptWindowFinder(const TKeptWindowFinder&) = delete;
  TKeptWindowFinder& operator=(const TKeptWindowFinder&) = delete;
  // As TFindWndObj::FindTopLevelWindowByClass.
  TWndHandle FindTopLevelWindowByClass(const std::string& aWndClass);

 private:
  struct TConn;
  std::unique_ptr<TConn> FConn;
};

// Lets the add-on launcher find the main window's id ("vmcaller") here: this
// process's window of the class before any other's.
void InstallX11TopWindowFinder();

}  // namespace vorel
