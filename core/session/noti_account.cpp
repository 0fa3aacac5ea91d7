// The account's notices ("cm"): another device of the user logs this one out
// ("cls"), the domain's policy changed ("pol"), the personal settings on the
// server are newer ("ind").
#include <exception>
#include <string>

#include "comm/protocol/talk_ids.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/noti_dispatch.h"
#include "core/session/noti_handlers.h"
#include "core/session/talk_mgr.h"
#include "core/settings/indv_settings.h"
#include "core/sync/msg_summarys.h"
#include "foundation/runtime/logger.h"

namespace talk {

using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolWarn;

// The handlers keep a reference to aMgr and read it when they run, so the manager must outlive the
// table.
void AddAccountNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr) {
  aTable.Add("cm", "cls", [&aMgr](const TJson&) {
    AddLog(lolDebug, "recv device logout request from my other device");
    aMgr.doLogoutProcess(false);
  });
  aTable.Add("cm", "pol", [&aMgr](const TJson& aJson) {
    if (!aJson.contains("to") || !aJson.contains("title")) return;
    const std::string toDomain = getDomainByUserID(JsonFieldText(aJson, "to"));
    // A policy addressed to another domain than the signed-in user's is dropped silently.
    if (toDomain != getDomainByUserID(aMgr.ClientSetting()->getUserId())) return;
    TJson policy = aJson["title"];
    // "title" may hold the policy itself or its JSON text; text is parsed into the local copy, as
    // the notification is const.
    if (policy.is_string()) {
      try {
        policy = ParseJsonTextOrThrow(policy.get<std::string>());
      } catch (const std::exception&) {
        // Returning here keeps the current policy and raises no update event; the log line leaves
        // out the received text.
        AddLog(lolWarn, "TTalkMgr.recvCMNoti / unreadable policy");
        return;
      }
    }
    // The policy is applied before the event and the rooms' update, so that both find the new
    // values in the store.
    aMgr.DomainPolicy().parseDomainPolicy(&policy);
    if (aMgr.OnDomainPolicyUpdateEvent) aMgr.OnDomainPolicyUpdateEvent();
    if (aMgr.ChatRoomMgr()) aMgr.ChatRoomMgr()->updateDomainPolicy();
  });
  aTable.Add("cm", "ind", [](const TJson& aJson) {
    AddLog(lolDebug, "TTalkMgr.recvCMNoti / msgtype : ind, from : " + JsonFieldText(aJson, "from"));
    if (aJson.contains("title"))
      TIndvSettings::RequestASyncForRefresh(JsonFieldText(aJson, "title"));
  });
}

}  // namespace talk
