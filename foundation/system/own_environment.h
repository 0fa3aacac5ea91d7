// Environment variables the program sets for itself, for libraries it loads
// later (the page engine and Qt read theirs from the environment), and the
// environment the programs it starts get instead: each such variable as it
// was before the program set it. A desktop program opened for a file would
// otherwise run with the messenger's choices (e.g. without OpenGL).
#pragma once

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

}  // namespace vorel
