#include "comm/agents/file_transfer_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "foundation/runtime/logger.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

// NAME_MAX of the file systems the store folder lives on.
constexpr std::size_t kFtrMaxNameBytes = 255;

// Anything under the name, a dangling link included (lstat does not follow
// it). A path that cannot be examined counts as taken too, so that it is
// never written.
bool FtrNameTaken(const std::string& aPath) {
  struct stat st {};
  return ::lstat(aPath.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

std::string SafeFileBaseName(std::string_view aName) {
  const std::size_t cut = aName.find_last_of("/\\");
  const std::string_view base = cut == std::string_view::npos ? aName : aName.substr(cut + 1);
  if (base.empty() || base == "." || base == ".." || base.size() > kFtrMaxNameBytes)
    throw std::invalid_argument("Unsafe file name");
  for (const char c : base) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) throw std::invalid_argument("Unsafe file name");
  }
  return std::string(base);
}

std::string ChooseFreeLocalName(const std::string& aStorePath, std::string_view aFileName) {
  const std::string name = SafeFileBaseName(aFileName);
  std::string folder = aStorePath;
  if (folder.empty() || folder.back() != '/') folder += '/';

  std::string candidate = name;
  for (int i = 0; i < kFreeNameCandidates; ++i) {
    if (!FtrNameTaken(folder + candidate)) return folder + candidate;
    candidate = kCopyNamePrefix + candidate;
  }
  // "yyyymmddhhnnss" without the century gives "yymmddhhnnss".
  const std::string stamped =
      vorel::FormatDateTime("yyyymmddhhnnss", vorel::Now()).substr(2) + "_" + name;
  if (!FtrNameTaken(folder + stamped)) return folder + stamped;
  vorel::AddLog(vorel::lolError, kNoFreeNameLogText + name);
  return {};
}

int THttpFileProgress::Percent(std::int64_t aCount, std::int64_t aTotal) {
  if (aTotal < 1) return 0;
  // std::nearbyint rounds half to even in the default rounding mode.
  const double p =
      std::nearbyint(static_cast<double>(aCount) * 100.0 / static_cast<double>(aTotal));
  return static_cast<int>(std::clamp(p, 0.0, 100.0));
}

void THttpFileProgress::WorkBegin(THttpWorkMode aMode, std::int64_t aCountMax) {
  if (aMode != FHttpFileWorkMode) return;
  FWorkCountMax = aCountMax;
  if (FReport) FReport(hwtBegin, 0);
}

void THttpFileProgress::Work(THttpWorkMode aMode, std::int64_t aCount) {
  if (aMode != FHttpFileWorkMode) return;
  const int percent = Percent(aCount, FWorkCountMax);
  if (percent - FLastProgress > 3) {
    FLastProgress = percent;
    if (FReport) FReport(hwtWorking, percent);
  }
}

}  // namespace talk
