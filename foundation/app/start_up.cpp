/*
 * Decides what a start of the program does: run, wait for an old instance to end, or hand over to
 * the one that is running. StartMainApplication reads the start mode from the command line, then
 * tries an exclusive lock on a file in the runtime folder, which serves as the sign of a running
 * instance. If another process holds it, the main window is brought forward and an external call
 * may be sent to it as a frame. The lock stays held while the application runs and is released at
 * the end.
 */
#include "foundation/app/start_up.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/app/cmd_param_parser.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/ipc/runtime_dir.h"
#include "foundation/ipc/window_endpoint.h"
#include "foundation/runtime/event.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/text/json_depth.h"

namespace vorel {
namespace {

std::mutex gLockMutex;
// The open descriptor is the lock; -1 means that it is not held. gLockMutex guards it.
int gLockFd = -1;

enum class TLockResult { lrTaken, lrHeldElsewhere, lrUnavailable };

TLockResult TryTakeLock() {
  std::lock_guard<std::mutex> g(gLockMutex);
  // A lock belongs to one opening of the file, so opening and locking it again in this process
  // would conflict with our own lock. Repeated calls therefore answer from gLockFd.
  if (gLockFd >= 0) return TLockResult::lrTaken;
  std::string path;
  try {
    path = RuntimeDir() + "/" + kInstanceMutexName + ".lock";
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("Instance lock: ") + e.what());
    return TLockResult::lrUnavailable;
  }
  // O_CLOEXEC keeps the descriptor out of programs started from here, which could otherwise hold
  // the lock after this process has ended.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    AddLog(lolError, "Instance lock: cannot open " + path + ": " + std::strerror(errno));
    return TLockResult::lrUnavailable;
  }
  // LOCK_NB makes the call return at once. The kernel drops the lock when the process ends, so a
  // file left behind does not block the next start.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    gLockFd = fd;
    return TLockResult::lrTaken;
  }
  // Saved first because close may change errno.
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return TLockResult::lrHeldElsewhere;
  AddLog(lolError, std::string("Instance lock: flock: ") + std::strerror(err));
  return TLockResult::lrUnavailable;
}

}  // namespace

int whatAppStartMode(const std::string& aCmdLine) {
  const std::string v = TWebCmdParamParser(aCmdLine).OptionValues("-m");
  // The value must equal a table entry exactly; a missing or unknown "-m" gives 0.
  for (int i = 1; i <= 3; ++i)
    if (v == CstAppRunMode[i]) return i;
  return 0;
}

int whatAppStartMode() {
  return whatAppStartMode(ProcessCmdLine());
}

bool IsAppRestartMode() {
  return whatAppStartMode() == 1;
}

bool AlreadyAppRunningWithMutextObj() {
  // The original handed over whenever the mutex call did not make a new one.
  // Here only a lock that is known to be held by another instance counts; a
  // lock that cannot be taken for another reason lets this start run.
  return TryTakeLock() == TLockResult::lrHeldElsewhere;
}

bool IsAppRunableWithMutextObj() {
  // Not the opposite of the function above: when the lock is unavailable, both return false.
  return TryTakeLock() == TLockResult::lrTaken;
}

void CloseMutextObj() {
  std::lock_guard<std::mutex> g(gLockMutex);
  if (gLockFd >= 0) {
    ::close(gLockFd);
    gLockFd = -1;
  }
}

void WaitASecond() {
  TEvent().WaitFor(std::chrono::milliseconds(1000));
}

bool ForegroundThisApp() {
  TWndFrame f;
  f.Kind = TWndFrameKind::wfkRegistered;
  f.Data = kAppCustomMessageName;
  f.WParam = kForegroundWParam;
  f.LParam = kForegroundLParam;
  return SendWindowFrame(kMainWindowClassName, f);
}

bool IsExecExternalCall(const std::string& aText) {
  if (!vorel::JsonDepthWithin(aText)) return false;
  // With exceptions switched off, a text that is not JSON gives a discarded value, which the
  // object test below turns away.
  const auto json = nlohmann::json::parse(aText, nullptr, false);
  if (!json.is_object()) return false;
  const auto it = json.find("cmd");
  return it != json.end() && it->is_string() && it->get<std::string>() == "exec";
}

bool ExternalCallByPass(const std::string& aCmdLine) {
  TWebCmdParamParser parser(aCmdLine);
  const std::string c = parser.OptionValues("-c");
  const std::string p = parser.OptionValues("-p");
  if (c.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  std::string text;
  if (!DecodeExternalCallParam(p, text))
    throw vorel::EVorelError("the \"-p\" parameter is not UTF-8 text; nothing was handed over");
  // Decoding serves this check; the frame below carries the parameter as it was given, still
  // encoded.
  if (IsExecExternalCall(text)) return false;
  if (!WindowExists(kMainWindowClassName)) return false;
  TWndFrame f;
  f.Kind = TWndFrameKind::wfkCopyData;
  f.Code = CD_EXTERNAL_CALL;
  f.Data = TextToUtf16Bytes(p);
  return SendWindowFrame(kMainWindowClassName, f);
}

bool ExternalCallByPass() {
  return ExternalCallByPass(ProcessCmdLine());
}

int StartMainApplication(const std::function<int()>& aStartRunMainApp,
                         const TStartUpTimes& aTimes) {
  int rc = 0;
  if (IsAppRestartMode()) {
    for (int i = 0; i < aTimes.RestartTries; ++i) {
      // A successful check also takes the lock, so the application runs while holding it. When the
      // tries run out, rc stays 0 and nothing is run.
      if (IsAppRunableWithMutextObj()) {
        rc = aStartRunMainApp();
        break;
      }
      TEvent().WaitFor(aTimes.RestartWait);
    }
  } else if (AlreadyAppRunningWithMutextObj()) {
    ForegroundThisApp();
    try {
      // The result is not used: a refused call or a missing window leaves rc at 0, and an
      // exception sets it to 1.
      ExternalCallByPass();
    } catch (const std::exception& e) {
      // A second start has no log and no window: the one place left to say
      // why it ended is standard error, in one line.
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, e.what());
      rc = 1;
    }
  } else {
    rc = aStartRunMainApp();
  }
  // Does nothing when this process never got the lock, as after a handover.
  CloseMutextObj();
  return rc;
}

}  // namespace vorel
