// Groupware counts, check alarms, the leave-office report and chart documents.
//
// The talk API side:
//   "/talkex/getgwitemurl" ("mcmd" "gw", "scmd" "geturl") answers "result" 0
//   with "url": the item address followed by its "paramstr" ("?" or "&"),
//   for an item address on this server; "result" 1 for any other address.
// The groupware itself, under "/gw/" on the same server:
//   GET  /gw/count?value=<domain>&md5_id=<md5>&md5_pw=<md5>  the mail count as
//        decimal text (403 for an unknown user or a wrong password);
//   GET  /gw/nanum?user=<user id>   {"status":"SUCCESS","menu":[{"menuName",
//        "count","linkUrl"}...]}, one entry per plug-in caption of the chart;
//   POST /gw/alarm?...  form user_id=<md5>&user_pw=<md5>  "true" while the
//        user has checked in for work, else "false" (the site's users have
//        checked in: the check alarm reminds only one who has not);
//   GET  /gw/attend?user_id=<md5>&user_pw=<md5>&attend_type=2  the leave
//        report; "OK";
//   GET  /gw/orgchart.json  the demo organisation's chart (--org-chart file;
//        "{{base}}" in it becomes "http://<address>:<port>"); 404 without one.
// With a chart, each new session finds the chart's update notice in its
// private box (the sync message "scmd" "oc" with "ocver", "id" and "fileurl"),
// where the file server hands out the same chart for a download grant.
// With control on, POST "/test/gw" scripts it: {"userid","count"} sets a mail
// count, {"userid","menu","count"} a menu count, {"userid","checkin":bool}
// the check-in (false: the user has not checked in yet), {"fail":k} makes
// the next k "/gw/" requests answer 500, and {"notify":<talk
// id>,"menuindex":n} sends the user's channels the notice
// {"notitype":"gw","msgtype":"count","menuindex":n}.
// Printed lines: "GWITEMURL <talk id> <url>", "GWCOUNT <user id> <n>",
// "GWNANUM <user id>", "GWALARM <user id> <true|false>", "GWATTEND <user id>
// <type>", "GWCHART <status>", "GWFAIL <path>",
// "ORGCHART NOTICE <talk id> <ocver>".
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/peers/common/ossl.h"
#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/envelope.h"

namespace talkserver {

namespace {

namespace http = boost::beast::http;

struct TGwState {
  std::map<std::string, int> mailCounts;                         // by user id
  std::map<std::string, std::map<std::string, int>> menuCounts;  // user id -> caption -> n
  std::set<std::string> notCheckedIn;                            // user ids
  int failNext = 0;
  TJson chart;  // the demo organisation's chart, or null
};

std::string GwBase(const TState& s) {
  return "http://" + s.address + ":" + std::to_string(s.port);
}

int GwHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string GwPercentDecode(const std::string& aText) {
  std::string out;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '+') {
      out += ' ';
    } else if (aText[i] == '%' && i + 2 < aText.size() && GwHexValue(aText[i + 1]) >= 0 &&
               GwHexValue(aText[i + 2]) >= 0) {
      out += static_cast<char>(GwHexValue(aText[i + 1]) * 16 + GwHexValue(aText[i + 2]));
      i += 2;
    } else {
      out += aText[i];
    }
  }
  return out;
}

std::map<std::string, std::string> GwForm(const std::string& aText) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= aText.size()) {
    const std::size_t end = std::min(aText.find('&', start), aText.size());
    const std::string pair = aText.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    out[GwPercentDecode(pair.substr(0, eq))] =
        eq == std::string::npos ? "" : GwPercentDecode(pair.substr(eq + 1));
  }
  return out;
}

std::map<std::string, std::string> GwQuery(const peers::THttpRequest& aReq) {
  const std::string target(aReq.target());
  const std::size_t q = target.find('?');
  return q == std::string::npos ? std::map<std::string, std::string>{}
                                : GwForm(target.substr(q + 1));
}

// Every user the server knows: the --user accounts and the sessions' users.
// The user id whose MD5 is aMd5Id, or "" when none is.
std::string GwUserByMd5(const TState& s, const std::string& aMd5Id) {
  for (const TUser& u : s.users)
    if (peers::ossl::Md5Hex(u.userid) == aMd5Id) return u.userid;
  for (const auto& [talkid, sess] : s.sessions)
    if (peers::ossl::Md5Hex(sess.userid) == aMd5Id) return sess.userid;
  return {};
}

// A --user account's password must match; a session's user has none here.
bool GwPasswordOk(TState& s, const std::string& aUserId, const std::string& aMd5Pw) {
  const TUser* u = s.FindUser(aUserId);
  return !u || u->password.empty() || peers::ossl::Md5Hex(u->password) == aMd5Pw;
}

