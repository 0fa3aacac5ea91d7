// The update download without its window: the patch first when only the
// release number changed (falling back to the full package when the server
// has no patch, or when the patch is not the file the signed manifest
// describes), the full package otherwise; the file is saved in the download
// folder and kept only when its SHA-256 is the manifest's. Nothing
// downloaded counts as a success unless that check holds.
//
// StartDL runs on the dialog's worker thread; its progress callbacks run
// there too. The results are read once it has returned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comm/agents/update_check_agent.h"

namespace talk {

enum class EDLProgStatus : uint8_t {
  dlpIdle = 0,
  dlpDownload = 1,
  dlpRetry = 2,
  dlpSuccess = 3,
  dlpError = 4
};

// "다운로드 실패! err : " and the reply code (or the reason).
inline constexpr const char* kUpdDLErrorPrefix = "다운로드 실패! err : ";
// The reason shown when the file is not the one the manifest names.
inline constexpr const char* kUpdDLNotVerified = "무결성 검사 실패";

struct TUpdDownloadJob {
  std::string DownloadURL;   // the folder address, ending in "/"
  std::string SaveDir;       // the download folder
  TUpdateDecision Decision;  // the verified decision of the update check
  std::chrono::milliseconds ConnectTimeout{30000};
  std::chrono::milliseconds ReadTimeout{5000};
  // The package is held whole before it is written and checked: a larger
  // reply is refused.
  int64_t MaxPackageBytes = int64_t{512} << 20;
};

// "<local app data>/Vorel/QelloTalk/DL/", made (0700) when missing.
std::string UpdDownloadFolder();
// "QelloTalkPatchV<version>.exe" and the name it is saved under.
std::string UpdPatchFileName(const std::string& aVersion);
inline constexpr const char* kUpdPatchSaveName = "QelloTalkPatch.exe";

class TUpdDownloader {
 public:
  explicit TUpdDownloader(TUpdDownloadJob aJob) : FJob(std::move(aJob)) {}

  // The whole download; aStop (the user closed the dialog) cuts a request in
  // flight and ends it without a result.
  void StartDL(const std::atomic<bool>& aStop);

  // Worker thread: the announced size (0 when unknown), and the percentage
  // when it changes.
  std::function<void(int64_t aTotal)> OnWorkBegin;
  std::function<void(int aPercent)> OnPercent;

  EDLProgStatus Status() const { return FStatus.load(); }
  std::string DLError() const;
  std::string SavePath() const;

 private:
  enum class EAttempt { aOk, aNotFound, aNotVerified, aFailed, aStopped };
  EAttempt Fetch(const std::string& aFile, const std::string& aSaveName,
                 const std::atomic<bool>& aStop);
  void SetCurrentSize(int64_t aValue);
  void Fail(const std::string& aReason);

  const TUpdDownloadJob FJob;
  std::atomic<EDLProgStatus> FStatus{EDLProgStatus::dlpIdle};
  std::atomic<int64_t> FTotalSize{0};
  int64_t FCurrentSize = 0;
  int FCurrPer = 0;
  mutable std::mutex FLock;  // the texts below
  std::string FDLError;
  std::string FSavePath;
};

}  // namespace talk
