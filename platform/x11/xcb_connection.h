// One short xcb connection to $DISPLAY and its default screen, for the
// window finder and the screenshot.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vorel {

template <typename T>
using TXcbReply = std::unique_ptr<T, decltype(&std::free)>;

class TXcbConnection {
 public:
  TXcbConnection() {
    int screenNo = 0;
    FConn = xcb_connect(nullptr, &screenNo);
    if (xcb_connection_has_error(FConn)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(FConn));
    for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) FScreen = it.data;
  }
  ~TXcbConnection() { xcb_disconnect(FConn); }
  TXcbConnection(const TXcbConnection&) = delete;
  TXcbConnection& operator=(const TXcbConnection&) = delete;

  bool Ok() const { return FScreen && !xcb_connection_has_error(FConn); }
  xcb_connection_t* Conn() const { return FConn; }
  // Null when there is no display.
  xcb_screen_t* Screen() const { return FScreen; }

 private:
  xcb_connection_t* FConn = nullptr;
  xcb_screen_t* FScreen = nullptr;
};

}  // namespace vorel
