// "/talkex/publishmsg", "/talkex/requestmsgsync" and "/talkex/requestprofsync"
// behind the talk API's envelope: the message semantics of msg_endpoints.h
// for the signed-in session. A publish is taken only from the session's own
// user ("from" equal to its talk id and user id, exactly), and a sync only
// for the session's own talk id. Each stored message is announced on the
// recipients' notification channels: {"notitype":"im"} for a private box,
// {"notitype":"al","msglist":[message with its "seq"]} for the common one.
#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/envelope.h"
#include "tests/peers/talk_server/msg_endpoints.h"

namespace talkserver {

namespace {

std::string Text(const TJson& aJson, const char* aKey) {
  auto it = aJson.find(aKey);
  return it != aJson.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void RegisterMessages(peers::THttpServer& aServer, TState& aState) {
  // One store for the process; handlers run one at a time on the io thread.
  static talkpeer::TMsgEndpoints store;
  store.FNotify = [&aState](const std::string& aTalkId, const std::string& aTbl, int64_t aSeq,
                            const talkpeer::TPeerJson& aMsg) {
    TJson noti = {{"notitype", aTbl}};
    if (aTbl == "al") {
      TJson msg = aMsg;
      msg["seq"] = aSeq;
      noti["msglist"] = TJson::array({std::move(msg)});
    }
    const int reached = aState.notify ? aState.notify(aTalkId, noti) : 0;
    peers::Print("MSG STORED " + Text(aMsg, "id") + " " + aTalkId + " " + aTbl + " " +
                 std::to_string(aSeq) + " notified " + std::to_string(reached));
  };
  const auto route = [&aServer, &aState](const std::string& aPath) {
    aServer.Route(aPath,
                  [&aState, aPath](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                    auto env = OpenEnvelope(aState, aReq, aRes);
                    if (!env) return;
                    const TSession& sess = *env->session;
                    const TJson& b = env->body;
                    const bool own = aPath == "/talkex/publishmsg"
                                         ? Text(b, "from") == sess.talkid + "#" + sess.userid
                                         : Text(b, "talkid") == sess.talkid;
                    if (!b.is_object() || !own) {
                      peers::Print("REJECT " + aPath + " " + b.dump());
                      return SealReply(sess, TJson{{"result", 5}}, aRes);
                    }
                    TJson reply;
                    store.Handle(aPath, b, reply);
                    SealReply(sess, reply, aRes);
                  });
  };
  route("/talkex/publishmsg");
  route("/talkex/requestmsgsync");
  route("/talkex/requestprofsync");
}

}  // namespace talkserver
