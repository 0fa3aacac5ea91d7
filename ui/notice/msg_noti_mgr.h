// The desktop notice manager (TMsgNotiMgr) that the session makes at
// activation through the main window: it applies the notice options
// ("NoticeEnable", "NoticeSoundEnable", both on by default), copies the
// pictures, and hands the notice to the program's notice centre. A click on
// a card reaches OnMsgNotiOKClickEvent with a copy of the notice; a
// groupware notice's link is handed on only when it is an http or https
// address (anything else is dropped and logged). Main thread only.
#pragma once

#include <memory>

#include "core/services/msg_noti_mgr.h"
#include "ui/notice/noti_center.h"

namespace vorel {
class TAppOption;
}

namespace talk {

class TMsgNotiMgr final : public IMsgNotiMgr {
 public:
  // Both kinds of center show the program's own cards. aOptions: the option
  // store to read (null: the process's store; without one both options read
  // as on).
  explicit TMsgNotiMgr(ENotiCenterType aType, TNotiCenterEnv aEnv = {},
                       vorel::TAppOption* aOptions = nullptr);
  ~TMsgNotiMgr() override;

  void addNotiMsg(ENotiType aNotiType, const std::string& aUniqueId, const std::string& aTitle,
                  const std::string& aBody, const std::string& aLinkUrl,
                  const vorel::TDateTime& aDateTime, const QImage* aSenderPicture,
                  const QImage* aBadgePicture) override;
  void closeMsgNoti(const std::string& aUniqueId) override;

 private:
  void OnCenterClick(const TMsgNotiInfo& aInfo);

  vorel::TAppOption* FOptions;
  std::unique_ptr<TVorelNotiCenter> FNotiCenter;
};

}  // namespace talk
