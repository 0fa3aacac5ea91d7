/*
 * Checks that variables a program sets for its own use stay hidden from the programs it starts,
 * and that the Qt platform and input method are picked from the desktop session. The first test
 * changes real variables through the setter, then compares what the process sees with the list
 * built for a child. Two tables feed hand-made sessions to the choosing functions and need no
 * environment. The last test joins both halves: it reads a session from real variables and a
 * command line, lets a choice be set, and looks for it in the child's list.
 */
#include "foundation/system/own_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorel {
namespace {

bool Has(const std::vector<std::string>& aEnv, const std::string& aEntry) {
  return std::find(aEnv.begin(), aEnv.end(), aEntry) != aEnv.end();
}

// Appending "=" keeps a longer name from matching: VOREL_OWN_ENV_NEW does not accept an entry
// "VOREL_OWN_ENV_NEWER=1". Searching with rfind from position 0 can only match at the start, so a
// name inside another entry's value does not count.
bool Names(const std::vector<std::string>& aEnv, const std::string& aName) {
  return std::any_of(aEnv.begin(), aEnv.end(),
                     [&](const std::string& e) { return e.rfind(aName + "=", 0) == 0; });
}

// What the program sets for its own libraries stays out of the programs it
// starts: they get each variable as it was before, the rest as it is.
TEST(OwnEnvironment, ChildrenGetTheVariablesAsTheyWereBeforeTheProgramSetThem) {
  ::unsetenv("VOREL_OWN_ENV_NEW");
  ::setenv("VOREL_OWN_ENV_GIVEN", "user", 1);
  ::setenv("VOREL_OWN_ENV_KEPT", "user", 1);
  ::setenv("VOREL_OWN_ENV_OTHER", "other", 1);

  // The last argument says whether an existing value is replaced. With false the unset NEW still
  // becomes "ours", while KEPT stays "user"; with true GIVEN changes although it already had a
  // value.
  SetOwnEnvironment("VOREL_OWN_ENV_NEW", "ours", false);
  SetOwnEnvironment("VOREL_OWN_ENV_GIVEN", "user ours", true);
  SetOwnEnvironment("VOREL_OWN_ENV_KEPT", "ours", false);
  // A second setting remembers the value from before the first.
  SetOwnEnvironment("VOREL_OWN_ENV_GIVEN", "user ours again", true);

  EXPECT_STREQ(std::getenv("VOREL_OWN_ENV_NEW"), "ours");
  EXPECT_STREQ(std::getenv("VOREL_OWN_ENV_GIVEN"), "user ours again");
  EXPECT_STREQ(std::getenv("VOREL_OWN_ENV_KEPT"), "user");

  std::vector<std::string> child = ChildEnvironment();
  EXPECT_FALSE(Names(child, "VOREL_OWN_ENV_NEW"));
  EXPECT_TRUE(Has(child, "VOREL_OWN_ENV_GIVEN=user"));
  EXPECT_FALSE(Has(child, "VOREL_OWN_ENV_GIVEN=user ours again"));
  EXPECT_TRUE(Has(child, "VOREL_OWN_ENV_KEPT=user"));
  EXPECT_TRUE(Has(child, "VOREL_OWN_ENV_OTHER=other"));
  // Putting the old value back must replace the entry, not add a second one: with duplicates it
  // would depend on the reader which value counts.
  EXPECT_EQ(
      std::count_if(child.begin(), child.end(),
                    [](const std::string& e) { return e.rfind("VOREL_OWN_ENV_GIVEN=", 0) == 0; }),
      1);

  // One more element than there are entries, because an environment block in the style of execve
  // ends with a null pointer.
  const std::vector<char*> pointers = EnvironmentPointers(child);
  ASSERT_EQ(pointers.size(), child.size() + 1);
  EXPECT_EQ(pointers.back(), nullptr);
  EXPECT_EQ(std::string(pointers.front()), child.front());
}

}  // namespace
}  // namespace vorel

