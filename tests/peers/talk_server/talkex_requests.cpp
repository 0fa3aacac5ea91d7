// The session's direct requests behind the talk API's envelope, each taken
// only for the session's own user:
//   "/talkex/getdomainpolicy" {"cmd":"policy","from","stid","ver":2,"domain"}
//                             for the user's own domain: "result" 0 with
//                             the domain's "policy" object when one is set
//                             (none is set unless a test sets it)
//   "/talkex/publicmsg"       a notice to the organisation ("scmd" "bwr",
//                             "to" "*@" and the user's domain in lower case,
//                             its body encrypted: "bcrp" 1)
//   "/talkex/publishprofile"  "cmd" "pru": the user's own profile object
//                             (background.cpp hands these over)
//   "/talkex/restbypass"      {"talkid","url","method","head","content"}
//                             ("head" and "content" objects; null refused):
//                             the call an add-on service would answer; the
//                             answer is the one a test scripted for the
//                             address, given the "apikey" it expects in the
//                             content; "result" 4 for an unknown address
// With --meeting host:port the site offers meetings: the policy of every
// user's domain names the meeting add-on ("pluginapps": "appcode" 1 for this
// desktop client, its authorisation address "/va/auth" on this server and an
// API key), and that address, called through "/talkex/restbypass" with the
// key and the caller's own user id, answers {"result":0,"data":
// {"vaserverhost","vaserverport"}}: the meeting server of the domain.
// With control on, plain JSON POSTs script them (tests only):
//   "/test/domainpolicy"  {"domain":..,"policy":{..}}; without "policy" the
//                         domain's policy is removed
//   "/test/bypass"        {"url":..,"apikey":..,"reply":{..}}
//   "/test/requestresult" {"path":..,"code":n,"count":k}: the next k requests
//                         to that path answer "result" n and change nothing
// Printed lines: "POLICY <talkid> <domain> <result>", "PUBLICMSG <from> <to>
// <id> <result>", "PROFILE <talkid> <result> <profile JSON>", "BYPASS <method>
// <url> <userid> apikey ok|bad <result>", "REJECT <path> <body>".
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/envelope.h"

