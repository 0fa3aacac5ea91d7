/*
 * Writes crash traces by two separate paths. Exceptions reach AppException, ThreadException or
 * TerminateHandler, and BuildAndSave collects their lines with ordinary allocating code; fatal
 * signals reach FatalSignalHandler, which relies on globals that InstallHandlers fills beforehand.
 * The stack comes from the record RecordThrownStack left on the thread when it belongs to the
 * exception being handled, otherwise from the reporting point. TerminateHandler and
 * FatalSignalHandler share gTraceWritten, so an ending process leaves one fatal trace.
 * InitStackTraceLog has to run on the main thread, whose id decides between the EL_ and THEL_
 * names, and DoneStackTraceLog undoes it.
 */
#include "foundation/system/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/sys_paths.h"
#include "foundation/time/date_util.h"

namespace vorel {

// Null while tracing is off, so the hook and TerminateHandler test it before use.
std::unique_ptr<TStackTraceObj> gStrakTraceObject;

namespace {

const std::string kDashLine(90, '-');
constexpr int kMaxFrames = 64;

// --- state the signal handler reads (written before the handlers go in) ---
char gSigDir[3072];
// Set after gSigDir is filled; while it is false the signal handler writes nothing and only passes
// the signal on.
std::atomic<bool> gSigDirSet{false};
// Taken at install time, because localtime_r is not async-signal-safe and the handler has to do
// its own date arithmetic.
long gUtcOffsetSec = 0;
pid_t gMainTid = 0;
std::atomic<bool> gTraceWritten{false};  // one fatal trace per process
std::terminate_handler gPrevTerminate = nullptr;
bool gHandlersInstalled = false;
struct sigaction gPrevActions[NSIG];
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// A stack overflow raises SIGSEGV with no room left on the normal stack, so the handler needs
// memory of its own.
alignas(16) char gAltStack[64 * 1024];

pid_t CurrentTid() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// "yy_mm_dd_hhnnss_zzz" for file names, the regional default form (the
// plain "yyyy-mm-dd hh:nn:ss") for the TIME line.
std::string LocalTimeText(TDateTime aTime, bool aForName) {
  // substr(2) drops the century: "2024_05_06_..." becomes "24_05_06_...".
  return aForName ? FormatDateTime("yyyy_mm_dd_hhnnss_zzz", aTime).substr(2)
                  : TVorelDateUtil::DatetimeToStr(aTime);
}

std::string FrameText(const char* aSymbol) {
  // "module(mangled+0x1a) [0x55...]" -> "demangled+0x1a"
  std::string s = aSymbol ? aSymbol : "";
  const auto open = s.find('(');
  const auto close = s.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return "??";
  std::string inner = s.substr(open + 1, close - open - 1);
  const auto plus = inner.rfind('+');
  std::string name = plus == std::string::npos ? inner : inner.substr(0, plus);
  const std::string off = plus == std::string::npos ? "" : inner.substr(plus);
  if (!name.empty()) {
    int status = 0;
    char* dem = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && dem) name = dem;
    std::free(dem);
  } else {
    name = "??";
  }
  return name + off;
}

// A trace holds what the program was doing: its owner's alone (0600).
bool SaveLines(const std::string& aPath, const std::vector<std::string>& aLines) {
  std::string text;
  for (const auto& l : aLines) text += l + '\n';
  const int fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only for a new file; fchmod also narrows one that already
  // existed.
  bool ok = ::fchmod(fd, 0600) == 0;
  // write may take only part of the text, so the loop continues from done; an interrupted call is
  // simply repeated.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  return ::close(fd) == 0 && ok;
}

std::string Joined(const std::vector<std::string>& aLines) {
  std::string s;
  for (size_t i = 0; i < aLines.size(); ++i) {
    if (i) s += "\r\n";
    s += aLines[i];
  }
  return s;
}

// --- async-signal-safe pieces ---

size_t SafeLen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void SafeWrite(int fd, const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w <= 0) {
      // Only an interrupted write is retried. Any other failure ends the output quietly, as a
      // signal handler has nobody to report it to.
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void SafePuts(int fd, const char* s) {
  SafeWrite(fd, s, SafeLen(s));
}

// Appends v zero-padded to `width` digits.
char* PutNum(char* p, long v, int width) {
  // Digits come out lowest first, so they are collected here, padded with zeros and then copied
  // backwards: 7 with width 2 is stored as "70" and written as "07".
  char tmp[24];
  int n = 0;
  if (v < 0) {
    *p++ = '-';
    v = -v;
  }
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

// Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(long z, long& y, long& m, long& d) {
  // Counts days from 0000-03-01, so that a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and year 1969,
  // raised to 1970 by the last line.
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void FatalSignalHandler(int sig, siginfo_t*, void*) {
  // exchange lets only the first caller write. The SIGABRT that follows a trace from
  // TerminateHandler finds the flag set and goes straight to the default action.
  if (gSigDirSet.load() && !gTraceWritten.exchange(true)) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long local = static_cast<long>(ts.tv_sec) + gUtcOffsetSec;
    long days = local / 86400, rem = local % 86400;
    // Division truncates toward zero, so a time before 1970 needs a borrow: -3600 gives day 0 and
    // rem -3600, corrected to day -1 and 82800, which is 23:00.
    if (rem < 0) {
      rem += 86400;
      --days;
    }
    long y, mo, d;
    CivilFromDays(days, y, mo, d);
    const long hh = rem / 3600, mi = rem % 3600 / 60, ss = rem % 60, ms = ts.tv_nsec / 1000000;
    const bool main = CurrentTid() == gMainTid;

    // The 64 extra bytes cover the longest tail: "/THEL_" (6), the time (19), ".txt" (4) and the
    // null make 30.
    char path[sizeof gSigDir + 64];
    char* p = path;
    for (const char* s = gSigDir; *s;) *p++ = *s++;
    for (const char* s = main ? "/EL_" : "/THEL_"; *s;) *p++ = *s++;
    p = PutNum(p, y % 100, 2);
    *p++ = '_';
    p = PutNum(p, mo, 2);
    *p++ = '_';
    p = PutNum(p, d, 2);
    *p++ = '_';
    p = PutNum(PutNum(PutNum(p, hh, 2), mi, 2), ss, 2);
    *p++ = '_';
    p = PutNum(p, ms, 3);
    for (const char* s = ".txt"; *s;) *p++ = *s++;
    *p = '\0';

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char line[128];
      char* q = line;
      for (const char* s = "TIME : "; *s;) *q++ = *s++;
      q = PutNum(q, y, 4);
      *q++ = '-';
      q = PutNum(q, mo, 2);
      *q++ = '-';
      q = PutNum(q, d, 2);
      *q++ = ' ';
      q = PutNum(q, hh, 2);
      *q++ = ':';
      q = PutNum(q, mi, 2);
      *q++ = ':';
      q = PutNum(q, ss, 2);
      *q++ = '\n';
      SafeWrite(fd, line, static_cast<size_t>(q - line));
      if (main) {
        SafePuts(fd, "ERRR : Fatal signal ");
      } else {
        q = line;
        for (const char* s = "Exception in thread: "; *s;) *q++ = *s++;
        q = PutNum(q, CurrentTid(), 1);
        *q++ = '\n';
        SafeWrite(fd, line, static_cast<size_t>(q - line));
        SafePuts(fd, "Fatal signal ");
      }
      // Reuses the line buffer for the number, so that the pieces join up as "Fatal signal 11
      // (SIGSEGV)".
      q = PutNum(line, sig, 1);
      *q++ = ' ';
      *q++ = '(';
      *q = '\0';
      SafePuts(fd, line);
      SafePuts(fd, SignalName(sig));
      SafePuts(fd, ")\n");
      SafeWrite(fd, kDashLine.data(), kDashLine.size());
      SafePuts(fd, "\n");
      void* frames[kMaxFrames];
      // backtrace_symbols_fd writes to the descriptor without malloc, so these frames keep the raw
      // module and mangled form that FrameText would otherwise shorten.
      const int n = ::backtrace(frames, kMaxFrames);
      ::backtrace_symbols_fd(frames, n, fd);
      ::close(fd);
    }
  }
  // Let the signal end the process as it would have without us.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void TerminateHandler() {
  std::string msg = "Unhandled exception";
  // There is no current exception when std::terminate is called directly, for example by
  // destroying a joinable thread.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      msg = ex.what();
    } catch (...) {
      msg = "Unhandled exception of an unknown type";
    }
  } else {
    msg = "std::terminate called";
  }
  // The object is tested first, so gTraceWritten stays unclaimed when nothing can be written here.
  if (gStrakTraceObject && !gTraceWritten.exchange(true)) {
    // The process is ending: the file is written, the main window is not
    // called any more.
    gStrakTraceObject->OnStackTrace = nullptr;
    if (CurrentTid() == gMainTid)
      gStrakTraceObject->AppException(msg);
    else
      gStrakTraceObject->ThreadException(std::to_string(CurrentTid()), msg);
  }
  std::abort();
}

