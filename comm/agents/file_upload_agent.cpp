/*
 * Turns upload requests into jobs and works through them on the worker thread: ask for file
 * access, send the file, decrypt the server's reply and judge its result. An end status then
 * leaves by two routes, first as a clone handed straight to a worker-thread handler, then through
 * the status queue to the main thread. The prefetch shares the queue and the access step but stops
 * there. Binding to the publish agent uses the first route, so the publisher hears of a finished
 * upload without the main thread.
 */
#include "comm/agents/file_upload_agent.h"

#include "comm/agents/msg_pub_agent.h"
#include "comm/transport/json.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"

namespace talk {

// The worker calls this class's overrides and its OnUploadThreadStatus, so it must be joined while
// they still exist; the base destructor would be too late.
TClientHttpUploadAgent::~TClientHttpUploadAgent() {
  StopWorker();
}

void TClientHttpUploadAgent::PostFile(const TFileUploadRequest& aReq) {
  auto job = std::make_unique<TTalkUploadDataObj>();
  job->MsgID = aReq.MsgID;
  job->TalkID = aReq.TalkID;
  job->RoomID = aReq.RoomID;
  job->FilePath = aReq.FilePath;
  job->STID = aReq.STID;
  job->AUTH = aReq.Authenticator;
  job->SessKey = aReq.SessKey;
  job->ReqAuthUrl = aReq.ReqAuthUrl;
  job->SecretKey = aReq.SecretKey;
  job->FileType = aReq.FileType;
  PushJob(std::move(job), "TClientHttpUploadAgent not active");
}

void TClientHttpUploadAgent::PrefetchFileUpLimitSize(const std::string& aTalkID,
                                                     const std::string& aSTID,
                                                     const std::string& aAutenticator,
                                                     const std::string& aSessKey,
                                                     const std::string& aReqAuthUrl) {
  auto job = std::make_unique<TTalkUploadDataObj>();
  job->TalkID = aTalkID;
  job->STID = aSTID;
  job->AUTH = aAutenticator;
  job->SessKey = aSessKey;
  job->ReqAuthUrl = aReqAuthUrl;
  job->FileType = cFileTypePrefetch;
  PushJob(std::move(job), "TClientHttpUploadAgent not active");
}

bool TClientHttpUploadAgent::ProcessQ() {
  std::unique_ptr<TTalkloadDataObj> taken = FWorkQ.Pop();
  if (!taken) return false;
  auto* job = dynamic_cast<TTalkUploadDataObj*>(taken.get());
  // A job of another type is consumed without a status; true makes the worker look for the next
  // one soon.
  if (!job) return true;
  bool success = false;
  std::string dnUrl;
  std::string errMsg;
  TFileAccessAuth access;
  const bool authOk =
      doRequestFileAuth(job->ReqAuthUrl, job->TalkID, job->AUTH, job->STID, job->SessKey, access);
  if (!authOk) {
    errMsg = cFileAuthFailText;
  } else if (job->FileType != cFileTypePrefetch) {
    // Progress reports take their ids from this pointer. It is set only around a real upload and
    // cleared below before the job is freed.
    FCurrentWorkObj = job;
    try {
      std::string reply;
      if (Upload(job->FilePath, job->TalkID, job->MsgID, access.UpUrl, access, reply,
                 job->SecretKey, job->FileType)) {
        TJson j;
        try {
          const vorel::TBytes dec = vorel::TVorelCryptoFmx::AES128CBC_DecryptNonBase64(
              vorel::TBytes(reply.begin(), reply.end()), access.AuthSessKey);
          j = ParseJsonTextOrThrow(JsonBytes(dec));
        } catch (const std::exception&) {
          // A reply that cannot be decrypted or parsed becomes a null value, which fails the
          // object test below and ends as cUnknownJsonText.
          j = TJson();
        }
        if (j.is_object() && j.contains("result") && j.contains("fileurl") &&
            j["fileurl"].is_string()) {
          // Only the integer 0 is success. A result of 3, or the text "0", beside a valid fileurl
          // ends with Success false, and DoComplete then leaves the address out.
          success = j["result"].is_number_integer() && j["result"].get<int64_t>() == 0;
          dnUrl = j["fileurl"].get<std::string>();
          errMsg.clear();
        } else {
          errMsg = cUnknownJsonText;
        }
      } else {
        errMsg = cHttpResponseCodeText + std::to_string(Responsecode());
      }
    } catch (const std::exception& e) {
      errMsg = e.what();
      Close();
    }
  }
  // The access failure, the bad reply and the caught exception all meet here, which keeps it to
  // one end status per upload.
  if (job->FileType != cFileTypePrefetch) DoComplete(*job, success, dnUrl, errMsg);
  FCurrentWorkObj = nullptr;
  return true;
}

void TClientHttpUploadAgent::DoComplete(const TTalkUploadDataObj& aJob, bool aSuccess,
                                        const std::string& aDnUrl, const std::string& aErrMsg) {
  auto msg = std::make_unique<THttpUploadStatusMsg>();
  msg->MsgID = aJob.MsgID;
  msg->TalkID = aJob.TalkID;
  msg->RoomID = aJob.RoomID;
  msg->WorkStatus = hwtEnd;
  msg->Success = aSuccess;
  if (aSuccess) {
    msg->Progress = 100;
    msg->DnUrl = aDnUrl;
    msg->FileName = aJob.FilePath;
  }
  msg->ErrMsg = aErrMsg;
  if (OnUploadThreadStatus) {
    // Cloned before SendStatus takes the message away. This handler runs first, so a full status
    // queue cannot keep the result from it.
    std::unique_ptr<THttpFileStatusMsgObj> clone = msg->Clone();
    OnUploadThreadStatus(
        std::unique_ptr<THttpUploadStatusMsg>(static_cast<THttpUploadStatusMsg*>(clone.release())));
  }
  try {
    SendStatus(std::move(msg));
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn, e.what());  // the worker goes on with the next job
  }
}

// Both lambdas hold plain references. PostFile's exception for an inactive agent passes back to
// the publisher's call, and a failed upload is notified with Success false and an empty DnUrl.
void BindUploadAgentToPublisher(TClientMsgPubAgent& aPub, TClientHttpUploadAgent& aUpload) {
  aPub.FOnFileUploadCallBack = [&aUpload](const TFileUploadRequest& aReq) {
    aUpload.PostFile(aReq);
  };
  aUpload.OnUploadThreadStatus = [&aPub](std::unique_ptr<THttpUploadStatusMsg> aMsg) {
    aPub.FileUploadThreadNotify({aMsg->MsgID, aMsg->DnUrl, aMsg->Success});
  };
}

}  // namespace talk
