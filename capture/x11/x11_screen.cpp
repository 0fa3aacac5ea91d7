#include "capture/x11/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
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

// Copies the aWidth x aHeight pixels of aImg (rows from the top) into a
// bottom-up 32-bit bitmap (blue, green, red, 0) at (aDx, aDy), cut to the
// bitmap. The masks are the visual's: an image read from a pixmap carries
// none of its own.
void CopyPixels(XImage* aImg, unsigned long aRedMask, unsigned long aGreenMask,
                unsigned long aBlueMask, int aWidth, int aHeight, int aDx, int aDy,
                uint8_t* aBmpPixels, int32_t aBmpWidth, int32_t aBmpHeight) {
  const bool direct = aImg->bits_per_pixel == 32 && aImg->byte_order == LSBFirst &&
                      aRedMask == 0xFF0000 && aGreenMask == 0xFF00 && aBlueMask == 0xFF;
  for (int row = 0; row < aHeight; ++row) {
    const int frameRow = aDy + row;  // from the top
    if (frameRow >= aBmpHeight) break;
    uint8_t* out =
        aBmpPixels + (static_cast<size_t>(aBmpHeight - 1 - frameRow) * aBmpWidth + aDx) * 4;
    const int cols = std::min(aWidth, aBmpWidth - aDx);
    if (direct) {
      const auto* in = reinterpret_cast<const uint8_t*>(aImg->data) +
                       static_cast<size_t>(row) * aImg->bytes_per_line;
      for (int c = 0; c < cols; ++c, in += 4, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0;
      }
    } else {
      for (int c = 0; c < cols; ++c) {
        const unsigned long p = XGetPixel(aImg, c, row);
        auto channel = [p](unsigned long mask) -> uint8_t {
          if (!mask) return 0;
          int shift = 0;
          while (!((mask >> shift) & 1)) ++shift;
          const unsigned long max = mask >> shift;
          return static_cast<uint8_t>(((p & mask) >> shift) * 255 / max);
        };
        out[0] = channel(aBlueMask);
        out[1] = channel(aGreenMask);
        out[2] = channel(aRedMask);
        out[3] = 0;
        out += 4;
      }
    }
  }
}

}  // namespace

struct TX11Screen::TImpl {
  Display* Dpy = nullptr;
  Window Root = 0;
  int RootWidth = 0, RootHeight = 0;
  bool HasShm = false, HasFixes = false, HasRandr = false, HasComposite = false;
  // The window redirected for GrabWindow (one shared window at a time); the
  // server undoes the redirection when this connection closes.
  Window Redirected = 0;

  void Unredirect() {
    if (!Redirected) return;
    tLastXError = 0;
    XCompositeUnredirectWindow(Dpy, Redirected, CompositeRedirectAutomatic);
    XSync(Dpy, False);  // a window that is gone answers BadWindow: ignored
    tLastXError = 0;
    Redirected = 0;
  }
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
    // NOLINTNEXTLINE(performance-no-int-to-ptr): shmat's error value, (void*)-1
    char* const shmFailed = reinterpret_cast<char*>(-1);
    if (!attached || ShmInfo.shmaddr == shmFailed) {
      if (ShmInfo.shmaddr != shmFailed) ::shmdt(ShmInfo.shmaddr);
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

TX11Screen::TX11Screen(bool aUseComposite) : FImpl(std::make_unique<TImpl>()) {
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
  // Named window pixmaps came with version 0.2.
  int cmajor = 0, cminor = 2;
  FImpl->HasComposite = aUseComposite && XCompositeQueryExtension(d, &event, &error) == True &&
                        XCompositeQueryVersion(d, &cmajor, &cminor) && (cmajor > 0 || cminor >= 2);
}

TX11Screen::~TX11Screen() {
  if (!FImpl->Dpy) return;
  FImpl->Unredirect();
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
  CopyPixels(img, img->red_mask, img->green_mask, img->blue_mask, w, h, x0 - aArea.Left,
             y0 - aArea.Top, aBmpPixels, aBmpWidth, aBmpHeight);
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

bool TX11Screen::ClientRect(uint32_t aWindow, TRect& aRect, bool& aViewable) {
  if (!FImpl->Dpy || !aWindow) return false;
  Display* d = FImpl->Dpy;
  tLastXError = 0;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, aWindow, &a) || tLastXError) return false;
  int rx = 0, ry = 0;
  Window child = 0;
  // (0, 0) of a window is its inside corner, within its border.
  if (!XTranslateCoordinates(d, aWindow, FImpl->Root, 0, 0, &rx, &ry, &child) || tLastXError)
    return false;
  aViewable = a.map_state == IsViewable;
  aRect = {rx, ry, rx + a.width, ry + a.height};
  return true;
}

bool TX11Screen::GrabWindow(uint32_t aWindow, uint8_t* aBmpPixels, int32_t aBmpWidth,
                            int32_t aBmpHeight) {
  if (!FImpl->Dpy || !FImpl->HasComposite || !aWindow) return false;
  Display* d = FImpl->Dpy;
  if (FImpl->Redirected != aWindow) {
    FImpl->Unredirect();
    // Automatic: the server keeps drawing the window on the screen, and
    // paints (or has its program paint) the parts that were covered.
    tLastXError = 0;
    XCompositeRedirectWindow(d, aWindow, CompositeRedirectAutomatic);
    XSync(d, False);
    if (tLastXError) {
      tLastXError = 0;
      return false;
    }
    FImpl->Redirected = aWindow;
  }
  tLastXError = 0;
  XWindowAttributes a;
  // Only a shown window has an off-screen picture.
  if (!XGetWindowAttributes(d, aWindow, &a) || tLastXError || a.map_state != IsViewable ||
      a.c_class != InputOutput || !a.visual)
    return false;
  // The picture is named anew for each frame: a resized window gets a new one.
  const Pixmap pm = XCompositeNameWindowPixmap(d, aWindow);
  XSync(d, False);
  if (tLastXError) return false;
  // The pixmap holds the border too; the window's own area lies inside it.
  XImage* img = XGetImage(d, pm, a.border_width, a.border_width, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  XFreePixmap(d, pm);
  if (!img || tLastXError) {
    if (img) XDestroyImage(img);
    return false;
  }
  CopyPixels(img, a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask, a.width, a.height,
             0, 0, aBmpPixels, aBmpWidth, aBmpHeight);
  XDestroyImage(img);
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
