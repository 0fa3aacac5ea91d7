// Environment variables the program sets for itself, for libraries it loads
// later (the page engine and Qt read theirs from the environment), and the
// environment the programs it starts get instead: each such variable as it
// was before the program set it. A desktop program opened for a file would
// otherwise run with the messenger's choices (e.g. without OpenGL).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorel {

// setenv(aName, aValue, aOverwrite), remembering the variable's earlier
// value (or its absence) for ChildEnvironment. Main thread, before other
// threads read the environment.
void SetOwnEnvironment(const char* aName, const std::string& aValue, bool aOverwrite);

// The environment for a program this one starts, as "NAME=value" entries:
// this process's, with each variable set through SetOwnEnvironment as it
// was before.
std::vector<std::string> ChildEnvironment();

// The entries of aEnvironment as an execve-style array (null-terminated);
// valid while aEnvironment lives unchanged.
std::vector<char*> EnvironmentPointers(std::vector<std::string>& aEnvironment);

// What decides the display platform: the session's variables and whether
// the user chose a platform ($QT_QPA_PLATFORM, or "-platform" /
// "--platform" on the command line).
struct TDisplaySession {
  std::string SessionType;     // $XDG_SESSION_TYPE
  std::string WaylandDisplay;  // $WAYLAND_DISPLAY
  std::string Display;         // $DISPLAY (the X server; XWayland under Wayland)
  std::string QpaPlatform;     // $QT_QPA_PLATFORM
  bool PlatformArgument = false;
  std::string PlatformValue;  // the "-platform" argument's value
  std::string ImModule;       // $QT_IM_MODULE
};

// "xcb" when the program should run on X11 although Qt would take Wayland:
// a Wayland session (XDG_SESSION_TYPE "wayland" or WAYLAND_DISPLAY set)
// with an X server beside it and no platform of the user's choosing. Screen
// capture, remote input, the window lists and the idle time are X11's.
// "" otherwise: Qt's own choice stands.
std::string X11PlatformChoice(const TDisplaySession& aSession);

// The session as this process sees it (its environment and aArgv).
TDisplaySession CurrentDisplaySession(int aArgc, char** aArgv);

// Before the application object: sets QT_QPA_PLATFORM for this process
// (programs it starts get the user's value) when X11PlatformChoice says so;
// returns the choice.
std::string ChooseX11UnderWayland(int aArgc, char** aArgv);

// Whether Qt will run on Wayland: the platform the user chose (or
// ChooseX11UnderWayland) names Wayland first, or none is chosen in a
// Wayland session without an X server.
bool RunsOnWayland(const TDisplaySession& aSession);

// The input method module for a program on Wayland: "compose" (Qt's own
// dead-key composition, no input method server) when the compositor offers
// no input seat and the user chose no module, "" otherwise. Qt 6.4's
// Wayland input context asks the seat for its text input whenever a
// focused line edit draws its cursor, and without a seat (a headless
// compositor, a kiosk without a keyboard) that call dereferences null and
// ends the program. With a seat Qt's own Wayland input context stays.
std::string ImModuleChoice(const TDisplaySession& aSession, bool aHasSeat);

// Whether the Wayland compositor named by aDisplay ("" for
// $WAYLAND_DISPLAY, else "wayland-0") announces a wl_seat; nullopt when it
// cannot be asked (no libwayland-client, no connection). Asks through
// libwayland-client, loaded for the call.
std::optional<bool> WaylandHasSeat(const std::string& aDisplay);

// Before the application object and after ChooseX11UnderWayland: sets
// QT_IM_MODULE for this process when ImModuleChoice says so (programs it
// starts get the user's value); returns the choice.
std::string ChooseInputMethodWithoutSeat(int aArgc, char** aArgv);

}  // namespace vorel
