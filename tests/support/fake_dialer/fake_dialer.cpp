// A stand-in for the outside dialer program, for the dialer bridge's tests.
//
// Started by the bridge (any arguments but "--serve"), it writes what it was
// given to "fake_dialer.out" in its working folder and ends:
//   "ARGC <n>", one "ARG <argument>" per argument, "CWD <working folder>".
// Started as "--serve <block name> [<wait ms>]" by a test, it opens the
// block (86 bytes, with its event), prints "READY", waits for the event,
// takes the mutex, prints "RECORD <the 43 bytes in hexadecimal>" and ends;
// "TIMEOUT" when no event comes within the wait (10 s by default).
// Started as "--window", it shows the running dialer's top-level window
// (class "VorelDialer") on $DISPLAY, unmapped as a minimized one is, prints
// "READY" once the X server has it, and then, until it is stopped, what the
// X server reports to a window manager about it: "MAPPED" when it is mapped,
// "ACTIVATE <source>" for each request to activate it (_NET_ACTIVE_WINDOW).
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/ipc/mem_map.h"

namespace {

int ShowWindow() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::printf("NO DISPLAY\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 240, 160, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  static const char kClass[] = "VorelDialer\0VorelDialer";  // instance and class
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof kClass, kClass);
  // What a window manager hears on the root: the maps of top-level windows
  // and the requests sent to it.
  const uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &rootEvents);
  const char* name = "_NET_ACTIVE_WINDOW";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!atom) {
    std::printf("NO ATOM\n");
    return 1;
  }
  const xcb_atom_t activate = atom->atom;
  std::free(atom);
  // The reply came after the requests before it were carried out.
  std::printf("READY\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const uint8_t type = e->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY && reinterpret_cast<xcb_map_notify_event_t*>(e)->window == w) {
      std::printf("MAPPED\n");
    } else if (type == XCB_CLIENT_MESSAGE) {
      auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
      if (m->type == activate && m->window == w)
        std::printf("ACTIVATE %u\n", static_cast<unsigned>(m->data.data32[0]));
    }
    std::fflush(stdout);
    std::free(e);
  }
  xcb_disconnect(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--window") return ShowWindow();
  if (argc >= 3 && std::string(argv[1]) == "--serve") {
    const uint32_t waitMs = argc >= 4 ? static_cast<uint32_t>(std::atoi(argv[3])) : 10000;
    vorel::TSharedMemMap map(argv[2], 86, true);
    if (!map.Memory) {
      std::printf("OPEN FAILED\n");
      return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    const uint32_t woke = map.WaitEvent(waitMs);
    if (woke == vorel::kWaitFailed) {
      std::printf("NO EVENT\n");
      return 1;
    }
    if (woke != vorel::kWaitObject0) {
      std::printf("TIMEOUT\n");
      return 4;
    }
    if (map.Lock(1000) != vorel::kWaitObject0) {
      std::printf("LOCK FAILED\n");
      return 5;
    }
    std::string hex;
    const auto* bytes = static_cast<const unsigned char*>(map.Memory);
    for (int i = 0; i < 43; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", bytes[i]);
      hex += b;
    }
    map.Unlock();
    std::printf("RECORD %s\n", hex.c_str());
    return 0;
  }
  char cwd[4096] = {};
  if (!::getcwd(cwd, sizeof cwd - 1)) return 2;
  std::ofstream out(std::string(cwd) + "/fake_dialer.out", std::ios::app);
  out << "ARGC " << argc - 1 << "\n";
  for (int i = 1; i < argc; ++i) out << "ARG " << argv[i] << "\n";
  out << "CWD " << cwd << "\n";
  return out ? 0 : 3;
}
