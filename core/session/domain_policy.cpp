// The session's domain policy (domain_policy.h).
#include "core/session/domain_policy.h"

#include <limits>

#include "comm/account/client_setting.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "core/addons/plugin_app_intf.h"
#include "core/session/talk_mgr_internal.h"
#include "foundation/runtime/logger.h"

namespace talk {

namespace {

using vorel::AddLog;
using vorel::lolError;
using vorel::lolInfo;
using vorel::lolWarn;

// Hands the add-on list to the registry; a malformed list leaves what the
// registry took before its bad entry, and is logged.
void ReqApplyPluginApps(const TJson* aPluginApps) {
  // The list comes from the server or the account store, so an exception of the parser ends here.
  // checkDomainPolicy can then still return its result, and a policy notice still reaches the
  // steps after the parsing.
  try {
    TPlugInAppIntf::ParseDomainPolicy(aPluginApps);
  } catch (const std::exception& e) {
    AddLog(lolError,
           std::string(kTalkMgrLogName) + ".parseDomainPolicy / pluginapps : " + e.what());
  }
}

}  // namespace

bool TDomainPolicy::checkDomainPolicy() {
  TTalkClientSetting& s = *F.Setting;
  bool succeeded = false;
  const std::string userId = s.getUserId();
  const TJson req = TTalkJsonSpec::MakeRequestDomainPolicy(s.getTalkId(), userId, s.getLastSTID(),
                                                           getDomainByUserID(userId));
  const std::optional<TJson> reply = ReqPost(s, F.TalkPort, "/talkex/getdomainpolicy", req);
  // The branches below read reply without testing it again, so they rely on ReqResult giving no
  // code when there is no reply.
  if (const std::optional<int> code = ReqResult(reply)) {
    if (*code == 0) {
      succeeded = true;
      // Code 0 counts as success even when the reply has no "policy"; the stored limit and add-on
      // list then stay as they are.
      if (reply->contains("policy")) parseDomainPolicy(&(*reply)["policy"]);
    } else if (*code == 97 || *code == 99) {
      // succeeded stays false for these two codes, so the stored add-on list may still be applied
      // below after the hook was raised.
      RaiseProtocolEvents(*code, F.OnUnauthorized, F.OnProtocolDismatch);
    } else {
      AddLog(lolInfo, "checkDomainPolicy / result : " + std::to_string(*code));
    }
  } else {
    AddLog(lolInfo, "checkDomainPolicy / no result");
  }
  // The last known policy holds while the server does not answer.
  if (!succeeded && s.getDomainPolicyInited() == 1) ReqApplyPluginApps(s.getPluginApps());
  return succeeded;
}

void TDomainPolicy::parseDomainPolicy(const TJson* aJsonObj) {
  if (!aJsonObj || aJsonObj->is_null()) return;
  if (!aJsonObj->is_object()) {
    AddLog(lolWarn, std::string(kTalkMgrLogName) + ".parseDomainPolicy / not an object");
    return;
  }
  TTalkClientSetting& s = *F.Setting;
  if (auto it = aJsonObj->find("uplimit"); it != aJsonObj->end()) {
    // The value is tested as 64 bits before it is narrowed to int: 2147483648 and -1 are refused
    // here, as is 10.5, which is no integer. A refused value leaves the stored limit alone and
    // does not stop the add-ons below.
    if (it->is_number_integer() && it->get<int64_t>() >= 0 &&
        it->get<int64_t>() <= std::numeric_limits<int>::max()) {
      s.setFileUploadLimit(it->get<int>());
      // checkDomainPolicy falls back to the stored add-on list only while this flag reads 1.
      s.setDomainPolicyInited(1);
    } else {
      AddLog(lolWarn,
             std::string(kTalkMgrLogName) + ".parseDomainPolicy / bad uplimit " + it->dump());
    }
  }
  if (auto it = aJsonObj->find("pluginapps"); it != aJsonObj->end()) {
    // Stored first, then handed over from the store, so the list is kept for the next fallback
    // even when the registry rejects an entry of it.
    s.setPluginApps(*it);
    ReqApplyPluginApps(s.getPluginApps());
  } else {
    // Cleared in the store; the registry keeps what it had.
    s.setPluginApps(TJson());
  }
}

}  // namespace talk
