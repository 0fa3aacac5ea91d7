// The program's start: start modes of option "-m", the single-instance lock,
// and the hand-over of a second start's call to the running instance.
//
// The instance lock is an flock on "<runtime>/QelloTalkClient_150129_qiv.lock",
// held for the life of the process (the kernel drops it when the process
// ends, however it ends).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace vorel {

inline constexpr const char* CstAppRunMode[] = {"", "restart", "recovery", "init"};
inline constexpr const char* kInstanceMutexName = "QelloTalkClient_150129_qiv";

// Value "restart" of "-m" on the process's command line.
bool IsAppRestartMode();
// 1, 2 or 3 for "restart", "recovery" and "init" (exact words), else 0.
int whatAppStartMode();
int whatAppStartMode(const std::string& aCmdLine);

// A request of the start mode that the process carries out once: the
// recovery start's restore of the database, the init start's deletion of the
// account file. The program makes one of each from "-m" and hands it to the
// part that carries it out; the sessions of the process share it. Any
// thread.
class TStartRequest {
 public:
  explicit TStartRequest(bool aAsked) : FPending(aAsked) {}
  // True the first time only, and only when the start asked for it.
  bool Take() { return FPending.exchange(false); }

 private:
  std::atomic<bool> FPending;
};

// Takes the lock when nobody holds it (and keeps it); true only when another
// process is known to hold it. When the lock file cannot be opened at all the
// program runs unguarded, so this gives false.
bool AlreadyAppRunningWithMutextObj();
// True when this call took the lock (kept); false when it is held elsewhere or
// cannot be taken.
bool IsAppRunableWithMutextObj();
// Releases the lock, if held.
void CloseMutextObj();

// Sleeps 1,000 ms on the process clock.
void WaitASecond();

// Tells the running instance to restore its main window and come to the
// front (the registered application message with 1124 and 1125).
bool ForegroundThisApp();

// A second start's call ("-c", "-p") handed to the running instance. Returns
// true when the "-p" text was handed over. Throws std::runtime_error when the
// decoded "-p" bytes are not UTF-8 text (nothing is handed over then).
bool ExternalCallByPass();
bool ExternalCallByPass(const std::string& aCmdLine);

// True when the decoded "-p" text is a JSON object whose "cmd" is "exec"
// (such a call is never handed over).
bool IsExecExternalCall(const std::string& aText);

struct TStartUpTimes {
  int RestartTries = 6;
  std::chrono::milliseconds RestartWait{1000};
};

// The single-instance start around aStartRunMainApp (which initialises the
// application, creates the main window and runs the loop, returning the exit
// code). Returns the process's exit code. A second start whose call cannot
// be handed over prints one line to standard error and returns 1.
int StartMainApplication(const std::function<int()>& aStartRunMainApp,
                         const TStartUpTimes& aTimes = {});

}  // namespace vorel
