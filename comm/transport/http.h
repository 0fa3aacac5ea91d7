// The two thin HTTP clients on which every plain HTTP exchange rests, over
// libcurl (one easy handle per client, protocols limited to http and https).
//
// TIdHttpClient carries the program's identity (User-Agent, form content
// type, IPv4, HTTP/1.1) and an ordered list of custom headers; the REST client,
// the file-transfer agents and the other plain requests build on it.
// THttpIndy wraps one such client for GET, HEAD and form posts with progress
// events and redirects (groupware polls).
//
// Errors surface as exceptions, as callers expect of the HTTP layer: a reply
// with status 400 or more raises EHttpProtocolError (its body goes into the
// exception, not the caller's stream); connection failures and time-outs raise
// EHttpConnectionError.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talk {

// The identity every request of the program carries.
inline constexpr const char* cHttpUserAgent = "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)";
inline constexpr const char* cHttpFormContentType = "application/x-www-form-urlencoded";

// Loads the HTTP library (libcurl and the libraries it needs) now, on the
// calling thread, unless it is loaded or loading: some 35-45 ms that the
// first request would otherwise spend before it connects. A session starts
// it on a worker while it opens its database. A failure is left to the
// first request, which tries again and reports why.
void PreloadHttpLibrary() noexcept;

class EHttpProtocolError : public std::runtime_error {
 public:
  EHttpProtocolError(int aErrorCode, const std::string& aStatusLine, std::string aErrorMessage)
      : std::runtime_error(aStatusLine),
        FErrorCode(aErrorCode),
        FErrorMessage(std::move(aErrorMessage)) {}
  int ErrorCode() const { return FErrorCode; }
  // The body of the error reply.
  const std::string& ErrorMessage() const { return FErrorMessage; }

 private:
  int FErrorCode;
  std::string FErrorMessage;
};

enum class THttpFailure {
  hfConnect,         // refused, unreachable, name not resolved
  hfConnectTimeout,  // no connection within the connect time-out
  hfReadTimeout,     // connected, but no byte moved within the read time-out
  hfReset,           // the peer reset the connection
  hfAborted,         // the owner asked the request to stop
  hfReplyTooLarge,   // the reply is larger than the client takes (MaxReplyBytes)
  hfBadReply,        // the reply's Content-Length is not a number that fits 64 bits
  hfOther
};

class EHttpConnectionError : public std::runtime_error {
 public:
  EHttpConnectionError(THttpFailure aKind, const std::string& what)
      : std::runtime_error(what), FKind(aKind) {}
  THttpFailure Kind() const { return FKind; }

 private:
  THttpFailure FKind;
};

enum class THttpWorkMode { wmRead, wmWrite };

// One part of a multipart/form-data body.
struct TMultipartField {
  std::string Name;
  std::string Value;     // UTF-8 text of a form field
  std::string FilePath;  // non-empty for a file part
  std::string ContentType;
  std::string Charset;   // the field's bytes are sent in this charset
  std::string Transfer;  // Content-Transfer-Encoding, when given
};

class TMultipartFormData {
 public:
  // A text field; with a charset its value is converted to that charset and
  // the part says so ("text/plain; charset=euc-kr").
  void AddFormField(const std::string& aName, const std::string& aValue,
                    const std::string& aCharset = "", const std::string& aTransfer = "");
  void AddFile(const std::string& aName, const std::string& aPath,
               const std::string& aContentType = "application/octet-stream");
  const std::vector<TMultipartField>& Fields() const { return FFields; }

 private:
  std::vector<TMultipartField> FFields;
};

class TIdHttpClient {
 public:
  // aKeepOrigProtocol and aForceEncodeParams are the two options the REST
  // client turns on; requests always go out as HTTP/1.1 over IPv4 and form
  // values are always percent-encoded, so they only record the choice.
  explicit TIdHttpClient(bool aKeepOrigProtocol = false, bool aForceEncodeParams = false);
  ~TIdHttpClient();
  TIdHttpClient(const TIdHttpClient&) = delete;
  TIdHttpClient& operator=(const TIdHttpClient&) = delete;

  // Request settings.
  std::string UserAgent = cHttpUserAgent;
  std::string ContentType = cHttpFormContentType;
  std::string Referer;
  bool HandleRedirects = false;  // when set, only to http and https
  int RedirectMaximum = 15;
  // 0: no limit of our own. The read time-out is an idle limit: the request
  // fails when no byte moves for that long after the connection is made.
  std::chrono::milliseconds ConnectTimeout{0};
  std::chrono::milliseconds ReadTimeout{0};
  const bool KeepOrigProtocol;
  const bool ForceEncodeParams;
  // libcurl's receive and send buffers in bytes (0: its defaults, 16 KiB
  // and 64 KiB). Bulk transfers use larger ones: fewer, larger pieces pass
  // through the progress events and the caller's streams.
  long ReceiveBufferSize = 0;
  long SendBufferSize = 0;
  // The largest reply body taken, in bytes (0: no limit of our own, for
  // transfers that stream into a file). A reply that announces more, or sends
  // more, is refused at once with hfReplyTooLarge, before it is held whole.
  int64_t MaxReplyBytes = 0;
  // Each request opens a connection of its own, closed in order once its
  // reply is read; the libcurl handles stay for the next request (making
  // them anew cost each request of an agent about as much as its post).
  bool OneConnectionPerRequest = false;
  // An error reply's body (status 400 or more) is held up to this many
  // bytes (or MaxReplyBytes where that is smaller): it only says why the
  // request failed. The rest is not read; the failure is still the reply's
  // status, and the connection goes with the unread rest.
  static constexpr int64_t cErrorBodyBytes = int64_t{64} * 1024;

