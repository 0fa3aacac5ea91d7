/*
 * Publishes chat messages one at a time on a worker thread and reports each outcome as a status.
 * For a message with an attachment, the worker hands the file to the upload callback and sleeps on
 * an event until the upload's result arrives from another thread through a locked queue. The
 * download address is written into the request JSON, which is then posted. The queue and the event
 * work as a pair: a result is pushed first and signalled second, and deactivation sets the same
 * event to wake a waiting worker.
 */
#include "comm/agents/msg_pub_agent.h"

#include "comm/protocol/reply_result.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/clock.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

void Log(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, aText);
}

constexpr int kTalkPort = 7088;

// The room id of a published message: a one-to-one message carries the
// sender's own id as "rmid", and its room is the peer ("to").
std::string LocalRoomId(const TJson& aJson, const std::string& aRoomId) {
  // For a one-to-one message from A to B, "rmid" holds A, and the room returned is B. Other room
  // types keep their id.
  if (getRoomType(aRoomId) == rtOneNOne) return getRoomIdByJsonMsg(aJson, aRoomId);
  return aRoomId;
}

}  // namespace

TMsgPubAgtReqData::TMsgPubAgtReqData(TJson aReqJson, std::string aAttachFilePath,
                                     const std::string& /*aSessKey*/, std::string aSecretKey)
    : TAgtReqData(std::move(aReqJson)),
      FAttachFilePath(std::move(aAttachFilePath)),
      FSecretKey(std::move(aSecretKey)) {}

// Copies the ids before any upload or post, so failures can be logged and reported with them. With
// a null request or a non-object JSON the fields stay empty.
TMsgPubAgtStatus::TMsgPubAgtStatus(const TAgtReqData* aReq) : TAgtReqStatus(aReq) {
  if (!aReq || !aReq->FRequestJson.is_object()) return;
  TTalkJsonSpec::SelectIDsFromJSONData(aReq->FRequestJson, FMsgID, FTalkID, FRoomID, FSCMD, FBody);
  if (!FRoomID.empty()) FRoomID = LocalRoomId(aReq->FRequestJson, FRoomID);
}

// ---- TFileUploadResultWaitQ

void TFileUploadResultWaitQ::Push(TFileUploadResult aMsg) {
  std::lock_guard lock(FLock);
  FItems.push_back(std::move(aMsg));
}

size_t TFileUploadResultWaitQ::Count() const {
  std::lock_guard lock(FLock);
  return FItems.size();
}

// Takes results from the front until the message's own turns up. With A and B queued and a request
// for B, A is dropped, B is consumed and anything behind B stays queued.
bool TFileUploadResultWaitQ::GetFileDownloadUrl(TAgtReqData& aReqData, bool* aUploadFailed) {
  // Cleared first, so that false with the flag unset means "not here yet" and the caller can go on
  // waiting.
  if (aUploadFailed) *aUploadFailed = false;
  // Stays empty when the request has no text "id"; it then matches nothing and the whole queue is
  // drained.
  std::string id;
  if (aReqData.FRequestJson.is_object()) {
    auto it = aReqData.FRequestJson.find("id");
    if (it != aReqData.FRequestJson.end() && it->is_string()) id = it->get<std::string>();
  }
  std::lock_guard lock(FLock);
  while (!FItems.empty()) {
    TFileUploadResult r = std::move(FItems.front());
    FItems.pop_front();
    if (!id.empty() && r.MsgID == id) {
      // A failed upload has nothing to download: publishing it would hand
      // the recipients a file they can never fetch.
      if (!r.Success || r.DownloadUrl.empty()) {
        Log(vorel::lolWarn,
            "TFileUploadResultWaitQ.GetFileDownloadUrl / upload failed (" + id + ")");
        if (aUploadFailed) *aUploadFailed = true;
        return false;
      }
      aReqData.FRequestJson["fileurl"] = r.DownloadUrl;
      return true;
    }
    // A late result of an earlier upload: it must not stand for this one.
    Log(vorel::lolWarn,
        "TFileUploadResultWaitQ.GetFileDownloadUrl / MsgID mismatch!!! (" + r.MsgID + " dropped)");
  }
  return false;
}

// ---- TMsgPubThread

