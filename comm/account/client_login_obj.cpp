/*
 * Signs a user in and out over HTTP with JSON messages. A login takes three exchanges: the gateway
 * names a redirect address, that address hands out a temporary session id, and an encrypted
 * request built on that id brings back the real session. The client object keeps the request data,
 * the legacy mode, the temporary id and the body key between steps, so getTempSSID must succeed
 * before doLoginProcess is called. Logout is a single exchange under the session key. The legacy
 * sign is split in two: Request talks to the server, Apply turns the reply into changes of the
 * settings.
 */
#include "comm/account/client_login_obj.h"

#include <sys/utsname.h>

#include <stdexcept>

#include "comm/agents/agent.h"
#include "comm/protocol/reply_result.h"
#include "comm/protocol/talk_json.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/program_info.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

using vorel::AddLog;
using vorel::lolInfo;
using vorel::lolWarn;
using vorel::TVorelCryptoFmx;

namespace {

// Goes into the "ver" field of the login and logout bodies. The ProtocolVer header is written as
// its own literal, so a change here does not reach it.
constexpr int kVer = 2;

// A missing key and a null both give an empty text, so callers that must tell them apart test
// contains() first. Other kinds come back as JSON text: the number 42 gives "42".
std::string Str(const TJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A number, or a text of digits; nothing otherwise.
std::optional<int64_t> Int(const TJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // The bounds lie just inside the int64_t range, about 9.22e18, because casting a double beyond
    // it is undefined. NaN fails both comparisons and gives nothing; a fraction is cut, so 3.9
    // becomes 3.
    if (d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
    return std::nullopt;
  }
  if (it->is_string()) {
    try {
      size_t used = 0;
      const std::string s = it->get<std::string>();
      const int64_t v = std::stoll(s, &used);
      // stoll stops at the first character it cannot use: for "12a" it reads 2 of 3 characters,
      // and the text is refused. An empty or too large number throws and ends as nothing too.
      if (used == s.size()) return v;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

std::string OsName() {
  utsname u{};
  if (::uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

// A failed lookup must not stop the login, so the exception ends here and the field is sent empty.
std::string UserNameOrEmpty() {
  try {
    return vorel::GetOSUserName();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string LoginGatewayHost() {
  return vorel::DeploySetting("talk", "gatewayhost", vorel::constants::kLoginGatewayHost);
}

// ---------------------------------------------------------------------------
// TLoginRestClient

TLoginRestClient::TLoginRestClient(const std::string& aHostAddr, int aHostPort,
                                   const std::string& aUri, bool aSsl)
    : TRestClient(aHostAddr, aHostPort, aUri, aSsl) {
  FLastRequestTime = vorel::Now();
  SetResponseTimeOut(cReadTimeOut);
  // Every reply of a login is a small object.
  SetMaxReplyBytes(cSmallReplyBytes);
}

std::unique_ptr<TLoginRestClient> TLoginRestClient::CreateGatewayClient(
    const std::string& aGatewayHost) {
  // These headers serve the first exchange; doGetTempSSID calls clearHeader before it adds its
  // own.
  auto c = std::make_unique<TLoginRestClient>(aGatewayHost, cTalkHttpPort, cPreRegiPath, false);
  c->AddHeader("DevType", std::to_string(etWindows));
  c->AddHeader("ProgVer", vorel::GetVersionForDisp());
  c->AddHeader("ProtocolVer", "2");
  return c;
}

void TLoginRestClient::CloseHttpSocket() {
  Disconnect();
}

std::optional<TJson> TLoginRestClient::Exchange(const TJson& aRequest) {
  std::optional<TJson> answer = SendJson(aRequest);
  // The connection is dropped with or without an answer, since the next step may go to another
  // host.
  Disconnect();
  return answer;
}

int TLoginRestClient::doGetRedirectUrl() {
  // Reset first, so that -1 means the gateway did not say, not a value left from an earlier call.
  FDomainBroadCastFlag = -1;
  TJson req = TJson::object();
  req["userid"] = FLoginReqInfo.FUserId;
  req["ver"] = kVer;
  const std::optional<TJson> ans = Exchange(req);
  int result = -1;
  if (!ans || !JsonResultExists(&*ans, result)) {
    AddLog(lolWarn, "ExecSessReg failed. ret_j is null");
    return -1;
  }
  if (result != 0 && result != 1) {
    AddLog(lolWarn, "join failed. redirecturl field not exists 2");
    return result;
  }
  if (!ans->contains("redirecturl")) {
    AddLog(lolWarn, "join failed. redirecturl field not exists 1");
    return result;
  }
  FRcvRedirectUrl = Str(*ans, "redirecturl");
  // The mode chosen here later decides how CreateUserInfoRequest proves the password and derives
  // the key. An unknown number falls back to lpDefault. For lpPC and lpAll the caller's auth type
  // and parameter are replaced too, and doGetTempSSID sends the replaced values.
  if (auto legacy = Int(*ans, "legacy")) {
    FLegacyParam =
        (*legacy == lpPC || *legacy == lpAll) ? static_cast<TLegacyParam>(*legacy) : lpDefault;
    if (*legacy == lpPC) FLoginReqInfo.FAuthType = "login";
    if (*legacy == lpAll) FLoginReqInfo.FAuthType = "legacy";
    if (*legacy == lpPC || *legacy == lpAll) FLoginReqInfo.FParam = "-";
  }
  if (auto flag = Int(*ans, "domainbroadcast")) FDomainBroadCastFlag = static_cast<int>(*flag);
  // A blank address turns even a result of 0 or 1 into -1, so getTempSSID stops before it parses
  // anything.
  if (vorel::Trim(FRcvRedirectUrl).empty()) result = -1;
  return result;
}

bool TLoginRestClient::doGetTempSSID() {
  clearHeader();
  AddHeader("Encryption", "1");
  TJson req = TJson::object();
  req["devicetype"] = static_cast<int>(FLoginReqInfo.FDevType);
  req["authstep"] = FLoginReqInfo.FAuthStep;
  req["userid"] = FLoginReqInfo.FUserId;
  req["authtype"] = FLoginReqInfo.FAuthType;
  req["param"] = FLoginReqInfo.FParam;
  req["hashuuid"] = FLoginReqInfo.FHashUUID;
  req["ver"] = kVer;
  const std::optional<TJson> ans = Exchange(req);
  int result = -1;
  if (!ans || !JsonResultExists(&*ans, result)) {
    AddLog(lolInfo, "ExecSessReg failed. ret_j is null");
    return false;
  }
  // Only 0 passes here, while the first step also goes on with 1.
  if (result != 0 || !ans->contains("sessid")) {
    AddLog(lolInfo, "join failed. FTempSessId field not exists");
    return false;
  }
  FTempSessId = Str(*ans, "sessid");
  if (vorel::Trim(FTempSessId).empty()) {
    AddLog(lolInfo, "join failed. FTempSessId is empty");
    return false;
  }
  return true;
}

// Runs the first two steps. Both 0 and 1 mean success, as the first step's code is returned when
// the second works. aReqInfo takes over the changed auth type and parameter once the second step
// has been tried, even if that failed; the earlier returns leave it as it was.
int TLoginRestClient::getTempSSID(TLoginReqInfo& aReqInfo) {
  FLoginReqInfo = aReqInfo;
  int result = doGetRedirectUrl();
  if (result != 0 && result != 1) return result;
  // The gateway names the address of step 2; only http and https are
  // followed, so a reply cannot point the client at another kind of
  // resource.
  std::string host, uri;
  bool ssl = false;
  int port = 0;
  if (!ParseUrl(FRcvRedirectUrl, host, ssl, port, uri) || host.empty()) {
    AddLog(lolWarn, "join failed. redirecturl is not an http or https address");
    return -1;
  }
  // From here on the client talks to the redirect address, for the login request of doLoginProcess
  // as well.
  TRestClient::FReqInfo.Init(host, uri, port, ssl);
  FUrl = FRcvRedirectUrl;
  if (!doGetTempSSID()) result = -1;
  aReqInfo = FLoginReqInfo;
  return result;
}

// Needs the session id and mode left by getTempSSID. It also sets FKey, which doLoginProcess uses
// to decrypt the answer, so a reply can only be read with the key of the request built last.
TJson TLoginRestClient::CreateUserInfoRequest(const std::string& aAuthNum,
                                              const std::string& aPassword,
                                              const std::string& aUUID, int aIsOtherClose,
                                              int aIsPubPC) {
  TJson req = TJson::object();
  req["devicetype"] = static_cast<int>(FLoginReqInfo.FDevType);
  req["authstep"] = 1;
  req["userid"] = FLoginReqInfo.FUserId;
  req["legacy"] = static_cast<int>(FLegacyParam);
  // Stays empty for lpDefault. For lpPC it mixes in a random text that travels along as "randkey",
  // so the server can repeat the hash; for lpAll it is built from the password's MD5 and is sent
  // itself.
  std::string proof;
  if (FLegacyParam == lpPC) {
    const std::string randKey = TVorelCryptoFmx::GetRandomBase64String(16);
    proof = TVorelCryptoFmx::MD5_toString(FTempSessId + LoginSalt() + randKey);
    req["randkey"] = randKey;
  } else if (FLegacyParam == lpAll) {
    proof = TVorelCryptoFmx::MD5_toString(FTempSessId + TVorelCryptoFmx::MD5_toString(aPassword));
    req["hashsessid"] = proof;
  }
  req["pubdev"] = aIsPubPC;
  req["sessid"] = FTempSessId;
  req["close"] = aIsOtherClose;

  TJson inner = TJson::object();
  inner["userid"] = FLoginReqInfo.FUserId;
  inner["sessid"] = FTempSessId;
  inner["uuid"] = aUUID;
  // With lpAll the password stays out of the body: the proof above stands in for it.
  if (FLegacyParam != lpAll) inner["pwd"] = aPassword;
  TJson dev = TJson::object();
  dev["model"] = OsName();
  // Despite its name, the field carries the operating system's user name.
  dev["macaddr"] = UserNameOrEmpty();
  inner["devinfo"] = std::move(dev);

  // The key is the first 16 characters of a hash over the user id and x, which is the 16 bytes
  // AES-128 takes. In lpDefault mode x comes from aAuthNum, which appears nowhere in the request
  // itself: the server must know it to derive the same key.
  const std::string x =
      TVorelCryptoFmx::SHA256_hashbase64url(FLegacyParam == lpDefault ? aAuthNum : proof);
  FKey = TVorelCryptoFmx::SHA256_hashbase64url(FLoginReqInfo.FUserId + x).substr(0, 16);
  // With the replace handler, bytes that are not valid UTF-8, say in a password, become the
  // replacement character; the default handler would throw.
  req["body"] = TVorelCryptoFmx::AES128CBC_EncryptUrlUTF8(
      inner.dump(-1, ' ', false, TJson::error_handler_t::replace), FKey);
  req["ver"] = kVer;
  return req;
}

// Returns 0 with aResult filled, the server's own code when it refuses, or -1 when the answer
// cannot be used. aResult counts only after 0, since FEmail is written before the last checks.
int TLoginRestClient::doLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                                     const std::string& aUUID, int aIsOtherClose, int aIsPubPC,
                                     TLoginResult& aResult) {
  const std::optional<TJson> ans =
      Exchange(CreateUserInfoRequest(aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC));
  int result = -1;
  if (!ans || !JsonResultExists(&*ans, result)) {
    AddLog(lolInfo, "ExecSessReg failed. ret_j is null");
    return -1;
  }
  if (result != 0) {
    const std::string err = Str(*ans, "body");
    // The cases differ only in the log text; each code goes back to the caller unchanged.
    switch (result) {
      case 8:
        AddLog(lolInfo, "join failed. ret_code=8 errormsg:" + err);
        break;
      case 12:
        AddLog(lolInfo, "join failed. ret_code=12 errormsg:" + err);
        break;
      case 13:
        AddLog(lolInfo, "join failed. ret_code=13 errormsg:" + err);
        break;
      default:
        AddLog(lolInfo, "join failed. FTempSessId field not exists errormsg:" + err);
    }
    return result;
  }
  // A success without a session would activate an account with empty ids.
  if (!ans->contains("body") || !(*ans)["body"].is_string()) {
    AddLog(lolInfo, "join failed. FTempSessId field not exists");
    return -1;
  }
  TJson body;
  try {
    body = ParseJsonTextOrThrow(TVorelCryptoFmx::AES128CBC_DecryptUrlUTF8(Str(*ans, "body"), FKey));
  } catch (const std::exception& e) {
    AddLog(lolInfo, std::string("join failed. body unreadable: ") + e.what());
    return -1;
  }
  if (!body.is_object() ||
      !TVorelJson::fieldExistCheck(
          body, "userid,talkid,talkhost,stid,sesskey,svcticket,priboxno,pubboxno"))
    return -1;
  // Int takes 15 and "15" alike. The values are dereferenced only after the test below has shown
  // that both exist.
  const auto pri = Int(body, "priboxno"), pub = Int(body, "pubboxno");
  aResult.FEmail = Str(body, "userid");
  // A session for another user, or without ids, is refused.
  if (aResult.FEmail != FLoginReqInfo.FUserId) {
    AddLog(lolWarn, "join failed. the answer names another user");
    return -1;
  }
  // A field may be present and still be useless: a blank "talkid", or a box number such as "12a",
  // is caught here.
  if (vorel::Trim(Str(body, "talkid")).empty() || !pri || !pub) {
    AddLog(lolWarn, "join failed. the answer carries no session");
    return -1;
  }
  aResult.FTalkID = Str(body, "talkid");
  aResult.FTalkHost = Str(body, "talkhost");
  aResult.FSTID = Str(body, "stid");
  aResult.FSessKey = Str(body, "sesskey");
  aResult.FServiceTicket = Str(body, "svcticket");
  aResult.FPrivateSyncNum = *pri;
  aResult.FCommonSyncNum = *pub;
  return 0;
}

// The session key encrypts the request and decrypts the reply. True needs a readable reply with
// result 0, so false does not tell a refusal from a failed transfer.
bool TLoginRestClient::doLogoutProcess(const std::string& aTalkID, const std::string& aUserID,
                                       const std::string& aSTID, const std::string& aSessKey,
                                       const std::string& aAuthenticator) {
  TJson req = TJson::object();
  req["userid"] = aUserID;
  // Talk id and user id joined by a hash sign: "42" and "kim" give "42#kim".
  req["from"] = aTalkID + "#" + aUserID;
  req["unregi"] = 0;
  req["close"] = 0;
  req["ver"] = kVer;
  AddLog(lolInfo, " >> Request Logout : " + req.dump());
  AddHeader("Encryption", "1");
  AddHeader("TalkID", aTalkID);
  AddHeader("STID", aSTID);
  AddHeader("Authenticator", aAuthenticator);
  AddHeader("DevType", std::to_string(etWindows));
  AddHeader("ProgVer", vorel::GetVersionForDisp());
  AddHeader("ProtocolVer", "2");
  std::string reply;
  if (!SendEncStream(EncryptJsonBody(req, aSessKey), reply)) return false;
  const std::optional<TJson> ans = DecryptJsonBody(reply, aSessKey);
  int result = -1;
  return ans && JsonResultExists(&*ans, result) && result == 0;
}

// ---------------------------------------------------------------------------
// TLegacySign

std::optional<TJson> TLegacySign::Request(TTalkClientSetting& aSetting,
                                          const std::string& aPassword, int aLogout,
                                          const std::atomic<bool>* aAbort) {
  TAgentRestClient client(aSetting.getTalkHost(), cTalkHttpPort, cLegacySignPath, false);
  aSetting.BindAgentClient(client);
  // The flag is handed over as a pointer, so it must outlive this call.
  if (aAbort && client.HttpClient()) client.HttpClient()->SetAbortFlag(aAbort);
  // The callback installed by BindAgentClient is copied before it is replaced, then called from
  // the new one, so its headers are still sent along with "legacysign". It is called untested, so
  // BindAgentClient has to have set it.
  auto headers = client.FOnHeaderSettingCallBack;
  client.FOnHeaderSettingCallBack = [headers](TIdHttpClient& h) {
    headers(h);
    h.AddHeader("legacysign", "1");
  };
  // A logout sends an empty text in place of the password.
  const TJson req = TTalkJsonSpec::MakeLegacySignRequest(
      aSetting.getTalkUserId(), aSetting.getUserId(), aLogout ? std::string() : aPassword,
      vorel::TVorelDateUtil::FullDatetimeToStr(vorel::Now()), aLogout);
  return client.Request(req);
}

std::optional<int64_t> TLegacySign::Position(const TJson& aReply, const char* aKey) {
  // Int looks the key up as in an object, so any other kind of reply is turned away first.
  return aReply.is_object() ? Int(aReply, aKey) : std::nullopt;
}

// True only for result 0. A missing or unreadable reply gives false with no message and no
// cancellation, which sets it apart from a refusal that carries a text.
bool TLegacySign::Apply(TTalkClientSetting& aSetting, const std::string& aPassword,
                        const std::optional<TJson>& aReply, std::string& aErrorMsg,
                        bool& aAuthCanceled) {
  aErrorMsg.clear();
  aAuthCanceled = false;
  const std::optional<TJson>& ans = aReply;
  int result = -1;
  if (!ans || !JsonResultExists(&*ans, result)) return false;
  switch (result) {
    case 0:
      aSetting.setUserPw(aPassword);
      // A position the reply leaves out keeps its stored value.
      if (auto n = Int(*ans, "priboxseq")) aSetting.setPrivateSyncNum(*n);
      if (auto n = Int(*ans, "pubboxseq")) aSetting.setCommonSyncNum(*n);
      return true;
    case 97:
      // Set before the deletion, so the caller learns of the cancellation even when deleteSetting
      // throws; that exception is only logged.
      aAuthCanceled = true;
      try {
        aSetting.deleteSetting();
      } catch (const std::exception& e) {
        AddLog(lolWarn,
               std::string("TLegacySign.SignIn /  FClientSetting.deleteSetting / Exception : ") +
                   e.what());
      }
      return false;
    case 98:
      aErrorMsg = cReAuthMessage;
      return false;
    default:
      if (ans->contains("errmsg")) aErrorMsg = Str(*ans, "errmsg");
      return false;
  }
}

}  // namespace talk
