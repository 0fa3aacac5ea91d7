/*
 * Checks and opens encrypted talk API requests and encrypts the replies under the same session
 * key. OpenEnvelope goes from the headers to the session, then the authenticator, the protocol
 * version and last the body, and stops at the first failure with the response already filled in.
 * Failures up to the authenticator get a bare 401; later ones get an encrypted "result" code,
 * since the session is established by then. The sessions and the set of used authenticators live
 * in the shared TState.
 */
#include "tests/peers/talk_server/envelope.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "tests/peers/common/ossl.h"

namespace talkserver {

namespace ossl = peers::ossl;
namespace http = boost::beast::http;

namespace {

// The order of this list is itself checked by HeadersInOrder, so entries can't be rearranged
// freely.
const std::vector<std::string> kHeaders = {"Encryption", "TalkID",  "STID",       "Authenticator",
                                           "DevType",    "ProgVer", "ProtocolVer"};

bool IEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The seven headers appear in this order among the request's fields.
bool HeadersInOrder(const peers::THttpRequest& aReq) {
  // next is the index of the header awaited; other fields may stand in between. If TalkID comes
  // before Encryption it is passed over, next stops at 1 and the request fails.
  size_t next = 0;
  for (const auto& field : aReq) {
    const std::string name(field.name_string());
    if (next < kHeaders.size() && IEquals(name, kHeaders[next])) ++next;
  }
  return next == kHeaders.size();
}

std::string Header(const peers::THttpRequest& aReq, const std::string& aName) {
  auto it = aReq.find(aName);
  return it == aReq.end() ? std::string() : std::string(it->value());
}

// "yyyy-mm-dd hh:nn:ss" read as seconds since the epoch (no zone applied).
std::optional<int64_t> ParseTime(const std::string& aText) {
  std::tm tm{};
  const char* end = strptime(aText.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // strptime also takes unpadded numbers such as "2024-1-5", so the length of 19 enforces the
  // padded form.
  if (!end || *end != '\0' || aText.size() != 19) return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

// The reason goes only to the printed line; the client gets an empty body.
void Unauthorized(peers::THttpResponse& aRes, const std::string& aWhy) {
  peers::Print("REJECT envelope " + aWhy);
  aRes.result(http::status::unauthorized);
  aRes.body().clear();
}

}  // namespace

std::string CheckAuthenticator(TState& s, const TSession& sess, const std::string& auth) {
  std::string plain;
  try {
    plain = ossl::DecryptUrl(sess.sesskey, auth);
  } catch (const std::exception&) {
    return "authenticator does not open";
  }
  // The plain text must be talk id, STID, ticket and time, joined by commas; what follows this
  // prefix is parsed as the time.
  const std::string prefix = sess.talkid + "," + sess.stid + "," + sess.ticket + ",";
  const auto when = plain.compare(0, prefix.size(), prefix) == 0
                        ? ParseTime(plain.substr(prefix.size()))
                        : std::nullopt;
  // A difference of exactly 300 seconds still passes, 301 doesn't, in either direction.
  if (!when || std::llabs(*when - KstNowSeconds()) > 300) return "authenticator fields";
  // Comes last because insert also records the text: an authenticator refused above isn't marked
  // as used.
  if (!s.seenAuthenticators.insert(auth).second) return "authenticator replayed";
  return {};
}

std::optional<TEnvelope> OpenEnvelope(TState& s, const peers::THttpRequest& aReq,
                                      peers::THttpResponse& aRes) {
  if (!HeadersInOrder(aReq)) {
    Unauthorized(aRes, "header order");
    return std::nullopt;
  }
  if (Header(aReq, "Encryption") != "1" || Header(aReq, "DevType") != "4" ||
      Header(aReq, "ProgVer").empty()) {
    Unauthorized(aRes, "header values");
    return std::nullopt;
  }
  auto it = s.sessions.find(Header(aReq, "TalkID"));
  if (it == s.sessions.end() || it->second.stid != Header(aReq, "STID")) {
    Unauthorized(aRes, "no session");
    return std::nullopt;
  }
  TSession& sess = it->second;
  // A pass uses up the authenticator even if the version or body is refused below, so a retry
  // needs a new one.
  if (std::string why = CheckAuthenticator(s, sess, Header(aReq, "Authenticator")); !why.empty()) {
    Unauthorized(aRes, why);
    return std::nullopt;
  }
  if (Header(aReq, "ProtocolVer") != "2") {
    SealReply(sess, TJson{{"result", 99}}, aRes);
    return std::nullopt;
  }
  TEnvelope env;
  // Points into the sessions container, so the envelope must not be used after that session's
  // entry is removed.
  env.session = &sess;
  try {
    // Decryption and JSON errors both end in the catch below and give "result" 96.
    env.body = TJson::parse(ossl::DecryptIvFront(sess.sesskey, aReq.body()));
  } catch (const std::exception&) {
    peers::Print("REJECT envelope body");
    SealReply(sess, TJson{{"result", 96}, {"errmsg", "body"}}, aRes);
    return std::nullopt;
  }
  return env;
}

void SealReply(const TSession& aSession, const TJson& aReply, peers::THttpResponse& aRes) {
  SealReplyText(aSession, aReply.dump(), aRes);
}

// Leaves the HTTP status alone, so "result" 96 and 99 travel with whatever status the response
// already has.
void SealReplyText(const TSession& aSession, const std::string& aReplyText,
                   peers::THttpResponse& aRes) {
  aRes.set("Content-Type", "application/octet-stream");
  aRes.body() = ossl::EncryptIvFront(aSession.sesskey, aReplyText);
}

}  // namespace talkserver
