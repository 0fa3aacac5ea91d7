// The queued upload agent: attachments of chat messages (and the access
// prefetch at sign-in) go to the file server one at a time on its worker.
// Each job asks the talk server for file access, posts the file through the
// encrypting stream and ends with exactly one end status (the prefetch with
// none). The message publish agent waits for that status: BindToPublisher
// wires the two together.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "comm/agents/file_load_agent.h"

namespace talk {

class TClientMsgPubAgent;

// One upload: the message and room the file belongs to, and the session's
// values for the file access request.
struct TFileUploadRequest {
  std::string MsgID{};
  std::string TalkID{};
  std::string RoomID{};
  std::string FilePath{};
  std::string STID{};
  std::string Authenticator{};  // never logged
  std::string SessKey{};        // never logged
  std::string ReqAuthUrl{};     // where file access is asked for
  std::string SecretKey{};      // a secret room's key; never logged
  int FileType = cFileTypeChatAttach;
};

class TClientHttpUploadAgent : public TClientHttploadAgent {
 public:
  // On the worker thread: a clone of each upload's end status; the handler
  // owns it and must not touch the user interface.
  using TUploadThreadStatusEvent = std::function<void(std::unique_ptr<THttpUploadStatusMsg>)>;

  TClientHttpUploadAgent() = default;
  ~TClientHttpUploadAgent() override;

  // Queues an upload and wakes the worker. Throws std::runtime_error
  // ("TClientHttpUploadAgent not active") when the agent is not active.
  void PostFile(const TFileUploadRequest& aReq);
  // Queues the file-access prefetch (file type 99): no file, no status.
  void PrefetchFileUpLimitSize(const std::string& aTalkID, const std::string& aSTID,
                               const std::string& aAutenticator, const std::string& aSessKey,
                               const std::string& aReqAuthUrl);

  TUploadThreadStatusEvent OnUploadThreadStatus;

 protected:
  std::unique_ptr<THttpFileStatusMsgObj> CreateStatusMsgObj() const override {
    return std::make_unique<THttpUploadStatusMsg>();
  }
  bool ProcessQ() override;

 private:
  void DoComplete(const TTalkUploadDataObj& aJob, bool aSuccess, const std::string& aDnUrl,
                  const std::string& aErrMsg);
};

// The publish agent hands attachments to the upload agent and waits for
// their end statuses: binds aPub's upload callback to aUpload.PostFile and
// aUpload's worker-thread status to aPub.FileUploadThreadNotify. Both must
// outlive the binding's use (the session manager frees them together).
void BindUploadAgentToPublisher(TClientMsgPubAgent& aPub, TClientHttpUploadAgent& aUpload);

}  // namespace talk
