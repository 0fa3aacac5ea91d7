// The process-wide logger.
//
// A caller on any thread formats its line at once and puts it into an
// in-memory ring of lines; a writer thread appends the lines, one at a time,
// to one UTF-8 text file per local calendar day ("yyyy-mm-dd.txt") in the log
// folder. Callers never wait for the disk: a line that finds the ring full
// (1,024 lines, or too few free bytes) is dropped.
//
// Line form: " " + message type ("0") + "[hh:nn:ss zzz]" + level tag + text,
// ended by CR LF. Tag plus text of 1,998 UTF-16 units or more is cut to its
// first 1,998 units (never half a surrogate pair) followed by "...".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/runtime/buffer.h"
#include "foundation/runtime/event.h"
#include "foundation/runtime/simple_locker.h"
#include "foundation/time/date_time.h"

namespace vorel {

enum TLoggingLevel : uint8_t {
  lolDebug = 0,
  lolInfo = 1,
  lolWarn = 2,
  lolError = 3,
  lolSysInfo = 4,
  lolMaxCount = 5
};

inline constexpr const char* CstLoggingLevel[lolMaxCount] = {",DEBUG,", ",INFO,", ",WARN,",
                                                             ",ERROR,", ",SYSINFO,"};

// The lowest level written. Any code may change it at any time.
extern std::atomic<uint8_t> gLoggerLevel;

struct TLoggerConsts {
  // The writer's wait while the ring is empty.
  std::chrono::milliseconds IdleWait{10000};
  // The writer's pause after each line; an AddLog since the last pause ends
  // it at once, so a steady stream of lines is written without pauses.
  std::chrono::milliseconds LineWait{5};
  // Byte capacity of a new ring (the main window enlarges it to 10 MiB).
  int32_t InitialBufferSize = 8192;
  // UTF-16 units of tag plus text kept before "..." is appended.
  size_t MaxTextLength = 1998;
};

class TLogger {
 public:
  // Starts the writer thread. AMaxLogCount, AMainformHandle and AMsg are kept
  // for callers that read them back; nothing here uses them.
  TLogger(std::string ALogDir, int AMaxLogCount, uintptr_t AMainformHandle, uint32_t AMsg,
          const TLoggerConsts& aConsts = {});
  // Stops the writer and joins it (the ring is drained first).
  ~TLogger();
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  // Cuts, stamps and queues one line; aTaggedText is the level tag plus the
  // caller's text.
  void AddLog(int aMsgType, std::string_view aTaggedText);
  // Only while the ring is as new (empty, at its start position).
  bool ReSizeBuffer(int32_t aSize);
  // Asks the writer to finish its current line, drain the ring and end.
  void StopLogger();
  // Waits for the writer to end. Idempotent.
  void WaitFor();

  const std::string& LogDir() const { return FLogDir; }
  int MaxLogCount() const { return FMaxLogCount; }
  uintptr_t MainformHandle() const { return FMainformHandle; }
  uint32_t Msg() const { return FMsg; }

  // The line as it goes into the file (without the line end).
  static std::string FormatLine(int aMsgType, TDateTime aTime, std::string_view aTaggedText,
                                size_t aMaxTextLength = 1998);
  // The day file for a local date-time.
  std::string DayFilePath(TDateTime aNow) const;

 private:
  void Execute();
  // Appends the lines (each up to its terminating zero) to the day file of
  // this moment, opening and closing it once. Lines that fail are lost.
  void WriteLines(const std::string* aLines, size_t aCount);

  const std::string FLogDir;
  const int FMaxLogCount;
  const uintptr_t FMainformHandle;
  const uint32_t FMsg;
  const TLoggerConsts FConsts;

  std::atomic<bool> FFreeFlag{false};
  TAutoResetEvent FEvent;
  TSimpleLocker FLogInBufSync;
  TPacketBuffer FLogInBuf;

  bool FReportedFileError = false;  // writer thread only

  std::mutex FJoinLock;
  std::thread FThread;
};

// Logs at `level` when level >= gLoggerLevel and a logger exists.
void AddLog(TLoggingLevel level, std::string_view text);
void AddLog(std::string_view text);  // at lolInfo

// Sets gLoggerLevel, creates the log folder (and missing parents, 0700) and
// starts the logger. A logger that already runs is stopped first.
void InitLogger(const std::string& ALogDir, int AMaxLogCount, uintptr_t AMainformHandle,
                uint32_t AMsg, TLoggingLevel level, const TLoggerConsts& aConsts = {});
// Detaches the logger (later AddLog calls do nothing), stops it and waits
// until it has written every pending line.
void DeinitLogger();
// False when there is no logger or its ring is no longer as new.
bool ReSizeLoggerBuffer(int32_t size);
// The running logger (gLoggerForApp), or none.
std::shared_ptr<TLogger> LoggerForApp();

}  // namespace vorel
