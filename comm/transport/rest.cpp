/*
 * Posts request bodies over HTTP to one URL and gives replies back as JSON objects, raw text or
 * stream output. The connection details come from arguments, a JSON setup file or a parsed URL,
 * and InitMembers turns them into the URL text and the HTTP client that the senders share.
 * SendJson and the SendEncStream pair turn a failed post into an empty or false result, while
 * PostBody and the two parameter senders on top of it let the exception through. Parameters are
 * collected by the Add methods first and joined into a body when posted.
 */
#include "comm/transport/rest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/runtime/logger.h"

namespace talk {

// ---------------------------------------------------------------------------
// TRESTRequestInfo

void TRESTRequestInfo::Init(const std::string& aAddr, const std::string& aUri, int aPort,
                            bool aSsl) {
  Addr = aAddr;
  uri = aUri;
  port = aPort;
  ssl = aSsl;
}

void TRESTRequestInfo::InitWithDefaultInfo() {
  Init("localhost", "/", 0, false);
}

std::string TRESTRequestInfo::GetURL() const {
  const char* scheme = ssl ? "https" : "http";
  if (port > 0) return std::string(scheme) + "://" + Addr + ":" + std::to_string(port) + uri;
  return std::string(scheme) + "://" + Addr + uri;
}

// False with no log line when the file is not a regular one, or when the root or "hosturi" is not
// an object. Malformed JSON, a missing key or a value of the wrong type throws instead and is
// logged below.
bool TRESTRequestInfo::loadFromFile(const std::string& aFileName, const std::string& aUriKey) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(aFileName, ec)) return false;
  try {
    std::ifstream in(aFileName, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const TJson j = ParseJsonTextOrThrow(text);
    if (!j.is_object()) return false;
    const auto& hu = j.at("hosturi");
    if (!hu.is_object()) return false;
    // The values are read into locals first, so a throw on any of them leaves this object as it
    // was; Init then sets all four together.
    const bool newSsl = j.at("ssl").get<int>() != 0;
    const std::string newAddr = j.at("hostaddr").get<std::string>();
    const int newPort = j.at("hostport").get<int>();
    const std::string newUri = hu.at(aUriKey).get<std::string>();
    Init(newAddr, newUri, newPort, newSsl);
    return true;
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn,
                  std::string("TRESTRequestInfo.loadFromFile / Exception : ") + e.what());
    return false;
  }
}

void TMultipartUtf8ParamList::AddParam(const std::string& aName, const std::string& aValue) {
  FItems.emplace_back(aName, aValue);
}

// ---------------------------------------------------------------------------
// TRestClient

TRestClient::TRestClient(const std::string& aHostAddr, int aHostPort, const std::string& aUri,
                         bool aSsl) {
  TRestClient::InitMembers(aHostAddr, aHostPort, aUri, aSsl);
}

TRestClient::TRestClient(TFromFile, const std::string& aSetupFile, const std::string& aUriKey) {
  TRESTRequestInfo info;
  if (!info.loadFromFile(aSetupFile, aUriKey)) info.InitWithDefaultInfo();
  TRestClient::InitMembers(info.Addr, info.port, info.uri, info.ssl);
}

// A URL that ParseUrl refuses leaves FHttpClient unset; the senders test for that and return their
// empty result instead of posting.
TRestClient::TRestClient(const std::string& aUrl) {
  std::string host, uri;
  bool ssl = false;
  int port = 0;
  if (ParseUrl(aUrl, host, ssl, port, uri)) TRestClient::InitMembers(host, port, uri, ssl);
}

TRestClient::~TRestClient() = default;

void TRestClient::InitMembers(const std::string& aHostAddr, int aHostPort, const std::string& aUri,
                              bool aSsl) {
  // Set directly rather than through SetActive, so DoActivate is not called during construction.
  FActive = true;
  FReqInfo.Init(aHostAddr, aUri, aHostPort, aSsl);
  FUrl = FReqInfo.GetURL();
  // Must exist before the time-out setters run, since they pass a value on only to an existing
  // HTTP client.
  FHttpClient = std::make_unique<TIdHttpClient>(true, true);
  FHttpClient->MaxReplyBytes = cDefaultReplyBytes;
  SetConnectTimeOUt(cDefaultConnectTimeOut);
  SetResponseTimeOut(cDefaultResponseTimeOut);
}

// The hooks run only on a real change, and FActive already holds the new value when they do.
void TRestClient::SetActive(bool aValue) {
  if (aValue == FActive) return;
  FActive = aValue;
  if (aValue)
    DoActivate();
  else
    DoDeactivate();
}

