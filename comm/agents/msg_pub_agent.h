// The message publish agent: delivers every outgoing chat message to
// "/talkex/publishmsg". An attached file is uploaded first (the upload agent
// reports its final status back through FileUploadThreadNotify); the message
// is then posted, the server's "date" added to it, the stored message updated
// on the worker thread, and the outcome handed to the main thread. The agent
// never retries; the user's resend makes a new message.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "comm/agents/agent.h"
#include "comm/agents/file_upload_agent.h"
#include "foundation/runtime/event.h"

namespace talk {

struct TMsgPubWaits {
  // Longest wait for the upload of an attached file (120 s).
  std::chrono::milliseconds UploadWait{120000};
};

// A message with an attachment or a secret-room key. Duplicates allowed.
class TMsgPubAgtReqData : public TAgtReqData {
 public:
  // The session key argument is not kept: the agent's own is used.
  TMsgPubAgtReqData(TJson aReqJson, std::string aAttachFilePath, const std::string& aSessKey,
                    std::string aSecretKey);
  std::string FAttachFilePath;  // empty: nothing to upload
  std::string FSecretKey;       // room key of a secret room; never logged
};

class TMsgPubAgtStatus : public TAgtReqStatus {
 public:
  explicit TMsgPubAgtStatus(const TAgtReqData* aReq);
  std::string FMsgID;
  std::string FTalkID;
  std::string FRoomID;  // the local room id (a one-to-one room: the peer)
  TDateTime FPubDate = 0;
  std::string FSCMD;
  std::string FBody;
};

// The final status of one upload, as the upload agent hands it over.
struct TFileUploadResult {
  std::string MsgID;
  std::string DownloadUrl;
  bool Success = false;
};

// Upload results waiting for the publish worker.
class TFileUploadResultWaitQ {
 public:
  void Push(TFileUploadResult aMsg);
  // Pops results until one belongs to aReqData's message: true, with
  // "fileurl" appended to its JSON, when that upload succeeded with a
  // download address. Results of other messages (late results of earlier
  // uploads) are dropped with a warning. False when none matched, or when
  // the message's own upload failed (then *aUploadFailed is set and nothing
  // is appended).
  bool GetFileDownloadUrl(TAgtReqData& aReqData, bool* aUploadFailed = nullptr);
  size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::deque<TFileUploadResult> FItems;
};

class TClientMsgPubAgent : public TClientBaseAgent {
 public:
  // Hands an attachment to the upload agent (BindUploadAgentToPublisher).
  using THttpFileUploadProc = std::function<void(const TFileUploadRequest& aReq)>;
  using TMsgPublishingUpdateNotify = std::function<void(const TJson& aJson)>;

  TClientMsgPubAgent(const std::string& aHostAddr, int aHostPort, const std::string& aUri);
  ~TClientMsgPubAgent() override;

  void RequestMsg(std::unique_ptr<TAgtReqData> aData) { Request(std::move(aData)); }
  // On the upload agent's thread: a copy of an upload's final status.
  void FileUploadThreadNotify(TFileUploadResult aMsg);
  std::string GetFileAccessAuthReqURL() const;
  bool DoUploadFile(const TAgtReqData& aReqData, const std::string& aFilePath,
                    const std::string& aSessKey, const std::string& aReqAuthUrl,
                    const std::string& aSecretKey);

  THttpFileUploadProc FOnFileUploadCallBack;
  TMsgPublishingUpdateNotify FOnMsgPublishingUpdate;
  std::string FFileAccessAuthReqHost;
  TMsgPubWaits FPubWaits;

 protected:
  void DoDeactivate() override { FFileUploadWaitEvent.Set(); }
  std::unique_ptr<TAgentWorkThread> CreateWorkThread() override;

 private:
  friend class TMsgPubThread;
  TFileUploadResultWaitQ FFileUploadWaitQ;
  vorel::TAutoResetEvent FFileUploadWaitEvent;
};

}  // namespace talk
