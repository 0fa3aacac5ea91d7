// TDomainPolicy: the organisation's policy for this client, asked of the
// talk server at activation and applied again when a "pol" notice brings
// a new one: the upload size limit and the add-ons (kept in the account
// store; the add-on registry, core/addons/plugin_app_intf.h, takes the
// list). The session manager owns it.
//
// Threads: the main thread; the request blocks it until the reply came.
#pragma once

#include <functional>
#include <memory>

#include "comm/transport/json.h"

namespace talk {

class TTalkClientSetting;

// What the policy reads of the session manager (references into it).
struct TDomainPolicyParts {
  const std::unique_ptr<TTalkClientSetting>& Setting;
  int TalkPort;
  // TTalkMgr::OnUnauthorized and OnProtocolDismatchEvent.
  const std::function<void()>& OnUnauthorized;
  const std::function<void()>& OnProtocolDismatch;
};

class TDomainPolicy {
 public:
  explicit TDomainPolicy(TDomainPolicyParts aParts) : F(aParts) {}
  TDomainPolicy(const TDomainPolicy&) = delete;
  TDomainPolicy& operator=(const TDomainPolicy&) = delete;

  // Requests and applies the domain policy; true when the server answered 0.
  // Without an answer the last stored add-on list holds.
  bool checkDomainPolicy();
  // Applies a policy object ("uplimit", "pluginapps"); nothing for null.
  void parseDomainPolicy(const TJson* aJsonObj);

 private:
  TDomainPolicyParts F;
};

}  // namespace talk
