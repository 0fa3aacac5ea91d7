// "/talkex/logout" and "/talkex/legacysign"; with control on, "/test/revoke".
#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/envelope.h"

namespace talkserver {

namespace {

// The "from" value that both requests below must carry, as in "T1#anna" for talk id "T1" and user
// id "anna".
std::string From(const TSession& aSession) {
  return aSession.talkid + "#" + aSession.userid;
}

void Logout(TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TJson& b = env->body;
  // A copy, because the erase below destroys the stored session while the log line and the sealed
  // reply still need its values.
  const TSession sess = *env->session;
  // The key list is compared first: it proves that each key read after it exists, since reading a
  // missing key of a const object is undefined. A missing, extra or reordered key is refused.
  if (KeyOrder(b) != "userid,from,unregi,close,ver" || b["userid"] != sess.userid ||
      b["from"] != From(sess) || b["unregi"] != 0 || b["close"] != 0 || b["ver"] != 2) {
    peers::Print("REJECT logout " + b.dump());
    return SealReply(sess, TJson{{"result", 5}}, aRes);
  }
  s.sessions.erase(sess.talkid);
  // Called after the erase, so that the saved state no longer holds the session.
  s.Changed();
  peers::Print("LOGOUT " + sess.talkid + " " + sess.stid);
  SealReply(sess, TJson{{"result", 0}}, aRes);
}

void LegacySign(TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  // A reference will do here, as this handler leaves the session in place.
  const TSession& sess = *env->session;
  const TJson& b = env->body;
  auto flag = aReq.find("legacysign");
  TUser* u = s.FindUser(sess.userid);
  // The request needs the header as well as the body. A session whose user is not in the directory
  // is refused here too, so u can be dereferenced further down.
  if (flag == aReq.end() || flag->value() != "1" || !u ||
      KeyOrder(b) != "userid,from,logout,pwd,reqdate,ver" || b["userid"] != sess.userid ||
      b["from"] != From(sess) || !b["logout"].is_number_integer() || b["ver"] != 2 ||
      b["reqdate"].get<std::string>().size() != 23) {
    peers::Print("REJECT legacysign " + b.dump());
    return SealReply(sess, TJson{{"result", 5}, {"errmsg", "bad request"}}, aRes);
  }
  const int logout = b["logout"];
  int code = 0;
  // A sign-out must come with an empty password. For other values a forced code goes before the
  // password check, so a forced 0 accepts a wrong password.
  if (logout == 1) {
    if (b["pwd"] != "") code = 5;
  } else if (u->legacysign) {
    code = *u->legacysign;
  } else if (b["pwd"] != u->password) {
    code = 98;  // the groupware password changed since the device was registered
  }
  peers::Print("LEGACYSIGN " + u->userid + " " + std::to_string(logout) + " " +
               std::to_string(code));
  TJson ans{{"result", code}};
  // Box positions go only with a successful sign-in, not with a sign-out.
  if (code == 0 && logout == 0) {
    // Without the hook the fixed positions are used: with the defaults of 100 and 200 the reply
    // carries 107 and 207.
    const bool now = s.loginBoxNow && s.lastSeq;
    ans["priboxseq"] = now ? s.lastSeq(sess.talkid, "im") : s.privateBox + 7;
    ans["pubboxseq"] = now ? s.lastSeq(sess.talkid, "al") : s.commonBox + 7;
  } else if (code != 0) {
    ans["errmsg"] = "legacy sign-in refused (" + std::to_string(code) + ")";
  }
  SealReply(sess, ans, aRes);
}

}  // namespace

// The handlers keep a reference to aState, so it must outlive the server's routes.
void RegisterAccount(peers::THttpServer& aServer, TState& aState) {
  if (aState.control)
    // {"talkid":..}: the site revokes the user's talk session (as an
    // administrator does): its device's stored login is refused from then
    // on. Prints "REVOKED <talk id> <stid>" ("-" for none).
    aServer.Route("/test/revoke",
                  [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                    // With exceptions off, a malformed body parses to a discarded value, which is
                    // no object and so gets a 400.
                    const TJson b = TJson::parse(aReq.body(), nullptr, false);
                    if (!b.is_object() || !b.contains("talkid") || !b["talkid"].is_string()) {
                      aRes.result(boost::beast::http::status::bad_request);
                      return;
                    }
                    const auto it = aState.sessions.find(b["talkid"].get<std::string>());
                    // Read before the erase, which invalidates the iterator.
                    const std::string stid = it == aState.sessions.end() ? "-" : it->second.stid;
                    if (it != aState.sessions.end()) aState.sessions.erase(it);
                    // Runs even when there was no session to revoke; the request still answers
                    // with result 0.
                    aState.Changed();
                    peers::Print("REVOKED " + b["talkid"].get<std::string>() + " " + stid);
                    aRes.set("Content-Type", "application/json");
                    aRes.body() = R"({"result":0})";
                  });
  aServer.Route("/talkex/logout",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  Logout(aState, aReq, aRes);
                });
  aServer.Route("/talkex/legacysign",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  LegacySign(aState, aReq, aRes);
                });
}

}  // namespace talkserver