bool GwFailing(TGwState& g, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  if (g.failNext <= 0) return false;
  --g.failNext;
  peers::Print("GWFAIL " + std::string(aReq.target().substr(0, aReq.target().find('?'))));
  aRes.result(http::status::internal_server_error);
  aRes.body() = "failure";
  return true;
}

void GwItemUrl(TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  auto env = OpenEnvelope(s, aReq, aRes);
  if (!env) return;
  const TSession sess = *env->session;
  const TJson& q = env->body;
  if (KeyOrder(q) != "mcmd,id,from,stid,ver,scmd,url,paramstr" || q["mcmd"] != "gw" ||
      q["scmd"] != "geturl" || q["ver"] != 2 || q["from"] != sess.talkid + "#" + sess.userid ||
      !q["url"].is_string() || !q["paramstr"].is_string()) {
    peers::Print("REJECT getgwitemurl " + q.dump());
    return SealReply(sess, TJson{{"result", 5}}, aRes);
  }
  const std::string url = q["url"];
  const std::string param = q["paramstr"];
  if (url.rfind(GwBase(s) + "/gw/", 0) != 0) {
    peers::Print("GWITEMURL " + sess.talkid + " -");
    return SealReply(sess, TJson{{"result", 1}}, aRes);
  }
  const std::string full =
      param.empty() ? url : url + (url.find('?') == std::string::npos ? "?" : "&") + param;
  peers::Print("GWITEMURL " + sess.talkid + " " + full);
  SealReply(sess, TJson{{"result", 0}, {"url", full}}, aRes);
}

void GwCount(TState& s, TGwState& g, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  if (GwFailing(g, aReq, aRes)) return;
  auto q = GwQuery(aReq);
  const std::string user = GwUserByMd5(s, q["md5_id"]);
  if (user.empty() || !GwPasswordOk(s, user, q["md5_pw"])) {
    peers::Print("GWCOUNT - 403");
    aRes.result(http::status::forbidden);
    aRes.body() = "forbidden";
    return;
  }
  const int n = g.mailCounts[user];
  peers::Print("GWCOUNT " + user + " " + std::to_string(n));
  aRes.body() = std::to_string(n);
}

void GwNanum(TGwState& g, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  if (GwFailing(g, aReq, aRes)) return;
  auto q = GwQuery(aReq);
  const std::string user = q["user"];
  TJson menus = TJson::array();
  if (g.chart.is_object() && g.chart.contains("plugin") && g.chart["plugin"].is_array()) {
    for (const TJson& p : g.chart["plugin"]) {
      if (!p.is_object() || !p.contains("caption") || !p["caption"].is_string()) continue;
      const std::string caption = p["caption"];
      menus.push_back(TJson{{"menuName", caption},
                            {"count", g.menuCounts[user][caption]},
                            {"linkUrl", p.value("url", std::string())}});
    }
  }
  peers::Print("GWNANUM " + user);
  aRes.set("Content-Type", "application/json");
  aRes.body() = TJson{{"status", "SUCCESS"}, {"menu", menus}}.dump();
}

void GwAlarm(TState& s, TGwState& g, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  if (GwFailing(g, aReq, aRes)) return;
  auto form = GwForm(aReq.body());
  const std::string user = GwUserByMd5(s, form["user_id"]);
  if (aReq.method() != http::verb::post || user.empty() ||
      !GwPasswordOk(s, user, form["user_pw"])) {
    peers::Print("GWALARM - 403");
    aRes.result(http::status::forbidden);
    aRes.body() = "forbidden";
    return;
  }
  const bool in = g.notCheckedIn.count(user) == 0;
  peers::Print("GWALARM " + user + " " + (in ? "true" : "false"));
  aRes.body() = in ? "true" : "false";
}

void GwAttend(TState& s, TGwState& g, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  if (GwFailing(g, aReq, aRes)) return;
  auto q = GwQuery(aReq);
  const std::string user = GwUserByMd5(s, q["user_id"]);
  if (user.empty() || !GwPasswordOk(s, user, q["user_pw"])) {
    peers::Print("GWATTEND - 403");
    aRes.result(http::status::forbidden);
    aRes.body() = "forbidden";
    return;
  }
  peers::Print("GWATTEND " + user + " " + q["attend_type"]);
  aRes.body() = "OK";
}

void GwChart(TGwState& g, peers::THttpResponse& aRes) {
  if (!g.chart.is_object()) {
    peers::Print("GWCHART 404");
    aRes.result(http::status::not_found);
    aRes.body() = "not found";
    return;
  }
  peers::Print("GWCHART 200");
  aRes.set("Content-Type", "application/json");
  aRes.body() = g.chart.dump();
}

