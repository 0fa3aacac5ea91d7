/*
 * Fetches file-access keys from a server, then sends or receives a file body over HTTP through an
 * encrypting file stream. doRequestFileAuth comes first: it fills the TFileAccessAuth whose keys
 * Upload and Download put into their request headers. A TEncFileStreamBuf joins the client to the
 * file and keeps the text of a file failure, because the standard streams swallow the exception
 * itself. One HTTP client, one progress tracker and one abort flag serve the whole agent, so an
 * agent can run one transfer at a time. The status messages, their locked queue and the address
 * helpers do not depend on that state.
 */
#include "comm/agents/http_file_agent.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/program_info.h"

namespace talk {

namespace {

using vorel::TVorelCryptoFmx;

void HfaLog(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, aText);
}

// Gives 0 to 15 for a hex digit of either case, so 'c' and 'C' are both 12. The -1 for other
// characters lets FileNamePercentDecode tell a broken escape from a zero digit.
int HfaHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The unsigned parameter matters: with a signed char, a byte above 0x7F would shift to a negative
// index. Byte 0xE9 gives 14 and 9, so "%E9" is appended.
void HfaAppendEscaped(std::string& aOut, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  aOut += '%';
  aOut += hex[c >> 4];
  aOut += hex[c & 15];
}

}  // namespace

// ---------------------------------------------------------------------------
// Status messages

void THttpFileStatusMsgObj::Assign(const THttpFileStatusMsgObj& aObj) {
  MsgID = aObj.MsgID;
  TalkID = aObj.TalkID;
  RoomID = aObj.RoomID;
  WorkStatus = aObj.WorkStatus;
  Progress = aObj.Progress;
  Success = aObj.Success;
  PostFileWorkType = aObj.PostFileWorkType;
  ErrMsg = aObj.ErrMsg;
}

// The copy is made through the derived Assign, so a field added to this class has to be added
// there too or clones will lose it.
std::unique_ptr<THttpFileStatusMsgObj> THttpUploadStatusMsg::Clone() const {
  auto m = std::make_unique<THttpUploadStatusMsg>();
  m->Assign(*this);
  return m;
}

void THttpUploadStatusMsg::Assign(const THttpFileStatusMsgObj& aObj) {
  THttpFileStatusMsgObj::Assign(aObj);
  // The source may be another kind of message. Then the cast gives null, the shared fields are
  // still copied, and this object keeps its own FileName and DnUrl.
  if (const auto* u = dynamic_cast<const THttpUploadStatusMsg*>(&aObj)) {
    FileName = u->FileName;
    DnUrl = u->DnUrl;
  }
}

std::unique_ptr<THttpFileStatusMsgObj> THttpDownloadStatusMsg::Clone() const {
  auto m = std::make_unique<THttpDownloadStatusMsg>();
  m->Assign(*this);
  return m;
}

void THttpDownloadStatusMsg::Assign(const THttpFileStatusMsgObj& aObj) {
  THttpFileStatusMsgObj::Assign(aObj);
  if (const auto* d = dynamic_cast<const THttpDownloadStatusMsg*>(&aObj)) {
    FileName = d->FileName;
    SaveFileName = d->SaveFileName;
  }
}

void THttpFileStatusMsgQueue::Push(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj) {
  std::lock_guard<std::mutex> lock(FSync);
  // The test runs before the insert and uses "greater than", so a push at exactly 2000 waiting
  // messages still succeeds. The queue can therefore hold 2001, and the next push throws.
  if (FItems.size() > cLimit)
    throw vorel::EVorelError("THttpFileStatusMsgQueue.push error / limit over!!!");
  FItems.push_back(std::move(aMsgObj));
}

std::unique_ptr<THttpFileStatusMsgObj> THttpFileStatusMsgQueue::Pop() {
  std::lock_guard<std::mutex> lock(FSync);
  // An empty queue gives null at once instead of waiting, so a caller can drain it by popping
  // until null.
  if (FItems.empty()) return nullptr;
  auto m = std::move(FItems.front());
  FItems.pop_front();
  return m;
}

std::size_t THttpFileStatusMsgQueue::Count() const {
  std::lock_guard<std::mutex> lock(FSync);
  return FItems.size();
}

// ---------------------------------------------------------------------------
// TFileAuthRequester

TFileAuthRequester::TFileAuthRequester(const std::string& aReqUrl, std::string aSTID)
    : TRestClient(aReqUrl), FSTID(std::move(aSTID)) {
  // The file server's address and four keys: a few hundred bytes.
  SetMaxReplyBytes(cSmallReplyBytes);
}

