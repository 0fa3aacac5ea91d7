#include "capture/x11/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/runtime/logger.h"

namespace tesmond {

namespace {

// The last protocol error of this process's connections; Xlib calls the
// handler on the thread that made the request.
thread_local int tLastXError = 0;

int OnXError(Display*, XErrorEvent* aEvent) {
  tLastXError = aEvent->error_code ? aEvent->error_code : 1;
  return 0;
}

}  // namespace

struct TX11Screen::TImpl {
  Display* Dpy = nullptr;
  Window Root = 0;
  int RootWidth = 0, RootHeight = 0;
  bool HasShm = false, HasFixes = false, HasRandr = false;
  // The shared-memory image, kept while the captured size stays.
  XImage* ShmImage = nullptr;
  XShmSegmentInfo ShmInfo{};

  void FreeShm() {
    if (!ShmImage) return;
    XShmDetach(Dpy, &ShmInfo);
    XSync(Dpy, False);
    XDestroyImage(ShmImage);  // frees the XImage, not the segment
    ::shmdt(ShmInfo.shmaddr);
    ShmImage = nullptr;
    ShmInfo = {};
  }

  XImage* ShmFor(int aWidth, int aHeight) {
    if (ShmImage && ShmImage->width == aWidth && ShmImage->height == aHeight) return ShmImage;
    FreeShm();
    const int screen = DefaultScreen(Dpy);
    XImage* img = XShmCreateImage(
        Dpy, DefaultVisual(Dpy, screen), static_cast<unsigned>(DefaultDepth(Dpy, screen)), ZPixmap,
        nullptr, &ShmInfo, static_cast<unsigned>(aWidth), static_cast<unsigned>(aHeight));
    if (!img) return nullptr;
    ShmInfo.shmid = ::shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height,
                             IPC_CREAT | 0600);
    if (ShmInfo.shmid < 0) {
      XDestroyImage(img);
      return nullptr;
    }
    ShmInfo.shmaddr = img->data = static_cast<char*>(::shmat(ShmInfo.shmid, nullptr, 0));
    ShmInfo.readOnly = False;
    tLastXError = 0;
    const bool attached = XShmAttach(Dpy, &ShmInfo) && (XSync(Dpy, False), tLastXError == 0);
    // Marked for removal at once: the segment goes when both sides detach,
    // also when this process dies.
    ::shmctl(ShmInfo.shmid, IPC_RMID, nullptr);
    if (!attached || ShmInfo.shmaddr == reinterpret_cast<char*>(-1)) {
      if (ShmInfo.shmaddr != reinterpret_cast<char*>(-1)) ::shmdt(ShmInfo.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      ShmInfo = {};
      HasShm = false;  // a remote display: plain reads from now on
      return nullptr;
    }
    ShmImage = img;
    return img;
  }
};

TX11Screen::TX11Screen() : FImpl(std::make_unique<TImpl>()) {
  XSetErrorHandler(OnXError);
  FImpl->Dpy = XOpenDisplay(nullptr);
  if (!FImpl->Dpy) {
    vorel::AddLog(vorel::lolError, "TX11Screen: the display cannot be opened");
    return;
  }
  Display* d = FImpl->Dpy;
  FImpl->Root = DefaultRootWindow(d);
  FImpl->RootWidth = DisplayWidth(d, DefaultScreen(d));
  FImpl->RootHeight = DisplayHeight(d, DefaultScreen(d));
  int major = 0, minor = 0, event = 0, error = 0;
  Bool pixmaps = False;
  FImpl->HasShm = XShmQueryVersion(d, &major, &minor, &pixmaps) == True;
  FImpl->HasFixes = XFixesQueryExtension(d, &event, &error) == True;
  FImpl->HasRandr = XRRQueryExtension(d, &event, &error) == True;
}

TX11Screen::~TX11Screen() {
  if (!FImpl->Dpy) return;
  FImpl->FreeShm();
  XCloseDisplay(FImpl->Dpy);
}

bool TX11Screen::Ok() const {
  return FImpl->Dpy != nullptr;
}

bool TX11Screen::UsesShm() const {
  return FImpl->HasShm;
}

std::vector<TRect> TX11Screen::Monitors() {
  std::vector<TRect> out;
  if (!FImpl->Dpy) return out;
  Display* d = FImpl->Dpy;
  // The root's size may change (a monitor added): read it again.
  XWindowAttributes ra;
  if (XGetWindowAttributes(d, FImpl->Root, &ra)) {
    FImpl->RootWidth = ra.width;
    FImpl->RootHeight = ra.height;
  }
  if (FImpl->HasRandr) {
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, FImpl->Root, True, &n);
    for (int i = 0; i < n; ++i)
      out.push_back({mons[i].x, mons[i].y, mons[i].x + mons[i].width, mons[i].y + mons[i].height});
    if (mons) XRRFreeMonitors(mons);
  }
  if (out.empty()) out.push_back({0, 0, FImpl->RootWidth, FImpl->RootHeight});
  return out;
}

