// The process side of the chat page engine (Qt WebEngine): the schemes the
// page uses, registered before the application object exists, the sandbox
// decision, and the waits the hosts use.
//
// Schemes: "vtalkpage" serves the decrypted template from memory (it never
// lies on disk); "vorelpic" serves the pictures of each page's messages
// (page_pictures.h); "webcall" and "callback" carry the page's commands, which
// the hosts catch and cancel, so a request that gets through anyway is
// refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace talk {

// A program that links the engine (vorel_ui_chatpage_engine) calls this
// once in main(), before the QApplication: it registers the schemes and makes
// the linked engine the one pages are made with. Also decides the renderer
// sandbox: it stays on, except for a process running as root, where
// Chromium cannot start with it (the host logs that it is off); opens the
// page's content to screen readers; has all chat pages share one renderer
// process; and has pages drawn in software.
void RegisterChatPageSchemes();

// The messenger instead calls this once in main(), before the QApplication
// (the sandbox decision, the page open to screen readers, the shared
// renderer, drawing in software), and does not link
// the engine: the first page made loads it from its module
// ("libvoreltalk_chatpage.so", beside the program or installed) and registers the schemes then, so
// the web engine costs nothing at start.
void PrepareChatPageEngine();

// The engine's switches (QTWEBENGINE_CHROMIUM_FLAGS) that both calls above
// set, added to those given (aGiven): chat pages share one renderer process;
// pages drawn in software (aSoftware) keep the engine's GPU side off.
std::string ChatPageEngineFlags(const std::string& aGiven, bool aSoftware);

// True when chat pages are drawn in software (Qt Quick's software backend,
// which both calls above choose unless QT_QUICK_BACKEND names another): the
// engine's GPU side is then off.
bool ChatPageDrawsInSoftware();

// True when RegisterChatPageSchemes turned the sandbox off for root.
bool ChatPageSandboxDisabledForRoot();

struct TChatPageTimes {
  // The Chromium host's wait for the template before it tries again.
  std::chrono::milliseconds TemplateRetry{2000};
  // The Internet Explorer host's delay between Init and the template load.
  std::chrono::milliseconds IEInitDelay{1};
  // The Internet Explorer host's wait for a match count (its search family
  // answers at once; the engine counts asynchronously).
  std::chrono::milliseconds FindWait{3000};
  // How long the pages stay quiet (no template load, no script run in them)
  // before the program's heap gives back what their work freed.
  std::chrono::milliseconds HeapTrimQuiet{2000};
};
// The process's waits, read by the engines as each wait starts.
TChatPageTimes& ChatPageTimes();

// The folder "talkv5.html.enc" is read from: the program's folder, or the
// installed data folder (foundation/system/install_paths.h), unless a test
// names another (empty restores the default).
std::string ChatPageTemplateDir();
void SetChatPageTemplateDir(const std::string& aDir);

// Frees the process's page engine objects (pooled browsers, the profile);
// before the application object goes.
void ShutdownChatPageEngine();

}  // namespace talk
