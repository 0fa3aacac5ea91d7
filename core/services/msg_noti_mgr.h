// The desktop notices as the core sees them: the session manager makes one
// notice manager at activation and frees it at deactivation; rooms, the
// groupware alarms and the contacts raise notices through it. The real one
// belongs to the main window; tests use a recording fake.
#pragma once

#include <QImage>

#include <functional>
#include <optional>
#include <string>

#include "foundation/time/date_time.h"

namespace talk {

enum class ENotiType {
  ntMsg = 0,
  ntNotice = 1,
  ntInvite = 2,
  ntAlarm = 3,
  ntP2PVM = 4,
  ntP2PRDC = 5
};

// Which notice centre shows the notices; nctAuto picks the program's own.
enum class ENotiCenterType { nctAuto, nctVorelTalk };

// What a click on a notice hands to its handler.
struct TMsgNotiInfo {
  ENotiType NotiType = ENotiType::ntMsg;
  std::string UniqueId;  // a room id, or a pseudo id such as "checkalarm_7"
  std::string LinkUrl;
  // Closes the notice shown under a unique id; may be unset.
  std::function<void(const std::string& aUniqueId)> OnCloseFunc;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("OnCloseFunc", OnCloseFunc);
  }
};

class IMsgNotiMgr {
 public:
  virtual ~IMsgNotiMgr() = default;

  // Shows a desktop notice unless the option "NoticeEnable" (default on) is
  // off; the sound follows "NoticeSoundEnable" (default on). Either picture may
  // be absent; both are copied. Main thread only.
  virtual void addNotiMsg(ENotiType aNotiType, const std::string& aUniqueId,
                          const std::string& aTitle, const std::string& aBody,
                          const std::string& aLinkUrl, const vorel::TDateTime& aDateTime,
                          const QImage* aSenderPicture, const QImage* aBadgePicture) = 0;
  // Closes the notice shown under aUniqueId, if any.
  virtual void closeMsgNoti(const std::string& aUniqueId) = 0;

  // Raised on the main thread when the user clicks a notice.
  std::function<void(const TMsgNotiInfo&)> OnMsgNotiOKClickEvent;
};

}  // namespace talk
