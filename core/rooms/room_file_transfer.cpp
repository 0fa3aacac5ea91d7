/*
 * Passes a room's download request to the download agent, and turns an agent's status message into
 * the status record the rooms read. The two directions share no state: the first is a callable
 * built once and run per request, the second a plain conversion of one message.
 */
#include "core/rooms/room_file_transfer.h"

#include "foundation/runtime/logger.h"

namespace talk {

std::function<bool(const TRoomFileDownload&)> MakeRoomDownloader(
    TClientHttpDownloadAgent& aAgent, std::function<std::string()> aAuthenticator,
    std::function<std::string()> aSessKey) {
  // The agent is captured by reference and must outlive the returned function; the two getters are
  // moved in and run anew on each request, so a renewed session key is picked up.
  return [&aAgent, auth = std::move(aAuthenticator),
          sess = std::move(aSessKey)](const TRoomFileDownload& aReq) {
    // An unset getter gives an empty string, while an exception from a getter or the agent ends as
    // a warning and false.
    try {
      aAgent.DownloadFile({.MsgID = aReq.MsgID,
                           .WriterTalkId = aReq.WriterTalkId,
                           .MyTalkId = aReq.MyTalkId,
                           .RoomId = aReq.RoomId,
                           .FileName = aReq.FileName,
                           .DnUrl = aReq.DnUrl,
                           .StorePath = aReq.StorePath,
                           .STID = aReq.STID,
                           .AUTH = auth ? auth() : std::string(),
                           .SessKey = sess ? sess() : std::string(),
                           .ReqAuthUrl = aReq.ReqAuthUrl,
                           .SecretKey = aReq.SecretKey,
                           .PostFileWorkType = static_cast<EPostFileWorkType>(aReq.PostFileWork)});
      return true;
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolWarn, std::string("TChatRoom.doFileDownload / ") + e.what() + " (" +
                                        aReq.MsgID + ")");
      return false;
    }
  };
}

TRoomFileStatus ToRoomFileStatus(const THttpFileStatusMsgObj& aMsg) {
  TRoomFileStatus s;
  s.MsgID = aMsg.MsgID;
  s.TalkID = aMsg.TalkID;
  s.RoomID = aMsg.RoomID;
  s.Ended = aMsg.WorkStatus == hwtEnd;
  s.Progress = aMsg.Progress;
  s.Success = aMsg.Success;
  // Cast by number, as in the downloader above, so both enums must keep the same values.
  s.PostFileWork = static_cast<ERoomPostFileWork>(aMsg.PostFileWorkType);
  s.ErrMsg = aMsg.ErrMsg;
  // A message of neither type keeps only the common fields filled above.
  if (const auto* up = dynamic_cast<const THttpUploadStatusMsg*>(&aMsg)) {
    s.IsUpload = true;
    s.FileName = up->FileName;
    s.DnUrl = up->DnUrl;
  } else if (const auto* down = dynamic_cast<const THttpDownloadStatusMsg*>(&aMsg)) {
    s.FileName = down->FileName;
    s.SaveFileName = down->SaveFileName;
  }
  return s;
}

}  // namespace talk
