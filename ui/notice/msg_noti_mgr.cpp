/*
 * Stands between the callers that raise notices and the popup centre, filtering in both
 * directions. Going in, a notice passes the option checks and its pictures are copied before it
 * reaches the centre this object owns. Coming back, a clicked card's notice is copied, its link is
 * checked, and the result goes to whatever handler is set at that moment.
 */
#include "ui/notice/msg_noti_mgr.h"

#include "foundation/app/app_option.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"

namespace talk {

TMsgNotiMgr::TMsgNotiMgr(ENotiCenterType /*aType*/, TNotiCenterEnv aEnv,
                         vorel::TAppOption* aOptions)
    : FOptions(aOptions) {
  vorel::AddLog(vorel::lolInfo, "TMsgNotiMgr.Create");
  FNotiCenter = std::make_unique<TVorelNotiCenter>(std::move(aEnv));
  FNotiCenter->OnMsgNotiOKClickEvent = [this](const TMsgNotiInfo& aInfo) { OnCenterClick(aInfo); };
}

TMsgNotiMgr::~TMsgNotiMgr() {
  FNotiCenter.reset();
}

void TMsgNotiMgr::addNotiMsg(ENotiType aNotiType, const std::string& aUniqueId,
                             const std::string& aTitle, const std::string& aBody,
                             const std::string& aLinkUrl, const vorel::TDateTime& aDateTime,
                             const QImage* aSenderPicture, const QImage* aBadgePicture) {
  // The store is looked up on each call, so a changed option applies from the next notice on. The
  // store given to the constructor wins over the process's one.
  vorel::TAppOption* opts = FOptions ? FOptions : vorel::gAppOption.get();
  // Returns before the centre is touched, so an earlier card with the same id stays on screen.
  if (opts && !opts->getBoolOption(vorel::aotNoticeEnable, true)) return;
  const bool sound = !opts || opts->getBoolOption(vorel::aotNoticeSoundEnable, true);
  // Deep copies: the caller keeps its own pictures.
  const QImage pic = aSenderPicture ? aSenderPicture->copy() : QImage();
  const QImage badge = aBadgePicture ? aBadgePicture->copy() : QImage();
  FNotiCenter->addNotiMsg(aNotiType, aUniqueId, aTitle, aBody, aLinkUrl, aDateTime, pic, sound,
                          badge);
}

void TMsgNotiMgr::closeMsgNoti(const std::string& aUniqueId) {
  FNotiCenter->closeMsgNoti(aUniqueId);
}

void TMsgNotiMgr::OnCenterClick(const TMsgNotiInfo& aInfo) {
  if (!OnMsgNotiOKClickEvent) return;
  TMsgNotiInfo info = aInfo;
  // A groupware notice's link goes to the browser: only http and https.
  if (info.NotiType == ENotiType::ntNotice && !info.LinkUrl.empty() &&
      !vorel::IsHttpAddress(info.LinkUrl)) {
    vorel::AddLog(vorel::lolWarn,
                  "TMsgNotiMgr / a notice link that is not http or https was "
                  "dropped : " +
                      info.UniqueId);
    info.LinkUrl.clear();
  }
  // Calling the member directly would destroy the function object while it is still running.
  auto handler = OnMsgNotiOKClickEvent;  // the handler may end the session and this manager
  handler(info);
}

}  // namespace talk
