// Crash traces: small text files with the call stack of an exception, in a
// crash-trace folder beside the log folder.
//
//   EL_yy_mm_dd_hhnnss_zzz.txt    an unhandled exception of the main thread
//   THEL_yy_mm_dd_hhnnss_zzz.txt  an exception of another thread
//
// Main-thread exceptions reach AppException from the application's catch-all
// (the event loop's), which writes the file and calls OnStackTrace so that the
// main window can show its notice. Worker threads report theirs through
// ThreadException. An exception that escapes everything (std::terminate) and
// a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) also leave a file;
// the signal handler uses async-signal-safe calls only and then lets the
// signal end the process as it would have.
//
// The stack is the one where the exception was thrown when the program links
// the throw hook (library vorel_throw_hook, which records a backtrace at each
// throw for its thread), else the one of the reporting point (the catch
// site); one frame a line as "function+0xoffset", without module names or
// addresses. A recorded stack is used only for the exception being reported
// (the one being handled where the report is made): a report without one, as
// std::terminate called for a joinable thread, never shows the stack of an
// older exception that was caught long before. An EVorelError adds, as the
// first stack line, the place where it was made ("function at file:line"),
// which optimisation cannot take away.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorel {

using TStackTraceNotify =
    std::function<void(const std::string& aExceptMsg, const std::string& aStackData)>;

class TStackTraceObj {
 public:
  explicit TStackTraceObj(const std::string& aLogDir);
  ~TStackTraceObj();
  TStackTraceObj(const TStackTraceObj&) = delete;
  TStackTraceObj& operator=(const TStackTraceObj&) = delete;

  // An unhandled exception of the main thread.
  void AppException(const std::string& aMessage);
  // An exception in another thread; aThreadDesc names the thread.
  void ThreadException(const std::string& aThreadDesc, const std::string& aMessage);

  std::string LogDir;
  bool LogDirExists = false;
  std::vector<std::string> LogStackList;
  std::vector<std::string> LogThreadStackList;
  TStackTraceNotify OnStackTrace;

 private:
  // aList := TIME line, aHead, the stack; saved as <aPrefix><time>.txt.
  void BuildAndSave(std::vector<std::string>& aList, const char* aPrefix,
                    std::initializer_list<std::string> aHead);

  std::mutex FLock;
};

extern std::unique_ptr<TStackTraceObj> gStrakTraceObject;

// Does nothing when ALogActive is false. ALogDir given: made with its parents
// and used when it then exists, else the default folder (made). ALogDir
// empty: the default folder, not made. Installs the terminate and fatal
// signal handlers.
void InitStackTraceLog(bool ALogActive, const std::string& ALogDir, TStackTraceNotify callback);
// Stops the tracking and frees gStrakTraceObject (program end, tests).
void DoneStackTraceLog();
// The program folder followed by "StackLog".
std::string GetDefaultDirforStackTraceLog();
void ClearStackTraceHandler();

// The current call stack, one frame a line ("function+0xoffset"); aSkip
// frames of the caller's own are left out.
std::vector<std::string> CurrentStackLines(int aSkip = 0);

// The throw hook's record: the frames of this thread's last throw, with the
// thrown object (the address __cxa_throw gets). Taking them clears the
// record; they are given only for the same object (or for any, with
// kAnyThrownObject), else nothing: the record is of another exception.
// NOLINTNEXTLINE(performance-no-int-to-ptr): a marker, never dereferenced
inline const void* const kAnyThrownObject = reinterpret_cast<const void*>(-1);
void RecordThrownStack(void* const* aFrames, int aCount, const void* aThrown) noexcept;
std::vector<std::string> TakeThrownStackLines(const void* aThrown);

// The exception being handled on this thread: its object (the most derived
// one, as the hook records it; kAnyThrownObject for one that is not a
// std::exception, nullptr for none) and, for an EVorelError, the line
// "function at file:line" of where it was made (else "").
struct TCurrentException {
  const void* Object = nullptr;
  std::string Site;
};
TCurrentException CurrentExceptionInfo();

// "yy_mm_dd_hhnnss_zzz" of the process clock's local time.
std::string StackTraceTimeName();

}  // namespace vorel