// Encrypts a small JSON request, posts it, decrypts the reply with the same session key and reads
// the grant from it. Each failure gives false, and aOut is not touched until the reply has been
// accepted.
bool TFileAuthRequester::doRequest(const std::string& aTalkId, const std::string& aAuth,
                                   const std::string& aSessKey, TFileAccessAuth& aOut) {
  if (!Active()) return false;
  // The request envelope's seven headers, in their order.
  AddHeader("Encryption", "1");
  AddHeader("TalkID", aTalkId);
  AddHeader("STID", FSTID);
  AddHeader("Authenticator", aAuth);
  AddHeader("DevType", std::to_string(etWindows));
  AddHeader("ProgVer", vorel::GetVersionForDisp());
  AddHeader("ProtocolVer", "2");
  TJson req = TJson::object();
  req["stid"] = FSTID;
  req["ver"] = 2;
  const std::string text = req.dump();
  std::string body;
  try {
    const vorel::TBytes enc = TVorelCryptoFmx::AES128CBC_EncryptNonBase64(
        vorel::TBytes(text.begin(), text.end()), aSessKey);
    // The ciphertext is raw bytes, zeros included. The string serves here as a byte container with
    // a length, not as text.
    body.assign(enc.begin(), enc.end());
  } catch (const std::exception& e) {
    HfaLog(vorel::lolWarn, std::string("TFileAuthRequester.doRequest / Exception : ") + e.what());
    return false;
  }
  std::string reply;
  if (!SendEncStream(body, reply) || reply.empty()) return false;
  TJson j;
  try {
    const vorel::TBytes dec = TVorelCryptoFmx::AES128CBC_DecryptNonBase64(
        vorel::TBytes(reply.begin(), reply.end()), aSessKey);
    j = ParseJsonTextOrThrow(JsonBytes(dec));
  } catch (const std::exception& e) {
    HfaLog(vorel::lolWarn, std::string("TFileAuthRequester.doRequest / reply : ") + e.what());
    return false;
  }
  if (!j.is_object()) return false;
  auto r = j.find("result");
  // The result must be a JSON integer equal to 0. A missing key, the string "0" or 0.0 counts as a
  // refusal.
  if (r == j.end() || !r->is_number_integer() || r->get<int64_t>() != 0) return false;
  // A key that is absent or not a string leaves the field as the caller passed it in, so a reused
  // aOut can keep an earlier value.
  auto text_of = [&j](const char* aKey, std::string& aField) {
    auto it = j.find(aKey);
    if (it != j.end() && it->is_string()) aField = it->get<std::string>();
  };
  text_of("upurl", aOut.UpUrl);
  text_of("authid", aOut.AuthId);
  text_of("authsesskey", aOut.AuthSessKey);
  text_of("authkey", aOut.AuthKey);
  // This field is cleared first because the reply may omit the key. Without this, a reused aOut
  // would carry the key of an earlier grant.
  aOut.CDNApiKey.clear();
  text_of("cdnapikey", aOut.CDNApiKey);
  return true;
}

// ---------------------------------------------------------------------------
// TEncFileStreamBuf

std::streamsize TEncFileStreamBuf::xsgetn(char* s, std::streamsize n) {
  try {
    // The stream fills every request up to the end of the file, so a short
    // answer only ever means the end: the body is never cut short.
    return static_cast<std::streamsize>(FStream.Read(s, n));
  } catch (const std::exception& e) {
    // istream::read catches the exception and by default only sets badbit, so the reason would be
    // lost. Upload reads it back through Error() after the request.
    FError = e.what();
    throw;  // the istream sets badbit; the HTTP client aborts the request
  }
}

std::streambuf::int_type TEncFileStreamBuf::underflow() {
  // A peek at the stream therefore reports the end even when data is left. Consumers have to read
  // blocks or take single characters, which go through uflow.
  return traits_type::eof();  // no get area: every read goes through xsgetn
}

std::streambuf::int_type TEncFileStreamBuf::uflow() {
  char c = 0;
  // The conversion through to_int_type keeps a data byte of 0xFF distinct from the end-of-file
  // value.
  return xsgetn(&c, 1) == 1 ? traits_type::to_int_type(c) : traits_type::eof();
}

std::streamsize TEncFileStreamBuf::showmanyc() {
  // An upload reports the wire bytes still to be read. For a download there is nothing to read,
  // and 0 means that no estimate is given.
  return FStream.IsUpload() ? FStream.Size() - FStream.Position() : 0;
}

