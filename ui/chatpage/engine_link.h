// Internal to the chat page: the link between the page bridge, which the
// program always has, and the page engine (the two hosts on Qt WebEngine),
// which a program either links (tests, benchmarks) or loads from the module
// beside it when its first page is made, so that starting the messenger
// does not load the web engine. No Qt WebEngine here.
#pragma once

#include <memory>

class QWidget;

namespace talk {

class TFrmWebBrowser;

// What the engine offers; one table per process.
struct TChatPageEngine {
  // Registers the page's schemes (before the engine's first profile).
  void (*RegisterSchemes)();
  // The Chromium host in the advance mode, else the Internet Explorer host.
  std::unique_ptr<TFrmWebBrowser> (*CreateBrowser)(QWidget* aOwner);
  // Frees the pooled browsers and the profile.
  void (*Shutdown)();
};

// The file name of the module, beside the program or in the installed
// modules folder (foundation/system/install_paths.h).
inline constexpr char kChatPageEngineModule[] = "libvoreltalk_chatpage.so";
// The module's one exported function: returns its table.
inline constexpr char kChatPageEngineEntry[] = "vorel_chat_page_engine";
using TChatPageEngineEntry = const TChatPageEngine* (*)();

// The engine in use from now on (a linked one, or the loaded module's).
void InstallChatPageEngine(const TChatPageEngine* aEngine);
// The engine; loads the module on the first call when none is installed
// (null when it cannot be loaded; the reason is logged once).
const TChatPageEngine* ChatPageEngine();

// The sandbox decision (before the application object).
void DecideChatPageSandbox();
// Lets assistive technology read the page's content (before the application
// object).
void OpenChatPageToScreenReaders();
// Sets the engine's switches of ChatPageEngineFlags (before the engine
// starts).
void ShareChatPageRenderer();

}  // namespace talk

// The module's entry (kChatPageEngineEntry).
extern "C" const talk::TChatPageEngine* vorel_chat_page_engine();
