/*
 * Transfers a file or picture on the calling thread and hands back the address, the saved file or
 * a failure. Each transfer first asks the talk server for file access; the grant supplies the
 * upload address, the API key and the session key that later steps use. An upload then reads the
 * file address out of the server's reply, while a download goes through a temporary file that is
 * renamed into place. The account values and ReqAuthUrl must be filled in before a transfer
 * starts, since the access request and the host check both use them.
 */
#include "comm/agents/http_loaders.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <sstream>

#include "comm/agents/file_download_agent.h"
#include "comm/transport/json.h"
#include "comm/transport/rest.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"

namespace talk {

namespace {

// The key of organisation chart documents: every member must open them.
constexpr char kOrgChartKeyTalkId[] = "0000";

// Keeps the trailing slash: "/a/b.png" gives "/a/", and a bare "b.png" gives "./".
std::string HldFolderOf(const std::string& aPath) {
  const size_t slash = aPath.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : aPath.substr(0, slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TClientHttploader

bool TClientHttploader::GetFileUpDnAccessAuth(TFileAccessAuth& aAccess, int* /*aUpLimit*/) {
  return doRequestFileAuth(ReqAuthUrl, TalkID, Authenticator, STID, SessSecKey, aAccess);
}

void TClientHttploader::DoNotifyProgress(THttpWorkType aWorkType, int aProgress) {
  if (OnProgress) OnProgress(aWorkType, aProgress);
}

std::string TClientHttploader::TalkHost() const {
  std::string host;
  return FileUrlHost(ReqAuthUrl, host) ? host : std::string();
}

// ---------------------------------------------------------------------------
// TClientHttpUploader

std::string TClientHttpUploader::SyncUpload(const std::string& aMsgID, const std::string& aFileName,
                                            int aFileBinType) {
  TFileAccessAuth access;
  if (!GetFileUpDnAccessAuth(access)) return {};
  // The key id affects the encryption alone; the access request above has already gone out under
  // the loader's own TalkID.
  const std::string keyTalkId = aFileBinType == cFileTypeOrgChart ? kOrgChartKeyTalkId : TalkID;
  std::string reply;
  if (!Upload(aFileName, keyTalkId, aMsgID, access.UpUrl, access, reply, "", aFileBinType))
    return {};
  try {
    // The reply is encrypted under the session key of the same grant that allowed the upload, so
    // it can be read only with this access object.
    const vorel::TBytes dec = vorel::TVorelCryptoFmx::AES128CBC_DecryptNonBase64(
        vorel::TBytes(reply.begin(), reply.end()), access.AuthSessKey);
    const TJson j = ParseJsonTextOrThrow(JsonBytes(dec));
    // Types are tested before the values are read, so a reply of the wrong shape gives "" without
    // an exception. A "result" sent as the text "0" counts as a failure.
    if (j.is_object() && j.contains("result") && j.contains("fileurl") &&
        j["result"].is_number_integer() && j["result"].get<int64_t>() == 0 &&
        j["fileurl"].is_string())
      return j["fileurl"].get<std::string>();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn,
                  std::string("TClientHttpUploader.SyncUpload / reply : ") + e.what());
  }
  return {};
}

std::string TClientHttpUploader::SyncThumbnailUpload(const std::string& /*aMsgID*/,
                                                     const std::string& aOldThumbnailUrl,
                                                     std::istream& aStream) {
  try {
    TFileAccessAuth access;
    if (!GetFileUpDnAccessAuth(access)) return {};
    TIdHttpClient http;
    http.SetAbortFlag(&FAbortHttp);
    http.MaxReplyBytes = TRestClient::cSmallReplyBytes;
    http.ContentType = "application/octet-stream";
    if (!access.CDNApiKey.empty()) http.AddHeader("ApiKey", access.CDNApiKey);
    // Reads from the stream's current position to its end, and holds the whole thumbnail in
    // memory.
    const std::string body((std::istreambuf_iterator<char>(aStream)),
                           std::istreambuf_iterator<char>());
    std::string reply;
    const bool replace = !aOldThumbnailUrl.empty();
    // The API key header is already set on http, so this host check has to come before any request
    // to the old address.
    if (replace && IsTrustedDownloadUrl(aOldThumbnailUrl, TalkHost(), access.UpUrl)) {
      http.Put(aOldThumbnailUrl, body, reply);
    } else {
      if (replace)
        vorel::AddLog(vorel::lolWarn,
                      "TClientHttpUploader.SyncThumbnailUpload / old address on a foreign host, "
                      "a new thumbnail is posted");
      http.Post(access.UpUrl + "?ctype=3", body, reply);
    }
    // A reply without a positive content length is a failure here, even if a body arrived.
    if (http.ResponseContentLength() <= 0 || reply.empty()) return {};
    // Unlike the reply in SyncUpload, this one is parsed as plain JSON without decryption.
    const TJson j = ParseJsonTextOrThrow(reply);
    if (j.is_object() && j.contains("result") && j["result"].is_number_integer() &&
        j["result"].get<int64_t>() == 0 && j.contains("url") && j["url"].is_string())
      return j["url"].get<std::string>();
  } catch (const std::exception&) {
    // Any failure is an empty result.
  }
  return {};
}

// ---------------------------------------------------------------------------
// TClientHttpDownloader

bool TClientHttpDownloader::SyncDownload(const std::string& aOwnerTalkID, const std::string& aMsgID,
                                         const std::string& aDnUrl,
                                         const std::string& aSaveFilePath,
                                         std::string& aOrgFileName) {
  TFileAccessAuth access;
  if (!GetFileUpDnAccessAuth(access)) return false;
  // Needs the grant's UpUrl to know the file server, hence the access request comes first.
  if (!IsTrustedDownloadUrl(aDnUrl, TalkHost(), access.UpUrl)) {
    vorel::AddLog(vorel::lolWarn,
                  "File sync download failed. " + std::string(cBadDownloadAddressText));
    return false;
  }
  // Declared outside the try so that the cleanup below can see it; while it is empty there is no
  // file to remove.
  std::string tempPath;
  bool success = false;
  std::string name;
  try {
    tempPath = MakeDownloadTempName(HldFolderOf(aSaveFilePath));
    int64_t size = 0;
    bool complete = false;
    {
      TEncFileStream file(tempPath, MakeEncFileKey(aOwnerTalkID, aMsgID, ""), false);
      try {
        Download(aDnUrl, file, aMsgID, access);
      } catch (...) {
        // The outer catch logs the error, and the temporary file is unlinked after that.
        file.Close();
        throw;
      }
      // Completeness and size are taken while the stream is still open; the rename waits until it
      // is closed.
      complete = file.Complete();
      size = file.Position();
      file.Close();
    }
    if (Responsecode() == 200) {
      // The uploaded name comes encrypted under the grant's session key and percent-encoded
      // inside. Without it the download fails, even when the whole body arrived.
      const std::string header = GetHeader("Filename");
      if (!header.empty())
        name = FileNamePercentDecode(
            vorel::TVorelCryptoFmx::AES128CBC_DecryptUrl(header, access.AuthSessKey));
      if (!name.empty() && size > 0 && complete) {
        // Source and target share a folder, so this is a rename within one file system that
        // replaces an existing file in one step.
        if (::rename(tempPath.c_str(), aSaveFilePath.c_str()) != 0)
          throw vorel::EVorelError("cannot save " + aSaveFilePath);
        success = true;
      }
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn, std::string("File sync download failed. ") + e.what());
  }
  if (!success) {
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    return false;
  }
  // Set after the rename has succeeded, so a failed call leaves the caller's value alone.
  aOrgFileName = name;
  return true;
}

}  // namespace talk
