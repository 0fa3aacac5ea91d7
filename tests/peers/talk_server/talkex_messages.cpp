// "/talkex/publishmsg", "/talkex/requestmsgsync" and "/talkex/requestprofsync"
// behind the talk API's envelope: the message semantics of msg_endpoints.h
// for the signed-in session. A publish is taken only from the session's own
// user ("from" equal to its talk id and user id, exactly; the bare talk id
// for an arrival broadcast), and a sync only for the session's own talk id.
// Each stored message is announced on the recipients' notification
// channels: {"notitype":"im"} for a private box, {"notitype":"al",
// "msglist":[message with its "seq"]} for the common one.
// Every stored message prints "MSG STORED <id> <talk id> <tbl> <seq> notified
// <channels reached> <scmd> <type> <body>" ("-" for a field the message lacks;
// the body as a JSON text), and
// every sync page query "SYNC <tbl> <talk id> <seq or synctype>" (followed
// by " restore" for a query in restore mode).
//
// With control on, plain JSON POSTs script the store (tests only):
//   "/test/setprofile"    a profile object, keyed by its "ftalkid"
//   "/test/setstate"      {"talkid":..,"state":n}
//   "/test/fill"          {"from":..,"to":..,"count":n,"prefix":..,"first":f}:
//                         n messages published as the sender's client
//                         would, numbered from f (1 when absent), so that a
//                         large fill goes in several requests
//                         "type", "body", "fromn", "attach" and "attachsz"
//                         given replace those of a plain text (a picture:
//                         "IMG" with its thumbnail as a data address);
//                         "bodybytes" n: a body of n letters (a message
//                         larger than a control request may be)
//   "/test/publishreply"  a reply that the next publish gets (sealed as
//                         usual) instead of being stored
//   "/test/reset"         {"behind":b}: the server loses every message box
//                         (as after losing its store or going back to an
//                         empty backup); each box numbers from 1 again, a
//                         sync from beyond a box's end gets "result" 2 with
//                         the box's end as "seq" (unless "behind" is false:
//                         an empty page), and sign-ins hand out the boxes'
//                         positions as they stand (as --login-box-now)
//   "/test/syncunreadable" {"count":n}: the next n message sync queries,
//                         once their envelope is taken, are answered with
//                         bytes that open to no JSON (the reply of a server
//                         in trouble); each prints "SYNC UNREADABLE"
//   "/test/syncpage"      {"text":..}: the next private ("im") sync query, once its
//                         envelope is taken, is answered with this text
//                         (sealed as usual) byte for byte, whatever the box
//                         holds; prints "SYNC SCRIPTED"
//   "/test/rawmsg"        {"to":<talk id>,"elements":[{"text":..} or {"hex":..}]}:
//                         each element stored in that user's private box byte
//                         for byte, as a server that passes its clients'
//                         bytes through would serve it (invalid UTF-8, a lone
//                         surrogate escape, nesting of any depth, no object
//                         at all), then one notification; prints "MSG RAW
//                         <talk id> im <seq> <bytes>" for each
//   "/test/holdsync"      {"tbl":..}: the next sync query of that table
//                         ("im" or "al"), once its envelope is taken, gets
//                         no reply until "/test/releasesync", which makes
//                         the reply from the box as it then stands (what was
//                         stored meanwhile included); prints "SYNC HELD
//                         <tbl>", and "SYNC RELEASED <n>" for the release
#include <time.h>

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/envelope.h"
#include "tests/peers/talk_server/msg_endpoints.h"

