// "/talkex/getoptions": user administration of the domain, the paged user
// list, the account's devices and the recommendation of the application.
#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/envelope.h"

namespace talkserver {

namespace {

// Answers option requests by sub-command: the route opens the envelope, checks that the request
// speaks for the session's own user, dispatches on "scmd", prints one line and seals the answer.
// User administration reads and edits the user list held in the shared TState, so an added or
// removed user shows in the next "usersel" page. A domain is the text after the first '@',
// compared with case; an id without '@' has the empty domain.
std::string Domain(const std::string& aUserId) {
  const size_t at = aUserId.find('@');
  return at == std::string::npos ? "" : aUserId.substr(at + 1);
}

TJson UserMan(TState& s, TUser& me, const std::string& work, const std::string& target) {
  TUser* t = s.FindUser(target);
  if (work == "check") return TJson{{"result", me.manager ? 0 : 5}};
  if (work == "listop") {
    TJson list = TJson::array();
    for (const TUser& u : s.users)
      if (u.manager && Domain(u.userid) == Domain(me.userid)) list.push_back(u.userid);
    return TJson{{"result", 0}, {"body", list}};
  }
  // "check" and "listop" are answered above this gate, so a user who is no manager may ask them;
  // the works below change the list.
  if (!me.manager) return TJson{{"result", 5}, {"errmsg", "관리자 권한이 없습니다."}};
  if (work == "add") {
    if (t) return TJson{{"result", 6}};
    TUser u;
    u.userid = target;
    // The number follows the current list size: with 3 users present the new one gets "5003".
    u.talkid = std::to_string(5000 + s.users.size());
    // push_back may move the list's storage and leave t and me dangling, so neither is read after
    // it.
    s.users.push_back(u);
    return TJson{{"result", 0}};
  }
  if (!t) return TJson{{"result", 8}, {"errmsg", "no such user"}};
  if (work == "remove") {
    // FindUser's pointer must point into s.users: its distance from data() is the index to erase.
    s.users.erase(s.users.begin() + (t - s.users.data()));
    return TJson{{"result", 0}};
  }
  if (work == "addop" || work == "removeop") {
    t->manager = work == "addop";
    return TJson{{"result", 0}};
  }
  return TJson{{"result", 4}, {"errmsg", "unknown work"}};
}

void GetOptions(TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TSession sess = *env->session;
  const TJson& b = env->body;
  TUser* me = s.FindUser(sess.userid);
  // The key check goes first: b is const, and looking up a missing key in a const JSON object is
  // undefined, so the later comparisons rely on it.
  if (!me || KeyOrder(b) != "mcmd,scmd,from,stid,body,ver" || b["mcmd"] != "options" ||
      b["from"] != sess.talkid + "#" + sess.userid || b["stid"] != sess.stid || b["ver"] != 2 ||
      !b["body"].is_object()) {
    peers::Print("REJECT getoptions " + b.dump());
    return SealReply(sess, TJson{{"result", 5}}, aRes);
  }
  const std::string scmd = b["scmd"];
  const TJson& body = b["body"];
  // Result 4 stands when no branch below accepts both the sub-command and its exact body keys.
  TJson ans{{"result", 4}};
  std::string detail;
  if (scmd == "userman" && KeyOrder(body) == "work,userid" && body["work"].is_string()) {
    detail = body["work"].get<std::string>() + " " + body["userid"].get<std::string>();
    ans = UserMan(s, *me, body["work"], body["userid"]);
  } else if (scmd == "usersel" && KeyOrder(body) == "userid,offset,limit" &&
             body["offset"].is_number_integer() && body["limit"].is_number_integer() &&
             body["userid"] == sess.userid) {
    const int offset = body["offset"], limit = body["limit"];
    detail = std::to_string(offset) + " " + std::to_string(limit);
    TJson items = TJson::array();
    // The page stops at the list's end: with 25 users, offset 20 and limit 10 give entries 20 to
    // 24, and offset 30 gives an empty list.
    for (int i = offset; i < static_cast<int>(s.users.size()) && i < offset + limit; ++i)
      items.push_back(
          TJson::array({s.users[static_cast<size_t>(i)].userid, "2024-01-02 03:04:05"}));
    ans = TJson{{"result", 0}, {"body", {{"items", items}}}};
  } else if (scmd == "devinfo" && KeyOrder(body) == "userid") {
    ans = TJson{{"result", 0}, {"body", TJson::array({{{"model", "Linux"}}})}};
  } else if (scmd == "recmdapp" && KeyOrder(body) == "dstemail,dstmobile") {
    ans = TJson{{"result", 0}};
  }
  peers::Print("OPTIONS " + scmd + " " + detail + " " + std::to_string(ans["result"].get<int>()));
  SealReply(sess, ans, aRes);
}

}  // namespace

void RegisterOptions(peers::THttpServer& aServer, TState& aState) {
  aServer.Route("/talkex/getoptions",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  GetOptions(aState, aReq, aRes);
                });
}

}  // namespace talkserver
