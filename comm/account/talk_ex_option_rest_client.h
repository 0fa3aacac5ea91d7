// Option requests to the talk server ("/talkex/getoptions"): user
// administration of the organisation's domain, the paged user list, the
// account's authorised devices and the recommendation of the application.
// Each runs on the calling thread (the main thread) and blocks it for the
// request; the request travels in the talk server's envelope.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"

namespace talk {

class TAgentRestClient;
class TTalkClientSetting;

inline constexpr const char* cGetOptionsPath = "/talkex/getoptions";

class TTalkEXOptionRestClient {
 public:
  TTalkEXOptionRestClient() = delete;

  // True when the answer's "result" is 0. aRestClient is made on first use
  // and reused by later calls; the caller keeps it. aErrorMsg: the answer's
  // "errmsg", else "오류코드 : " and the code, whenever "result" came back.
  static bool doUserManage(TTalkClientSetting& aSetting, TUserManType aWork,
                           std::unique_ptr<TAgentRestClient>& aRestClient, std::string& aErrorMsg,
                           const std::string& aUserId);
  // The answer's "body" when "result" is 0, else nothing.
  static std::optional<TJson> doUserSelect(TTalkClientSetting& aSetting, int aOffset,
                                           std::string& aErrorMsg, int aLimit);
  // The whole answer when it holds "result", else nothing.
  static std::optional<TJson> getDomainManagerList(TTalkClientSetting& aSetting,
                                                   const std::string& aUserId);
};

}  // namespace talk
