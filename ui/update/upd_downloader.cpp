/*
 * Fetches an update over HTTP, writes it to the download folder and keeps it only when its SHA-256
 * matches. StartDL chooses the file, Fetch takes one request from the GET to the verified file,
 * and the EAttempt it returns tells StartDL whether another file may be tried. Success and error
 * are published in FStatus after the texts are stored, so a thread that sees one of them finds the
 * matching path or message. A stopped attempt records neither.
 */
#include "ui/update/upd_downloader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "comm/transport/http.h"
#include "foundation/ipc/runtime_dir.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "foundation/system/sys_paths.h"

namespace talk {

namespace {

constexpr const char* kUpdClass = "TUpdDnForm";

// Writes the bytes to a temporary file beside aPath and renames it over
// aPath; false with the reason when any step fails (a short disk is a
// failure, not a success with half a file).
bool UpdWriteFile(const std::string& aPath, const std::string& aBytes, std::string& aWhy) {
  // The temporary file lies in the same folder, so the rename stays on one file system and aPath
  // does not appear half written.
  const std::string tmp = aPath + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
    // Without the flush, buffered bytes could fail to reach the disk at close, where the result is
    // no longer looked at.
    if (out) out.flush();
    if (!out) {
      // A stream failure need not set errno; EIO then supplies a reason.
      aWhy = std::strerror(errno ? errno : EIO);
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), aPath.c_str()) != 0) {
    aWhy = std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string UpdDownloadFolder() {
  std::string dir = vorel::ProductFolder(vorel::LocalAppDataDir()) + "DL/";
  try {
    // The folder is passed without its final slash, while the returned path keeps it because file
    // names are appended directly. A failure is logged and the path returned all the same, so the
    // caller cannot tell from the result.
    vorel::EnsurePrivateDir(dir.substr(0, dir.size() - 1));
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string(kUpdClass) + " / download folder : " + e.what());
  }
  return dir;
}

std::string UpdPatchFileName(const std::string& aVersion) {
  return "QelloTalkPatchV" + aVersion + ".exe";
}

std::string TUpdDownloader::DLError() const {
  std::lock_guard<std::mutex> g(FLock);
  return FDLError;
}

std::string TUpdDownloader::SavePath() const {
  std::lock_guard<std::mutex> g(FLock);
  return FSavePath;
}

// Ends the download with an error. The prefix goes only into the text for the user, the log gets
// the bare reason, and the path is cleared so that no earlier file is offered.
VOREL_STRING_CONCAT_WARNINGS_OFF
void TUpdDownloader::Fail(const std::string& aReason) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FDLError = kUpdDLErrorPrefix + aReason;
    FSavePath.clear();
  }
  FStatus = EDLProgStatus::dlpError;
  vorel::AddLog(vorel::lolWarn, std::string(kUpdClass) + ".StartDL / " + aReason);
}
VOREL_STRING_CONCAT_WARNINGS_ON

void TUpdDownloader::SetCurrentSize(int64_t aValue) {
  // Turns the byte count into a whole percentage and reports it only when it changes. Of 1000
  // bytes, 246 give 24.6 and so 25; from 995 on the result is already 100, so 100 does not prove
  // that the reply is complete. With an unknown total (0) nothing is reported.
  if (aValue == FCurrentSize) return;
  FCurrentSize = aValue;
  const int64_t total = FTotalSize.load();
  if (total <= 0 || aValue <= 0) return;
  const int per = static_cast<int>(
      std::lround(static_cast<double>(aValue) * 100.0 / static_cast<double>(total)));
  if (per == FCurrPer) return;
  FCurrPer = per;
  if (OnPercent) OnPercent(per);
}

