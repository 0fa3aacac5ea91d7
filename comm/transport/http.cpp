/*
 * Runs HTTP requests over libcurl and turns their outcome into return values, progress events or
 * exceptions. Each request method of TIdHttpClient describes its request in a TTransfer on its own
 * stack and hands it to Perform, which sets up the easy handle, drives it through a multi handle
 * and judges the result. Meanwhile the libcurl callbacks fill the same TTransfer with headers,
 * body, counters and reasons for stopping. The handles outlive a successful request, so a
 * connection can be reused, and are dropped after a failed transfer. THttpIndy sits on top: it
 * refreshes its client's settings before each request and converts form texts and replies. The
 * text splitters feed its form posts.
 */
#include "comm/transport/http.h"

#include "comm/transport/curl_lib.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <istream>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>

#include "foundation/runtime/vorel_error.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/text/code_page.h"
#include "foundation/text/utf16.h"

namespace talk {

namespace {

// The sizes are compared first because std::equal reads as many bytes from b as a has. The casts
// keep a byte above 127 from reaching tolower as a negative number, which is undefined.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Blanks go from both ends, CR and LF only from the tail, since libcurl hands over a header line
// with its line end: " 42\r\n" becomes "42".
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return std::string(s.substr(b, e - b));
}

// A Content-Length value: decimal digits only, at most INT64_MAX; nothing
// for anything else (a sign, a list, a number beyond 64 bits).
std::optional<int64_t> ParseContentLength(std::string_view aValue) {
  // Without this an empty value would fall through the loop and read as length 0.
  if (aValue.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : aValue) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests before multiplying, so n never overflows. The maximum is 9223372036854775807: with n =
    // 922337203685477580 a next digit 7 gives the bound 922337203685477580 and passes, while 8
    // lowers the bound to ...579 and is refused.
    if (n > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Polling granularity of the transfer loop: how late a read time-out or an
// abort may be noticed.
constexpr std::chrono::milliseconds kLoopSlice{50};

}  // namespace

// ---------------------------------------------------------------------------
// Multipart form

void TMultipartFormData::AddFormField(const std::string& aName, const std::string& aValue,
                                      const std::string& aCharset, const std::string& aTransfer) {
  // The value stays UTF-8 here; Perform converts it to the charset when it builds the part.
  TMultipartField f;
  f.Name = aName;
  f.Value = aValue;
  f.ContentType = "text/plain";
  f.Charset = aCharset;
  f.Transfer = aTransfer;
  FFields.push_back(std::move(f));
}

// Stores just the path, so the file has to exist when the request is made, not now. Perform tells
// a file part by its non-empty path.
void TMultipartFormData::AddFile(const std::string& aName, const std::string& aPath,
                                 const std::string& aContentType) {
  TMultipartField f;
  f.Name = aName;
  f.FilePath = aPath;
  f.ContentType = aContentType;
  FFields.push_back(std::move(f));
}

// ---------------------------------------------------------------------------
// TIdHttpClient

struct TIdHttpClient::TCurlState {
  // The multi handle drives a single easy handle. It is used so that Perform gets control back
  // between steps and can look at the abort flag and the idle time. It also owns the pool in which
  // a kept-alive connection waits.
  CURLM* Multi = nullptr;
  CURL* Easy = nullptr;
  TCurlState() {
    Multi = Curl().multi_init();
    Easy = Curl().easy_init();
    if (!Multi || !Easy) throw vorel::EVorelError("cannot create a libcurl handle");
  }
  // The easy handle goes before the multi handle, the order libcurl asks for. The pooled
  // connection closes with them.
  ~TCurlState() {
    if (Easy) Curl().easy_cleanup(Easy);
    if (Multi) Curl().multi_cleanup(Multi);
  }
};

// Lives on the stack of the method that makes the request, and the callbacks get its address, so
// it is good only while Perform runs. The body, form and reply sinks are borrowed from the caller
// and not copied.
struct TIdHttpClient::TTransfer {
  const char* Method = "GET";
  std::string Url;
  // Request body: a memory block or a stream.
  bool HasBody = false;
  std::string_view Data;
  // When set, the body comes from this stream and Data is ignored.
  std::istream* In = nullptr;
  // Stays 0 for a multipart form, so its upload phase begins with an unknown size.
  int64_t BodySize = 0;
  const TMultipartFormData* Form = nullptr;
  // Reply sinks.
  std::string* OutStr = nullptr;
  std::ostream* OutStream = nullptr;

  // Running state.
  TIdHttpClient* Self = nullptr;
  CURL* Easy = nullptr;
  size_t DataPos = 0;
  int64_t Sent = 0;
  // Counts bytes of a normal reply only; an error body is measured by ErrorBody itself.
  int64_t Received = 0;
  // These make each progress phase begin and end at most once, although several places may trigger
  // the change.
  bool WriteBegun = false, WriteEnded = false, ReadBegun = false;
  // Set by OnPrereq. Until then the read time-out does not run, and a time-out counts as one of
  // connecting.
  bool Connected = false;
  std::chrono::steady_clock::time_point LastActivity;
  int Status = 0;
  // Why the transfer was stopped by our own callbacks.
  bool TooLarge = false;
  bool BadLength = false;
  bool ErrorBodyCut = false;
  std::string StatusLine;
  std::string ErrorBody;
  std::vector<std::pair<std::string, std::string>> Headers;

  void Touch() { LastActivity = std::chrono::steady_clock::now(); }
  void EndWrite() {
    if (WriteBegun && !WriteEnded) {
      WriteEnded = true;
      if (Self->OnWorkEnd) Self->OnWorkEnd(THttpWorkMode::wmWrite);
    }
  }
  // Ends the upload phase first, so listeners see wmWrite end before wmRead begins. OnBody calls
  // this at the first piece and Perform again after the transfer; the second call does nothing,
  // yet a reply without a body still gets its begin event. An unknown length (-1) is reported as
  // 0.
  void BeginRead(int64_t announced) {
    if (ReadBegun) return;
    EndWrite();
    ReadBegun = true;
    if (Self->OnWorkBegin) Self->OnWorkBegin(THttpWorkMode::wmRead, announced < 0 ? 0 : announced);
  }
};

namespace {

// libcurl calls this once per complete header line. Returning anything but the line's length fails
// the transfer, so a refusal sets its flag first and Perform picks the exception from that flag.
size_t OnHeaderLine(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<TIdHttpClient::TTransfer*>(ud);
  const size_t len = size * n;
  t->Touch();
  std::string_view line(buf, len);
  // With position 0, rfind can match only at the start, which makes this a prefix test.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (a 100 Continue, a followed redirect, or the final one).
    t->Headers.clear();
    t->StatusLine = Trim(line);
    // For "HTTP/1.1 404 Not Found" the blank is at 8, and the three characters from 9 give 404.
    const size_t sp = line.find(' ');
    t->Status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  const size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and passes through unrecorded.
  if (colon != std::string_view::npos) {
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (SameName(name, "Content-Length")) {
      const std::optional<int64_t> announced = ParseContentLength(value);
      // A length that is no number or does not fit 64 bits says nothing
      // true about the reply: refused, not read as "unknown".
      if (!announced) {
        t->BadLength = true;
        return 0;
      }
      const int64_t max = t->Self->MaxReplyBytes;
      // An error reply is cut at its limit, not refused: its status is the
      // failure to report.
      if (max > 0 && *announced > max && t->Status < 400) {
        t->TooLarge = true;
        return 0;
      }
    }
    // Repeated headers stay separate entries in the order of arrival.
    t->Headers.emplace_back(std::move(name), std::move(value));
  }
  return len;
}

// Splits replies by status: from 400 on the body is collected in ErrorBody and the caller's sink
// stays untouched; below that it goes to the sink. OnHeaderLine has set the status by then, as
// headers come before the body.
size_t OnBody(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<TIdHttpClient::TTransfer*>(ud);
  const size_t len = size * n;
  t->Touch();
  const int64_t max = t->Self->MaxReplyBytes;
  if (t->Status >= 400) {
    const int64_t limit =
        max > 0 ? std::min(max, TIdHttpClient::cErrorBodyBytes) : TIdHttpClient::cErrorBodyBytes;
    // With a limit of 65536 and 60000 bytes held, room is 5536: a piece of 16384 is cut to that
    // and the transfer stops. A body of exactly the limit is kept whole and not marked as cut.
    const int64_t room = limit - static_cast<int64_t>(t->ErrorBody.size());
    if (static_cast<int64_t>(len) > room) {
      t->ErrorBody.append(buf, static_cast<size_t>(std::max<int64_t>(0, room)));
      t->ErrorBodyCut = true;
      return 0;  // stops the transfer
    }
    t->ErrorBody.append(buf, len);
    return len;
  }
  // Compares with what is left instead of adding to the count, and does so before writing, so the
  // sink never gets more than the maximum. With a maximum of 100 and 90 received, 10 bytes pass
  // and 11 are refused.
  if (max > 0 && static_cast<int64_t>(len) > max - t->Received) {
    t->TooLarge = true;
    return 0;  // stops the transfer
  }
  // The read phase begins before the first piece reaches the caller's sink,
  // so a sink that needs the announced length (a decrypting file stream)
  // learns it in time.
  if (!t->ReadBegun) {
    // Stays -1 when the reply announces no length, as with a chunked one.
    curl_off_t cl = -1;
    Curl().easy_getinfo(t->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    t->BeginRead(cl);
  }
  if (t->OutStr) t->OutStr->append(buf, len);
  if (t->OutStream) {
    t->OutStream->write(buf, static_cast<std::streamsize>(len));
    // No flag is set here, so Perform sees libcurl's write error and reports it as hfOther.
    if (!*t->OutStream) return 0;  // the caller's stream failed: stop
    // A stream that stores what it reads may hold the transfer a while (a
    // sync page's messages wait for the database): that is no idle peer.
    t->Touch();
  }
  t->Received += static_cast<int64_t>(len);
  // Progress per piece that libcurl hands over (at most its receive buffer).
  if (t->Self->OnWork) t->Self->OnWork(THttpWorkMode::wmRead, t->Received);
  return len;
}

// Supplies the next part of the body; returning 0 tells libcurl that the body has ended.
size_t OnReadBody(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<TIdHttpClient::TTransfer*>(ud);
  const size_t room = size * n;
  t->Touch();
  size_t got = 0;
  if (t->In) {
    // At its end the stream sets eof and fail together and gcount gives the short last piece. That
    // is normal, which is why bad() alone is tested below.
    t->In->read(buf, static_cast<std::streamsize>(room));
    got = static_cast<size_t>(t->In->gcount());
    // A body stream that failed (not one that ended) aborts the request
    // rather than sending a shorter body than announced.
    if (t->In->bad()) return CURL_READFUNC_ABORT;
  } else {
    // The minimum keeps DataPos from passing the end; once all is sent, got is 0.
    got = std::min(room, t->Data.size() - t->DataPos);
    std::copy_n(t->Data.data() + t->DataPos, got, buf);
    t->DataPos += got;
  }
  t->Sent += static_cast<int64_t>(got);
  // A server may answer before the whole body is out. BeginRead has then closed the upload phase,
  // and no wmWrite progress may follow it.
  if (got > 0 && !t->WriteEnded && t->Self->OnWork)
    t->Self->OnWork(THttpWorkMode::wmWrite, t->Sent);
  return got;
}

// libcurl calls this once a connection is made or reused, TLS included, and just before the
// request goes out. The idle clock for ReadTimeout starts here.
int OnPrereq(void* ud, char*, char*, int, int) {
  auto* t = static_cast<TIdHttpClient::TTransfer*>(ud);
  t->Connected = true;
  t->Touch();
  return CURL_PREREQFUNC_OK;
}

}  // namespace

// Makes no libcurl handle: the first Perform does, so creating a client does not load the library.
TIdHttpClient::TIdHttpClient(bool aKeepOrigProtocol, bool aForceEncodeParams)
    : KeepOrigProtocol(aKeepOrigProtocol), ForceEncodeParams(aForceEncodeParams) {}

// Defined here because unique_ptr needs the complete TCurlState to delete it, and the header only
// declares that type.
TIdHttpClient::~TIdHttpClient() = default;

// An empty value for an unknown name changes nothing. A replaced header keeps its first spelling:
// "X-Id" set to 1 and then "x-id" to 2 goes out as "X-Id: 2".
void TIdHttpClient::AddHeader(const std::string& aName, const std::string& aValue) {
  auto it = std::find_if(FHeaders.begin(), FHeaders.end(),
                         [&](const auto& h) { return SameName(h.first, aName); });
  if (aValue.empty()) {
    if (it != FHeaders.end()) FHeaders.erase(it);
  } else if (it != FHeaders.end()) {
    it->second = aValue;
  } else {
    FHeaders.emplace_back(aName, aValue);
  }
}

void TIdHttpClient::clearHeader() {
  FHeaders.clear();
}

// Gives the first match. A missing header and an empty one both give an empty string.
std::string TIdHttpClient::ResponseHeader(std::string_view aName) const {
  for (const auto& [k, v] : FResponseHeaders)
    if (SameName(k, aName)) return v;
  return {};
}

void TIdHttpClient::Disconnect(bool aNotifyPeer) {
  if (!FCurl) return;
  if (!aNotifyPeer) {
    // A reset instead of an orderly close: linger 0 on the live socket.
    curl_socket_t s = CURL_SOCKET_BAD;
    if (Curl().easy_getinfo(FCurl->Easy, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK &&
        s != CURL_SOCKET_BAD) {
      struct linger l {
        1, 0
      };
      setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
  }
  // This is what closes the socket, so the linger option has to be set before it. The next Perform
  // makes new handles.
  FCurl.reset();
}

void TIdHttpClient::Get(const std::string& aUrl, std::string& aReply) {
  TTransfer t;
  t.Url = aUrl;
  t.OutStr = &aReply;
  Perform(t);
}

void TIdHttpClient::Get(const std::string& aUrl, std::ostream& aReply) {
  TTransfer t;
  t.Url = aUrl;
  t.OutStream = &aReply;
  Perform(t);
}

void TIdHttpClient::Head(const std::string& aUrl) {
  TTransfer t;
  t.Method = "HEAD";
  t.Url = aUrl;
  Perform(t);
}

// An empty body still counts as a body: the request goes out with length 0 and a Content-Type.
void TIdHttpClient::SendBody(const char* aMethod, const std::string& aUrl, std::string_view aBody,
                             std::string& aReply) {
  TTransfer t;
  t.Method = aMethod;
  t.Url = aUrl;
  t.HasBody = true;
  t.Data = aBody;
  t.BodySize = static_cast<int64_t>(aBody.size());
  t.OutStr = &aReply;
  Perform(t);
}

void TIdHttpClient::Post(const std::string& aUrl, std::string_view aBody, std::string& aReply) {
  SendBody("POST", aUrl, aBody, aReply);
}

void TIdHttpClient::Put(const std::string& aUrl, std::string_view aBody, std::string& aReply) {
  SendBody("PUT", aUrl, aBody, aReply);
}

void TIdHttpClient::Post(const std::string& aUrl, std::istream& aBody, std::ostream& aReply) {
  TTransfer t;
  t.Method = "POST";
  t.Url = aUrl;
  t.HasBody = true;
  t.In = &aBody;
  // The body runs from the stream's position to its end.
  const auto start = aBody.tellg();
  // Measures by seeking to the end and back, so the stream must be seekable. From position 10 with
  // the end at 110 the size is 100, and the seek back lets OnReadBody start at 10 again.
  aBody.seekg(0, std::ios::end);
  const auto end = aBody.tellg();
  aBody.seekg(start);
  t.BodySize = (start >= 0 && end >= start) ? static_cast<int64_t>(end - start) : 0;
  t.OutStream = &aReply;
  Perform(t);
}

// Each line is cut at its first "=", then both halves are escaped: "q=a b=c" becomes
// "q=a%20b%3Dc". A line without "=" is sent as a name with an empty value.
void TIdHttpClient::PostForm(const std::string& aUrl, const std::vector<std::string>& aLines,
                             std::string& aReply) {
  std::string body;
  for (const std::string& line : aLines) {
    // Works for an empty first name too, as each line adds at least "=" to the body.
    if (!body.empty()) body += '&';
    const size_t eq = line.find('=');
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    char* n = Curl().easy_escape(nullptr, name.c_str(), static_cast<int>(name.size()));
    char* v = Curl().easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    body += n ? n : "";
    body += '=';
    body += v ? v : "";
    // Strings from easy_escape belong to libcurl's allocator and must go back through its own
    // free.
    Curl().free(n);
    Curl().free(v);
  }
  Post(aUrl, body, aReply);
}

// Leaves HasBody unset: Perform takes the form branch, where libcurl itself reads the parts and
// writes the multipart Content-Type with its boundary.
void TIdHttpClient::PostMultipart(const std::string& aUrl, const TMultipartFormData& aForm,
                                  std::ostream& aReply) {
  TTransfer t;
  t.Method = "POST";
  t.Url = aUrl;
  t.Form = &aForm;
  t.OutStream = &aReply;
  Perform(t);
}

// Runs one request to its end on the calling thread: options, body and headers, the transfer loop,
// clean-up, then the verdict. It returns normally only for a complete reply with a status below
// 400.
void TIdHttpClient::Perform(TTransfer& t) {
  if (!FCurl) FCurl = std::make_unique<TCurlState>();
  CURL* e = FCurl->Easy;
  // Reset clears the previous request's options but keeps the live
  // connection, so consecutive requests reuse it (keep-alive).
  Curl().easy_reset(e);
  t.Self = this;
  t.Easy = e;
  t.Touch();
  // Cleared before anything can fail, so a failed request does not show the previous reply's data.
  FResponseCode = 0;
  FContentLength = -1;
  FResponseHeaders.clear();

  char errbuf[CURL_ERROR_SIZE] = {};
  Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  Curl().easy_setopt(e, CURLOPT_URL, t.Url.c_str());
  Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(e, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  Curl().easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Both are needed: the first ignores a connection left in the pool, the second closes this one
  // instead of pooling it.
  if (OneConnectionPerRequest) {
    Curl().easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    Curl().easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  Curl().easy_setopt(e, CURLOPT_USERAGENT, UserAgent.c_str());
  if (!Referer.empty()) Curl().easy_setopt(e, CURLOPT_REFERER, Referer.c_str());
  if (ReceiveBufferSize > 0) Curl().easy_setopt(e, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
  if (SendBufferSize > 0) Curl().easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, SendBufferSize);
  // Left unset, libcurl's own connect limit of 300 seconds applies. The option is read as a long
  // through a variable argument list, hence the cast.
  if (ConnectTimeout.count() > 0)
    Curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout.count()));
  if (HandleRedirects) {
    Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(RedirectMaximum));
  }
  // TLS: peers are verified against the system store; a deployment may name
  // its own CA bundle for an in-house server certificate.
  const std::string caFile = vorel::DeploySetting("http", "CaFile", "");
  if (!caFile.empty()) Curl().easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());

  Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  Curl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
  Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
  Curl().easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
  Curl().easy_setopt(e, CURLOPT_PREREQDATA, &t);

  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  // A std::string, so that the comparisons below compare text and not pointers.
  const std::string method = t.Method;
  // A plain GET matches none of these branches and relies on libcurl's default after the reset.
  if (method == "HEAD") {
    Curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (t.Form) {
    mime = Curl().mime_init(e);
    for (const TMultipartField& f : t.Form->Fields()) {
      curl_mimepart* p = Curl().mime_addpart(mime);
      Curl().mime_name(p, f.Name.c_str());
      if (!f.FilePath.empty()) {
        // Fails before anything is sent. No header list exists yet, so the form is all there is to
        // free.
        if (Curl().mime_filedata(p, f.FilePath.c_str()) != CURLE_OK) {
          Curl().mime_free(mime);
          throw vorel::EVorelError("cannot read " + f.FilePath);
        }
      } else {
        const std::string bytes =
            f.Charset.empty() ? f.Value : vorel::Utf8ToCodePage(f.Value, f.Charset);
        // libcurl copies the bytes, so the local string may go; the explicit size keeps zero bytes
        // inside a value.
        Curl().mime_data(p, bytes.data(), bytes.size());
      }
      std::string type = f.ContentType;
      if (!f.Charset.empty()) type += "; charset=" + f.Charset;
      if (!type.empty()) Curl().mime_type(p, type.c_str());
      if (!f.Transfer.empty()) Curl().mime_encoder(p, f.Transfer.c_str());
    }
    Curl().easy_setopt(e, CURLOPT_MIMEPOST, mime);
  } else if (t.HasBody) {
    // PUT and POST both pull their bytes from OnReadBody but take their size through different
    // options. The size becomes the Content-Length.
    if (method == "PUT")
      Curl().easy_setopt(e, CURLOPT_UPLOAD, 1L);
    else
      Curl().easy_setopt(e, CURLOPT_POST, 1L);
    Curl().easy_setopt(e, CURLOPT_READFUNCTION, OnReadBody);
    Curl().easy_setopt(e, CURLOPT_READDATA, &t);
    Curl().easy_setopt(e, method == "PUT" ? CURLOPT_INFILESIZE_LARGE : CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t.BodySize));
    // Sent only with a body of our own; a form must keep the type libcurl generates, or the
    // boundary would be lost.
    if (!ContentType.empty())
      headers = Curl().slist_append(headers, ("Content-Type: " + ContentType).c_str());
  }
  for (const auto& [k, v] : FHeaders)
    headers = Curl().slist_append(headers, (k + ": " + v).c_str());
  // No "Expect: 100-continue": servers of the system answer the body at once,
  // and the wait for a 100 would cost a second on every large post.
  headers = Curl().slist_append(headers, "Expect:");
  // libcurl keeps the pointer and not a copy, so the list must live until the transfer is over.
  Curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers);

  if (t.HasBody || t.Form) {
    t.WriteBegun = true;
    if (OnWorkBegin) OnWorkBegin(THttpWorkMode::wmWrite, t.BodySize);
  }

  Curl().multi_add_handle(FCurl->Multi, e);
  CURLcode rc = CURLE_OK;
  THttpFailure ourFailure = THttpFailure::hfOther;
  bool ourAbort = false;
  // Each turn lets libcurl do what it can without blocking, then checks for completion, the abort
  // flag and the idle limit, in that order, and waits. A request that has just finished is
  // therefore not reported as aborted.
  for (;;) {
    int running = 0;
    if (Curl().multi_perform(FCurl->Multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (!running) {
      int left = 0;
      // The transfer's own result comes only through this queue; multi_perform reports trouble of
      // the multi handle alone.
      while (CURLMsg* m = Curl().multi_info_read(FCurl->Multi, &left))
        if (m->msg == CURLMSG_DONE) rc = m->data.result;
      break;
    }
    if (FAbortFlag && FAbortFlag->load()) {
      ourAbort = true;
      ourFailure = THttpFailure::hfAborted;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    auto slice = kLoopSlice;
    // Before the connection stands, only the connect time-out applies.
    if (t.Connected && ReadTimeout.count() > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.LastActivity);
      if (idle >= ReadTimeout) {
        ourAbort = true;
        ourFailure = THttpFailure::hfReadTimeout;
        break;
      }
      // Wakes in time for the limit: with a ReadTimeout of 10000 ms and 9980 ms idle, the wait is
      // 20 ms instead of 50.
      slice = std::min(slice, ReadTimeout - idle);
    }
    // Returns early when the socket has something to do, so the slice does not slow a busy
    // transfer.
    Curl().multi_poll(FCurl->Multi, nullptr, 0,
                      static_cast<int>(std::max<int64_t>(1, slice.count())), nullptr);
  }
  // The handle leaves the multi handle first, because libcurl may use the header list and the form
  // until then.
  Curl().multi_remove_handle(FCurl->Multi, e);
  Curl().slist_free_all(headers);
  if (mime) Curl().mime_free(mime);

  // Stored ahead of the checks below, so a caller that catches an exception can still read the
  // code, length and headers.
  long code = 0;
  Curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  FResponseCode = static_cast<int>(code);
  curl_off_t cl = -1;
  Curl().easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  FContentLength = cl;
  FResponseHeaders = std::move(t.Headers);

  // Our own stops also show up as a libcurl error in rc. The flags are therefore tested before rc,
  // or the real reason would be lost.
  if (t.TooLarge || t.BadLength) {
    // The rest of the reply is never read: the connection goes with it.
    FCurl.reset();
    if (t.BadLength)
      throw EHttpConnectionError(THttpFailure::hfBadReply,
                                 "Reply refused: its Content-Length is not a 64-bit number.");
    throw EHttpConnectionError(
        THttpFailure::hfReplyTooLarge,
        "Reply refused: larger than " + std::to_string(MaxReplyBytes) + " bytes.");
  }
  if (t.ErrorBodyCut) {
    // The rest of the error reply is never read: the connection goes with it.
    FCurl.reset();
    throw EHttpProtocolError(FResponseCode, t.StatusLine, std::move(t.ErrorBody));
  }
  if (ourAbort) {
    // The connection is in an unknown state: drop it.
    FCurl.reset();
    throw EHttpConnectionError(ourFailure, ourFailure == THttpFailure::hfReadTimeout
                                               ? "Read timed out."
                                               : "Request aborted.");
  }
  if (rc != CURLE_OK) {
    // The buffer holds the detailed message when libcurl wrote one; otherwise the general text for
    // the code serves.
    const std::string text = errbuf[0] ? errbuf : Curl().easy_strerror(rc);
    THttpFailure kind = THttpFailure::hfOther;
    switch (rc) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        kind = THttpFailure::hfConnect;
        break;
      case CURLE_OPERATION_TIMEDOUT:
        // libcurl has one code for both kinds of time-out, so Connected decides between them.
        kind = t.Connected ? THttpFailure::hfReadTimeout : THttpFailure::hfConnectTimeout;
        break;
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
        // There is no libcurl code for a reset; it is told from the message, such as "Connection
        // reset by peer".
        kind =
            text.find("reset") != std::string::npos ? THttpFailure::hfReset : THttpFailure::hfOther;
        break;
      default:
        break;
    }
    FCurl.reset();
    throw EHttpConnectionError(kind, text);
  }
  // Comes before the status check, so an upload answered with an error status still gets its end
  // event. The end of wmRead is reported for successful requests alone.
  t.EndWrite();
  if (FResponseCode >= 400)
    throw EHttpProtocolError(FResponseCode, t.StatusLine, std::move(t.ErrorBody));
  // Has an effect only when no body piece arrived, as after HEAD or an empty reply.
  t.BeginRead(FContentLength);
  if (OnWorkEnd) OnWorkEnd(THttpWorkMode::wmRead);
}

// ---------------------------------------------------------------------------
// SplitToStrings / Split

void SplitToStrings(std::string_view aText, const TSysCharSet& aDelimiters,
                    std::vector<std::string>* aList) {
  if (aList == nullptr)
    throw std::invalid_argument(
        "\xEB\xB0\x98\xED\x99\x98 \xEC\x8A\xA4\xED\x8A\xB8\xEB\xA7\x81 "
        "\xEB\xA6\xAC\xEC\x8A\xA4\xED\x8A\xB8\xEA\xB0\x80 \xEC\xA4\x80\xEB\xB9\x84\xEB\x90\x98"
        "\xEC\xA7\x80 \xEC\x95\x8A\xEC\x95\x98\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.");
  // Line breaks become CR LF first, so "\n" and "\r" delimiters see them so.
  std::string text;
  text.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r') {
      text += "\r\n";
      // Takes CR LF as one break. "a\nb" becomes "a\r\nb", so with "\n" as the delimiter the
      // pieces are "a\r" and "b"; with "\r" and "\n" both, they are "a", "" and "b".
      if (i + 1 < aText.size() && aText[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  // Must stay ahead of clear(), as an empty text leaves the list alone.
  if (text.empty()) return;
  aList->clear();
  // Walk characters, not bytes: a multi-byte UTF-8 character above U+00FF
  // never delimits; U+0080..U+00FF delimit by their code.
  const std::u16string u = vorel::Utf8ToUtf16(text);
  std::u16string piece;
  for (char16_t ch : u) {
    // The range check has to come first, since test() throws for an index above 255. Surrogates
    // lie above it too, so a pair is never cut apart.
    if (ch <= 255 && aDelimiters.test(ch)) {
      aList->push_back(vorel::Utf16ToUtf8(piece));
      piece.clear();
    } else {
      piece += ch;
    }
  }
  // With "&" as the delimiter, "a&&b&" gives "a", "" and "b", and no empty piece at the end.
  if (!piece.empty()) aList->push_back(vorel::Utf16ToUtf8(piece));
}

// Without the cast a char above 127 could turn negative and become an index far outside the set.
void Split(std::string_view aText, char aDelimiter, std::vector<std::string>* aList) {
  TSysCharSet set;
  set.set(static_cast<unsigned char>(aDelimiter));
  SplitToStrings(aText, set, aList);
}

// ---------------------------------------------------------------------------
// THttpIndy

THttpIndy::THttpIndy() {
  initHttp();
}

THttpIndy::~THttpIndy() {
  freeHttp();
}

// Makes the client again after freeHttp, so a reference obtained earlier must not be used past
// that call.
TIdHttpClient& THttpIndy::IdHttp() {
  if (!FIdHttp) initHttp();
  return *FIdHttp;
}

// Called before each request as well as at construction. It keeps an existing client, and with it
// the connection and custom headers, but sets the fields below anew: a change made to them through
// IdHttp() lasts only until the next request.
void THttpIndy::initHttp() {
  if (!FIdHttp) FIdHttp = std::make_unique<TIdHttpClient>();
  TIdHttpClient& h = *FIdHttp;
  h.Referer = URL;  // the request names its own address as referer
  h.UserAgent = cHttpUserAgent;
  h.ContentType = cHttpFormContentType;
  h.HandleRedirects = true;
  h.ConnectTimeout = std::chrono::milliseconds(FConnectTimeout);
  h.ReadTimeout = std::chrono::milliseconds(FReadTimeout);
  // The handlers hold this object's address. That stays valid because the class can be neither
  // copied nor moved, and the client dies with it.
  h.OnWorkBegin = [this](THttpWorkMode, int64_t max) {
    // A size of 5 GiB (5368709120) leaves 1073741824 here, while the begin event below still gets
    // the full value.
    MaxCount = static_cast<int>(static_cast<uint32_t>(max));  // the low 32 bits
    if (OnWorkBegin) OnWorkBegin(*this, max, 0);
  };
  h.OnWork = [this](THttpWorkMode, int64_t count) {
    if (OnWork) OnWork(*this, MaxCount, count);
  };
  // The last argument is the reply's announced length and not a running count; it is -1 where none
  // is known.
  h.OnWorkEnd = [this](THttpWorkMode) {
    if (OnWorkEnd) OnWorkEnd(*this, MaxCount, FIdHttp->ResponseContentLength());
  };
}

// Closes the connection and drops the custom headers and the last response along with the client.
void THttpIndy::freeHttp() {
  FIdHttp.reset();
}

// Kept in the field for later initHttp calls and also passed to a client that already exists.
void THttpIndy::SetConnectTimeOut(int aMs) {
  FConnectTimeout = aMs;
  if (FIdHttp) FIdHttp->ConnectTimeout = std::chrono::milliseconds(aMs);
}

void THttpIndy::SetReadTimeOut(int aMs) {
  FReadTimeout = aMs;
  if (FIdHttp) FIdHttp->ReadTimeout = std::chrono::milliseconds(aMs);
}

// URL is a public field that may have changed since the last request; initHttp brings the referer
// in line with it.
void THttpIndy::Head() {
  initHttp();
  FIdHttp->Head(URL);
}

void THttpIndy::Get(std::ostream& aStream) {
  initHttp();
  FIdHttp->Get(URL, aStream);
}

// Collects the whole reply before decoding, so a multi-byte character split between two pieces is
// not torn.
std::string THttpIndy::Get(const std::string& aEncoding) {
  initHttp();
  std::string bytes;
  FIdHttp->Get(URL, bytes);
  return vorel::CodePageToUtf8(bytes, aEncoding.empty() ? "UTF-8" : aEncoding);
}

// The text is cut at "&" before anything is escaped, so a value cannot contain that character.
// Split also turns line breaks into CR LF, so a "\n" in a value is sent as %0D%0A.
void THttpIndy::PostFormInto(const std::string& aText, std::string& aReply) {
  initHttp();
  std::vector<std::string> lines;
  Split(aText, '&', &lines);
  FIdHttp->PostForm(URL, lines, aReply);
}

std::string THttpIndy::Post(const std::string& aText, const std::string& aEncoding) {
  std::string bytes;
  PostFormInto(aText, bytes);
  return vorel::CodePageToUtf8(bytes, aEncoding.empty() ? "UTF-8" : aEncoding);
}

// The stream is written only after the request succeeded; a failed one leaves it untouched.
void THttpIndy::Post(const std::string& aText, std::ostream& aStream) {
  std::string bytes;
  PostFormInto(aText, bytes);
  aStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TMultipartFormData THttpIndy::ListForm(const std::vector<std::string>& aList) const {
  TMultipartFormData form;
  for (const std::string& line : aList) {
    const size_t eq = line.find('=');
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    // Through the ANSI code page and back: what it lacks becomes "?".
    form.AddFormField(name, vorel::AnsiToUtf8(vorel::Utf8ToAnsi(value)), "utf-8");
  }
  return form;
}

// Values stay UTF-8 in the form; Perform converts them to euc-kr as it builds the parts.
TMultipartFormData THttpIndy::FileForm(const std::vector<std::string>& aForms,
                                       const std::vector<std::string>& aFiles) const {
  TMultipartFormData form;
  for (const std::string& line : aForms) {
    const size_t eq = line.find('=');
    form.AddFormField(eq == std::string::npos ? line : line.substr(0, eq),
                      eq == std::string::npos ? "" : line.substr(eq + 1), "euc-kr", "8bit");
  }
  for (const std::string& line : aFiles) {
    const size_t eq = line.find('=');
    // A file line needs a path and is skipped without "=", whereas a field line without it is sent
    // as a name with an empty value. The cut is at the first "=", so a path may contain more of
    // them.
    if (eq == std::string::npos) continue;
    form.AddFile(line.substr(0, eq), line.substr(eq + 1));
  }
  return form;
}

std::string THttpIndy::Post(const std::vector<std::string>& aList, const std::string& aEncoding) {
  std::ostringstream out;
  Post(aList, out);
  return vorel::CodePageToUtf8(out.str(), aEncoding.empty() ? "UTF-8" : aEncoding);
}

void THttpIndy::Post(const std::vector<std::string>& aList, std::ostream& aStream) {
  initHttp();
  // The transfer only points to the form, so this local must outlive the call below.
  const TMultipartFormData form = ListForm(aList);
  FIdHttp->PostMultipart(URL, form, aStream);
}

std::string THttpIndy::PostFile(const std::vector<std::string>& aForms,
                                const std::vector<std::string>& aFiles, const std::string&) {
  std::ostringstream out;
  PostFile(aForms, aFiles, out);
  return out.str();  // always UTF-8, whatever the caller asked for
}

void THttpIndy::PostFile(const std::vector<std::string>& aForms,
                         const std::vector<std::string>& aFiles, std::ostream& aStream) {
  initHttp();
  const TMultipartFormData form = FileForm(aForms, aFiles);
  FIdHttp->PostMultipart(URL, form, aStream);
}

// The function is noexcept, so an exception that got out would end the program. The loader's
// EHttpConnectionError derives from std::exception and is caught here.
void PreloadHttpLibrary() noexcept {
  try {
    Curl();
  } catch (const std::exception&) {
    // The first request loads it again and says why it cannot.
  }
}

}  // namespace talk
