// The queued download agent: files of chat messages come from the file
// server one at a time on its worker. Each job asks the talk server for file
// access, checks the address, picks a free local name, and writes the body
// through the decrypting stream to a temporary name in the store folder,
// which is renamed to the chosen name only when every announced byte has
// arrived; a failed download leaves nothing under a real name. Every job
// ends with exactly one end status.
#pragma once

#include <memory>
#include <string>

#include "comm/agents/file_load_agent.h"

namespace talk {

// One download: the message and room the file belongs to, where it goes,
// and the session's values for the file access request.
struct TFileDownloadRequest {
  std::string MsgID{};
  std::string WriterTalkId{};  // the talk id of the message's writer
  std::string MyTalkId{};
  std::string RoomId{};
  std::string FileName{};   // as the message names it
  std::string DnUrl{};      // the file server's address of the file
  std::string StorePath{};  // the folder it is stored in
  std::string STID{};
  std::string AUTH{};        // never logged
  std::string SessKey{};     // never logged
  std::string ReqAuthUrl{};  // where file access is asked for
  std::string SecretKey{};   // a secret room's key; never logged
  EPostFileWorkType PostFileWorkType = pfwNone;
};

class TClientHttpDownloadAgent : public TClientHttploadAgent {
 public:
  TClientHttpDownloadAgent() = default;
  ~TClientHttpDownloadAgent() override;

  // Queues a download and wakes the worker. Throws std::runtime_error
  // ("TClientHttpDownloadAgent not active") when the agent is not active.
  void DownloadFile(const TFileDownloadRequest& aReq);

 protected:
  std::unique_ptr<THttpFileStatusMsgObj> CreateStatusMsgObj() const override {
    return std::make_unique<THttpDownloadStatusMsg>();
  }
  bool ProcessQ() override;

 private:
  void DoComplete(const TTalkDownloadDataObj& aJob, bool aSuccess, const std::string& aFileName,
                  const std::string& aSaveFileName, const std::string& aErrMsg);
};

// A temporary file name in aFolder (ending in "/") for a download in
// progress: hidden, random, never a name a message can choose.
std::string MakeDownloadTempName(const std::string& aFolder);
// Renames aTemp to aFinal unless something already exists under aFinal;
// false (errno set) otherwise.
[[nodiscard]] bool RenameNoReplace(const std::string& aTemp, const std::string& aFinal);

}  // namespace talk
