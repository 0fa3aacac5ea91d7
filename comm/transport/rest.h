// The client of every JSON request posted to the login gateway and the talk
// server. Bound to one address (scheme, host, port, path) for its life; owns
// one TIdHttpClient. Three ways to post: a JSON object whose reply is parsed
// as JSON, an already encrypted byte body whose reply bytes come back raw, and
// a form body of name=value pairs. Used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/transport/http.h"
#include "comm/transport/json.h"

namespace talk {

struct TRESTRequestInfo {
  bool ssl = false;
  std::string Addr;
  int port = 0;  // 0 or less: the address text carries no port
  std::string uri;

  void Init(const std::string& aAddr, const std::string& aUri, int aPort, bool aSsl);
  void InitWithDefaultInfo();
  bool Valid() const { return !Addr.empty() && !uri.empty(); }
  std::string GetURL() const;
  // Reads {"ssl":n,"hostaddr":"..","hostport":n,"hosturi":{aUriKey:".."}};
  // false (and nothing changed) when the file or a key is missing.
  bool loadFromFile(const std::string& aFileName, const std::string& aUriKey);
};

class TMultipartUtf8Param {
 public:
  TMultipartUtf8Param(std::string aName, std::string aValue)
      : fname(std::move(aName)), fvalue(std::move(aValue)) {}
  std::string fname;
  std::string fvalue;
};

class TMultipartUtf8ParamList {
 public:
  void AddParam(const std::string& aName, const std::string& aValue);
  void Clear() { FItems.clear(); }
  const std::vector<TMultipartUtf8Param>& Items() const { return FItems; }

 private:
  std::vector<TMultipartUtf8Param> FItems;
};

class TRestClient {
 public:
  // Time-outs of a new client, in ms.
  static constexpr int cDefaultConnectTimeOut = 5000;
  static constexpr int cDefaultResponseTimeOut = 5000;
  // The setters never go below this, in ms.
  static constexpr int cMinTimeOut = 1000;
  // The largest reply taken, by kind of request; a larger one is refused
  // with a logged error before it is held whole (a 30 MB reply took 25 s and
  // 780 MB to parse). Login, settings and state replies are a few KiB; one
  // page of a sync holds up to a few hundred messages or profiles with their
  // thumbnails; other replies (lists, file addresses) lie between.
  static constexpr int64_t cSmallReplyBytes = 1 << 20;
  static constexpr int64_t cDefaultReplyBytes = 8 << 20;
  static constexpr int64_t cSyncPageReplyBytes = 32 << 20;

  TRestClient(const std::string& aHostAddr, int aHostPort, const std::string& aUri, bool aSsl);
  // From a JSON set-up file; the default address when the file does not load.
  struct TFromFile {};
  TRestClient(TFromFile, const std::string& aSetupFile, const std::string& aUriKey);
  // From an address text; a text that ParseUrl rejects leaves the client
  // inactive, without an HTTP client.
  explicit TRestClient(const std::string& aUrl);
  virtual ~TRestClient();
  TRestClient(const TRestClient&) = delete;
  TRestClient& operator=(const TRestClient&) = delete;

  bool Active() const { return FActive; }
  void SetActive(bool aValue);

  // The reply as a JSON object, or nothing on any failure (connection,
  // time-out, error status, a reply that is not an object); a failure closes
  // the connection. An inactive client sends nothing.
  virtual std::optional<TJson> SendJson(const TJson& aJson);
  virtual std::optional<TJson> SendStream(const std::string& aBody);
  // Posts already encrypted bytes; the raw reply bytes are appended to
  // aReply. True exactly when the status is 200. Every call ends with the
  // connection closed, so each encrypted request uses a fresh one. An
  // inactive client sends nothing and reports failure.
  bool SendEncStream(const std::string& aRequest, std::string& aReply);
  // The same with the reply's bytes written to aReply as they arrive (a
  // stream that fails stops the transfer: false). The bound of
  // MaxReplyBytes does not apply: the receiver bounds what it holds.
  bool SendEncStream(const std::string& aRequest, std::ostream& aReply);

  void ClearPostParam();
  void AddPostParam(const std::string& aName, const std::string& aValue);
  void ClearPostUtf8Param();
  void AddPostUtf8Param(const std::string& aName, const std::string& aValue);
  std::string PostParams();
  std::string PostUtf8Params();

  void AddHeader(const std::string& aName, const std::string& aValue);
  void clearHeader();
  std::string getHeader(const std::string& aName) const;
  void Disconnect();
  int GetResponseCode() const;
  int ResponseCode() const { return GetResponseCode(); }

  void SetConnectTimeOUt(int aValue);
  void SetResponseTimeOut(int aValue);
  int ConnectTimeOut() const { return FConnectTimeOut; }
  // cDefaultReplyBytes for a new client.
  void SetMaxReplyBytes(int64_t aValue);
  int64_t MaxReplyBytes() const { return FHttpClient ? FHttpClient->MaxReplyBytes : 0; }

  const std::string& HostAddr() const { return FReqInfo.Addr; }
  int HostPort() const { return FReqInfo.port; }
  const std::string& HostUri() const { return FReqInfo.uri; }
  const std::string& Url() const { return FUrl; }
  TIdHttpClient* HttpClient() { return FHttpClient.get(); }

  // Splits an address text into host, TLS flag, port and path. Only http and
  // https; a missing port is the scheme's own (80, or 443 for https).
  [[nodiscard]] static bool ParseUrl(const std::string& aUrl, std::string& aHost, bool& aSsl,
                                     int& aPort, std::string& aUri);

 protected:
  virtual void InitMembers(const std::string& aHostAddr, int aHostPort, const std::string& aUri,
                           bool aSsl);
  virtual void DoActivate() {}
  virtual void DoDeactivate() {}
  std::string PostBody(const std::string& aBody);

  bool FActive = false;
  TRESTRequestInfo FReqInfo;
  int FResponseTimeOut = 0;
  int FConnectTimeOut = 0;
  std::string FUrl;
  std::unique_ptr<TIdHttpClient> FHttpClient;
  std::unique_ptr<std::vector<std::pair<std::string, std::string>>> FMultiParaParams;
  std::unique_ptr<TMultipartUtf8ParamList> FMultiParaUtf8Params;
};

}  // namespace talk