// Tries one file. aFailed means that Fail has already recorded the reason; aNotFound and
// aNotVerified leave that to StartDL, because for a patch they are no final error. The reply is
// held in memory and reaches the disk only after a complete 200.
VOREL_STRING_CONCAT_WARNINGS_OFF
TUpdDownloader::EAttempt TUpdDownloader::Fetch(const std::string& aFile,
                                               const std::string& aSaveName,
                                               const std::atomic<bool>& aStop) {
  std::string body;
  int code = 0;
  try {
    TIdHttpClient http;
    http.ConnectTimeout = FJob.ConnectTimeout;
    http.ReadTimeout = FJob.ReadTimeout;
    http.MaxReplyBytes = FJob.MaxPackageBytes;
    http.SetAbortFlag(&aStop);
    http.OnWorkBegin = [this](THttpWorkMode aMode, int64_t aMax) {
      // Only the reply counts as progress, not the sending of the request. The counters restart
      // because one download may fetch two files.
      if (aMode != THttpWorkMode::wmRead) return;
      FTotalSize = aMax > 0 ? aMax : 0;
      FCurrentSize = 0;
      FCurrPer = 0;
      FStatus = EDLProgStatus::dlpDownload;
      {
        std::lock_guard<std::mutex> g(FLock);
        FDLError.clear();
      }
      if (OnWorkBegin) OnWorkBegin(FTotalSize.load());
    };
    http.OnWork = [this](THttpWorkMode aMode, int64_t aCount) {
      if (aMode == THttpWorkMode::wmRead) SetCurrentSize(aCount);
    };
    http.Get(FJob.DownloadURL + aFile, body);
    code = http.ResponseCode();
  } catch (const EHttpProtocolError& e) {
    // A missing file is told apart from the other reply codes, as it alone lets StartDL fall back
    // from the patch to the full package.
    if (e.ErrorCode() == 404) return EAttempt::aNotFound;
    Fail(std::to_string(e.ErrorCode()));
    return EAttempt::aFailed;
  } catch (const EHttpConnectionError& e) {
    // A cut request surfaces as a connection error; it must not be shown as a failure.
    if (aStop || e.Kind() == THttpFailure::hfAborted) return EAttempt::aStopped;
    Fail("-1");
    return EAttempt::aFailed;
  } catch (const std::exception& e) {
    Fail(e.what());
    return EAttempt::aFailed;
  }
  // The stop may also come after the last byte, and then nothing is written.
  if (aStop) return EAttempt::aStopped;
  if (code != 200) {  // a completed GET of anything else saves nothing
    Fail(std::to_string(code));
    return EAttempt::aFailed;
  }
  const std::string path = FJob.SaveDir + aSaveName;
  std::string why;
  if (!UpdWriteFile(path, body, why)) {
    Fail(why);
    return EAttempt::aFailed;
  }
  // The check reads the finished file under its final name and uses the same PackageSha256 for a
  // patch as for the full package. On a mismatch the file is deleted before anything else can be
  // tried.
  if (!VerifyPackageSha256(path, FJob.Decision.PackageSha256)) {
    std::remove(path.c_str());
    vorel::AddLog(vorel::lolWarn, std::string(kUpdClass) + ".StartDL / " + aFile +
                                      " is not the file the manifest names; removed");
    return EAttempt::aNotVerified;
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FSavePath = path;
    FDLError.clear();
  }
  FStatus = EDLProgStatus::dlpSuccess;
  return EAttempt::aOk;
}
VOREL_STRING_CONCAT_WARNINGS_ON

void TUpdDownloader::StartDL(const std::atomic<bool>& aStop) {
  const TUpdateDecision& d = FJob.Decision;
  // Without a hash there would be nothing to compare the file with, so a job lacking it is refused
  // before any request.
  if (!d.Update || FJob.DownloadURL.empty() || d.Package.empty() || d.PackageSha256.empty()) {
    Fail("no verified update");
    return;
  }
  if (d.OnlyReleaseChanged) {
    // Only a missing or unverified patch leads on to the full package; a lost connection or
    // another reply code ends the download here.
    switch (Fetch(UpdPatchFileName(d.Version), kUpdPatchSaveName, aStop)) {
      case EAttempt::aOk:
      case EAttempt::aFailed:
      case EAttempt::aStopped:
        return;
      case EAttempt::aNotFound:
      case EAttempt::aNotVerified: {
        std::lock_guard<std::mutex> g(FLock);
        FDLError.clear();
      }
        // dlpRetry is not an end state; the next reply that begins sets dlpDownload again.
        FStatus = EDLProgStatus::dlpRetry;
        break;
    }
  }
  // No further file is left to try, so a 404 or a wrong hash now becomes the final error. The
  // other outcomes need nothing more, as Fetch has dealt with them.
  switch (Fetch(d.Package, d.Package, aStop)) {
    case EAttempt::aNotFound:
      Fail("404");
      break;
    case EAttempt::aNotVerified:
      Fail(kUpdDLNotVerified);
      break;
    default:
      break;
  }
}

}  // namespace talk