void TRestClient::SetConnectTimeOUt(int aValue) {
  if (aValue == FConnectTimeOut) return;
  // A value below cMinTimeOut is raised to it, so the stored time-out can differ from the one
  // asked for.
  FConnectTimeOut = std::max(aValue, cMinTimeOut);
  if (FHttpClient) FHttpClient->ConnectTimeout = std::chrono::milliseconds(FConnectTimeOut);
}

void TRestClient::SetResponseTimeOut(int aValue) {
  if (aValue == FResponseTimeOut) return;
  FResponseTimeOut = std::max(aValue, cMinTimeOut);
  if (FHttpClient) FHttpClient->ReadTimeout = std::chrono::milliseconds(FResponseTimeOut);
}

// The limit is kept only in the HTTP client, so without one the call has no effect.
void TRestClient::SetMaxReplyBytes(int64_t aValue) {
  if (FHttpClient) FHttpClient->MaxReplyBytes = aValue;
}

namespace {

// A refused reply is an error of the server worth a line of its own; other
// failures (time-outs, refused connections) are the callers' to report.
void LogRefusedReply(const std::exception& e, const std::string& aUrl) {
  // The cast gives null for exceptions of other types, such as a JSON parse error, and these are
  // then not logged here.
  const auto* c = dynamic_cast<const EHttpConnectionError*>(&e);
  if (c && (c->Kind() == THttpFailure::hfReplyTooLarge || c->Kind() == THttpFailure::hfBadReply))
    vorel::AddLog(vorel::lolError, "TRestClient / " + aUrl + " / " + e.what());
}

}  // namespace

std::optional<TJson> TRestClient::SendJson(const TJson& aJson) {
  // Serialising is part of the request: a text that is not valid UTF-8
  // fails it like any other failure, as "no object".
  std::string body;
  try {
    body = aJson.dump();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TRestClient.SendJson / Exception : ") + e.what());
    return std::nullopt;
  }
  return SendStream(body);
}

// No value covers an inactive client, a failed post, a malformed reply and valid JSON that is not
// an object. Only the cases that throw also drop the connection. The response code is not looked
// at here; GetResponseCode gives it.
std::optional<TJson> TRestClient::SendStream(const std::string& aBody) {
  if (!FActive || !FHttpClient) return std::nullopt;
  try {
    std::string reply;
    FHttpClient->Post(FUrl, aBody, reply);
    TJson j = ParseJsonTextOrThrow(reply);
    if (j.is_object()) return j;
    return std::nullopt;
  } catch (const std::exception& e) {
    LogRefusedReply(e, FUrl);
    vorel::AddLog(vorel::lolDebug, std::string("TRestClient.SendStream / Exception : ") + e.what());
    Disconnect();
    return std::nullopt;
  }
}

bool TRestClient::SendEncStream(const std::string& aRequest, std::string& aReply) {
  // An inactive client has sent nothing, so nothing succeeded.
  if (!FActive || !FHttpClient) return false;
  bool result = false;
  // Every encrypted request on a fresh connection, closed once its reply is
  // read; the client's handles serve the next request.
  FHttpClient->OneConnectionPerRequest = true;
  try {
    FHttpClient->Post(FUrl, aRequest, aReply);
    // Reached only when Post did not throw, so the result stays false after an exception; a
    // completed reply with a code other than 200 is false as well.
    result = FHttpClient->ResponseCode() == 200;
  } catch (const EHttpConnectionError& e) {
    LogRefusedReply(e, FUrl);
    // A reset connection is dropped without a farewell to the peer.
    FHttpClient->Disconnect(e.Kind() != THttpFailure::hfReset);
  } catch (const std::exception&) {
    FHttpClient->Disconnect();
  }
  FHttpClient->OneConnectionPerRequest = false;
  return result;
}

// Works like the string form above, but the reply is written to the caller's stream and the reply
// limit is set to 0 for this one request.
bool TRestClient::SendEncStream(const std::string& aRequest, std::ostream& aReply) {
  if (!FActive || !FHttpClient) return false;
  bool result = false;
  FHttpClient->OneConnectionPerRequest = true;
  // Kept so that the limit set by SetMaxReplyBytes holds again for later requests, also after a
  // post that threw and was caught below.
  const int64_t max = FHttpClient->MaxReplyBytes;
  FHttpClient->MaxReplyBytes = 0;
  try {
    std::istringstream body(aRequest);
    FHttpClient->Post(FUrl, body, aReply);
    result = FHttpClient->ResponseCode() == 200;
  } catch (const EHttpConnectionError& e) {
    LogRefusedReply(e, FUrl);
    FHttpClient->Disconnect(e.Kind() != THttpFailure::hfReset);
  } catch (const std::exception&) {
    FHttpClient->Disconnect();
  }
  FHttpClient->MaxReplyBytes = max;
  FHttpClient->OneConnectionPerRequest = false;
  return result;
}