class TMsgPubThread : public TAgentWorkThread {
 public:
  explicit TMsgPubThread(TClientMsgPubAgent& aOwner) : TAgentWorkThread(aOwner), FAgent(aOwner) {}
  // The thread has to end while this object is still a TMsgPubThread, because it calls the virtual
  // ProcessQ and uses FAgent.
  ~TMsgPubThread() override { Stop(); }

  bool ProcessAttachFile(TMsgPubAgtReqData& aReqData);

 protected:
  uint8_t ProcessQ() override;

 private:
  TClientMsgPubAgent& FAgent;
};

bool TMsgPubThread::ProcessAttachFile(TMsgPubAgtReqData& aReqData) {
  if (!FAgent.DoUploadFile(aReqData, aReqData.FAttachFilePath, FAgent.FSessKey,
                           FAgent.GetFileAccessAuthReqURL(), aReqData.FSecretKey)) {
    Log(vorel::lolWarn, "TMsgPubThread.ProcessAttachFile / DoUploadFile failure");
    return false;
  }
  // Fixed once for the whole loop, so other messages' results don't extend it: with the default
  // 120 s, a stray result at 50 s leaves 70 s.
  const auto deadline = vorel::Clock().Steady() + FAgent.FPubWaits.UploadWait;
  for (;;) {
    const vorel::TWaitResult wr = FAgent.FFileUploadWaitEvent.WaitUntil(deadline);
    // Checked before the wait's result, because deactivation sets this same event and a signal
    // alone doesn't prove that an upload ended.
    if (!FAgent.Active() || Exiting()) {
      Log(vorel::lolInfo, "TMsgPubThread.ProcessAttachFile / Active false");
      return false;
    }
    if (wr == vorel::TWaitResult::wrTimeout) {
      Log(vorel::lolWarn, "TMsgPubThread.ProcessAttachFile / fileupload timeout");
      return false;
    }
    if (wr != vorel::TWaitResult::wrSignaled) {
      Log(vorel::lolWarn, "TMsgPubThread.ProcessAttachFile / waitresult error. wr : wrError");
      return false;
    }
    // Mismatched results are dropped and the wait goes on until this
    // message's own result or the deadline; its own failed result ends it.
    bool uploadFailed = false;
    // One signal may stand for several pushed results, which is why the call searches the queue
    // rather than taking a single item. A signal with no matching result just leads to another
    // wait.
    if (FAgent.FFileUploadWaitQ.GetFileDownloadUrl(aReqData, &uploadFailed)) return true;
    if (uploadFailed) {
      Log(vorel::lolWarn, "TMsgPubThread.ProcessAttachFile / upload failed");
      return false;
    }
  }
}

// Returns 0 when the queue was empty, 1 when the message was sent and 2 on any failure. Every
// popped request gets one status, whichever branch it takes.
uint8_t TMsgPubThread::ProcessQ() {
  std::unique_ptr<TAgtReqData> req = FpReqMsgQ.Pop();
  if (!req) return 0;
  auto status = std::make_unique<TMsgPubAgtStatus>(req.get());
  try {
    // Null for a plain TAgtReqData, which has no attachment and goes straight to the post.
    auto* pub = dynamic_cast<TMsgPubAgtReqData*>(req.get());
    // A failed upload ends the chain here, so the message isn't posted without its file.
    if (pub && !pub->FAttachFilePath.empty() && !ProcessAttachFile(*pub)) {
      status->FWorkErrMsg = "File upload failed.";
    } else if (!req->FRequestJson.is_object()) {
      status->FWorkErrMsg = "Publish Msg Is Empty.";
      Log(vorel::lolWarn, "Publish Msg Is Empty");
    } else {
      // The JSON already holds the "fileurl" that ProcessAttachFile put there.
      std::optional<TJson> reply = FpRestClient.Request(req->FRequestJson);
      int result = -1;
      const bool hasResult = JsonResultExists(reply ? &*reply : nullptr, result);
      auto date = reply && reply->is_object() ? reply->find("date") : TJson::iterator();
      // Repeats the reply and object tests because without them date is a default iterator that
      // must not be compared or read.
      const bool hasDate = reply && reply->is_object() && date != reply->end() && date->is_string();
      if (hasResult && result == 0 && hasDate) {
        // Sent: only a "result" 0 with the server's date; a refusal may
        // carry a date too.
        const std::string dateText = date->get<std::string>();
        status->FPubDate = vorel::TVorelDateUtil::FullStrToDateTime(dateText);
        // The date goes into the request before the update callback gets it, so the stored message
        // can take the server's time.
        TVorelJson::Replace(req->FRequestJson, "date", dateText);
        // Moves the reply away, so the date iterator can't be used after this; dateText is a copy
        // made beforehand.
        status->FResponseJson = std::move(*reply);
        if (FAgent.FOnMsgPublishingUpdate) FAgent.FOnMsgPublishingUpdate(req->FRequestJson);
        status->FWorkResult = true;
      } else if (hasResult && result == 99) {
        status->FWorkErrCode = 99;
        status->FWorkErrMsg = "Protocol Version Dismatched.";
        Log(vorel::lolError, "TMsgPubThread.ProcessQ failure / Protocol Version Dismatched ");
      } else if (hasResult && result == 97) {
        status->FWorkErrCode = 97;
        status->FWorkErrMsg = "Unauthorized";
        Log(vorel::lolError, "TMsgPubThread.ProcessQ failure / Unauthorized / HTTP 401 ");
      } else {
        status->FWorkErrMsg = "Msg Publish Failed.";
        if (reply)
          Log(vorel::lolError, "TMsgPubThread.ProcessQ failure / result : " +
                                   std::to_string(result) + " / msgid : " + status->FMsgID);
        else
          Log(vorel::lolInfo,
              "TMsgPubThread.ProcessQ failure / no reply / msgid : " + status->FMsgID);
      }
    }
  } catch (const std::exception& e) {
    status->FWorkResult = false;
    status->FWorkErrMsg = "Msg Publish Failed.";
    Log(vorel::lolError, std::string("TMsgPubThread.ProcessQ / Exception : ") + e.what());
  }
  // Read before the next statement moves status away.
  const uint8_t answer = status->FWorkResult ? 1 : 2;
  SendEvtMsg(std::make_unique<TPubAgentMessage>(std::move(status)));
  return answer;
}

