/*
 * Changes the process's own environment for Qt's sake while keeping child programs free of those
 * changes. SetOwnEnvironment records the earlier value of what it sets, and ChildEnvironment
 * rebuilds the list from those records. The two Choose functions take a snapshot of the session,
 * let a pure rule pick a value, and store it through SetOwnEnvironment. Because Qt reads these
 * variables when it starts, they must run before the application object is made.
 */
#include "foundation/system/own_environment.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

extern char** environ;

namespace vorel {

namespace {

// Guards the record and the environment changes made here; a setenv or getenv elsewhere in the
// process does not take it.
std::mutex gLock;

// Each variable set through SetOwnEnvironment, with its value before the
// first time (none: it was not set).
std::map<std::string, std::optional<std::string>>& Earlier() {
  static std::map<std::string, std::optional<std::string>> earlier;
  return earlier;
}

}  // namespace

void SetOwnEnvironment(const char* aName, const std::string& aValue, bool aOverwrite) {
  std::lock_guard g(gLock);
  auto& earlier = Earlier();
  // Only the first call for a name records. If A is "1" and is set here to "2" and then "3", the
  // record stays "1"; recording again would hand our own "2" to children.
  if (earlier.find(aName) == earlier.end()) {
    const char* now = std::getenv(aName);
    earlier[aName] = now ? std::optional<std::string>(now) : std::nullopt;
  }
  ::setenv(aName, aValue.c_str(), aOverwrite ? 1 : 0);
}

std::vector<std::string> ChildEnvironment() {
  std::lock_guard g(gLock);
  const auto& earlier = Earlier();
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string name =
        eq ? std::string(*e, static_cast<std::size_t>(eq - *e)) : std::string(*e);
    // Variables set here are left out whatever their present value, and the loop below adds back
    // those that had one before. One that was unset earlier therefore stays absent in the child.
    if (earlier.find(name) == earlier.end()) out.emplace_back(*e);
  }
  for (const auto& [name, value] : earlier)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

// The result points into the strings of aEnvironment, so that vector must stay alive and unchanged
// while the pointers are in use. The closing null is the end mark that exec-style calls expect.
std::vector<char*> EnvironmentPointers(std::vector<std::string>& aEnvironment) {
  std::vector<char*> out;
  out.reserve(aEnvironment.size() + 1);
  for (std::string& e : aEnvironment) out.push_back(e.data());
  out.push_back(nullptr);
  return out;
}

// Picks "xcb" only for a Wayland session that also offers an X display, and only when neither the
// variable nor the command line names a platform. Empty means leave things as they are.
std::string X11PlatformChoice(const TDisplaySession& aSession) {
  const bool wayland = aSession.SessionType == "wayland" || !aSession.WaylandDisplay.empty();
  if (!wayland || aSession.Display.empty()) return {};
  if (!aSession.QpaPlatform.empty() || aSession.PlatformArgument) return {};
  return "xcb";
}

TDisplaySession CurrentDisplaySession(int aArgc, char** aArgv) {
  auto env = [](const char* aName) {
    const char* v = std::getenv(aName);
    return std::string(v ? v : "");
  };
  TDisplaySession s;
  s.SessionType = env("XDG_SESSION_TYPE");
  s.WaylandDisplay = env("WAYLAND_DISPLAY");
  s.Display = env("DISPLAY");
  s.QpaPlatform = env("QT_QPA_PLATFORM");
  // Qt takes the option with one dash or two, its value as the next
  // argument.
  s.ImModule = env("QT_IM_MODULE");
  for (int i = 1; i < aArgc && aArgv[i]; ++i) {
    const std::string a = aArgv[i];
    // An option at the very end has no value and is ignored. When it is given more than once, the
    // last value stays.
    if ((a == "-platform" || a == "--platform") && i + 1 < aArgc && aArgv[i + 1]) {
      s.PlatformArgument = true;
      s.PlatformValue = aArgv[i + 1];
    }
  }
  return s;
}

// The value goes into the live environment, which CurrentDisplaySession reads. Called before
// ChooseInputMethodWithoutSeat, it makes that function see "xcb" and leave the input method alone.
std::string ChooseX11UnderWayland(int aArgc, char** aArgv) {
  std::string choice = X11PlatformChoice(CurrentDisplaySession(aArgc, aArgv));
  if (!choice.empty()) SetOwnEnvironment("QT_QPA_PLATFORM", choice, true);
  return choice;
}

bool RunsOnWayland(const TDisplaySession& aSession) {
  // The command line outranks the variable, and either one outranks the guess from the session
  // below.
  const std::string chosen =
      aSession.PlatformArgument ? aSession.PlatformValue : aSession.QpaPlatform;
  if (!chosen.empty()) return chosen.rfind("wayland", 0) == 0;  // "wayland", "wayland-egl;xcb"
  // Without an explicit platform, a session type of "wayland" is enough by itself. A Wayland
  // display name counts only when no X display is set beside it.
  return aSession.SessionType == "wayland" ||
         (!aSession.WaylandDisplay.empty() && aSession.Display.empty());
}

std::string ImModuleChoice(const TDisplaySession& aSession, bool aHasSeat) {
  if (aHasSeat || !aSession.ImModule.empty() || !RunsOnWayland(aSession)) return {};
  return "compose";
}

namespace {

// The few libwayland-client calls the seat check makes (its header is not
// needed: the protocol's request number and the listener's layout are
// fixed by the Wayland protocol).
struct TWlRegistryListener {
  // The library picks the handler by its position in this table, event 0 and then event 1, so the
  // order and the signatures must not change.
  void (*Global)(void* aData, void* aRegistry, uint32_t aName, const char* aInterface,
                 uint32_t aVersion);
  void (*GlobalRemove)(void* aData, void* aRegistry, uint32_t aName);
};
constexpr uint32_t kWlDisplayGetRegistry = 1;

}  // namespace

// Asks the compositor whether it announces a "wl_seat". The library is opened at run time, so the
// program also starts where it is not installed. Empty means the question could not be answered,
// which differs from false: connected, but no seat announced.
std::optional<bool> WaylandHasSeat(const std::string& aDisplay) {
  void* lib = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  using TConnect = void* (*)(const char*);
  using TDisconnect = void (*)(void*);
  using TRoundtrip = int (*)(void*);
  using TMarshal = void* (*)(void*, uint32_t, const void*, ...);
  using TAddListener = int (*)(void*, void (**)(void), void*);
  using TDestroy = void (*)(void*);
  const auto connect = reinterpret_cast<TConnect>(::dlsym(lib, "wl_display_connect"));
  const auto disconnect = reinterpret_cast<TDisconnect>(::dlsym(lib, "wl_display_disconnect"));
  const auto roundtrip = reinterpret_cast<TRoundtrip>(::dlsym(lib, "wl_display_roundtrip"));
  const auto marshal = reinterpret_cast<TMarshal>(::dlsym(lib, "wl_proxy_marshal_constructor"));
  const auto addListener = reinterpret_cast<TAddListener>(::dlsym(lib, "wl_proxy_add_listener"));
  const auto destroy = reinterpret_cast<TDestroy>(::dlsym(lib, "wl_proxy_destroy"));
  const void* registryInterface = ::dlsym(lib, "wl_registry_interface");
  // Stays empty when a symbol is missing, the connection fails, the registry cannot be made or the
  // round trip fails.
  std::optional<bool> out;
  if (connect && disconnect && roundtrip && marshal && addListener && destroy &&
      registryInterface) {
    if (void* display = connect(aDisplay.empty() ? nullptr : aDisplay.c_str())) {
      bool seat = false;
      // Static because the library keeps the pointer to the table instead of copying it.
      static const TWlRegistryListener kListener = {
          [](void* aData, void*, uint32_t, const char* aInterface, uint32_t) {
            if (std::strcmp(aInterface, "wl_seat") == 0) *static_cast<bool*>(aData) = true;
          },
          [](void*, void*, uint32_t) {}};
      // The null argument holds the place of the new object's id, which the library fills in. The
      // listener has to be attached before the round trip, since that is when the announcements
      // are delivered and seat is written.
      if (void* registry = marshal(display, kWlDisplayGetRegistry, registryInterface, nullptr)) {
        addListener(registry,
                    reinterpret_cast<void (**)(void)>(const_cast<TWlRegistryListener*>(&kListener)),
                    &seat);
        // One round trip: the compositor has announced its globals.
        if (roundtrip(display) >= 0) out = seat;
        // The registry belongs to the connection, so it goes before the disconnect.
        destroy(registry);
      }
      disconnect(display);
    }
  }
  ::dlclose(lib);
  return out;
}

std::string ChooseInputMethodWithoutSeat(int aArgc, char** aArgv) {
  const TDisplaySession session = CurrentDisplaySession(aArgc, aArgv);
  // Passing false asks what would be chosen if there were no seat; an empty answer ends the matter
  // without contacting the compositor.
  if (ImModuleChoice(session, false).empty()) return {};
  // Only asked where the answer matters: a program on Wayland whose user
  // chose no input method. A compositor that cannot be asked keeps Qt's
  // choice (Qt then fails to connect the same way).
  const std::optional<bool> seat = WaylandHasSeat(session.WaylandDisplay);
  if (!seat) return {};
  std::string choice = ImModuleChoice(session, *seat);
  if (!choice.empty()) SetOwnEnvironment("QT_IM_MODULE", choice, true);
  return choice;
}

}  // namespace vorel