void TRestClient::ClearPostParam() {
  if (!FMultiParaParams)
    FMultiParaParams = std::make_unique<std::vector<std::pair<std::string, std::string>>>();
  else
    FMultiParaParams->clear();
}

// A name already present keeps its place and takes the new value: a=1, b=2, then a=3 posts as
// "a=3&b=2".
void TRestClient::AddPostParam(const std::string& aName, const std::string& aValue) {
  if (!FMultiParaParams) ClearPostParam();
  for (auto& [k, v] : *FMultiParaParams)
    if (k == aName) {
      v = aValue;
      return;
    }
  FMultiParaParams->emplace_back(aName, aValue);
}

void TRestClient::ClearPostUtf8Param() {
  if (!FMultiParaUtf8Params)
    FMultiParaUtf8Params = std::make_unique<TMultipartUtf8ParamList>();
  else
    FMultiParaUtf8Params->Clear();
}

// Unlike AddPostParam, a repeated name is added again, so both values are posted.
void TRestClient::AddPostUtf8Param(const std::string& aName, const std::string& aValue) {
  if (!FMultiParaUtf8Params) ClearPostUtf8Param();
  FMultiParaUtf8Params->AddParam(aName, aValue);
}

// Exceptions from the post reach the caller. An empty string can mean an inactive client as well
// as an empty reply.
std::string TRestClient::PostBody(const std::string& aBody) {
  if (!FActive || !FHttpClient) return {};
  std::string reply;
  FHttpClient->Post(FUrl, aBody, reply);
  return reply;
}

// The list is not emptied by posting; ClearPostParam must be called before an unrelated set is
// gathered. With no parameters an empty body is still posted.
std::string TRestClient::PostParams() {
  std::string body;
  if (FMultiParaParams)
    for (const auto& [k, v] : *FMultiParaParams) body += (body.empty() ? "" : "&") + k + "=" + v;
  return PostBody(body);
}

std::string TRestClient::PostUtf8Params() {
  std::string body;
  if (FMultiParaUtf8Params)
    for (const auto& p : FMultiParaUtf8Params->Items())
      body += (body.empty() ? "" : "&") + p.fname + "=" + p.fvalue;
  return PostBody(body);
}

void TRestClient::AddHeader(const std::string& aName, const std::string& aValue) {
  if (FHttpClient) FHttpClient->AddHeader(aName, aValue);
}

void TRestClient::clearHeader() {
  if (FHttpClient) FHttpClient->clearHeader();
}

// Looks in the headers of the response, not among those set through AddHeader.
std::string TRestClient::getHeader(const std::string& aName) const {
  return FHttpClient ? FHttpClient->ResponseHeader(aName) : std::string();
}

// Swallows every exception, so that SendStream can call it inside its own handler and still return
// normally.
void TRestClient::Disconnect() {
  try {
    if (FHttpClient) FHttpClient->Disconnect();
  } catch (...) {
  }
}

int TRestClient::GetResponseCode() const {
  return FHttpClient ? FHttpClient->ResponseCode() : 0;
}

bool TRestClient::ParseUrl(const std::string& aUrl, std::string& aHost, bool& aSsl, int& aPort,
                           std::string& aUri) {
  const size_t sep = aUrl.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = aUrl.substr(0, sep);
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool ssl;
  if (scheme == "http")
    ssl = false;
  else if (scheme == "https")
    ssl = true;
  else
    return false;
  const std::string rest = aUrl.substr(sep + 3);
  if (rest.empty()) return false;
  std::vector<std::string> pieces;
  size_t start = 0;
  // Cuts at every slash, keeping empty pieces: "host/a/" gives "host", "a" and "", and the loop
  // that rebuilds the uri turns that back into "/a/".
  for (;;) {
    const size_t slash = rest.find('/', start);
    pieces.push_back(
        rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const std::string& authority = pieces[0];
  const size_t colon = authority.find(':');
  int port;
  std::string host;
  if (colon == std::string::npos) {
    host = authority;
    port = ssl ? 443 : 80;
  } else {
    host = authority.substr(0, colon);
    const std::string num = authority.substr(colon + 1);
    char* end = nullptr;
    const long v = num.empty() ? 0 : std::strtol(num.c_str(), &end, 10);
    // Digits must fill the whole port text and stay within 65535; "80x", "70000" or nothing after
    // the colon gives 0, which GetURL leaves out of the URL.
    port = (!num.empty() && end && *end == '\0' && v >= 0 && v <= 65535) ? static_cast<int>(v) : 0;
  }
  std::string uri;
  // Without a slash after the host there is only one piece, and the uri stays empty rather than
  // becoming "/".
  for (size_t i = 1; i < pieces.size(); ++i) uri += "/" + pieces[i];
  aHost = host;
  aSsl = ssl;
  aPort = port;
  aUri = uri;
  return true;
}

}  // namespace talk
