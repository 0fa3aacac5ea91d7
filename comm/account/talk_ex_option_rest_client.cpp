/*
 * Builds option requests from the active account's talk id, user id and STID, posts them
 * synchronously through an agent client bound to the settings store, and reduces each answer to a
 * flag, its body or the whole object. The user list and manager list use a client for one call,
 * while user management keeps its client in the caller's pointer.
 */
#include "comm/account/talk_ex_option_rest_client.h"

#include "comm/account/client_login_obj.h"
#include "comm/account/client_setting.h"
#include "comm/agents/agent.h"
#include "comm/protocol/reply_result.h"
#include "comm/protocol/talk_json.h"
#include "foundation/runtime/logger.h"

namespace talk {

namespace {

std::unique_ptr<TAgentRestClient> MakeClient(TTalkClientSetting& aSetting) {
  auto c = std::make_unique<TAgentRestClient>(aSetting.getTalkHost(), cTalkHttpPort,
                                              cGetOptionsPath, false);
  // The callbacks refer to aSetting, so the store must outlive the client, including one a caller
  // keeps between calls.
  aSetting.BindAgentClient(*c);
  return c;
}

// The answer when it holds "result", else nothing (logged).
std::optional<TJson> AnswerWithResult(std::optional<TJson> aAnswer) {
  int code = -1;
  // Only the presence of "result" counts here: an HTTP 401, which the client turns into result 97,
  // is returned like a success, so callers must read the code.
  if (aAnswer && JsonResultExists(&*aAnswer, code)) return aAnswer;
  vorel::AddLog(vorel::lolInfo, "doUserManage failed. ret_j is null");
  return std::nullopt;
}

}  // namespace

bool TTalkEXOptionRestClient::doUserManage(TTalkClientSetting& aSetting, TUserManType aWork,
                                           std::unique_ptr<TAgentRestClient>& aRestClient,
                                           std::string& aErrorMsg, const std::string& aUserId) {
  aErrorMsg.clear();
  // aWork indexes CST_User_Manage_Type below; a value out of range returns false with aErrorMsg
  // empty and nothing sent.
  if (aWork < umtCheck || aWork >= umtMaxCount) return false;
  const TJson req = TTalkJsonSpec::MakeOptionMsgUserManage(
      aSetting.getTalkId(), aSetting.getUserId(), aSetting.getLastSTID(),
      std::string(CST_User_Manage_Type[aWork]), aUserId);
  // An existing client keeps the host it was made with.
  if (!aRestClient) aRestClient = MakeClient(aSetting);
  const std::optional<TJson> ans = aRestClient->Request(req);
  int code = -1;
  if (!ans || !JsonResultExists(&*ans, code, aErrorMsg)) {
    vorel::AddLog(vorel::lolInfo, "doUserManage failed. ret_j is null");
    return false;
  }
  if (code != 0) vorel::AddLog(vorel::lolWarn, "doUserManage failed. " + aErrorMsg);
  // A 401 arrives as code 97 and so gives false.
  return code == 0;
}

std::optional<TJson> TTalkEXOptionRestClient::doUserSelect(TTalkClientSetting& aSetting,
                                                           int aOffset, std::string& aErrorMsg,
                                                           int aLimit) {
  aErrorMsg.clear();
  const TJson req = TTalkJsonSpec::MakeOptionMsgUserSel(aSetting.getTalkId(), aSetting.getUserId(),
                                                        aSetting.getLastSTID(), aOffset, aLimit);
  const std::optional<TJson> ans = MakeClient(aSetting)->Request(req);
  int code = -1;
  if (!ans || !JsonResultExists(&*ans, code, aErrorMsg)) {
    vorel::AddLog(vorel::lolWarn, "doUserSelect failed. ret_j is null");
    return std::nullopt;
  }
  // A zero result without "body" also yields nothing, with no log line.
  if (code == 0 && ans->contains("body")) return (*ans)["body"];
  return std::nullopt;
}

std::optional<TJson> TTalkEXOptionRestClient::getDomainManagerList(TTalkClientSetting& aSetting,
                                                                   const std::string& aUserId) {
  const TJson req = TTalkJsonSpec::MakeOptionMsgUserManage(
      aSetting.getTalkId(), aSetting.getUserId(), aSetting.getLastSTID(),
      std::string(CST_User_Manage_Type[umtListOp]), aUserId);
  return AnswerWithResult(MakeClient(aSetting)->Request(req));
}

}  // namespace talk
