// A stand-in for the messenger in the start-up tests: it runs the real
// single-instance start with a minimal main window (the message window's
// endpoint) and reports on stdout what reaches it:
//   running            this instance runs its application
//   front              the restore broadcast arrived
//   call <cmd> <param> an external call arrived
//   exit <code>        StartMainApplication returned
// The application ends when stdin closes. $STARTUP_PEER_RESTART_WAIT_MS
// shortens the restart wait for the give-up case.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/app/cmd_param_parser.h"
#include "foundation/app/start_up.h"
#include "foundation/ipc/my_handle_obj.h"
#include "tests/support/hand_pumped_invoker.h"

namespace {

void Say(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

int RunApp(vorel::THandPumpedInvoker& aMain) {
  vorel::TMyHandleObj window(nullptr);
  window.OnMsgHandler = [](vorel::TMyHandleObj*) { Say("front"); };
  window.OnExternalCall = [](const std::string& c, const std::string& p) {
    Say("call " + c + " " + p);
  };
  Say("running");
  for (;;) {
    aMain.PumpAll();
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buf[64];
      if (::read(0, buf, sizeof buf) <= 0) break;
    }
  }
  aMain.PumpAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vorel::SetProcessCmdLine(argc, argv);
  vorel::THandPumpedInvoker main;
  vorel::TStartUpTimes times;
  if (const char* w = std::getenv("STARTUP_PEER_RESTART_WAIT_MS"))
    times.RestartWait = std::chrono::milliseconds(std::atoi(w));
  const int rc = vorel::StartMainApplication([&] { return RunApp(main); }, times);
  Say("exit " + std::to_string(rc));
  return rc;
}
