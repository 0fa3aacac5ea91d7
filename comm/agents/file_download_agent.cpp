/*
 * Carries out queued file downloads one after another on behalf of DownloadFile's callers.
 * DownloadFile turns a request into a job; ProcessQ takes one job, obtains access data, checks the
 * address and lets TEncFileStream decrypt the body into a temporary file in the store folder. Only
 * a complete file with a readable name from the server is renamed to its final name, so a partial
 * download never appears under it. DoComplete then reports the outcome, and a failed job's
 * temporary file is deleted.
 */
#include "comm/agents/file_download_agent.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "comm/transport/rest.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"

namespace talk {

namespace {

// The path is still empty when a job fails before its temporary name is made. The unlink result is
// ignored because the file may not have been created yet.
void FdaRemove(const std::string& aPath) {
  if (!aPath.empty()) ::unlink(aPath.c_str());
}

}  // namespace

// aFolder must already end in a slash. Staying in the target folder keeps the later rename or hard
// link within one file system.
std::string MakeDownloadTempName(const std::string& aFolder) {
  unsigned char rnd[8] = {};
  if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd))
    throw vorel::EVorelError("getrandom failed");
  static const char* hex = "0123456789abcdef";
  std::string name = ".vorel-download-";
  for (unsigned char c : rnd) {
    // Each byte gives two digits, high half first: 0xA3 becomes "a3", so 8 bytes make 16
    // characters.
    name += hex[c >> 4];
    name += hex[c & 15];
  }
  return aFolder + name + ".part";
}

