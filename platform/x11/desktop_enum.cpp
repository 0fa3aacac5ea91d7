/*
 * Answers what is on the X desktop at the moment: its monitors, its top-level windows and one
 * window's outer rectangle. The public functions build an EnumConn and check that it has a screen
 * before they send a request. The window list starts at the root's children and searches down for
 * the window with a class, while WindowOuterRect climbs the other way, from a window to the root
 * child that holds it. Requests wait for their reply, and a missing reply counts as absent, so
 * windows may vanish during a walk.
 */
#include "platform/x11/desktop_enum.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/x11/xcb_connection.h"

namespace vorel {
namespace {

struct EnumConn {
  TXcbConnection x;
  // Members are initialised in this order: x must come first, since c and root are read from it.
  xcb_connection_t* c = x.Conn();
  xcb_window_t root = x.Ok() ? x.Screen()->root : 0;

  xcb_atom_t Atom(const char* name) {
    auto ck = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    TXcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, ck, nullptr), &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::string AtomName(xcb_atom_t a) {
    TXcbReply<xcb_get_atom_name_reply_t> r(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr), &std::free);
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(r.get())));
  }

  bool Property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::string* out) {
    if (prop == XCB_ATOM_NONE) return false;
    // The 1024 counts 32-bit units, so at most 4096 bytes come back and a longer value is cut. A
    // property stored under another type than the one asked for gives true with an empty value,
    // which is why Title also tests for empty.
    auto ck = xcb_get_property(c, 0, w, prop, type, 0, 1024);
    TXcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, ck, nullptr), &std::free);
    if (!r || r->type == XCB_ATOM_NONE) return false;
    if (out) {
      const int len = xcb_get_property_value_length(r.get());
      out->assign(static_cast<const char*>(xcb_get_property_value(r.get())),
                  static_cast<size_t>(len < 0 ? 0 : len));
    }
    return true;
  }

  std::string Title(xcb_window_t w) {
    std::string t;
    if (Property(w, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), &t) && !t.empty()) return t;
    t.clear();
    Property(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, &t);
    return t;
  }

  bool HasClass(xcb_window_t w) {
    return Property(w, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, nullptr);
  }

  // Children bottom to top, as the server keeps them; parent in *aParent.
  std::vector<xcb_window_t> Children(xcb_window_t w, xcb_window_t* aParent = nullptr) {
    TXcbReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                        &std::free);
    if (!r) return {};
    if (aParent) *aParent = r->parent;
    const xcb_window_t* kids = xcb_query_tree_children(r.get());
    return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(r.get()));
  }

  // The program's window inside a root child: the child itself when it has a
  // class, else the first descendant with one (a window manager's frame).
  xcb_window_t Client(xcb_window_t w, int depth) {
    if (HasClass(w)) return w;
    // A root child has depth 0, so windows at depth 3 are still tested for a class but their
    // children are not.
    if (depth >= 3) return 0;
    for (xcb_window_t k : Children(w))
      if (xcb_window_t f = Client(k, depth + 1)) return f;
    return 0;
  }

  std::optional<TDesktopRect> Geometry(xcb_window_t w) {
    TXcbReply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    if (!g) return std::nullopt;
    // The geometry's x and y are relative to the parent, so the window's own origin is translated
    // to the root instead.
    TXcbReply<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr),
        &std::free);
    if (!t) return std::nullopt;
    // The outer rectangle includes the border; the translated origin is the
    // inside corner.
    const int bw = g->border_width;
    // An inside corner at (102, 52), border 2 and size 300x200 give {100, 50, 304, 204}.
    return TDesktopRect{t->dst_x - bw, t->dst_y - bw, g->width + 2 * bw, g->height + 2 * bw};
  }

  // The root child holding w (its frame, or w itself).
  xcb_window_t TopOf(xcb_window_t w) {
    // The root's parent is 0, so a call with the root itself ends the loop and returns 0. The 16
    // bounds the climb, which costs one round trip per level.
    for (int i = 0; i < 16 && w != 0; ++i) {
      xcb_window_t parent = 0;
      TXcbReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                          &std::free);
      if (!r) return 0;
      parent = r->parent;
      if (parent == root) return w;
      w = parent;
    }
    return 0;
  }
};

}  // namespace

std::vector<TMonitorInfo> ListMonitors() {
  std::vector<TMonitorInfo> out;
  EnumConn e;
  if (!e.x.Ok()) return out;
  TXcbReply<xcb_randr_get_monitors_reply_t> r(
      xcb_randr_get_monitors_reply(e.c, xcb_randr_get_monitors(e.c, e.root, 1), nullptr),
      &std::free);
  if (r) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      out.push_back({e.AtomName(it.data->name),
                     {it.data->x, it.data->y, it.data->width, it.data->height},
                     it.data->primary != 0});
    }
  }
  // A failed reply and an empty list both end here. The screen size comes from the connection's
  // setup data, so it needs no further request.
  if (out.empty()) {
    const xcb_screen_t* s = e.x.Screen();
    out.push_back({"", {0, 0, s->width_in_pixels, s->height_in_pixels}, true});
  }
  return out;
}

std::vector<TTopWindowInfo> ListTopLevelWindows() {
  std::vector<TTopWindowInfo> out;
  EnumConn e;
  if (!e.x.Ok()) return out;
  const std::vector<xcb_window_t> kids = e.Children(e.root);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    TXcbReply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(e.c, xcb_get_window_attributes(e.c, *it), nullptr),
        &std::free);
    if (!a || a->override_redirect) continue;  // menus and tooltips are no windows to share
    const xcb_window_t client = e.Client(*it, 0);
    if (!client) continue;
    if (!e.Geometry(*it)) continue;  // gone meanwhile
    // Handle and title are the client's, but map_state is the root child's. An unmapped window is
    // still listed, with Visible false.
    out.push_back({client, e.Title(client), a->map_state == XCB_MAP_STATE_VIEWABLE});
  }
  return out;
}

std::optional<TDesktopRect> WindowOuterRect(uint64_t aHandle) {
  // X ids have 32 bits. Without the upper test the cast below would drop the high bits and ask
  // about another window: 0x100000005 would become 5.
  if (aHandle == 0 || aHandle > 0xFFFFFFFFu) return std::nullopt;
  EnumConn e;
  if (!e.x.Ok()) return std::nullopt;
  const xcb_window_t top = e.TopOf(static_cast<xcb_window_t>(aHandle));
  if (!top) return std::nullopt;
  return e.Geometry(top);
}

}  // namespace vorel