// ---- TClientMsgPubAgent

TClientMsgPubAgent::TClientMsgPubAgent(const std::string& aHostAddr, int aHostPort,
                                       const std::string& aUri)
    : TClientBaseAgent(aHostAddr, aHostPort, aUri) {}

// Deactivates while the event and the result queue still exist and DoDeactivate still resolves to
// this class, so a worker waiting for an upload is woken.
TClientMsgPubAgent::~TClientMsgPubAgent() {
  SetActive(false);
}

std::unique_ptr<TAgentWorkThread> TClientMsgPubAgent::CreateWorkThread() {
  return std::make_unique<TMsgPubThread>(*this);
}

// The push comes before the signal. The other way round, the worker could wake to an empty queue,
// wait again and miss the result until its deadline.
void TClientMsgPubAgent::FileUploadThreadNotify(TFileUploadResult aMsg) {
  FFileUploadWaitQ.Push(std::move(aMsg));
  FFileUploadWaitEvent.Set();
}

std::string TClientMsgPubAgent::GetFileAccessAuthReqURL() const {
  return "http://" + FFileAccessAuthReqHost + ":" + std::to_string(kTalkPort) + "/talkex/requpauth";
}

// True means only that the upload was handed over; its outcome comes later through
// FileUploadThreadNotify.
bool TClientMsgPubAgent::DoUploadFile(const TAgtReqData& aReqData, const std::string& aFilePath,
                                      const std::string& aSessKey, const std::string& aReqAuthUrl,
                                      const std::string& aSecretKey) {
  // Fails at once when no uploader is attached, sparing the worker a wait for a result that nobody
  // would send.
  if (!FOnFileUploadCallBack) return false;
  std::string msgId, talkId, roomId, scmd, body;
  if (!TTalkJsonSpec::SelectIDsFromJSONData(aReqData.FRequestJson, msgId, talkId, roomId, scmd,
                                            body))
    return false;
  // Passes the local room id, so a one-to-one upload is filed under the peer, matching the room id
  // in the publish status.
  FOnFileUploadCallBack({.MsgID = msgId,
                         .TalkID = talkId,
                         .RoomID = LocalRoomId(aReqData.FRequestJson, roomId),
                         .FilePath = aFilePath,
                         .STID = aReqData.FSTID,
                         .Authenticator = aReqData.FAuth,
                         .SessKey = aSessKey,
                         .ReqAuthUrl = aReqAuthUrl,
                         .SecretKey = aSecretKey,
                         .FileType = cFileTypeChatAttach});
  return true;
}

}  // namespace talk
