// The file-transfer agents as the rooms use them: a room's download request
// handed to the download agent, and the agents' status messages turned into
// the room's transfer status (the session manager routes each to its room's
// fileUploadStatusChange or fileDownloadStatusChange).
#pragma once

#include <functional>
#include <string>

#include "comm/agents/file_download_agent.h"
#include "comm/agents/http_file_agent.h"
#include "core/rooms/room_env.h"

namespace talk {

// The room env's DownloadFile over a download agent; aAuthenticator and
// aSessKey give the account's values at the time of each request.
std::function<bool(const TRoomFileDownload&)> MakeRoomDownloader(
    TClientHttpDownloadAgent& aAgent, std::function<std::string()> aAuthenticator,
    std::function<std::string()> aSessKey);

// An upload or download status message as the room's transfer status.
TRoomFileStatus ToRoomFileStatus(const THttpFileStatusMsgObj& aMsg);

}  // namespace talk