void InstallHandlers(const std::string& aDir) {
  // The path and its null must fit, so 3071 characters is the longest accepted; with a longer one
  // no handlers are installed.
  if (aDir.size() >= sizeof gSigDir) return;
  std::memcpy(gSigDir, aDir.c_str(), aDir.size() + 1);
  gSigDirSet = true;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  gUtcOffsetSec = tm.tm_gmtoff;
  gMainTid = CurrentTid();
  // A repeated call refreshes the folder, offset and thread id only. Installing again would save
  // our own handlers as the previous ones, and UninstallHandlers would then put them back.
  if (gHandlersInstalled) return;
  // backtrace() loads its unwinder on first use, which is not safe inside a
  // signal handler; one call here does it in advance.
  void* warm[2];
  ::backtrace(warm, 2);
  stack_t ss{};
  ss.ss_sp = gAltStack;
  ss.ss_size = sizeof gAltStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = FatalSignalHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, &gPrevActions[sig]);
  gPrevTerminate = std::set_terminate(TerminateHandler);
  gHandlersInstalled = true;
}

void UninstallHandlers() {
  // Cleared before the handlers are removed, so a signal arriving in between leaves no file.
  gSigDirSet = false;
  if (!gHandlersInstalled) return;
  for (int sig : kFatalSignals) ::sigaction(sig, &gPrevActions[sig], nullptr);
  std::set_terminate(gPrevTerminate);
  gHandlersInstalled = false;
}