bool TX11Screen::Grab(const TRect& aArea, uint8_t* aBmpPixels, int32_t aBmpWidth,
                      int32_t aBmpHeight) {
  if (!FImpl->Dpy) return false;
  Display* d = FImpl->Dpy;
  // Only the part on the screen can be read; the rest stays as it was.
  const int x0 = std::max(aArea.Left, 0), y0 = std::max(aArea.Top, 0);
  const int x1 = std::min(aArea.Right, FImpl->RootWidth),
            y1 = std::min(aArea.Bottom, FImpl->RootHeight);
  if (x0 >= x1 || y0 >= y1) return true;
  const int w = x1 - x0, h = y1 - y0;

  XImage* img = nullptr;
  bool owned = false;
  tLastXError = 0;
  if (FImpl->HasShm) {
    img = FImpl->ShmFor(w, h);
    if (img && !XShmGetImage(d, FImpl->Root, img, x0, y0, AllPlanes)) img = nullptr;
  }
  if (!img) {
    img = XGetImage(d, FImpl->Root, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                    AllPlanes, ZPixmap);
    owned = img != nullptr;
  }
  if (!img || tLastXError) {
    if (owned) XDestroyImage(img);
    return false;
  }
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                      img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                      img->blue_mask == 0xFF;
  const int dx = x0 - aArea.Left, dy = y0 - aArea.Top;
  for (int row = 0; row < h; ++row) {
    const int frameRow = dy + row;  // from the top
    if (frameRow >= aBmpHeight) break;
    uint8_t* out =
        aBmpPixels + (static_cast<size_t>(aBmpHeight - 1 - frameRow) * aBmpWidth + dx) * 4;
    const int cols = std::min(w, aBmpWidth - dx);
    if (direct) {
      const auto* in = reinterpret_cast<const uint8_t*>(img->data) +
                       static_cast<size_t>(row) * img->bytes_per_line;
      for (int c = 0; c < cols; ++c) {
        out[4 * c] = in[4 * c];
        out[4 * c + 1] = in[4 * c + 1];
        out[4 * c + 2] = in[4 * c + 2];
        out[4 * c + 3] = 0;
      }
    } else {
      for (int c = 0; c < cols; ++c) {
        const unsigned long p = XGetPixel(img, c, row);
        auto channel = [p](unsigned long mask) -> uint8_t {
          if (!mask) return 0;
          int shift = 0;
          while (!((mask >> shift) & 1)) ++shift;
          const unsigned long max = mask >> shift;
          return static_cast<uint8_t>(((p & mask) >> shift) * 255 / max);
        };
        out[4 * c] = channel(img->blue_mask);
        out[4 * c + 1] = channel(img->green_mask);
        out[4 * c + 2] = channel(img->red_mask);
        out[4 * c + 3] = 0;
      }
    }
  }
  if (owned) XDestroyImage(img);
  return true;
}

bool TX11Screen::WindowRect(uint32_t aWindow, TRect& aRect, bool& aViewable) {
  if (!FImpl->Dpy || !aWindow) return false;
  Display* d = FImpl->Dpy;
  tLastXError = 0;
  // The outer rectangle is that of the window's top-level ancestor (the
  // frame a window manager put around it), or of the window itself.
  Window w = aWindow;
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n) || tLastXError) return false;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    w = parent;
  }
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || tLastXError) return false;
  XWindowAttributes own;
  if (!XGetWindowAttributes(d, aWindow, &own) || tLastXError) return false;
  aViewable = own.map_state == IsViewable;
  int rx = 0, ry = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, FImpl->Root, -a.border_width, -a.border_width, &rx, &ry,
                             &child) ||
      tLastXError)
    return false;
  aRect = {rx, ry, rx + a.width + 2 * a.border_width, ry + a.height + 2 * a.border_width};
  return true;
}

bool TX11Screen::Cursor(TCursorImage& aCursor) {
  if (!FImpl->Dpy || !FImpl->HasFixes) return false;
  XFixesCursorImage* c = XFixesGetCursorImage(FImpl->Dpy);
  if (!c) return false;
  aCursor.X = c->x - c->xhot;
  aCursor.Y = c->y - c->yhot;
  aCursor.Width = c->width;
  aCursor.Height = c->height;
  aCursor.Argb.resize(static_cast<size_t>(c->width) * c->height);
  for (size_t i = 0; i < aCursor.Argb.size(); ++i)
    aCursor.Argb[i] = static_cast<uint32_t>(c->pixels[i]);  // unsigned long holds 32 bits
  XFree(c);
  return true;
}

}  // namespace tesmond
