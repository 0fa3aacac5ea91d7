// A desktop's tray as a panel provides it, for tests under a bare X server:
// a window owning the tray manager's selection of screen 0 while the object
// lives, so that Qt takes a system tray to be there. Header only: the tests
// that play a tray link xcb themselves.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>

namespace talk::testing {

class TX11TrayStandIn {
 public:
  TX11TrayStandIn() : FConn(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(FConn)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data;
    FWindow = xcb_generate_id(FConn);
    xcb_create_window(FConn, XCB_COPY_FROM_PARENT, FWindow, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char name[] = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(FConn, xcb_intern_atom(FConn, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    xcb_set_selection_owner(FConn, FWindow, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    // A round trip: the server has the owner before anyone asks.
    std::free(xcb_get_input_focus_reply(FConn, xcb_get_input_focus(FConn), nullptr));
    FMade = true;
  }
  ~TX11TrayStandIn() {
    if (FWindow) xcb_destroy_window(FConn, FWindow);
    xcb_disconnect(FConn);
  }
  TX11TrayStandIn(const TX11TrayStandIn&) = delete;
  TX11TrayStandIn& operator=(const TX11TrayStandIn&) = delete;
  bool Made() const { return FMade; }

 private:
  xcb_connection_t* FConn;
  xcb_window_t FWindow = 0;
  bool FMade = false;
};

}  // namespace talk::testing