std::streamsize TEncFileStreamBuf::xsputn(const char* s, std::streamsize n) {
  try {
    return static_cast<std::streamsize>(FStream.Write(s, n));
  } catch (const std::exception& e) {
    FError = e.what();
    throw;  // the ostream sets badbit; the HTTP client stops the transfer
  }
}

std::streambuf::int_type TEncFileStreamBuf::overflow(int_type ch) {
  // An end-of-file argument carries no character to store, so nothing is written. not_eof turns it
  // into a value that the caller takes as success.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

// Works in wire positions. An upload can move freely within 0 to Size(): with size 1000 and
// position 300, +50 from the current place gives 350, 0 from the end gives 1000, and +1 from the
// end fails with -1.
std::streambuf::pos_type TEncFileStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                    std::ios_base::openmode) {
  if (!FStream.IsUpload()) {
    // A download is written strictly in sequence, so the one request it answers is "where am I",
    // with the count of bytes received. Real moves fail.
    if (off == 0 && dir == std::ios_base::cur) return pos_type(FStream.Received());
    return pos_type(off_type(-1));
  }
  off_type base = 0;
  if (dir == std::ios_base::cur) base = FStream.Position();
  if (dir == std::ios_base::end) base = FStream.Size();
  const off_type target = base + off;
  if (target < 0 || target > FStream.Size()) return pos_type(off_type(-1));
  // A pure position query arrives as offset 0 from the current place and must not disturb the
  // stream, so Seek is called only for a real change.
  if (target != FStream.Position()) FStream.Seek(target);
  return pos_type(target);
}

std::streambuf::pos_type TEncFileStreamBuf::seekpos(pos_type pos, std::ios_base::openmode m) {
  return seekoff(off_type(pos), std::ios_base::beg, m);
}

// ---------------------------------------------------------------------------
// Address rules

bool FileUrlHost(const std::string& aUrl, std::string& aHost) {
  // Cuts the address down step by step: scheme, authority, user information, port. For an
  // authority of "user@Host:8443" the result is "host". aHost is written only on success.
  std::string lower;
  const size_t schemeEnd = aUrl.find("://");
  if (schemeEnd == std::string::npos) return false;
  for (size_t i = 0; i < schemeEnd; ++i)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(aUrl[i])));
  if (lower != "http" && lower != "https") return false;
  const size_t start = schemeEnd + 3;
  // The authority ends at the first of these characters, so an "@" or ":" later in the path or
  // query cannot affect the host.
  size_t end = aUrl.find_first_of("/?#", start);
  if (end == std::string::npos) end = aUrl.size();
  std::string authority = aUrl.substr(start, end - start);
  // A backslash or a blank inside the authority is no address of ours.
  if (authority.find_first_of("\\ \t\r\n") != std::string::npos) return false;
  // The last "@" is the divider: "a@b@host" yields "host", not "b@host".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  // A bracketed IPv6 address contains colons itself, so it is cut at "]" and keeps its brackets.
  // The port rule below would stop at its first colon.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return false;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  aHost = host;
  return true;
}

// Compares whole host names without regard to case; scheme and port play no part. aTalkHost must
// be a bare host, because one written with a port would not match.
bool IsTrustedDownloadUrl(const std::string& aUrl, const std::string& aTalkHost,
                          const std::string& aUpUrl) {
  std::string host;
  if (!FileUrlHost(aUrl, host)) return false;
  std::string talk = aTalkHost;
  std::transform(talk.begin(), talk.end(), talk.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!talk.empty() && host == talk) return true;
  std::string upHost;
  // An upload address that is empty or has no usable host simply gives no second host to match,
  // and the answer is false.
  return !aUpUrl.empty() && FileUrlHost(aUpUrl, upHost) && host == upHost;
}