void GwControl(TState& s, TGwState& g, const peers::THttpRequest& aReq,
               peers::THttpResponse& aRes) {
  const TJson q = TJson::parse(aReq.body(), nullptr, false);
  if (!q.is_object()) {
    aRes.result(http::status::bad_request);
    return;
  }
  const std::string user = q.value("userid", std::string());
  if (q.contains("fail")) g.failNext = q.value("fail", 0);
  if (q.contains("menu") && q.contains("count"))
    g.menuCounts[user][q.value("menu", std::string())] = q.value("count", 0);
  else if (q.contains("count"))
    g.mailCounts[user] = q.value("count", 0);
  if (q.contains("checkin")) {
    if (q.value("checkin", false))
      g.notCheckedIn.erase(user);
    else
      g.notCheckedIn.insert(user);
  }
  int reached = 0;
  if (q.contains("notify") && s.notify)
    reached = s.notify(
        q.value("notify", std::string()),
        TJson{{"notitype", "gw"}, {"msgtype", "count"}, {"menuindex", q.value("menuindex", 0)}});
  aRes.body() = TJson{{"reached", reached}}.dump();
}

TJson GwLoadChart(const TState& s) {
  if (s.orgChartFile.empty()) return nullptr;
  std::ifstream in(s.orgChartFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  const std::string base = GwBase(s);
  for (std::size_t pos = 0; (pos = body.find("{{base}}", pos)) != std::string::npos;
       pos += base.size())
    body.replace(pos, 8, base);
  TJson chart = TJson::parse(body, nullptr, false);
  if (!chart.is_object()) throw std::runtime_error("--org-chart: not a JSON object");
  return chart;
}

// A file as the program stores it on the file server: whole 16-byte blocks in
// AES-128-ECB under aKeyText, the tail's bytes masked with 0x6B.
std::string GwEncFile(const std::string& aKeyText, const std::string& aPlain) {
  const size_t whole = aPlain.size() - aPlain.size() % 16;
  std::string out = aPlain;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(aKeyText.data()), nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      (whole == 0 || EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                       reinterpret_cast<const unsigned char*>(aPlain.data()),
                                       static_cast<int>(whole)) == 1);
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("aes-128-ecb failed");
  for (size_t i = whole; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ 0x6B);
  return out;
}

}  // namespace

void RegisterGroupware(peers::THttpServer& aServer, TState& aState) {
  auto g = std::make_shared<TGwState>();
  g->chart = GwLoadChart(aState);
  if (g->chart.is_object() && aState.storeFile && aState.deliver) {
    const int64_t ver = g->chart.value("ocver", int64_t{0});
    const std::string id = "OC" + std::to_string(ver);
    // Written by the administrator account ("0000"), as the program expects.
    const std::string url = aState.storeFile(
        id, "org.json", GwEncFile(peers::ossl::KeyText("0000" + id), g->chart.dump()));
    aState.sessionStarted = [&aState, id, url, ver](const TSession& aSession, int64_t aBox) {
      aState.deliver(aSession.talkid, aBox,
                     TJson{{"mcmd", "imsg"},
                           {"id", id},
                           {"from", "SYSTEM"},
                           {"fromn", "SYSTEM"},
                           {"stid", "S-orgchart"},
                           {"to", aSession.talkid},
                           {"ver", 2},
                           {"scmd", "oc"},
                           {"ocver", ver},
                           {"fileurl", url}});
      peers::Print("ORGCHART NOTICE " + aSession.talkid + " " + std::to_string(ver));
    };
  }
  aServer.Route("/talkex/getgwitemurl",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  GwItemUrl(aState, aReq, aRes);
                });
  aServer.Route("/gw/count",
                [&aState, g](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  GwCount(aState, *g, aReq, aRes);
                });
  aServer.Route("/gw/nanum", [g](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
    GwNanum(*g, aReq, aRes);
  });
  aServer.Route("/gw/alarm",
                [&aState, g](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  GwAlarm(aState, *g, aReq, aRes);
                });
  aServer.Route("/gw/attend",
                [&aState, g](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  GwAttend(aState, *g, aReq, aRes);
                });
  aServer.Route("/gw/orgchart.json",
                [g](const peers::THttpRequest&, peers::THttpResponse& aRes) { GwChart(*g, aRes); });
  if (!aState.control) return;
  aServer.Route("/test/gw",
                [&aState, g](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  GwControl(aState, *g, aReq, aRes);
                });
}

}  // namespace talkserver
