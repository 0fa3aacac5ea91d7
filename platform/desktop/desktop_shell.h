// The desktop around the program: the autostart entry, opening files,
// folders and addresses with the desktop's programs, and flashing a window.
// No Qt; the programs are started without a shell. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorel {

enum TAutoRead { arRead, arWrite };

// Start with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/QelloTalk.desktop). arRead refreshes an
// existing entry with aAppFullPath (true) or answers false; arWrite writes it
// (aAuto) or deletes it, answering whether that succeeded.
bool AutoRunRegistry(TAutoRead aAutoRead, bool aAuto, const std::string& aAppFullPath);

// Opening with the desktop's programs. Each opener is started without a
// shell; when it ends with a failure (or cannot be started) the next one is
// tried: for a file or folder xdg-open, then gio; for a folder with a file
// to select, first the file manager's D-Bus service. An opener still running
// after kOpenerHandOverMs has handed the target to a program that stays,
// which counts as opened. Every opener is reaped as soon as it ends.
inline constexpr int kOpenerHandOverMs = 3000;

// The outcome of one open: true when a program took it, false when nothing
// could open it. Runs once, on the main thread (MainThread(); without one
// installed it is dropped).
using TOpenOutcome = std::function<void(bool aOpened)>;

// Opens a local file or folder with the desktop's default application.
// Returns 0 when an opener was started, else an errno; aDone, when given,
// gets the outcome.
int ShellFileOpen(const std::string& sCommand, const std::string& aParam, TOpenOutcome aDone = {});
// Opens an http, https or mailto address in the default browser or mail
// program; other schemes are refused (returns EINVAL, aDone is not called).
int ShellURLOpen(const std::string& sCommand, const std::string& aParam, TOpenOutcome aDone = {});
// Opens the folder with the file selected where the file manager can
// (org.freedesktop.FileManager1), else just the folder.
void ShellOpenStore(const std::string& aPath, const std::string& aFileName,
                    TOpenOutcome aDone = {});

// The user's note when nothing could open aPath (a folder or a file).
std::string NothingOpenedText(const std::string& aPath, bool aFolder);

// Posts aParam (a form text "a=1&b=2") to an http or https address in the
// browser, through a self-posting page written to a temporary file of the
// user's alone (0600) in $XDG_RUNTIME_DIR (else /tmp), whose path goes to
// aPagePath. The page may carry a sign-in: the caller deletes it once the
// browser has had time to read it. On failure no page is left and
// aPagePath is "".
bool openWebBrowerPost(const std::string& aUrl, const std::string& aParam, std::string& aPagePath);

// Flashing goes through the window flasher of foundation/system/
// desktop_services.h, which the Qt layer installs; without one, nothing.
void FormFlashPrc(uintptr_t aHandle);
void FlashWindowOff(uintptr_t aHandle);

}  // namespace vorel