namespace talkserver {

namespace {

namespace http = boost::beast::http;

struct TForcedResult {
  int code = 0;
  int count = 0;
};

struct TBypassService {
  std::string apikey;
  TJson reply;
};

struct TReqState {
  std::map<std::string, TJson> policies;         // by domain
  std::map<std::string, TForcedResult> forced;   // by path
  std::map<std::string, TBypassService> bypass;  // by address
};

TReqState& Req() {
  static TReqState state;
  return state;
}

std::string ReqDomain(const std::string& aUserId) {
  const size_t at = aUserId.find('@');
  return at == std::string::npos ? "" : aUserId.substr(at + 1);
}

std::string ReqLower(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return aText;
}

bool ReqIsText(const TJson& aJson, const char* aKey) {
  return aJson.contains(aKey) && aJson[aKey].is_string();
}

// A forced "result" for this path, used up one request at a time.
std::optional<int> ReqForced(const std::string& aPath) {
  auto it = Req().forced.find(aPath);
  if (it == Req().forced.end() || it->second.count <= 0) return std::nullopt;
  --it->second.count;
  return it->second.code;
}

void ReqReject(const TSession& aSess, const std::string& aPath, const TJson& aBody,
               peers::THttpResponse& aRes) {
  peers::Print("REJECT " + aPath + " " + aBody.dump());
  SealReply(aSess, TJson{{"result", 5}}, aRes);
}

void DomainPolicy(TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  static const std::string path = "/talkex/getdomainpolicy";
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TSession sess = *env->session;
  const TJson& q = env->body;
  const std::string domain = ReqDomain(sess.userid);
  if (KeyOrder(q) != "cmd,from,stid,ver,domain" || q["cmd"] != "policy" ||
      q["from"] != sess.talkid + "#" + sess.userid || q["stid"] != sess.stid || q["ver"] != 2 ||
      q["domain"] != domain)
    return ReqReject(sess, path, q, aRes);
  TJson ans{{"result", 0}};
  if (auto forced = ReqForced(path)) {
    ans["result"] = *forced;
  } else if (auto it = Req().policies.find(domain); it != Req().policies.end()) {
    ans["policy"] = it->second;
  }
  peers::Print("POLICY " + sess.talkid + " " + domain + " " +
               std::to_string(ans["result"].get<int>()));
  SealReply(sess, ans, aRes);
}

void PublicMsg(TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  static const std::string path = "/talkex/publicmsg";
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TSession sess = *env->session;
  const TJson& q = env->body;
  // The body comes encrypted, marked "bcrp" 1 at the end.
  if (KeyOrder(q) != "mcmd,id,from,fromn,stid,to,ver,scmd,type,rcnt,body,bcrp" || q["bcrp"] != 1 ||
      q["mcmd"] != "imsg" || q["scmd"] != "bwr" || q["from"] != sess.talkid + "#" + sess.userid ||
      q["stid"] != sess.stid || q["to"] != "*@" + ReqLower(ReqDomain(sess.userid)) ||
      !ReqIsText(q, "id") || !ReqIsText(q, "body") || q["body"] == "")
    return ReqReject(sess, path, q, aRes);
  const int result = ReqForced(path).value_or(0);
  peers::Print("PUBLICMSG " + q["from"].get<std::string>() + " " + q["to"].get<std::string>() +
               " " + q["id"].get<std::string>() + " " + std::to_string(result));
  SealReply(sess, TJson{{"result", result}}, aRes);
}

void RestByPass(TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  static const std::string path = "/talkex/restbypass";
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TSession sess = *env->session;
  const TJson& q = env->body;
  if (KeyOrder(q) != "talkid,url,method,head,content" ||
      q["talkid"] != sess.talkid + "#" + sess.userid || !ReqIsText(q, "url") ||
      !ReqIsText(q, "method") || !q["head"].is_object() || !q["content"].is_object())
    return ReqReject(sess, path, q, aRes);
  const std::string url = q["url"];
  const TJson& content = q["content"];
  const std::string userid =
      ReqIsText(content, "userid") ? content["userid"].get<std::string>() : "";
  TJson ans{{"result", 4}, {"errmsg", "no such service"}};
  bool keyOk = false;
  if (auto forced = ReqForced(path)) {
    ans = TJson{{"result", *forced}};
  } else if (auto it = Req().bypass.find(url); it != Req().bypass.end()) {
    keyOk = ReqIsText(content, "apikey") && content["apikey"] == it->second.apikey &&
            userid == sess.userid;
    ans = keyOk ? it->second.reply : TJson{{"result", 1}, {"errmsg", "bad key"}};
  }
  peers::Print("BYPASS " + q["method"].get<std::string>() + " " + url + " " + userid + " apikey " +
               (keyOk ? "ok " : "bad ") +
               (ans.contains("result") ? ans["result"].dump() : std::string("none")));
  SealReply(sess, ans, aRes);
}

bool ProfileIsValid(const TJson& aBody, const TSession& aSess) {
  if (KeyOrder(aBody) != "pname,pnicname,ppicurl,ptnail,ppicver,pver,userid,telno,poffice")
    return false;
  for (const char* key : {"pname", "pnicname", "ppicurl", "ptnail", "userid", "telno"})
    if (!ReqIsText(aBody, key)) return false;
  return aBody["ppicver"].is_number_integer() && aBody["pver"].is_number_integer() &&
         aBody["userid"] == aSess.userid && KeyOrder(aBody["poffice"]) == "tel,ext" &&
         ReqIsText(aBody["poffice"], "tel") && ReqIsText(aBody["poffice"], "ext");
}

void RegisterRequestControl(peers::THttpServer& aServer) {
  const auto control = [&aServer](const std::string& aPath,
                                  std::function<void(const TJson&)> aAction) {
    aServer.Route(aPath, [aAction](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
      const TJson body = TJson::parse(aReq.body(), nullptr, false);
      if (!body.is_object()) {
        aRes.result(http::status::bad_request);
        return;
      }
      aAction(body);
      aRes.set("Content-Type", "application/json");
      aRes.body() = R"({"result":0})";
    });
  };
  control("/test/domainpolicy", [](const TJson& b) {
    const std::string domain = b.value("domain", "");
    if (b.contains("policy"))
      Req().policies[domain] = b["policy"];
    else
      Req().policies.erase(domain);
  });
  control("/test/bypass", [](const TJson& b) {
    Req().bypass[b.value("url", "")] =
        TBypassService{b.value("apikey", ""), b.value("reply", TJson::object())};
  });
  control("/test/requestresult", [](const TJson& b) {
    Req().forced[b.value("path", "")] = TForcedResult{b.value("code", 0), b.value("count", 1)};
  });
}

}  // namespace

void ProfileUpdate(TState& aState, const TSession& aSess, const TJson& aBody,
                   peers::THttpResponse& aRes) {
  static const std::string path = "/talkex/publishprofile";
  if (KeyOrder(aBody) != "cmd,talkid,ver,body" || aBody["talkid"] != aSess.talkid ||
      aBody["ver"] != 2 || !ProfileIsValid(aBody["body"], aSess))
    return ReqReject(aSess, path, aBody, aRes);
  const int result = ReqForced(path).value_or(0);
  peers::Print("PROFILE " + aSess.talkid + " " + std::to_string(result) + " " +
               aBody["body"].dump());
  SealReply(aSess, TJson{{"result", result}}, aRes);
  if (result == 0 && aState.profileReported) aState.profileReported(aSess.talkid, aBody["body"]);
}

void RegisterRequests(peers::THttpServer& aServer, TState& aState) {
  if (!aState.meetingService.empty()) {
    const std::string& svc = aState.meetingService;
    const size_t colon = svc.rfind(':');
    const std::string host = svc.substr(0, colon);
    const std::string port = colon == std::string::npos ? "9021" : svc.substr(colon + 1);
    const std::string url =
        "http://" + aState.address + ":" + std::to_string(aState.port) + "/va/auth";
    const std::string apikey = "va-" + RandomText(16);
    const TJson addOn = {{"appcode", 1},    {"caption", "화상회의"}, {"platform", 1},
                         {"svcname", "va"}, {"method", "POST"},      {"url", url},
                         {"apikey", apikey}};
    for (const TUser& u : aState.users) {
      TJson& policy = Req().policies[ReqDomain(u.userid)];
      if (!policy.is_object()) policy = TJson::object();
      policy["pluginapps"] = TJson::array({addOn});
    }
    Req().bypass[url] = TBypassService{
        apikey, TJson{{"result", 0}, {"data", {{"vaserverhost", host}, {"vaserverport", port}}}}};
  }
  aServer.Route("/talkex/getdomainpolicy",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  DomainPolicy(aState, aReq, aRes);
                });
  aServer.Route("/talkex/publicmsg",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  PublicMsg(aState, aReq, aRes);
                });
  aServer.Route("/talkex/restbypass",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  RestByPass(aState, aReq, aRes);
                });
  if (aState.control) RegisterRequestControl(aServer);
}

}  // namespace talkserver