// Never overwrites aFinal. After false the temporary file is still in place, so the caller can try
// another name or delete it.
bool RenameNoReplace(const std::string& aTemp, const std::string& aFinal) {
  if (::renameat2(AT_FDCWD, aTemp.c_str(), AT_FDCWD, aFinal.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // Only these two errors lead to the fallback; others, such as EEXIST for a taken name, are
  // final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails on an
  // existing name too.
  if (::link(aTemp.c_str(), aFinal.c_str()) != 0) return false;
  ::unlink(aTemp.c_str());
  return true;
}

TClientHttpDownloadAgent::~TClientHttpDownloadAgent() {
  StopWorker();
}

void TClientHttpDownloadAgent::DownloadFile(const TFileDownloadRequest& aReq) {
  auto job = std::make_unique<TTalkDownloadDataObj>();
  job->MsgID = aReq.MsgID;
  job->WriterTalkID = aReq.WriterTalkId;
  job->TalkID = aReq.MyTalkId;
  job->RoomID = aReq.RoomId;
  job->FileName = aReq.FileName;
  job->DnUrl = aReq.DnUrl;
  job->StorePath = aReq.StorePath;
  // File names are appended directly, so "/data/in" becomes "/data/in/". An empty path stays
  // empty, since a lone slash would mean the root folder.
  if (!job->StorePath.empty() && job->StorePath.back() != '/') job->StorePath += '/';
  job->STID = aReq.STID;
  job->AUTH = aReq.AUTH;
  job->SessKey = aReq.SessKey;
  job->ReqAuthUrl = aReq.ReqAuthUrl;
  job->SecretKey = aReq.SecretKey;
  job->PostFileWorkType = aReq.PostFileWorkType;
  PushJob(std::move(job), "TClientHttpDownloadAgent not active");
}

// Returns false only when the queue was empty; true means an item was taken, even if its download
// failed.
bool TClientHttpDownloadAgent::ProcessQ() {
  std::unique_ptr<TTalkloadDataObj> taken = FWorkQ.Pop();
  if (!taken) return false;
  auto* job = dynamic_cast<TTalkDownloadDataObj*>(taken.get());
  if (!job) return true;

  TFileAccessAuth access;
  if (!doRequestFileAuth(job->ReqAuthUrl, job->TalkID, job->AUTH, job->STID, job->SessKey,
                         access)) {
    DoComplete(*job, false, "", "", "");
    return true;
  }
  // This is a bare pointer into the object that taken owns, so it must be cleared before each
  // return below.
  FCurrentWorkObj = job;
  std::string uploadedName, savePath, tempPath, errMsg;
  bool success = false;
  try {
    // Credentials and the request go only to the talk host or the file
    // server the talk server named.
    std::string talkHost;
    bool ssl = false;
    int port = 0;
    std::string uri;
    // An address that does not read names no talk host: then only the file
    // server's own address is trusted.
    if (!TRestClient::ParseUrl(job->ReqAuthUrl, talkHost, ssl, port, uri)) talkHost.clear();
    if (!IsTrustedDownloadUrl(job->DnUrl, talkHost, access.UpUrl)) {
      vorel::AddLog(vorel::lolWarn,
                    "TClientHttpDownloadAgent / refused download address (msg " + job->MsgID + ")");
      throw vorel::EVorelError(cBadDownloadAddressText);
    }
    std::filesystem::create_directories(job->StorePath);
    savePath = ChooseFreeLocalName(job->StorePath, job->FileName);
    // No temporary file exists yet, so there is nothing to delete on this exit.
    if (savePath.empty()) {
      DoComplete(*job, false, "", "", "");
      FCurrentWorkObj = nullptr;
      return true;
    }
    tempPath = MakeDownloadTempName(job->StorePath);
    int64_t fileSize = 0;
    bool complete = false;
    {
      TEncFileStream file(tempPath, MakeEncFileKey(job->WriterTalkID, job->MsgID, job->SecretKey),
                          false);
      try {
        Download(job->DnUrl, file, job->MsgID, access);
      } catch (...) {
        file.Close();
        throw;
      }
      // With 100 bytes announced and 40 received, Position is 32, the whole blocks written, and
      // Complete is false.
      complete = file.Complete();
      fileSize = file.Position();
      // A failed close throws here, before the rename, so a write error reported late still fails
      // the job.
      file.Close();
    }
    if (Responsecode() == 200) {
      const std::string header = GetHeader("Filename");
      if (!header.empty()) {
        try {
          uploadedName = FileNamePercentDecode(
              vorel::TVorelCryptoFmx::AES128CBC_DecryptUrl(header, access.AuthSessKey));
        } catch (const std::exception&) {
          // An undecodable name counts as a missing one and fails the check below. The name is
          // only reported; the local path comes from the job's FileName.
          uploadedName.clear();
        }
      }
      // An announced length of 0 counts as complete, hence the separate size test.
      if (uploadedName.empty() || fileSize <= 0 || !complete) {
        char text[512];
        std::snprintf(text, sizeof text, "Invalid File. size : %d, filename : %s",
                      static_cast<int>(fileSize), uploadedName.c_str());
        errMsg = text;
      } else if (!RenameNoReplace(tempPath, savePath)) {
        // The name was taken meanwhile: the next free one.
        savePath = ChooseFreeLocalName(job->StorePath, job->FileName);
        // There is one second try; if that name is taken as well, the job fails.
        if (savePath.empty() || !RenameNoReplace(tempPath, savePath))
          errMsg = "Cannot save " + job->FileName;
        else
          success = true;
      } else {
        success = true;
      }
    } else {
      errMsg = cHttpResponseCodeText + std::to_string(Responsecode());
    }
  } catch (const std::exception& e) {
    errMsg = e.what();
    Close();
  }
  if (!success) {
    FdaRemove(tempPath);
    savePath.clear();
  }
  DoComplete(*job, success, success ? uploadedName : "", savePath, errMsg);
  FCurrentWorkObj = nullptr;
  return true;
}

void TClientHttpDownloadAgent::DoComplete(const TTalkDownloadDataObj& aJob, bool aSuccess,
                                          const std::string& aFileName,
                                          const std::string& aSaveFileName,
                                          const std::string& aErrMsg) {
  auto msg = std::make_unique<THttpDownloadStatusMsg>();
  msg->MsgID = aJob.MsgID;
  msg->TalkID = aJob.TalkID;
  msg->RoomID = aJob.RoomID;
  msg->WorkStatus = hwtEnd;
  msg->Success = aSuccess;
  if (aSuccess) {
    msg->Progress = 100;
    msg->FileName = aFileName;
    msg->SaveFileName = aSaveFileName;
    msg->PostFileWorkType = aJob.PostFileWorkType;
  }
  msg->ErrMsg = aErrMsg;
  // An exception must not leave here: ProcessQ would skip clearing FCurrentWorkObj, or its handler
  // would report the same job twice.
  try {
    SendStatus(std::move(msg));
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn, e.what());
  }
}

}  // namespace talk
