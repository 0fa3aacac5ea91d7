// Tesmond, the screen-capture program: started by the messenger during a
// meeting, it has no window; it takes start and stop commands on its endpoint
// "VorelMeetingScreenCaptureClass", leaves each frame in the shared block, and
// ends on the quit message or once the messenger's main window is gone.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "capture/core/capture_mgr.h"
#include "capture/x11/x11_screen.h"
#include "foundation/system/win_session.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  tesmond::TCaptureLoop loop;
  tesmond::TX11Screen screen;
  // Tests that run several programs side by side give each its own block.
  const char* block = std::getenv("VOREL_CAPTURE_BLOCK");
  std::unique_ptr<tesmond::TCaptureMain> main;
  try {
    main = std::make_unique<tesmond::TCaptureMain>(
        loop, screen, nullptr, tesmond::TCaptureMainTimes{},
        block && *block ? block : tesmond::CST_CAP_SHARED_MEM_FILENAME);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tesmond: %s\n", e.what());
    return 1;
  }
  loop.Run();
  return 0;
}