namespace talkserver {

namespace {

std::string Text(const TJson& aJson, const char* aKey) {
  auto it = aJson.find(aKey);
  return it != aJson.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One store for the process; handlers run one at a time on the io thread.
struct TMessages {
  explicit TMessages(size_t aPageSize) : Store(aPageSize) {}
  talkpeer::TMsgEndpoints Store;
  std::deque<TJson> ForcedPublishReplies;
  int UnreadableSyncReplies = 0;
  std::deque<std::string> ScriptedSyncReplies;
  std::set<std::string> HeldSyncTables;  // their next query waits
};

// A sync page's reply text, or the unreadable one while some are asked for.
std::string SyncReplyText(TMessages& aMsgs, const TJson& aQry) {
  if (!aMsgs.ScriptedSyncReplies.empty() && Text(aQry, "tbl") == "im") {
    std::string text = std::move(aMsgs.ScriptedSyncReplies.front());
    aMsgs.ScriptedSyncReplies.pop_front();
    peers::Print("SYNC SCRIPTED");
    return text;
  }
  if (aMsgs.UnreadableSyncReplies <= 0) return aMsgs.Store.MsgSyncText(aQry);
  --aMsgs.UnreadableSyncReplies;
  peers::Print("SYNC UNREADABLE");
  return "<html>busy</html>";
}

void Announce(TState& aState, const std::string& aTalkId, const std::string& aTbl, int64_t aSeq,
              const talkpeer::TPeerJson& aMsg) {
  TJson noti = {{"notitype", aTbl}};
  if (aTbl == "al") {
    TJson msg = aMsg;
    msg["seq"] = aSeq;
    noti["msglist"] = TJson::array({std::move(msg)});
  }
  const int reached = aState.notify ? aState.notify(aTalkId, noti) : 0;
  const auto field = [&aMsg](const char* aKey) {
    const std::string v = Text(aMsg, aKey);
    return v.empty() ? std::string("-") : v;
  };
  // The body last, as a JSON text, as the server holds it (sealed by the
  // sender); a body above 64 KiB as its size only ("<n bytes>"), so that
  // the lines a test reads stay lines.
  std::string body = aMsg.contains("body") ? aMsg["body"].dump() : "\"\"";
  if (body.size() > 64 * 1024) body = "<" + std::to_string(body.size()) + " bytes>";
  peers::Print("MSG STORED " + Text(aMsg, "id") + " " + aTalkId + " " + aTbl + " " +
               std::to_string(aSeq) + " notified " + std::to_string(reached) + " " + field("scmd") +
               " " + field("type") + " " + body);
}

void RegisterControl(peers::THttpServer& aServer, TMessages& aMsgs, TState& aState) {
  const auto control = [&aServer](const std::string& aPath,
                                  std::function<void(const TJson&)> aAction) {
    aServer.Route(aPath, [aAction](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
      const TJson body = TJson::parse(aReq.body(), nullptr, false);
      if (!body.is_object()) {
        aRes.result(boost::beast::http::status::bad_request);
        return;
      }
      aAction(body);
      aRes.set("Content-Type", "application/json");
      aRes.body() = R"({"result":0})";
    });
  };
  control("/test/setprofile", [&aMsgs](const TJson& b) { aMsgs.Store.SetProfile(b); });
  control("/test/setstate", [&aMsgs](const TJson& b) {
    aMsgs.Store.SetState(b.value("talkid", ""), b.value("state", 0));
  });
  control("/test/publishreply",
          [&aMsgs](const TJson& b) { aMsgs.ForcedPublishReplies.push_back(b); });
  control("/test/reset", [&aMsgs, &aState](const TJson& b) {
    const auto behind = b.find("behind");
    aMsgs.Store.Reset(behind == b.end() || !behind->is_boolean() || behind->get<bool>());
    aState.loginBoxNow = true;
    peers::Print("RESET messages");
  });
  control("/test/syncunreadable",
          [&aMsgs](const TJson& b) { aMsgs.UnreadableSyncReplies = b.value("count", 0); });
  control("/test/syncpage",
          [&aMsgs](const TJson& b) { aMsgs.ScriptedSyncReplies.push_back(b.value("text", "")); });
  control("/test/holdsync",
          [&aMsgs](const TJson& b) { aMsgs.HeldSyncTables.insert(b.value("tbl", "")); });
  control("/test/releasesync", [&aServer](const TJson&) {
    peers::Print("SYNC RELEASED " + std::to_string(aServer.ReleaseHeld()));
  });
  control("/test/rawmsg", [&aMsgs](const TJson& b) {
    const auto nibble = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : 0;
    };
    const std::string to = b.value("to", "");
    const std::string talkId = to.substr(0, to.find('#'));
    std::vector<std::string> texts;
    const auto elements = b.find("elements");
    if (elements == b.end() || !elements->is_array()) return;
    for (const TJson& e : *elements) {
      if (!e.is_object()) continue;
      std::string text = e.value("text", "");
      const std::string hex = e.value("hex", "");
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
      texts.push_back(std::move(text));
    }
    std::vector<size_t> sizes;
    for (const std::string& t : texts) sizes.push_back(t.size());
    const int64_t last = aMsgs.Store.DeliverRaw(talkId, std::move(texts), talkpeer::TPeerJson{});
    for (size_t i = 0; i < sizes.size(); ++i)
      peers::Print("MSG RAW " + talkId + " im " +
                   std::to_string(last - static_cast<int64_t>(sizes.size() - 1 - i)) + " " +
                   std::to_string(sizes[i]));
  });
  control("/test/fill", [&aMsgs](const TJson& b) {
    const int count = b.value("count", 0);
    const int first = b.value("first", 1);
    const std::string prefix = b.value("prefix", "F");
    const std::string from = b.value("from", "");
    for (int n = first; n < first + count; ++n) {
      talkpeer::TPeerJson msg = {{"mcmd", "imsg"},
                                 {"id", prefix + std::to_string(n)},
                                 {"from", from},
                                 {"fromn", b.value("fromn", "F")},
                                 {"stid", "S-fill"},
                                 {"to", b.value("to", "")},
                                 {"ton", "T"},
                                 {"ver", 2},
                                 {"scmd", "wr"},
                                 {"type", b.value("type", "TEXT")},
                                 {"body", b.value("body", "waiting message " + std::to_string(n))},
                                 {"rcnt", 1},
                                 {"rmid", from}};
      if (b.contains("bodybytes")) msg["body"] = std::string(b.value("bodybytes", size_t{0}), 'x');
      if (b.contains("attach")) msg["attach"] = b.value("attach", "");
      if (b.contains("attachsz")) msg["attachsz"] = b.value("attachsz", 0);
      aMsgs.Store.Publish(msg);
    }
  });
}

// "SYNC <table> <talk id> <seq or sync type>": one line a page; under
// --sync-times followed by " at <CLOCK_MONOTONIC in microseconds>"; " restore"
// before that for a query in restore mode.
void PrintSync(const TState& aState, const std::string& aTalkId, const TJson& aBody) {
  const char* key = aBody.contains("synctype") ? "synctype" : "seq";
  std::string line = "SYNC " + Text(aBody, "tbl") + " " + aTalkId + " " +
                     (aBody.contains(key) ? aBody[key].dump() : std::string("-"));
  const auto restore = aBody.find("restore");
  if (restore != aBody.end() && restore->is_number_integer() && *restore == 1) line += " restore";
  if (aState.syncTimes) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    line += " at " + std::to_string(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
  }
  peers::Print(line);
}

}  // namespace

void RegisterMessages(peers::THttpServer& aServer, TState& aState) {
  static const auto msgs = std::make_unique<TMessages>(aState.msgPageSize);
  msgs->Store.FNotify = [&aState](const std::string& aTalkId, const std::string& aTbl, int64_t aSeq,
                                  const talkpeer::TPeerJson& aMsg) {
    Announce(aState, aTalkId, aTbl, aSeq, aMsg);
  };
  aState.deliver = [](const std::string& aTalkId, int64_t aAfter, const TJson& aMsg) {
    msgs->Store.Deliver(aTalkId, aAfter, talkpeer::TPeerJson(aMsg));
  };
  msgs->Store.FChanged = [&aState] { aState.Changed(); };
  aState.saveBoxes = [] { return TJson(msgs->Store.SaveBoxes()); };
  aState.loadBoxes = [](const TJson& aBoxes) {
    msgs->Store.LoadBoxes(talkpeer::TPeerJson(aBoxes));
  };
  aState.lastSeq = [](const std::string& aTalkId, const std::string& aTbl) {
    return msgs->Store.LastSeq(aTalkId, aTbl);
  };
  aState.putProfile = [](const TJson& aEntry) { msgs->Store.SetProfile(aEntry); };
  aState.putState = [](const std::string& aTalkId, int aState) {
    msgs->Store.SetState(aTalkId, aState);
  };
  if (aState.control) RegisterControl(aServer, *msgs, aState);
  const auto route = [&aServer, &aState](const std::string& aPath) {
    aServer.Route(aPath, [&aServer, &aState, aPath](const peers::THttpRequest& aReq,
                                                    peers::THttpResponse& aRes) {
      auto env = OpenEnvelope(aState, aReq, aRes);
      if (!env) return;
      const TSession& sess = *env->session;
      const TJson& b = env->body;
      const bool publish = aPath == "/talkex/publishmsg";
      // The arrival broadcast ("bmsg" "br") names its sender
      // by the bare talk id.
      const bool arrival = Text(b, "mcmd") == "bmsg" && Text(b, "scmd") == "br";
      const bool own =
          publish ? Text(b, "from") == (arrival ? sess.talkid : sess.talkid + "#" + sess.userid)
                  : Text(b, "talkid") == sess.talkid;
      if (!b.is_object() || !own) {
        peers::Print("REJECT " + aPath + " " + b.dump());
        return SealReply(sess, TJson{{"result", 5}}, aRes);
      }
      if (publish && !msgs->ForcedPublishReplies.empty()) {
        SealReply(sess, msgs->ForcedPublishReplies.front(), aRes);
        msgs->ForcedPublishReplies.pop_front();
        return;
      }
      if (aPath != "/talkex/publishmsg") PrintSync(aState, sess.talkid, b);
      if (aPath == "/talkex/requestmsgsync") {
        if (msgs->HeldSyncTables.erase(Text(b, "tbl")) > 0) {
          peers::Print("SYNC HELD " + Text(b, "tbl"));
          aServer.HoldReply([sess = TSession(sess), b](peers::THttpResponse& aHeld) {
            SealReplyText(sess, SyncReplyText(*msgs, b), aHeld);
          });
          return;
        }
        return SealReplyText(sess, SyncReplyText(*msgs, b), aRes);
      }
      TJson reply;
      msgs->Store.Handle(aPath, b, reply);
      SealReply(sess, reply, aRes);
    });
  };
  route("/talkex/publishmsg");
  route("/talkex/requestmsgsync");
  route("/talkex/requestprofsync");
}

}  // namespace talkserver
