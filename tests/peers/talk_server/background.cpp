// Personal settings, presence reports and the update manifest.
//
// "/talkex/indvsetting" keeps, per talk id, the categories a user stored and
// one update mark that grows with every change:
//   "sel" answers "result" 0 with "update" and {"categories":[...]} when the
//         server's mark is newer than the client's, else "result" 2
//         (nothing newer, or nothing stored);
//   "upd" stores the category and answers "result" 0 with the new mark, then
//         sends the user's open notification channels the notice
//         {"notitype":"cm","msgtype":"ind","title":<category>}.
// "/talkex/publishprofile" and "/talkex/pcdevstatus" take the presence and the
// PC idle state of the session's own user; a profile update ("cmd" "pru")
// goes to talkex_requests.cpp.
// "/QelloTalk/setupV2-win.json" serves the file of that name from the folder
// given with --update-dir (404 without one, or when the file is missing).
// Every file below "<update-dir>/pkgs" when the server starts is served at
// "/pkgs/<its path there>" (the update packages and patches); other names
// are 404 ("NOTFOUND /pkgs/...").
// With control on, "/test/bgresult" {"code":n,"count":k} makes the next k
// presence or idle reports answer "result" n, and "/test/indv"
// {"talkid":..,"category":{..}} stores a category for that user under a new
// mark without notifying anyone (settings changed elsewhere).
// Printed lines: "INDV SEL <talkid> [<client mark>] <result>", "INDV UPD <talkid> <category>
// <mark> <channels reached>", "INDV SET <talkid> <category> <mark>", "PRESENCE <talkid> <state>",
// "DEVSTATUS <from> <state>", "MANIFEST <status>", "UPDATEFILE <path>".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/envelope.h"

