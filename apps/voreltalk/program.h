// The messenger composed in one place. main() calls ComposeProgram, which
// makes the main window with everything it and its
// sessions need: the main-thread invoker, the fonts and start-up pictures,
// the contacts' and rooms' built-in pictures, the option file, the platform
// sources (idle time, session lock, power, window flashing), the chat and
// meeting views with the meeting's media, the talk view's desktop, and the
// meeting window's main-window id. Nothing else in
// the program installs globals; the composed program removes what it
// installed when it is freed.
//
// Main thread only, after the application object exists.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/session/talk_mgr.h"

namespace vorel {
class IIdleTimeSource;
class IWindowFlasher;
class TQtMainThreadInvoker;
class TQtWindowFlasher;
class TX11IdleTimeSource;
}  // namespace vorel

namespace talk {

class TDrawnPictures;
class TfrmMainForm;

// Where the composed program keeps its files and which servers it talks to.
// The program leaves every member at its default (the user's folders, the
// deployment's gateway, the original waits); a test names private folders
// and its loopback server and may shorten the waits.
struct TProgramPlace {
  // Empty: the user's XDG folders.
  std::string SettingFolder;
  std::string DocumentsFolder;
  std::string LogDir;
  // Empty: the deployment's ("[talk] gatewayhost").
  std::string LoginGatewayHost;
  int TalkPort = cTalkHttpPort;
  int NotiPort = cNotiPort;
  TAgentWaits AgentWaits;
  TNotiAgentConsts NotiConsts;
  TUserStateCheckerConsts StateCheckerConsts;
  // The crash traces' signal handlers (a process under a sanitizer keeps
  // the sanitizer's).
  bool InstallStackTrace = true;
};

class TComposedProgram {
 public:
  ~TComposedProgram();
  TComposedProgram(const TComposedProgram&) = delete;
  TComposedProgram& operator=(const TComposedProgram&) = delete;

  TfrmMainForm& MainForm() const { return *FMainForm; }
  // The program's own window flasher (installed as the process's while the
  // program exists, as its idle-time source is).
  vorel::IWindowFlasher& WindowFlasher() const;

 private:
  friend std::unique_ptr<TComposedProgram> ComposeProgram(const TProgramPlace& aPlace);
  TComposedProgram();

  std::unique_ptr<vorel::TQtMainThreadInvoker> FInvoker;
  std::unique_ptr<vorel::TX11IdleTimeSource> FIdleSource;
  // The contacts' and rooms' built-in pictures that the sessions ask for.
  std::unique_ptr<TDrawnPictures> FPictures;
  std::unique_ptr<vorel::TQtWindowFlasher> FWindowFlasher;
  // Puts back the chat views' factory that was there before.
  std::function<void()> FRestoreChatViews;
  bool FPicturesStarted = false;
  bool FOptionMade = false;
  std::unique_ptr<TfrmMainForm> FMainForm;
};

// Before the application object exists: what the page engine decides first
// (its sandbox).
void PrepareProgram();

// Composes the program; the main window is made, not shown. Throws what the
// option file or the window throw.
std::unique_ptr<TComposedProgram> ComposeProgram(const TProgramPlace& aPlace = {});

}  // namespace talk
