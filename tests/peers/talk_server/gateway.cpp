// The login gateway: pre-registration, then the temporary session and the
// user's proof at the redirect address. Every value the client derives (the
// hashed device id, the proof hash, the body key) is derived here again with
// OpenSSL and compared.
#include <algorithm>

#include "tests/peers/common/ossl.h"
#include "tests/peers/talk_server/endpoints.h"

namespace talkserver {

namespace ossl = peers::ossl;

namespace {

// Serves both as the route registered below and as the default redirect that PreRegi hands out, so
// a client that follows the answer lands in the second handler.
constexpr const char* kRedirectPath = "/talkgw/regi";

void Reply(peers::THttpResponse& aRes, const TJson& aJson) {
  aRes.set("Content-Type", "application/json");
  aRes.body() = aJson.dump();
}

TJson Code(int aCode) {
  return TJson{{"result", aCode}};
}

// std::tolower is undefined for negative values, hence the unsigned char parameter.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A missing header and an empty one both come back as "".
std::string Header(const peers::THttpRequest& aReq, const char* aName) {
  auto it = aReq.find(aName);
  return it == aReq.end() ? std::string() : std::string(it->value());
}

// Looks TalkID and DevType up directly, because Header() could not tell an empty one from an
// absent one; here even an empty one fails.
bool OnlyEncryptionHeader(const peers::THttpRequest& aReq) {
  return Header(aReq, "Encryption") == "1" && aReq.find("TalkID") == aReq.end() &&
         aReq.find("DevType") == aReq.end();
}

void PreRegi(TState& s, const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
  const TJson req = TJson::parse(aReq.body());
  // The key order is tested first, so "ver" is read only once it is known to be there.
  if (KeyOrder(req) != "userid,ver" || req["ver"] != 2 || Header(aReq, "DevType") != "4" ||
      Header(aReq, "ProtocolVer") != "2" || Header(aReq, "ProgVer").empty()) {
    peers::Print("REJECT preregi request " + req.dump());
    return Reply(aRes, Code(-2));
  }
  const std::string userid = req["userid"];
  TUser* u = s.FindUser(userid);
  const int code = !u ? 8 : u->preregi.value_or(0);
  peers::Print("PREREGI " + userid + " " + std::to_string(code));
  // An unknown user has code 8 and leaves here, so u is not null below. Codes 0 and 1 both go on
  // to the redirect.
  if (code != 0 && code != 1) return Reply(aRes, Code(code));
  TJson ans = Code(code);
  ans["redirecturl"] =
      u->redirect.value_or("http://" + s.address + ":" + std::to_string(s.port) + kRedirectPath);
  if (u->legacy != 0) ans["legacy"] = u->legacy;
  ans["domainbroadcast"] = 1;
  Reply(aRes, ans);
}

void TempSession(TState& s, const TJson& req, peers::THttpResponse& aRes) {
  const std::string order = "devicetype,authstep,userid,authtype,param,hashuuid,ver";
  TUser* u = req["userid"].is_string() ? s.FindUser(req["userid"]) : nullptr;
  // The expected authtype and param follow from the account: legacy 1 wants "login" and "-",
  // legacy 2 "legacy" and "-", anything else "email" and the user id.
  const char* wantType = !u ? "" : u->legacy == 1 ? "login" : u->legacy == 2 ? "legacy" : "email";
  const std::string wantParam = !u ? "" : u->legacy != 0 ? "-" : u->userid;
  // 40 is the length of a SHA-1 in hex; Proof compares the value itself once it knows the uuid.
  if (!u || KeyOrder(req) != order || req["devicetype"] != 4 || req["authstep"] != 0 ||
      req["authtype"] != wantType || req["param"] != wantParam || req["ver"] != 2 ||
      !req["hashuuid"].is_string() || req["hashuuid"].get<std::string>().size() != 40) {
    peers::Print("REJECT tempsession " + req.dump());
    return Reply(aRes, Code(-2));
  }
  // A configured empty sessid is sent to the client but not stored, so the Proof that follows
  // finds no temporary session and answers 7.
  const std::string sessid = u->sessid.value_or("TS" + RandomText(20));
  if (!sessid.empty()) s.tempSessions[sessid] = {u->userid, req["hashuuid"]};
  u->failures = 0;
  if (u->legacy == 0) peers::Print("MAIL " + u->userid + " " + u->authnum);
  TJson ans = Code(0);
  ans["sessid"] = sessid;
  Reply(aRes, ans);
}

// Step 3. Refusals follow the gateway's codes: 8 a wrong number, 11 a wrong
// password, 13 the third failure in a row.
void Proof(TState& s, const TJson& req, peers::THttpResponse& aRes) {
  // Every refusal of a known user counts, whatever its code, and from the third on the code
  // becomes 13: three wrong numbers give 8, 8, 13. A new temporary session or a successful login
  // resets the count. The temporary session stays, so the client may try again with it.
  auto refuse = [&](TUser* u, int aCode, const std::string& why) {
    peers::Print("REJECT login " + why);
    if (u && ++u->failures >= 3) aCode = 13;
    if (u) peers::Print("LOGIN " + u->userid + " " + std::to_string(aCode));
    TJson ans = Code(aCode);
    ans["body"] = "refused: " + why;
    Reply(aRes, ans);
  };
  TUser* u =
      req.contains("userid") && req["userid"].is_string() ? s.FindUser(req["userid"]) : nullptr;
  auto temp = req.contains("sessid") && req["sessid"].is_string()
                  ? s.tempSessions.find(req["sessid"])
                  : s.tempSessions.end();
  if (!u || temp == s.tempSessions.end() || temp->second.userid != u->userid)
    return refuse(u, 7, "no temporary session");
  const std::string sessid = req["sessid"];
  // The expected order depends on the account: legacy 1 has "randkey" after "legacy", legacy 2 has
  // "hashsessid" there, and legacy 0 goes straight on to "pubdev".
  std::string order = "devicetype,authstep,userid,legacy,";
  if (u->legacy == 1) order += "randkey,";
  if (u->legacy == 2) order += "hashsessid,";
  order += "pubdev,sessid,close,body,ver";
  if (KeyOrder(req) != order || req["legacy"] != u->legacy || req["devicetype"] != 4 ||
      req["authstep"] != 1 || req["ver"] != 2)
    return refuse(u, -2, "outer keys " + KeyOrder(req));

  // The proof and the key the body must open with.
  std::string proof;
  // With legacy 1 the proof does not cover the password, which is therefore checked inside the
  // body further down. With legacy 2 the proof is built from the password's MD5, so the body
  // carries no "pwd".
  if (u->legacy == 1) {
    const std::string randkey = req["randkey"];
    if (randkey.size() != 16) return refuse(u, 11, "randkey length");
    proof = ossl::Md5Hex(sessid + s.loginSalt + randkey);
  } else if (u->legacy == 2) {
    proof = ossl::Md5Hex(sessid + ossl::Md5Hex(u->password));
    if (req["hashsessid"] != proof) return refuse(u, 11, "hashsessid");
  }
  // A forced code is answered after the outer checks but before the body is opened. Even a forced
  // 0 creates no session, and the temporary one remains.
  if (u->login) {
    const int code = *u->login;
    peers::Print("LOGIN " + u->userid + " " + std::to_string(code));
    TJson ans = Code(code);
    ans["body"] = "forced";
    return Reply(aRes, ans);
  }
  // The mailed number is not compared directly: it goes into the key, and a wrong one shows when
  // the body fails to open. The same key encrypts the answer's body.
  const std::string secret = u->legacy == 0 ? u->authnum : proof;
  const std::string key = ossl::KeyText(u->userid + ossl::Base64Url(ossl::Sha256(secret)));
  TJson inner;
  // Covers the parse as well as the decryption, since a wrong key may yield bytes that are merely
  // not JSON.
  try {
    inner = TJson::parse(ossl::DecryptUrl(key, req["body"]));
  } catch (const std::exception&) {
    // A wrong number (or proof) gives another key: the body does not open.
    return refuse(u, u->legacy == 0 ? 8 : 11, "body does not open");
  }
  const std::string innerOrder =
      u->legacy == 2 ? "userid,sessid,uuid,devinfo" : "userid,sessid,uuid,pwd,devinfo";
  if (KeyOrder(inner) != innerOrder || inner["userid"] != u->userid || inner["sessid"] != sessid ||
      KeyOrder(inner["devinfo"]) != "model,macaddr")
    return refuse(u, -2, "inner keys " + KeyOrder(inner));
  if (u->legacy == 1 && inner["pwd"] != u->password) return refuse(u, 11, "password");
  const std::string uuid = inner["uuid"];
  // Ties the proof to the device that asked for the temporary session. The uuid and user id are
  // joined, then lowered together: "AB" and "Kim" are hashed as "abkim", and the digest is
  // compared in upper case.
  if (temp->second.hashuuid != ossl::Sha1HexUpper(Lower(uuid + u->userid)))
    return refuse(u, 11, "hashuuid");

  TSession sess{u->talkid, u->userid, "ST" + RandomText(12), RandomText(16), "TK" + RandomText(24)};
  // Keyed by talk id, so a new login replaces that user's earlier session.
  s.sessions[u->talkid] = sess;
  s.Changed();
  // A temporary session is good for one login: repeating the same proof gets 7. Erasing
  // invalidates temp, so this must follow its last use.
  s.tempSessions.erase(temp);
  u->failures = 0;
  TJson body;
  // The "otheruser" reply changes just the id the client is told; the stored session keeps the
  // real one.
  body["userid"] = u->reply == "otheruser" ? "someone.else@" + u->userid : u->userid;
  body["talkid"] = sess.talkid;
  body["talkhost"] = s.address;
  body["stid"] = sess.stid;
  body["sesskey"] = sess.sesskey;
  body["svcticket"] = sess.ticket;
  // With loginBoxNow set and a lastSeq callback present, the box numbers are looked up at login;
  // otherwise the fixed ones from the state are sent.
  const bool now = s.loginBoxNow && s.lastSeq;
  body["priboxno"] = now ? s.lastSeq(sess.talkid, "im") : s.privateBox;
  body["pubboxno"] = now ? s.lastSeq(sess.talkid, "al") : s.commonBox;
  TJson ans = Code(0);
  ans["totaldevs"] = 3;
  ans["authdevs"] = 2;
  if (u->reply != "nobody") ans["body"] = ossl::EncryptUrl(key, body.dump());
  peers::Print("LOGIN " + u->userid + " 0");
  peers::Print("SESSION " + u->userid + " " + sess.talkid + " " + sess.stid);
  // Runs after the session is stored, with the same private box number the client is told. The
  // groupware's hook uses both to deliver its chart notice.
  if (s.sessionStarted) s.sessionStarted(sess, body["priboxno"].get<int64_t>());
  Reply(aRes, ans);
}

}  // namespace

// The handlers keep a reference to aState, so it must outlive the routes.
void RegisterGateway(peers::THttpServer& aServer, TState& aState) {
  aServer.Route("/talkgw/preregi",
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  PreRegi(aState, aReq, aRes);
                });
  aServer.Route(kRedirectPath,
                [&aState](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  if (!OnlyEncryptionHeader(aReq)) {
                    peers::Print("REJECT regi headers");
                    return Reply(aRes, Code(-2));
                  }
                  const TJson req = TJson::parse(aReq.body());
                  // A missing "authstep" reads as -1 and goes to Proof, whose own checks refuse
                  // it.
                  if (req.value("authstep", -1) == 0)
                    TempSession(aState, req, aRes);
                  else
                    Proof(aState, req, aRes);
                });
}

}  // namespace talkserver
