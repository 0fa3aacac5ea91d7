// Rules the file-transfer agents and the synchronous loaders share: the safe
// base name of a file name from a peer or a server, the choice of a free
// local name for a download, and the progress bookkeeping that reports a
// transfer only in steps of more than 3 percent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "comm/transport/http.h"

namespace talk {

// Phase of a transfer in its status messages.
enum THttpWorkType { hwtBegin = 0, hwtWorking = 1, hwtEnd = 2 };

// ---- Names

// A file name from a peer, a server or a document, reduced to its last
// component ("/" and "\" both separate: names come from every platform).
// Throws std::invalid_argument("Unsafe file name") when that component is
// empty, "." or "..", holds a control character (below 0x20, or 0x7F), or
// is longer than 255 bytes. Nothing else is changed.
std::string SafeFileBaseName(std::string_view aName);

// Put in front of a name that is taken, once per try ("copy" and a blank).
inline constexpr char kCopyNamePrefix[] = "사본 ";
// Names tried before the time prefix: the name, then with 1 to 4 prefixes.
inline constexpr int kFreeNameCandidates = 5;
// Logged at lolError, followed by the name, when no name is free.
inline constexpr char kNoFreeNameLogText[] = "파일다운로드 실패. 기존재함 : ";

// The full path under which a download is saved in aStorePath (a folder,
// with or without the final "/"): the safe base name of aFileName, else it
// with kCopyNamePrefix in front once, twice, ... (kFreeNameCandidates tries
// in all), the first that does not exist in the folder; when all are taken,
// the local time as "yymmddhhnnss", "_" and the name. When that is taken too
// the failure is logged and the result is empty. Anything present under a
// name counts as taken, also a folder or a dangling link. Throws
// std::invalid_argument when the name is unsafe (SafeFileBaseName).
std::string ChooseFreeLocalName(const std::string& aStorePath, std::string_view aFileName);

// ---- Progress

// The progress bookkeeping of one transfer direction (FHttpFileWorkMode,
// FWorkCountMax, FLastProgress). It listens to the HTTP client's work events
// and reports (hwtBegin, 0) at the start of the direction's phase, then
// (hwtWorking, percent) only when the percent exceeds the last reported one
// by more than 3: a transfer moved in a thousand pieces still gives at most
// 26 reports.
class THttpFileProgress {
 public:
  using TReport = std::function<void(THttpWorkType aWorkType, int aProgress)>;

  explicit THttpFileProgress(TReport aReport = {}, THttpWorkMode aMode = THttpWorkMode::wmRead)
      : FReport(std::move(aReport)), FHttpFileWorkMode(aMode) {}

  // The direction whose events count: wmWrite for uploads, wmRead for
  // downloads.
  void SetMode(THttpWorkMode aMode) { FHttpFileWorkMode = aMode; }
  THttpWorkMode Mode() const { return FHttpFileWorkMode; }
  // Before a transfer and on every new connection: both counters to 0.
  void Reset() {
    FLastProgress = 0;
    FWorkCountMax = 0;
  }

  // The HTTP client's work-begin and work events; other directions are
  // ignored.
  void WorkBegin(THttpWorkMode aMode, std::int64_t aCountMax);
  void Work(THttpWorkMode aMode, std::int64_t aCount);

  // count x 100 / total rounded half to even (the original platform's
  // rounding), kept within 0..100; 0 while the total is below 1.
  static int Percent(std::int64_t aCount, std::int64_t aTotal);

 private:
  TReport FReport;
  THttpWorkMode FHttpFileWorkMode;
  int FLastProgress = 0;
  std::int64_t FWorkCountMax = 0;
};

}  // namespace talk
