// The device login of an account, its logout, and the legacy sign-in.
//
// Device login, three steps, each one JSON POST on a fresh connection:
//  1. pre-registration at the login gateway ("/talkgw/preregi"): the gateway
//     answers with a redirect address and the account's login mode;
//  2. the temporary session at the redirect address;
//  3. the user's proof (the mailed authentication number or, in the legacy
//     modes, the groupware password) in a body encrypted under a key derived
//     from that proof; the answer, encrypted under the same key, carries the
//     talk host, talk id, STID, session key, service ticket and both message
//     box positions.
// Logout posts "/talkex/logout" to the talk host in the request envelope.
// The legacy sign-in posts "/talkex/legacysign" with the groupware password.
//
// One client serves one login attempt, on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "comm/account/client_setting.h"
#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "comm/transport/rest.h"

namespace talk {

class TAgentRestClient;

// Port of the login gateway and of the talk server's HTTP API.
inline constexpr int cTalkHttpPort = 7088;
inline constexpr const char* cPreRegiPath = "/talkgw/preregi";
inline constexpr const char* cLogoutPath = "/talkex/logout";
inline constexpr const char* cLegacySignPath = "/talkex/legacysign";

// The login gateway's host: the deployment settings ([talk] gatewayhost),
// else the compiled default.
std::string LoginGatewayHost();

struct TLoginReqInfo {
  EDeviceType FDevType = etWindows;
  int FAuthStep = 0;
  std::string FUserId;  // lower case
  std::string FAuthType = "email";
  std::string FParam;  // the e-mail address; "-" in the legacy modes
  int FVer = 2;        // not sent
  std::string FHashUUID;
};

// The session values a successful login hands back.
struct TLoginResult {
  std::string FEmail, FTalkID, FTalkHost, FSessKey, FServiceTicket, FSTID;
  int64_t FPrivateSyncNum = 0, FCommonSyncNum = 0;
};

class TLoginRestClient : public TRestClient {
 public:
  // Read time-out of every step, in ms.
  static constexpr int cReadTimeOut = 5000;

  TLoginRestClient(const std::string& aHostAddr, int aHostPort, const std::string& aUri,
                   bool aSsl = false);

  // The client of step 1, with the headers the gateway expects.
  static std::unique_ptr<TLoginRestClient> CreateGatewayClient(const std::string& aGatewayHost);

  // Steps 1 and 2. 0 or 1: the temporary session is ready; -1: no usable
  // answer or step 2 failed; any other value is the gateway's code.
  int getTempSSID(TLoginReqInfo& aReqInfo);

  // Step 3. 0: signed in, aResult filled; the server's code on refusal; -1
  // when the answer is unusable, names another user or carries no session.
  int doLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                     const std::string& aUUID, int aIsOtherClose, int aIsPubPC,
                     TLoginResult& aResult);

  // "/talkex/logout"; true when the server answered "result" 0.
  bool doLogoutProcess(const std::string& aTalkID, const std::string& aUserID,
                       const std::string& aSTID, const std::string& aSessKey,
                       const std::string& aAuthenticator);

  void CloseHttpSocket();

  TLegacyParam LegacyParam() const { return FLegacyParam; }
  void SetLegacyParam(TLegacyParam aValue) { FLegacyParam = aValue; }
  int DomainBroadCastFlag() const { return FDomainBroadCastFlag; }

  // The request of step 3 (built fresh; also sets the body key).
  TJson CreateUserInfoRequest(const std::string& aAuthNum, const std::string& aPassword,
                              const std::string& aUUID, int aIsOtherClose, int aIsPubPC);

 private:
  int doGetRedirectUrl();
  bool doGetTempSSID();
  // SendJson, then the connection closed whatever happened.
  std::optional<TJson> Exchange(const TJson& aRequest);

  TLoginReqInfo FLoginReqInfo;
  std::string FRcvRedirectUrl;
  int FDomainBroadCastFlag = -1;
  TLegacyParam FLegacyParam = lpDefault;
  std::string FTempSessId;
  std::string FKey;  // body key of step 3; never logged
  TDateTime FLastRequestTime = 0;
};

// The legacy sign-in and sign-out with the groupware password, for the
// active account of aSetting (which must hold a complete session).
class TLegacySign {
 public:
  static constexpr const char* cReAuthMessage = "인증정보가 변경되었습니다. 재인증을 수행해주세요.";

  // The reply of "/talkex/legacysign", or nothing. aLogout 0 signs in, 1 out
  // (then no password is sent).
  // A set aAbort ends the request under way at once (no reply).
  static std::optional<TJson> Request(TTalkClientSetting& aSetting, const std::string& aPassword,
                                      int aLogout, const std::atomic<bool>* aAbort = nullptr);
  // Applies a sign-in's reply: 0 stores the password and the positions
  // present and gives true; 97 sets aAuthCanceled and deletes the stored
  // session; 98 gives the re-authentication message; another code gives the
  // reply's "errmsg". No reply: false.
  static bool Apply(TTalkClientSetting& aSetting, const std::string& aPassword,
                    const std::optional<TJson>& aReply, std::string& aErrorMsg,
                    bool& aAuthCanceled);
  // A position of a sign-in's reply ("priboxseq", "pubboxseq") as Apply
  // reads it; nothing when the reply lacks it.
  static std::optional<int64_t> Position(const TJson& aReply, const char* aKey);
};

}  // namespace talk
