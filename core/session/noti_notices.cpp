// The notices shown to the user: a remote-control request ("cm" "p2prdc") and
// the groupware's counts ("gw" "count"); and the administrator's picture that
// the session's notices carry.
#include <QByteArray>
#include <QImage>

#include <string>

#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy_mgr.h"
#include "core/session/noti_dispatch.h"
#include "core/session/noti_handlers.h"
#include "core/session/talk_mgr.h"
#include "core/session/talk_mgr_internal.h"
#include "core/sync/msg_summarys.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

// "menuindex": a number or a decimal text; 0 when absent or unreadable.
int MenuIndexOf(const TJson& aJson) {
  const auto it = aJson.find("menuindex");
  if (it == aJson.end()) return 0;
  if (it->is_number_integer()) return it->get<int>();
  if (it->is_string()) {
    try {
      size_t used = 0;
      const std::string t = it->get<std::string>();
      const int v = std::stoi(t, &used);
      return used == t.size() ? v : 0;
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

QImage AdminPicture36() {
  QImage img;
  img.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(TBuddyMgr::AdminProf36Base64)));
  return img;
}

void AddNoticeNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr) {
  aTable.Add("cm", "p2prdc", [&aMgr](const TJson& aJson) {
    // The notice's sender, not its text: notices carry the sender's session
    // id, which never reaches the log.
    vorel::AddLog(vorel::lolDebug,
                  "TTalkMgr.recvCMNoti / j : from " + JsonFieldText(aJson, "from"));
    IMsgNotiMgr* noti = aMgr.MsgNotiMgr();
    if (!aJson.contains("rmid") || !noti) return;
    const std::string rmid = JsonFieldText(aJson, "rmid");
    const QImage pic = AdminPicture36();
    noti->addNotiMsg(ENotiType::ntP2PRDC, rmid, "원격제어요청",
                     JsonFieldText(aJson, "fromn") + "님이 원격제어를 요청하였습니다.", rmid,
                     vorel::Now(), pic.isNull() ? nullptr : &pic, nullptr);
  });
  aTable.Add("gw", "count", [&aMgr](const TJson& aJson) {
    if (aMgr.OrgChartMgr()) aMgr.OrgChartMgr()->RcvNotiCountSig(MenuIndexOf(aJson));
  });
}

}  // namespace talk
