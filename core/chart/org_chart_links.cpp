#include "core/chart/org_chart_links.h"

#include <QByteArray>

#include "comm/account/client_setting.h"
#include "comm/agents/file_download_agent.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "foundation/runtime/logger.h"

namespace talk {

// ---- Contacts

TBuddyMgrChartContacts::TBuddyMgrChartContacts(TBuddyMgr& aBuddyMgr) : FBuddyMgr(aBuddyMgr) {}

bool TBuddyMgrChartContacts::UpdateOfficeInfo(const std::string& aUserId, const std::string* aPos,
                                              const std::string* aTel) {
  TBuddy* buddy = FBuddyMgr.getBuddyByUserId(aUserId);
  if (!buddy) return false;
  if (aPos) buddy->FOfficePos = *aPos;
  if (aTel) buddy->FOfficeTel = *aTel;
  return true;
}

const QImage* TBuddyMgrChartContacts::GWProf36() const {
  if (!FDecoded) {
    FDecoded = true;
    const std::string& b64 = TBuddyMgr::GWProf36Base64;
    FGWProf36 = QImage::fromData(
        QByteArray::fromBase64(QByteArray(b64.data(), static_cast<qsizetype>(b64.size()))));
  }
  return FGWProf36.isNull() ? nullptr : &FGWProf36;
}

// ---- Chart downloads

TOrgChartAgentDownloader::TOrgChartAgentDownloader(TTalkClientSetting& aSettings)
    : FSettings(aSettings), FAgent(std::make_unique<TClientHttpDownloadAgent>()) {
  FAgent->OnProgress = [this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
    if (!aMsg || aMsg->WorkStatus != hwtEnd) return;  // only the end counts
    auto it = FPending.find(aMsg->MsgID);
    if (it == FPending.end()) return;
    TDone done = std::move(it->second);
    FPending.erase(it);
    std::string saved;
    if (auto* d = dynamic_cast<THttpDownloadStatusMsg*>(aMsg.get())) saved = d->SaveFileName;
    if (!aMsg->Success) vorel::AddLog(vorel::lolWarn, "org chart down fail : " + aMsg->ErrMsg);
    done(aMsg->Success, saved);
  };
  FAgent->SetActive(true);
}

TOrgChartAgentDownloader::~TOrgChartAgentDownloader() {
  FAgent.reset();  // stops and joins its worker before the pending list goes
}

void TOrgChartAgentDownloader::Download(const TOrgChartDownloadReq& aReq, TDone aDone) {
  const std::size_t slash = aReq.DestPath.rfind('/');
  const std::string folder = aReq.DestPath.substr(0, slash + 1);
  const std::string name = aReq.DestPath.substr(slash + 1);
  auto pending = FPending.emplace(aReq.MsgId, aDone);
  try {
    // The administrator account ("0000") writes the chart, in its own room.
    FAgent->DownloadFile({.MsgID = aReq.MsgId,
                          .WriterTalkId = "0000",
                          .MyTalkId = FSettings.getTalkId(),
                          .RoomId = "0000",
                          .FileName = name,
                          .DnUrl = aReq.FileUrl,
                          .StorePath = folder,
                          .STID = FSettings.getLastSTID(),
                          .AUTH = FSettings.Authenticator(),
                          .SessKey = FSettings.getSessKey(),
                          .ReqAuthUrl = aReq.AuthUrl,
                          .PostFileWorkType = pfwNone});
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn, std::string("org chart down fail : ") + e.what());
    FPending.erase(pending);
    aDone(false, "");
  }
}

}  // namespace talk