bool DirExists(const std::string& aDir) {
  struct stat st {};
  return ::stat(aDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeDirs(const std::string& aDir) {
  // The search starts at 1 to skip the root slash: "/a/b/c" makes "/a", then "/a/b", and the last
  // call makes the whole path. Results are ignored, since a folder may already exist;
  // InitStackTraceLog checks a given folder with DirExists.
  for (size_t p = aDir.find('/', 1); p != std::string::npos; p = aDir.find('/', p + 1))
    ::mkdir(aDir.substr(0, p).c_str(), 0700);
  ::mkdir(aDir.c_str(), 0700);
}

}  // namespace

namespace {

struct TThrownStack {
  void* Frames[kMaxFrames];
  int Count = 0;
  const void* Object = nullptr;
};
// One record per thread, so throws on different threads need no lock and cannot mix their stacks.
thread_local TThrownStack tThrownStack;

void ReportWorkerException(const std::string& aThreadDesc, const std::string& aMessage) {
  if (gStrakTraceObject) gStrakTraceObject->ThreadException(aThreadDesc, aMessage);
}

}  // namespace

void RecordThrownStack(void* const* aFrames, int aCount, const void* aThrown) noexcept {
  // Copies into a fixed array without allocating, since this runs in the middle of a throw. Frames
  // beyond 64 are cut, and each later throw replaces the record.
  const int n = aCount < kMaxFrames ? aCount : kMaxFrames;
  for (int i = 0; i < n; ++i) tThrownStack.Frames[i] = aFrames[i];
  tThrownStack.Count = n;
  tThrownStack.Object = aThrown;
}

std::vector<std::string> TakeThrownStackLines(const void* aThrown) {
  std::vector<std::string> lines;
  const int n = tThrownStack.Count;
  // Cleared before the object is compared, so a record that does not match is dropped too and
  // cannot turn up in a later report.
  tThrownStack.Count = 0;
  if (n <= 0 || !aThrown || (aThrown != kAnyThrownObject && aThrown != tThrownStack.Object))
    return lines;
  char** syms = ::backtrace_symbols(tThrownStack.Frames, n);
  for (int i = 0; i < n; ++i) lines.push_back(FrameText(syms ? syms[i] : nullptr));
  std::free(syms);
  return lines;
}

TCurrentException CurrentExceptionInfo() {
  TCurrentException info;
  const std::exception_ptr current = std::current_exception();
  if (!current) return info;
  try {
    std::rethrow_exception(current);
  } catch (const EVorelError& e) {
    // Casting to void gives the address of the most derived object, which equals the one recorded
    // at the throw even when the base part lies at an offset.
    info.Object = dynamic_cast<const void*>(&e);
    const std::string file = e.Where().file_name();
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
    info.Site = std::string(e.Where().function_name()) + " at " + file.substr(file.rfind('/') + 1) +
                ":" + std::to_string(e.Where().line());
  } catch (const std::exception& e) {
    info.Object = dynamic_cast<const void*>(&e);
  } catch (...) {
    // No address to compare: the last throw is most likely this one.
    info.Object = kAnyThrownObject;
  }
  return info;
}

std::vector<std::string> CurrentStackLines(int aSkip) {
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  char** syms = ::backtrace_symbols(frames, n);
  std::vector<std::string> lines;
  // Frame 0 is this function, hence the 1. BuildAndSave passes 2 to drop itself and AppException
  // or ThreadException as well.
  for (int i = 1 + aSkip; i < n; ++i) lines.push_back(FrameText(syms ? syms[i] : nullptr));
  std::free(syms);
  return lines;
}

std::string StackTraceTimeName() {
  return LocalTimeText(Now(), true);
}

TStackTraceObj::TStackTraceObj(const std::string& aLogDir) {
  LogDirExists = DirExists(aLogDir);
  // LogDir stays empty when the folder is missing; traces are still built and OnStackTrace still
  // gets them, but no file is saved.
  if (LogDirExists) LogDir = aLogDir;
}

TStackTraceObj::~TStackTraceObj() = default;

void TStackTraceObj::BuildAndSave(std::vector<std::string>& aList, const char* aPrefix,
                                  std::initializer_list<std::string> aHead) {
  // The clock is read once, so the TIME line and the file name agree.
  const TDateTime now = Now();
  aList.clear();
  aList.push_back("TIME : " + LocalTimeText(now, false));
  aList.insert(aList.end(), aHead.begin(), aHead.end());
  // The reporting function and this one are left out of the stack.
  const TCurrentException current = CurrentExceptionInfo();
  if (!current.Site.empty()) aList.push_back(current.Site);
  auto stack = TakeThrownStackLines(current.Object);
  if (stack.empty()) stack = CurrentStackLines(2);
  for (auto& l : stack) aList.push_back(std::move(l));
  if (LogDirExists && !SaveLines(LogDir + "/" + aPrefix + LocalTimeText(now, true) + ".txt", aList))
    AddLog(lolError, std::string("Crash trace not written in ") + LogDir);
}

void TStackTraceObj::AppException(const std::string& aMessage) {
  // The original dropped socket errors silently; they are still logged.
  if (aMessage.find("Windows socket error") != std::string::npos) {
    AddLog(lolDebug, "AppException (socket error, not traced) : " + aMessage);
    return;
  }
  std::string text;
  {
    std::lock_guard<std::mutex> g(FLock);
    BuildAndSave(LogStackList, "EL_", {"ERRR : " + aMessage, kDashLine});
    // The text is copied under the lock and the callback called after it is released, so a
    // callback that reports another exception does not deadlock on FLock.
    text = Joined(LogStackList);
  }
  if (OnStackTrace) OnStackTrace(aMessage, text);
}

void TStackTraceObj::ThreadException(const std::string& aThreadDesc, const std::string& aMessage) {
  // The lock also keeps worker reports from mixing in LogThreadStackList. OnStackTrace is not
  // called for them.
  std::lock_guard<std::mutex> g(FLock);
  // The message is kept with the stack: a worker's trace is of no use without it.
  BuildAndSave(LogThreadStackList, "THEL_",
               {"Exception in thread: " + aThreadDesc, kDashLine, aMessage});
}

std::string GetDefaultDirforStackTraceLog() {
  // GetAppModulePath ends in a slash, so the name is appended directly.
  return GetAppModulePath() + "StackLog";
}

void InitStackTraceLog(bool ALogActive, const std::string& ALogDir, TStackTraceNotify callback) {
  if (!ALogActive) return;
  std::string dir;
  if (!ALogDir.empty()) {
    MakeDirs(ALogDir);
    if (DirExists(ALogDir)) {
      dir = ALogDir;
    } else {
      dir = GetDefaultDirforStackTraceLog();
      MakeDirs(dir);
    }
  } else {
    dir = GetDefaultDirforStackTraceLog();
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  gStrakTraceObject = std::make_unique<TStackTraceObj>(dir);
  gStrakTraceObject->OnStackTrace = std::move(callback);
  // The object exists before the handlers and the thread hook go in, because both report through
  // it.
  if (gStrakTraceObject->LogDirExists) InstallHandlers(dir);
  SetThreadExceptionHook(ReportWorkerException);
}

void DoneStackTraceLog() {
  // Takes things down in the opposite order: the hook and the terminate handler use
  // gStrakTraceObject, so they go before it is freed.
  SetThreadExceptionHook(nullptr);
  UninstallHandlers();
  gStrakTraceObject.reset();
}

void ClearStackTraceHandler() {
  // Only the notification stops; trace files are still written.
  if (gStrakTraceObject) gStrakTraceObject->OnStackTrace = nullptr;
}

}  // namespace vorel