// "%" is not escaped, so an address that already holds "%20" passes unchanged instead of becoming
// "%2520", while a bare blank becomes "%20".
std::string UrlEncodeWhole(const std::string& aUrl) {
  static const std::string kUnsafe = " \"<>\\^`{|}";
  std::string out;
  out.reserve(aUrl.size());
  for (unsigned char c : aUrl) {
    if (c < 0x21 || c > 0x7E || kUnsafe.find(static_cast<char>(c)) != std::string::npos)
      HfaAppendEscaped(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Works byte by byte, so a UTF-8 character of three bytes becomes three escapes. Three output
// characters per byte is the worst case, which the reserve covers.
std::string FileNamePercentEncode(const std::string& aText) {
  std::string out;
  out.reserve(aText.size() * 3);
  for (unsigned char c : aText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      HfaAppendEscaped(out, c);
  }
  return out;
}

std::string FileNamePercentDecode(const std::string& aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    // Two more characters must follow the "%". In "%41" the last index is 2 and the test passes,
    // giving "A"; in "%4" it fails and both characters are copied as they are.
    if (aText[i] == '%' && i + 2 < aText.size()) {
      const int hi = HfaHexValue(aText[i + 1]);
      const int lo = HfaHexValue(aText[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits, and the loop's own step passes the "%". When a digit is invalid,
        // only the "%" is copied and the scan goes on with the next character.
        i += 2;
        continue;
      }
    }
    out += aText[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// TClientHttpAgent

TClientHttpAgent::TClientHttpAgent()
    : FHttpClient(std::make_unique<TIdHttpClient>(true, true)),
      FProgress(
          [this](THttpWorkType aType, int aProgress) { DoNotifyProgress(aType, aProgress); }) {
  // The client keeps a pointer to this agent's flag, which is how AbortTransfers, called from
  // another thread, reaches a request in flight.
  FHttpClient->SetAbortFlag(&FAbortHttp);
  // File bodies move in 256 KiB pieces (a fixed cost per transfer, not per
  // file size).
  FHttpClient->ReceiveBufferSize = int64_t{256} * 1024;
  FHttpClient->SendBufferSize = int64_t{256} * 1024;
  // These run inside libcurl's callbacks: nothing may escape from them.
  FHttpClient->OnWorkBegin = [this](THttpWorkMode aMode, int64_t aCountMax) {
    try {
      // The download's wire length is the reply's content length; the
      // stream needs it to know which block is the last. Without one the
      // length stays 0 and the first byte fails the download.
      if (aMode == THttpWorkMode::wmRead && FDownloadStream && FDownloadStream->Size() < 0 &&
          FDownloadStream->Received() == 0)
        FDownloadStream->SetSize(aCountMax > 0 ? aCountMax : 0);
      FProgress.WorkBegin(aMode, aCountMax);
    } catch (const std::exception& e) {
      HfaLog(vorel::lolWarn, std::string("TClientHttpAgent.OnWorkBegin / Exception : ") + e.what());
    }
  };
  FHttpClient->OnWork = [this](THttpWorkMode aMode, int64_t aCount) {
    try {
      FProgress.Work(aMode, aCount);
    } catch (const std::exception& e) {
      HfaLog(vorel::lolWarn, std::string("TClientHttpAgent.OnWork / Exception : ") + e.what());
    }
  };
}

TClientHttpAgent::~TClientHttpAgent() = default;

void TClientHttpAgent::SetActive(bool aValue) {
  if (FActive.load() == aValue) return;
  if (aValue) {
    // Clears an abort left from an earlier run. Neither Upload nor Download resets the flag, so
    // without this an agent that was aborted and activated again would have its new transfers
    // aborted too. The flags are set before the hook runs, so DoActivate already sees the agent as
    // active.
    FAbortHttp.store(false);
    FActive.store(true);
    DoActivate();
  } else {
    FActive.store(false);
    DoDeactivate();
  }
}

bool TClientHttpAgent::doRequestFileAuth(const std::string& aReqUrl, const std::string& aTalkId,
                                         const std::string& aAuth, const std::string& aSTID,
                                         const std::string& aSessKey, TFileAccessAuth& aOut) {
  try {
    TFileAuthRequester requester(aReqUrl, aSTID);
    // The access request uses a client of its own. Lending it the agent's abort flag lets
    // AbortTransfers end this step as well as the transfers.
    if (requester.HttpClient()) requester.HttpClient()->SetAbortFlag(&FAbortHttp);
    return requester.doRequest(aTalkId, aAuth, aSessKey, aOut);
  } catch (const std::exception& e) {
    HfaLog(vorel::lolWarn,
           std::string("TClientHttpAgent.doRequestFileAuth / Exception : ") + e.what());
    return false;
  }
}

// Sends the identifying headers encrypted under the grant's session key, then streams the file as
// the body. Exceptions end here as false, and the connection is closed on both paths.
bool TClientHttpAgent::Upload(const std::string& aFilePath, const std::string& aKeyTalkId,
                              const std::string& aMsgID, const std::string& aUpUrl,
                              const TFileAccessAuth& aAccess, std::string& aReply,
                              const std::string& aSecretKey, int aFileType) {
  FProgress.SetMode(THttpWorkMode::wmWrite);
  FProgress.Reset();
  bool ok = false;
  try {
    TIdHttpClient& h = *FHttpClient;
    h.ConnectTimeout = std::chrono::milliseconds(cTransferConnectTimeOutMs);
    // The client is reused between transfers, so headers of the previous request have to be
    // dropped before new ones are added.
    h.clearHeader();
    h.AddHeader("Filetype", std::to_string(aFileType));
    h.AddHeader("FileID", TVorelCryptoFmx::AES128CBC_EncryptUrl(aMsgID, aAccess.AuthSessKey));
    // The name without its folder, percent-encoded, then encrypted.
    const std::string base = aFilePath.substr(aFilePath.find_last_of('/') + 1);
    h.AddHeader("Filename", TVorelCryptoFmx::AES128CBC_EncryptUrl(FileNamePercentEncode(base),
                                                                  aAccess.AuthSessKey));
    h.AddHeader("AuthID", aAccess.AuthId);
    h.AddHeader("AuthKey", aAccess.AuthKey);
    // Each of the next three objects refers to the one before it, so this order also makes them go
    // away in the right order.
    TEncFileStream file(aFilePath, MakeEncFileKey(aKeyTalkId, aMsgID, aSecretKey), true);
    TEncFileStreamBuf buf(file);
    std::istream body(&buf);
    std::ostringstream reply;
    h.Post(aUpUrl, body, reply);
    // A read failure may show up only as a bad stream, so Post returning normally is not proof of
    // success. The stored text is checked first because it names the cause.
    if (!buf.Error().empty()) throw vorel::EVorelError(buf.Error());
    if (body.bad()) throw vorel::EVorelError("file read failed");
    // The reply is handed out before the status is judged, so a caller also gets the server's text
    // for a status other than 200.
    aReply = reply.str();
    ok = h.ResponseCode() == 200;
  } catch (const std::exception& e) {
    HfaLog(vorel::lolWarn, std::string("TClientHttpAgent.Upload / Exception : ") + e.what());
    ok = false;
  }
  Close();
  return ok;
}

// Returning normally does not mean HTTP 200, because the status is not checked here. The caller
// asks Responsecode.
void TClientHttpAgent::Download(const std::string& aUrl, TEncFileStream& aDest,
                                const std::string& aMsgID, const TFileAccessAuth& aAccess) {
  FProgress.SetMode(THttpWorkMode::wmRead);
  FProgress.Reset();
  TIdHttpClient& h = *FHttpClient;
  h.clearHeader();
  h.AddHeader("FileID", TVorelCryptoFmx::AES128CBC_EncryptUrl(aMsgID, aAccess.AuthSessKey));
  h.AddHeader("AuthID", aAccess.AuthId);
  h.AddHeader("AuthKey", aAccess.AuthKey);
  h.ConnectTimeout = std::chrono::milliseconds(cTransferConnectTimeOutMs);
  TEncFileStreamBuf buf(aDest);
  std::ostream out(&buf);
  // Opens the path by which OnWorkBegin hands the content length to the stream. It is cleared on
  // both outcomes, since aDest belongs to the caller and may be gone before the next request.
  FDownloadStream = &aDest;
  try {
    h.Get(UrlEncodeWhole(aUrl), out);
    FDownloadStream = nullptr;
  } catch (const std::exception& e) {
    FDownloadStream = nullptr;
    HfaLog(vorel::lolError, std::string("TClientHttpAgent.Download / Exception : ") + e.what());
    Close();
    // When the file stream caused the failure, its own text replaces the client's error. Otherwise
    // the client's exception goes on unchanged.
    if (!buf.Error().empty()) throw vorel::EVorelError(buf.Error());
    throw;
  }
  Close();
  // Covers a write failure that the output stream swallowed while Get itself returned normally.
  if (!buf.Error().empty()) throw vorel::EVorelError(buf.Error());
}

std::string TClientHttpAgent::GetHeader(const std::string& aName) const {
  // Reverses the percent-encoding that file names get before sending. A value without escapes
  // comes back unchanged.
  return FileNamePercentDecode(FHttpClient->ResponseHeader(aName));
}

int TClientHttpAgent::Responsecode() const {
  return FHttpClient->ResponseCode();
}

// Failures are logged and not passed on, because Download calls this while handling an exception,
// and a new one would replace the error the caller needs to see.
void TClientHttpAgent::Close() {
  try {
    FHttpClient->Disconnect();
  } catch (const std::exception& e) {
    HfaLog(vorel::lolDebug, std::string("TClientHttpAgent.Close. Exception : ") + e.what());
  }
}

}  // namespace talk
