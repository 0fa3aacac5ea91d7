/*
 * Passes log lines from calling threads through a locked ring to one writer thread, which appends
 * them to the day file. The free AddLog filters by level and takes a shared reference to the
 * current logger; the member AddLog formats the line, queues it and signals the writer. Shutting
 * down detaches the logger, sets the stop flag, wakes the writer and joins it after it has drained
 * the ring.
 */
#include "foundation/runtime/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/text/utf16.h"
#include "foundation/time/date_util.h"

namespace vorel {

std::atomic<uint8_t> gLoggerLevel{lolInfo};

namespace {

// The one logger. A caller takes its own reference before using it, so a
// DeinitLogger on another thread never frees it under that caller.
std::atomic<std::shared_ptr<TLogger>> gLoggerForApp;
// Serialises InitLogger and DeinitLogger (not AddLog).
std::mutex gLifecycleLock;

std::string WithoutTrailingSeparator(std::string aDir) {
  while (aDir.size() > 1 && aDir.back() == '/') aDir.pop_back();
  return aDir;
}

void MakeFolders(const std::string& aDir) {
  // Starts at 1 to skip the root slash: "/a/b" makes "/a" and then "/a/b". For a folder that
  // exists mkdir just fails, which is ignored.
  for (size_t i = 1; i <= aDir.size(); ++i) {
    if (i == aDir.size() || aDir[i] == '/') ::mkdir(aDir.substr(0, i).c_str(), 0700);
  }
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

TLogger::TLogger(std::string ALogDir, int AMaxLogCount, uintptr_t AMainformHandle, uint32_t AMsg,
                 const TLoggerConsts& aConsts)
    : FLogDir(WithoutTrailingSeparator(std::move(ALogDir))),
      FMaxLogCount(AMaxLogCount),
      FMainformHandle(AMainformHandle),
      FMsg(AMsg),
      FConsts(aConsts),
      FLogInBuf(aConsts.InitialBufferSize) {
  // Started in the body, when every member that Execute uses has been constructed.
  FThread = std::thread([this] { Execute(); });
}

TLogger::~TLogger() {
  StopLogger();
  WaitFor();
}

std::string TLogger::FormatLine(int aMsgType, TDateTime aTime, std::string_view aTaggedText,
                                size_t aMaxTextLength) {
  std::string line =
      " " + std::to_string(aMsgType) + "[" + FormatDateTime("hh:nn:ss zzz", aTime) + "]";
  if (Utf16Length(aTaggedText) >= aMaxTextLength) {
    line += Utf16Left(aTaggedText, aMaxTextLength);
    line += "...";
  } else {
    line += aTaggedText;
  }
  return line;
}

std::string TLogger::DayFilePath(TDateTime aNow) const {
  return FLogDir + "/" + FormatDateTime("yyyy-mm-dd", aNow) + ".txt";
}

void TLogger::AddLog(int aMsgType, std::string_view aTaggedText) {
  std::string line = FormatLine(aMsgType, Now(), aTaggedText, FConsts.MaxTextLength);
  line.push_back('\0');
  bool put = false;
  {
    std::lock_guard<TSimpleLocker> g(FLogInBufSync);
    put = line.size() <= INT32_MAX && FLogInBuf.Put(line.data(), static_cast<int32_t>(line.size()));
  }
  // Signalled after the lock is released, so the woken writer need not wait for it; a dropped line
  // wakes nobody.
  if (put) FEvent.Set();
}

bool TLogger::ReSizeBuffer(int32_t aSize) {
  std::lock_guard<TSimpleLocker> g(FLogInBufSync);
  return FLogInBuf.ReSizeBuffer(aSize);
}

void TLogger::StopLogger() {
  // The flag is set before the event, so a writer woken from its idle wait sees it at once and not
  // after another IdleWait.
  FFreeFlag.store(true);
  FEvent.Set();
}

void TLogger::WaitFor() {
  // A second caller waits here until the first has joined, then finds nothing joinable.
  std::lock_guard<std::mutex> g(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

void TLogger::WriteLines(const std::string* aLines, size_t aCount) {
  // Named by the date when the line is written, not when it was logged.
  const std::string path = DayFilePath(Now());
  // One write per call, so that a line and its line end never come apart.
  std::string out;
  for (size_t i = 0; i < aCount; ++i) {
    const std::string& l = aLines[i];
    out.append(l, 0, std::min(l.find('\0'), l.size()));
    out += "\r\n";
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && WriteAll(fd, out.data(), out.size());
  const int err = errno;
  // The close call stands first in the condition so that it runs even after a failed write.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (ok) {
    FReportedFileError = false;
    return;
  }
  // The log cannot report on itself; tell stderr once per run of failures.
  if (!FReportedFileError) {
    std::fprintf(stderr, "logger: cannot write %s: %s\n", path.c_str(), std::strerror(err));
    FReportedFileError = true;
  }
}

void TLogger::Execute() {
  std::string line;
  while (!FFreeFlag.load()) {
    bool have = false;
    {
      std::lock_guard<TSimpleLocker> g(FLogInBufSync);
      have = FLogInBuf.Get(line);
    }
    if (!have) {
      // A line queued since the Get above has left the event set, so this wait returns at once and
      // no wake-up is lost.
      FEvent.WaitFor(FConsts.IdleWait);
      continue;
    }
    // A failed line is lost; the next line tries the file again.
    WriteLines(&line, 1);
    FEvent.WaitFor(FConsts.LineWait);
  }
  // The flag may be seen with lines still queued; they are collected under the lock but written
  // after it is released, so callers do not wait for the disk.
  std::vector<std::string> rest;
  {
    std::lock_guard<TSimpleLocker> g(FLogInBufSync);
    while (FLogInBuf.Get(line)) rest.push_back(line);
  }
  if (!rest.empty()) WriteLines(rest.data(), rest.size());
}

void AddLog(TLoggingLevel level, std::string_view text) {
  // lolMaxCount and above are refused because the level indexes CstLoggingLevel.
  if (static_cast<uint8_t>(level) < gLoggerLevel.load(std::memory_order_relaxed) ||
      level >= lolMaxCount)
    return;
  const std::shared_ptr<TLogger> logger = gLoggerForApp.load(std::memory_order_acquire);
  if (!logger) return;
  std::string tagged(CstLoggingLevel[level]);
  tagged += text;
  logger->AddLog(0, tagged);
}

void AddLog(std::string_view text) {
  AddLog(lolInfo, text);
}

void InitLogger(const std::string& ALogDir, int AMaxLogCount, uintptr_t AMainformHandle,
                uint32_t AMsg, TLoggingLevel level, const TLoggerConsts& aConsts) {
  std::lock_guard<std::mutex> g(gLifecycleLock);
  gLoggerLevel.store(level);
  // Detached first, so that new AddLog calls find no logger during the change; the old writer is
  // joined before a new one can append to the same file.
  if (auto old = gLoggerForApp.exchange(nullptr)) {
    old->StopLogger();
    old->WaitFor();
  }
  MakeFolders(WithoutTrailingSeparator(ALogDir));
  gLoggerForApp.store(
      std::make_shared<TLogger>(ALogDir, AMaxLogCount, AMainformHandle, AMsg, aConsts));
}

void DeinitLogger() {
  std::lock_guard<std::mutex> g(gLifecycleLock);
  if (auto old = gLoggerForApp.exchange(nullptr)) {
    old->StopLogger();
    old->WaitFor();
  }
}

bool ReSizeLoggerBuffer(int32_t size) {
  // The reference keeps the logger alive for the call even if it is detached meanwhile.
  const auto logger = gLoggerForApp.load();
  return logger && logger->ReSizeBuffer(size);
}

std::shared_ptr<TLogger> LoggerForApp() {
  return gLoggerForApp.load();
}

}  // namespace vorel
