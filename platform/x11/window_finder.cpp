#include "platform/x11/window_finder.h"

#include "foundation/app/addon_launcher.h"
#include "platform/x11/xcb_connection.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace vorel {
// One connection and the searches over it (named, not file-local: the kept
// finder of the header holds one).
namespace finder_detail {

struct Conn {
  TXcbConnection x;
  xcb_connection_t* c = x.Conn();
  xcb_window_t root = x.Screen() ? x.Screen()->root : 0;
  xcb_atom_t netWmName = x.Ok() ? Atom("_NET_WM_NAME") : xcb_atom_t{XCB_ATOM_NONE};
  xcb_atom_t utf8 = x.Ok() ? Atom("UTF8_STRING") : xcb_atom_t{XCB_ATOM_NONE};
  xcb_atom_t netWmPid = x.Ok() ? Atom("_NET_WM_PID") : xcb_atom_t{XCB_ATOM_NONE};

  bool ok() const { return x.Ok(); }

  xcb_atom_t Atom(const char* name) {
    auto ck = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
    TXcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, ck, nullptr), &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The property's bytes; false when the window has no such property.
  bool Property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::string& out) {
    if (prop == XCB_ATOM_NONE) return false;
    auto ck = xcb_get_property(c, 0, w, prop, type, 0, 1024);
    TXcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, ck, nullptr), &std::free);
    if (!r || r->type == XCB_ATOM_NONE) return false;
    const int len = xcb_get_property_value_length(r.get());
    out.assign(static_cast<const char*>(xcb_get_property_value(r.get())),
               static_cast<size_t>(len < 0 ? 0 : len));
    return true;
  }

  // WM_CLASS "instance\0class\0"; false when absent.
  bool Class(xcb_window_t w, std::string& instance, std::string& cls) {
    std::string raw;
    if (!Property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, raw)) return false;
    const auto z = raw.find('\0');
    instance = raw.substr(0, z);
    cls = z == std::string::npos ? std::string() : raw.substr(z + 1);
    if (const auto z2 = cls.find('\0'); z2 != std::string::npos) cls.resize(z2);
    return true;
  }

  std::string Title(xcb_window_t w) {
    std::string t;
    if (Property(w, netWmName, utf8, t) && !t.empty()) return t;
    t.clear();
    Property(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, t);
    return t;
  }

  // The process that says it owns the window (_NET_WM_PID); 0 when unsaid.
  uint32_t Pid(xcb_window_t w) {
    std::string v;
    if (!Property(w, netWmPid, XCB_ATOM_CARDINAL, v) || v.size() < sizeof(uint32_t)) return 0;
    uint32_t pid = 0;
    std::memcpy(&pid, v.data(), sizeof pid);
    return pid;
  }

  std::vector<xcb_window_t> Children(xcb_window_t w) {
    TXcbReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                        &std::free);
    if (!r) return {};
    const xcb_window_t* kids = xcb_query_tree_children(r.get());
    // Topmost first, as a z-order walk from the top would meet them.
    return std::vector<xcb_window_t>(
        std::make_reverse_iterator(kids + xcb_query_tree_children_length(r.get())),
        std::make_reverse_iterator(kids));
  }

  bool ClassIs(xcb_window_t w, const std::string& aClass) {
    std::string inst, cls;
    return !aClass.empty() && Class(w, inst, cls) && (cls == aClass || inst == aClass);
  }

  // Top-level search: does not descend below a window that has a class.
  xcb_window_t FindTop(xcb_window_t w, const std::string& aClass, const std::string* aTitle,
                       int depth) {
    for (xcb_window_t k : Children(w)) {
      std::string inst, cls;
      if (Class(k, inst, cls)) {
        if ((cls == aClass || inst == aClass) && (!aTitle || Title(k) == *aTitle)) return k;
        continue;
      }
      if (depth < 4)
        if (xcb_window_t f = FindTop(k, aClass, aTitle, depth + 1)) return f;
    }
    return 0;
  }

  // Every top-level window of the class, in stacking order (bottom-most
  // first, as the server lists them).
  void FindAllTop(xcb_window_t w, const std::string& aClass, int depth,
                  std::vector<xcb_window_t>& aOut) {
    for (xcb_window_t k : Children(w)) {
      std::string inst, cls;
      if (Class(k, inst, cls)) {
        if (cls == aClass || inst == aClass) aOut.push_back(k);
        continue;
      }
      if (depth < 4) FindAllTop(k, aClass, depth + 1, aOut);
    }
  }
};

}  // namespace finder_detail

namespace {

using finder_detail::Conn;

}  // namespace

TWndHandle TFindWndObj::FindTopLevelWindowByClass(const std::string& aWndClass) {
  if (aWndClass.empty()) return 0;
  Conn c;
  return c.ok() ? c.FindTop(c.root, aWndClass, nullptr, 0) : 0;
}

struct TKeptWindowFinder::TConn : finder_detail::Conn {};

TKeptWindowFinder::TKeptWindowFinder() = default;
TKeptWindowFinder::~TKeptWindowFinder() = default;

TWndHandle TKeptWindowFinder::FindTopLevelWindowByClass(const std::string& aWndClass) {
  if (aWndClass.empty()) return 0;
  if (!FConn || !FConn->ok()) FConn = std::make_unique<TConn>();
  return FConn->ok() ? FConn->FindTop(FConn->root, aWndClass, nullptr, 0) : 0;
}

TWndHandle TFindWndObj::FindOwnTopLevelWindowByClass(const std::string& aWndClass, uint32_t aPid) {
  if (aWndClass.empty()) return 0;
  Conn c;
  if (!c.ok()) return 0;
  std::vector<xcb_window_t> found;
  c.FindAllTop(c.root, aWndClass, 0, found);
  for (xcb_window_t w : found)
    if (aPid != 0 && c.Pid(w) == aPid) return w;
  return found.empty() ? 0 : found.front();
}

void InstallX11TopWindowFinder() {
  // Two messengers may share a display (two users at one desk, a demo): the
  // add-on's answer belongs to this process's own main window.
  SetTopWindowFinder([pid = static_cast<uint32_t>(::getpid())](const std::string& aClassName) {
    return TFindWndObj::FindOwnTopLevelWindowByClass(aClassName, pid);
  });
}

}  // namespace vorel
