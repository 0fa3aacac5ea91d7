#include "foundation/system/own_environment.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

extern char** environ;

namespace vorel {

namespace {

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
    if (earlier.find(name) == earlier.end()) out.emplace_back(*e);
  }
  for (const auto& [name, value] : earlier)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

std::vector<char*> EnvironmentPointers(std::vector<std::string>& aEnvironment) {
  std::vector<char*> out;
  out.reserve(aEnvironment.size() + 1);
  for (std::string& e : aEnvironment) out.push_back(e.data());
  out.push_back(nullptr);
  return out;
}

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
  for (int i = 1; i < aArgc && aArgv[i]; ++i) {
    const std::string a = aArgv[i];
    if ((a == "-platform" || a == "--platform") && i + 1 < aArgc) s.PlatformArgument = true;
  }
  return s;
}

std::string ChooseX11UnderWayland(int aArgc, char** aArgv) {
  std::string choice = X11PlatformChoice(CurrentDisplaySession(aArgc, aArgv));
  if (!choice.empty()) SetOwnEnvironment("QT_QPA_PLATFORM", choice, true);
  return choice;
}

}  // namespace vorel