  // Custom headers go out in list order after the standard ones. An empty
  // value removes the header; a known name keeps its place with the new
  // value; a new name is appended. Names compare without regard to case.
  void AddHeader(const std::string& aName, const std::string& aValue);
  void clearHeader();

  // Requests. The reply body is appended to the string or written to the
  // stream. Throw EHttpProtocolError or EHttpConnectionError.
  void Get(const std::string& aUrl, std::string& aReply);
  void Get(const std::string& aUrl, std::ostream& aReply);
  void Head(const std::string& aUrl);
  void Post(const std::string& aUrl, std::string_view aBody, std::string& aReply);
  void Post(const std::string& aUrl, std::istream& aBody, std::ostream& aReply);
  void Put(const std::string& aUrl, std::string_view aBody, std::string& aReply);
  // URL-encoded form of name=value lines; each value is percent-encoded.
  void PostForm(const std::string& aUrl, const std::vector<std::string>& aLines,
                std::string& aReply);
  void PostMultipart(const std::string& aUrl, const TMultipartFormData& aForm,
                     std::ostream& aReply);

  // Closes the kept-alive connection; the next request opens a new one.
  // Without aNotifyPeer the socket is reset instead of closed in order.
  void Disconnect(bool aNotifyPeer = true);

  // The last response.
  int ResponseCode() const { return FResponseCode; }
  std::string ResponseHeader(std::string_view aName) const;
  int64_t ResponseContentLength() const { return FContentLength; }

  // Progress, on the requesting thread: an upload phase (wmWrite) for a body,
  // then a download phase (wmRead). Begin carries the announced size (0 when
  // unknown), Work the count so far.
  std::function<void(THttpWorkMode, int64_t aCountMax)> OnWorkBegin;
  std::function<void(THttpWorkMode, int64_t aCount)> OnWork;
  std::function<void(THttpWorkMode)> OnWorkEnd;

  // A request in flight fails with hfAborted within about 50 ms of this flag
  // becoming true (owners set it before they join a worker).
  void SetAbortFlag(const std::atomic<bool>* aFlag) { FAbortFlag = aFlag; }

 public:
  struct TTransfer;  // one request in flight (used by the libcurl callbacks)

 private:
  struct TCurlState;
  void Perform(TTransfer& t);
  void SendBody(const char* aMethod, const std::string& aUrl, std::string_view aBody,
                std::string& aReply);

  std::vector<std::pair<std::string, std::string>> FHeaders;
  std::unique_ptr<TCurlState> FCurl;
  int FResponseCode = 0;
  int64_t FContentLength = -1;
  std::vector<std::pair<std::string, std::string>> FResponseHeaders;
  const std::atomic<bool>* FAbortFlag = nullptr;
};

// Bytes 0 to 255 that end a piece in SplitToStrings.
using TSysCharSet = std::bitset<256>;

// Cuts `aText` into `aList`: line breaks are first made CR LF; an empty text
// leaves the list as it is; otherwise the list is cleared and every delimiter
// ends a piece (empty pieces included), and the rest after the last
// delimiter is added when it is not empty. Characters above 255 never
// delimit. Throws when the list is missing.
void SplitToStrings(std::string_view aText, const TSysCharSet& aDelimiters,
                    std::vector<std::string>* aList);
void Split(std::string_view aText, char aDelimiter, std::vector<std::string>* aList);

// GET, HEAD and form posts with progress events, following redirects.
class THttpIndy {
 public:
  using THttpIndyEvent = std::function<void(THttpIndy& aSender, int64_t Total, int64_t Current)>;

  THttpIndy();
  ~THttpIndy();

  std::string URL;
  std::string ContentType;  // kept for callers; nothing reads it
  THttpIndyEvent OnWorkBegin, OnWork, OnWorkEnd;

  // The client, made on first use; callers read ResponseCode() from it.
  TIdHttpClient& IdHttp();
  void initHttp();
  void freeHttp();

  void Head();
  void Get(std::ostream& aStream);
  // The reply decoded from `aEncoding` (an iconv name, "UTF-8" when empty).
  std::string Get(const std::string& aEncoding);
  // A form text "a=1&b=2", posted URL-encoded.
  std::string Post(const std::string& aText, const std::string& aEncoding);
  void Post(const std::string& aText, std::ostream& aStream);
  // name=value lines posted as multipart/form-data; each value passes through
  // the ANSI code page first (characters it lacks become "?").
  std::string Post(const std::vector<std::string>& aList, const std::string& aEncoding);
  void Post(const std::vector<std::string>& aList, std::ostream& aStream);
  // Fields (euc-kr, 8bit) and files (name=path); the reply is always read as
  // UTF-8, whatever encoding is passed.
  std::string PostFile(const std::vector<std::string>& aForms,
                       const std::vector<std::string>& aFiles, const std::string& aEncoding);
  void PostFile(const std::vector<std::string>& aForms, const std::vector<std::string>& aFiles,
                std::ostream& aStream);

  int GetConnectTimeOut() const { return FConnectTimeout; }
  void SetConnectTimeOut(int aMs);
  void SetReadTimeOut(int aMs);

  int MaxCount = 0;

 private:
  void PostFormInto(const std::string& aText, std::string& aReply);
  TMultipartFormData ListForm(const std::vector<std::string>& aList) const;
  TMultipartFormData FileForm(const std::vector<std::string>& aForms,
                              const std::vector<std::string>& aFiles) const;

  std::unique_ptr<TIdHttpClient> FIdHttp;
  int FConnectTimeout = 5000;
  int FReadTimeout = 10000;
};

}  // namespace talk