namespace talkserver {

namespace {

namespace http = boost::beast::http;

struct TBgUserSettings {
  std::string update;
  std::map<std::string, TJson> categories;  // by "catid"
};

struct TBgState {
  std::map<std::string, TBgUserSettings> users;  // by talk id
  uint64_t markSeq = 0;
  int forcedCode = 0;
  int forcedCount = 0;
};

// Korean standard time "yyyymmddhhnnss" and a sequence number: a mark that
// grows in text order with every change.
std::string BgNextMark(TBgState& b) {
  const int64_t t = KstNowSeconds();
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%08llu", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<unsigned long long>(++b.markSeq));
  return buf;
}

bool BgFromMatches(const TSession& aSess, const TJson& aFrom) {
  return aFrom.is_string() && aFrom.get<std::string>() == aSess.talkid + "#" + aSess.userid;
}

bool BgValidCategory(const TJson& aCat, const std::string& aId) {
  if (!aCat.is_object() || aCat.value("catid", TJson()) != aId || !aCat.contains("updtag") ||
      !aCat["updtag"].is_string() || !aCat.contains("items") || !aCat["items"].is_array())
    return false;
  for (const TJson& it : aCat["items"])
    if (!it.is_object() || !it.contains("rmid") || !it["rmid"].is_string() ||
        !it.contains("title") || !it["title"].is_string())
      return false;
  return true;
}

void BgIndvSetting(TState& s, TBgState& b, const peers::THttpRequest& aReq,
                   peers::THttpResponse& aRes) {
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TSession sess = *env->session;
  const TJson& q = env->body;
  const std::string cmd = q.value("cmd", TJson()).is_string() ? q["cmd"].get<std::string>() : "";
  TBgUserSettings& mine = b.users[sess.talkid];
  if (cmd == "sel" && KeyOrder(q) == "cmd,from,update,ver" && q["ver"] == 2 &&
      BgFromMatches(sess, q["from"]) && q["update"].is_string()) {
    const std::string clientMark = q["update"];
    TJson ans{{"result", 2}};
    if (!mine.update.empty() && clientMark < mine.update) {
      TJson cats = TJson::array();
      for (const auto& [id, cat] : mine.categories) cats.push_back(cat);
      ans = TJson{{"result", 0}, {"update", mine.update}, {"body", {{"categories", cats}}}};
    }
    peers::Print("INDV SEL " + sess.talkid + " [" + clientMark + "] " +
                 std::to_string(ans["result"].get<int>()));
    return SealReply(sess, ans, aRes);
  }
  if (cmd == "upd" && KeyOrder(q) == "cmd,from,category,body,ver" && q["ver"] == 2 &&
      BgFromMatches(sess, q["from"]) && q["category"].is_string() &&
      BgValidCategory(q["body"], q["category"])) {
    const std::string category = q["category"];
    mine.categories[category] = q["body"];
    mine.update = BgNextMark(b);
    SealReply(sess, TJson{{"result", 0}, {"update", mine.update}}, aRes);
    const int reached =
        s.notify ? s.notify(sess.talkid,
                            TJson{{"notitype", "cm"}, {"msgtype", "ind"}, {"title", category}})
                 : 0;
    peers::Print("INDV UPD " + sess.talkid + " " + category + " " + mine.update + " " +
                 std::to_string(reached));
    return;
  }
  peers::Print("REJECT indvsetting " + q.dump());
  SealReply(sess, TJson{{"result", 5}}, aRes);
}

// The answer code of the next presence or idle report.
int BgReportCode(TBgState& b) {
  if (b.forcedCount <= 0) return 0;
  --b.forcedCount;
  return b.forcedCode;
}

void BgPublishProfile(TState& s, TBgState& b, const peers::THttpRequest& aReq,
                      peers::THttpResponse& aRes) {
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TSession sess = *env->session;
  const TJson& q = env->body;
  if (q.is_object() && q.value("cmd", TJson()) == "pru") return ProfileUpdate(s, sess, q, aRes);
  if (KeyOrder(q) != "cmd,talkid,ver,body" || q["cmd"] != "sta" || q["talkid"] != sess.talkid ||
      q["ver"] != 2 || !q["body"].is_number_integer()) {
    peers::Print("REJECT publishprofile " + q.dump());
    return SealReply(sess, TJson{{"result", 5}}, aRes);
  }
  peers::Print("PRESENCE " + sess.talkid + " " + std::to_string(q["body"].get<int>()));
  const int code = BgReportCode(b);
  SealReply(sess, TJson{{"result", code}}, aRes);
  if (code == 0 && s.presenceReported) s.presenceReported(sess.talkid, q["body"].get<int>());
}

void BgPcDevStatus(TState& s, TBgState& b, const peers::THttpRequest& aReq,
                   peers::THttpResponse& aRes) {
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TSession sess = *env->session;
  const TJson& q = env->body;
  if (KeyOrder(q) != "cmd,from,body,ver" || q["cmd"] != "pu" || !BgFromMatches(sess, q["from"]) ||
      q["ver"] != 2 || !q["body"].is_number_integer() || q["body"] < 0 || q["body"] > 1) {
    peers::Print("REJECT pcdevstatus " + q.dump());
    return SealReply(sess, TJson{{"result", 5}}, aRes);
  }
  peers::Print("DEVSTATUS " + q["from"].get<std::string>() + " " +
               std::to_string(q["body"].get<int>()));
  SealReply(sess, TJson{{"result", BgReportCode(b)}}, aRes);
}

void BgManifest(const TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  std::ifstream in;
  if (aReq.method() == http::verb::get && !s.updateDir.empty())
    in.open(s.updateDir + "/setupV2-win.json", std::ios::binary);
  if (!in) {
    peers::Print("MANIFEST 404");
    aRes.result(http::status::not_found);
    aRes.body() = "not found";
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  aRes.set("Content-Type", "application/json");
  aRes.body() = text.str();
  peers::Print("MANIFEST 200");
}

}  // namespace

void RegisterBackground(peers::THttpServer& aServer, TState& aState) {
  auto b = std::make_shared<TBgState>();
  aServer.Route("/talkex/indvsetting",
                [&aState, b](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  BgIndvSetting(aState, *b, aReq, aRes);
                });
  aServer.Route("/talkex/publishprofile",
                [&aState, b](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  BgPublishProfile(aState, *b, aReq, aRes);
                });
  aServer.Route("/talkex/pcdevstatus",
                [&aState, b](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  BgPcDevStatus(aState, *b, aReq, aRes);
                });
  aServer.Route("/QelloTalk/setupV2-win.json",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  BgManifest(aState, aReq, aRes);
                });
  if (!aState.updateDir.empty()) {
    std::error_code ec;
    const std::filesystem::path pkgs = std::filesystem::path(aState.updateDir) / "pkgs";
    for (auto it = std::filesystem::recursive_directory_iterator(pkgs, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string rel = std::filesystem::relative(it->path(), pkgs).generic_string();
      const std::string file = it->path().string();
      aServer.Route("/pkgs/" + rel,
                    [rel, file](const peers::THttpRequest&, peers::THttpResponse& aRes) {
                      std::ifstream in(file, std::ios::binary);
                      std::ostringstream bytes;
                      bytes << in.rdbuf();
                      aRes.set("Content-Type", "application/octet-stream");
                      aRes.body() = bytes.str();
                      peers::Print("UPDATEFILE " + rel);
                    });
    }
  }
  if (!aState.control) return;
  aServer.Route("/test/bgresult", [b](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
    const TJson q = TJson::parse(aReq.body(), nullptr, false);
    if (!q.is_object()) {
      aRes.result(http::status::bad_request);
      return;
    }
    b->forcedCode = q.value("code", 0);
    b->forcedCount = q.value("count", 1);
    aRes.set("Content-Type", "application/json");
    aRes.body() = R"({"result":0})";
  });
  aServer.Route("/test/indv", [b](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
    const TJson q = TJson::parse(aReq.body(), nullptr, false);
    const TJson cat = q.is_object() ? q.value("category", TJson()) : TJson();
    const std::string catid =
        cat.is_object() && cat.contains("catid") && cat["catid"].is_string() ? cat["catid"] : "";
    if (!q.is_object() || !q.contains("talkid") || !q["talkid"].is_string() ||
        !BgValidCategory(cat, catid)) {
      aRes.result(http::status::bad_request);
      return;
    }
    TBgUserSettings& user = b->users[q["talkid"].get<std::string>()];
    user.categories[catid] = cat;
    user.update = BgNextMark(*b);
    peers::Print("INDV SET " + q["talkid"].get<std::string>() + " " + catid + " " + user.update);
    aRes.set("Content-Type", "application/json");
    aRes.body() = TJson{{"result", 0}, {"update", user.update}}.dump();
  });
}

}  // namespace talkserver
