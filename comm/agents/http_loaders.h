// The synchronous file and picture loaders: transfers that must finish
// before the caller goes on (the organisation chart document, the user's own
// profile picture and its thumbnail, a contact's full-size picture for the
// profile views). They run on the caller's thread with the same file-access
// request, headers and encrypting stream as the queued agents and return the
// result directly. The session manager makes one per transfer, fills in the
// account values and frees it afterwards.
#pragma once

#include <functional>
#include <istream>
#include <string>

#include "comm/agents/http_file_agent.h"

namespace talk {

class TClientHttploader : public TClientHttpAgent {
 public:
  // On the transferring thread, by the progress rules of the agents.
  using TProgressEvent = std::function<void(THttpWorkType aWorkType, int aProgress)>;

  TProgressEvent OnProgress;
  std::string TalkID;         // the user's own
  std::string STID;           // the account's last STID
  std::string Authenticator;  // a fresh one; never logged
  std::string SessSecKey;     // the session key; never logged
  std::string ReqAuthUrl;     // "http://<talk host>:7088/talkex/..."

  // The file-access request with the loader's values. The upload limit is
  // never filled.
  bool GetFileUpDnAccessAuth(TFileAccessAuth& aAccess, int* aUpLimit = nullptr);

 protected:
  void DoNotifyProgress(THttpWorkType aWorkType, int aProgress) override;
  // The talk host of ReqAuthUrl (lower case), "" when it does not parse.
  std::string TalkHost() const;
};

class TClientHttpUploader : public TClientHttploader {
 public:
  // Uploads a file of type 1 (the organisation chart document, encrypted
  // under the key of talk id "0000") or 2 (the profile picture, under the
  // loader's talk id); the file address, or "" on any failure.
  std::string SyncUpload(const std::string& aMsgID, const std::string& aFileName, int aFileBinType);
  // Uploads a thumbnail as it is (not encrypted): a PUT to the old address
  // when one is given (it replaces the thumbnail in place), else a POST to
  // the upload address with "?ctype=3". The reply's "url", or "" on any
  // failure. The message id is not sent. An old address on a host the talk
  // server did not name gets a new thumbnail by POST instead, so the API key
  // never leaves for a foreign host.
  std::string SyncThumbnailUpload(const std::string& aMsgID, const std::string& aOldThumbnailUrl,
                                  std::istream& aStream);
};

class TClientHttpDownloader : public TClientHttploader {
 public:
  // Downloads a contact's file (the per-file key of aOwnerTalkID and aMsgID,
  // no secret key) to aSaveFilePath. The body goes to a temporary file in
  // the same folder that replaces aSaveFilePath only when complete; true and
  // aOrgFileName set to the uploaded name on success; on failure nothing on
  // disk changes and aOrgFileName stays. The address must be http or https
  // on the talk host or the named file server.
  bool SyncDownload(const std::string& aOwnerTalkID, const std::string& aMsgID,
                    const std::string& aDnUrl, const std::string& aSaveFilePath,
                    std::string& aOrgFileName);
};

}  // namespace talk
