// The process side of the chat page engine (Qt WebEngine): the schemes the
// page uses, registered before the application object exists, the sandbox
// decision, and the waits the hosts use.
//
// Schemes: "vtalkpage" serves the decrypted template from memory (it never
// lies on disk); "webcall" and "callback" carry the page's commands, which
// the hosts catch and cancel, so a request that gets through anyway is
// refused.
#pragma once

#include <chrono>
#include <string>

namespace talk {

// Call once in main(), before the QApplication. Also decides the renderer
// sandbox: it stays on, except for a process running as root, where
// Chromium cannot start with it (the host logs that it is off).
void RegisterChatPageSchemes();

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
};
// The process's waits; tests shorten them.
TChatPageTimes& ChatPageTimes();

// Test infrastructure: while set, the template scheme leaves requests
// unanswered, as a template load that never ends.
void SetChatPageTemplateStalled(bool aStalled);

// The folder "talkv5.html.enc" is read from: the program's folder unless a
// test names another (empty restores the default).
std::string ChatPageTemplateDir();
void SetChatPageTemplateDir(const std::string& aDir);

// Frees the process's page engine objects (pooled browsers, the profile);
// before the application object goes.
void ShutdownChatPageEngine();

}  // namespace talk