namespace vorel {
namespace {

// X11 (XWayland) in a Wayland session unless the user chose a platform;
// elsewhere Qt's own choice.
TEST(DisplayPlatform, X11UnderWaylandUnlessTheUserChose) {
  struct TCase {
    const char* name;
    // Filled by position in the rows: session type, Wayland display, X display, QT_QPA_PLATFORM,
    // whether -platform was given, its value, and the input method module.
    TDisplaySession session;
    // Empty means that nothing is chosen and Qt decides.
    const char* expected;
  };
  const TCase cases[] = {
      {"Wayland session with XWayland", {"wayland", "wayland-0", ":0", "", false, "", ""}, "xcb"},
      {"only WAYLAND_DISPLAY tells", {"", "wayland-0", ":0", "", false, "", ""}, "xcb"},
      {"session type alone tells", {"wayland", "", ":1", "", false, "", ""}, "xcb"},
      {"the user's QT_QPA_PLATFORM", {"wayland", "wayland-0", ":0", "wayland", false, "", ""}, ""},
      {"the user's QT_QPA_PLATFORM xcb", {"wayland", "wayland-0", ":0", "xcb", false, "", ""}, ""},
      {"the user's -platform", {"wayland", "wayland-0", ":0", "", true, "", ""}, ""},
      {"no X server beside Wayland", {"wayland", "wayland-0", "", "", false, "", ""}, ""},
      {"X11 session", {"x11", "", ":0", "", false, "", ""}, ""},
      {"no session type (Xvfb, ssh -X)", {"", "", ":5", "", false, "", ""}, ""},
      {"tty", {"tty", "", "", "", false, "", ""}, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(X11PlatformChoice(c.session), c.expected) << c.name;
}

// Qt's own dead-key composition instead of its Wayland input context only
// where that context would end the program: on Wayland, without an input
// seat, and with no module of the user's choosing.
TEST(DisplayPlatform, ComposeInputMethodOnlyOnWaylandWithoutASeat) {
  struct TCase {
    const char* name;
    TDisplaySession session;
    // The first two rows differ in this flag alone, which shows that the seat by itself turns
    // "compose" into no choice.
    bool seat;
    const char* expected;
  };
  const TCase cases[] = {
      {"headless compositor", {"", "wayland-1", "", "wayland", false, "", ""}, false, "compose"},
      {"a seat", {"", "wayland-1", "", "wayland", false, "", ""}, true, ""},
      {"Wayland session, no platform chosen",
       {"wayland", "wayland-0", "", "", false, "", ""},
       false,
       "compose"},
      {"only WAYLAND_DISPLAY, no X server",
       {"", "wayland-0", "", "", false, "", ""},
       false,
       "compose"},
      {"-platform wayland-egl",
       {"", "wayland-0", ":0", "", true, "wayland-egl", ""},
       false,
       "compose"},
      {"the user's input method", {"", "wayland-1", "", "wayland", false, "", "fcitx"}, false, ""},
      {"put on XWayland", {"wayland", "wayland-0", ":0", "xcb", false, "", ""}, false, ""},
      {"-platform xcb over QT_QPA_PLATFORM",
       {"", "wayland-0", ":0", "wayland", true, "xcb", ""},
       false,
       ""},
      {"X11 session", {"x11", "", ":0", "", false, "", ""}, false, ""},
      {"offscreen", {"", "", "", "offscreen", false, "", ""}, false, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ImModuleChoice(c.session, c.seat), c.expected) << c.name;
}

TEST(DisplayPlatform, CommandLineAndEnvironmentAreRead) {
  const char* keep[] = {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::string> values;
  // The "\x01" marks a variable that was not set, so that one set to an empty text is put back as
  // empty and not removed. The values are copied into strings before setenv can invalidate what
  // getenv returned.
  for (const char* k : keep) values.push_back(std::getenv(k) ? std::getenv(k) : "\x01");
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  ::setenv("DISPLAY", ":7", 1);
  ::unsetenv("QT_QPA_PLATFORM");
  // Writable arrays, since argv holds char* and not const char*.
  char prog[] = "voreltalk", dash1[] = "-platform", dash2[] = "--platform", xcb[] = "offscreen",
       other[] = "-m:restart";
  {
    char* argv[] = {prog, other, nullptr};
    const TDisplaySession s = CurrentDisplaySession(2, argv);
    EXPECT_EQ(s.SessionType, "wayland");
    EXPECT_EQ(s.WaylandDisplay, "wayland-7");
    EXPECT_EQ(s.Display, ":7");
    EXPECT_FALSE(s.PlatformArgument);
  }
  // This loop has to run before a platform is chosen below: that choice sets QT_QPA_PLATFORM, and
  // a variable already set counts as the user's own choice.
  for (char* dash : {dash1, dash2}) {
    char* argv[] = {prog, dash, xcb, nullptr};
    EXPECT_TRUE(CurrentDisplaySession(3, argv).PlatformArgument) << dash;
    EXPECT_EQ(ChooseX11UnderWayland(3, argv), "");
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);
  }
  // Chosen: set for this process, not for the programs it starts.
  char* argv[] = {prog, nullptr};
  EXPECT_EQ(ChooseX11UnderWayland(1, argv), "xcb");
  ASSERT_NE(std::getenv("QT_QPA_PLATFORM"), nullptr);
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
  // The variable was unset before the choice, so the child gets no entry at all, not an empty one.
  EXPECT_FALSE(Names(ChildEnvironment(), "QT_QPA_PLATFORM"));
  for (size_t i = 0; i < std::size(keep); ++i) {
    if (values[i] == "\x01")
      ::unsetenv(keep[i]);
    else
      ::setenv(keep[i], values[i].c_str(), 1);
  }
}

}  // namespace
}  // namespace vorel
