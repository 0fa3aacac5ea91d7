// The HTTP file agent base that every transfer to and from the file servers
// rests on: the file-access request to the talk server (a one-time upload or
// download address and the keys for it), the upload of a file body and the
// download into a file, both through the encrypting file stream, and the
// progress bookkeeping. The queued upload and download agents
// (file_upload_agent.h, file_download_agent.h) and the synchronous loaders
// (http_loaders.h) derive from it.
//
// Bodies stream: an upload reads the file one request chunk at a time
// straight into the HTTP client's buffer, a download writes each received
// piece through the cipher to the file; neither holds the file in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "comm/agents/enc_file_stream.h"
#include "comm/agents/file_transfer_rules.h"
#include "comm/transport/http.h"
#include "comm/transport/rest.h"

namespace talk {

// What a finished download asks of the receiver.
enum EPostFileWorkType { pfwNone = 0, pfwFileOpen = 1, pfwStoreOpen = 2 };

// "Filetype" values the file server receives.
inline constexpr int cFileTypeChatAttach = 0;
inline constexpr int cFileTypeOrgChart = 1;
inline constexpr int cFileTypeProfilePicture = 2;
inline constexpr int cFileTypePrefetch = 99;  // access request only, no file

// Error texts of the end statuses (peers' logs and the chat view know them).
inline constexpr char cFileAuthFailText[] = "Request File Auth Fail!";
inline constexpr char cUnknownJsonText[] = "Unkown JSON Data";
inline constexpr char cHttpResponseCodeText[] = "HTTP Response Code : ";
inline constexpr char cBadDownloadAddressText[] = "Invalid download address";

// ---- Status messages

class THttpFileStatusMsgObj {
 public:
  virtual ~THttpFileStatusMsgObj() = default;
  virtual std::unique_ptr<THttpFileStatusMsgObj> Clone() const = 0;
  virtual void Assign(const THttpFileStatusMsgObj& aObj);

  std::string MsgID;
  std::string TalkID;
  std::string RoomID;
  THttpWorkType WorkStatus = hwtBegin;
  std::int32_t Progress = 0;
  bool Success = false;
  EPostFileWorkType PostFileWorkType = pfwNone;
  std::string ErrMsg;
};

class THttpUploadStatusMsg : public THttpFileStatusMsgObj {
 public:
  std::unique_ptr<THttpFileStatusMsgObj> Clone() const override;
  void Assign(const THttpFileStatusMsgObj& aObj) override;
  std::string FileName;  // local path of the uploaded file
  std::string DnUrl;     // the file address the server returned
};

class THttpDownloadStatusMsg : public THttpFileStatusMsgObj {
 public:
  std::unique_ptr<THttpFileStatusMsgObj> Clone() const override;
  void Assign(const THttpFileStatusMsgObj& aObj) override;
  std::string FileName;      // the name the file was uploaded under
  std::string SaveFileName;  // the full local path written
};

// First in, first out; owns its messages.
class THttpFileStatusMsgQueue {
 public:
  // A push onto a queue that already holds more than this many is refused.
  static constexpr std::size_t cLimit = 2000;
  // Throws std::runtime_error("THttpFileStatusMsgQueue.push error / limit
  // over!!!") when full; the message is freed then.
  void Push(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj);
  std::unique_ptr<THttpFileStatusMsgObj> Pop();
  std::size_t Count() const;

 private:
  mutable std::mutex FSync;
  std::deque<std::unique_ptr<THttpFileStatusMsgObj>> FItems;
};

// ---- The file-access request

// What a file-access reply grants.
struct TFileAccessAuth {
  std::string UpUrl;        // "upurl": the upload address
  std::string AuthId;       // "authid"
  std::string AuthSessKey;  // "authsesskey": encrypts FileID, Filename, the replies
  std::string AuthKey;      // "authkey"
  std::string CDNApiKey;    // "cdnapikey", empty when absent
};

// The REST client of one file-access request address.
class TFileAuthRequester : public TRestClient {
 public:
  TFileAuthRequester(const std::string& aReqUrl, std::string aSTID);
  // Posts {"stid","ver":2} under the session key with the request envelope's
  // seven headers; true and aAuth filled when the reply opens and carries
  // "result" 0.
  bool doRequest(const std::string& aTalkId, const std::string& aAuth, const std::string& aSessKey,
                 TFileAccessAuth& aOut);

 private:
  std::string FSTID;
};

// ---- Stream adapters between the HTTP client and TEncFileStream

// An istream/ostream buffer over an encrypting file stream: reads hand the
// HTTP client wire bytes straight into its buffer (an upload), writes take
// received wire bytes (a download). A failure of the file stream is kept in
// Error() and turns into a failed request (the istream/ostream sets badbit).
class TEncFileStreamBuf : public std::streambuf {
 public:
  explicit TEncFileStreamBuf(TEncFileStream& aStream) : FStream(aStream) {}
  const std::string& Error() const { return FError; }

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  int_type underflow() override;
  int_type uflow() override;
  std::streamsize showmanyc() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override;

 private:
  TEncFileStream& FStream;
  std::string FError;
};

// ---- Address rules

// Splits an http or https address into its lower-case host; false for any
// other scheme or an address without a host. User information before "@" is
// not part of the host.
[[nodiscard]] bool FileUrlHost(const std::string& aUrl, std::string& aHost);
// A download address is used only when it is http or https and its host is
// the talk host or the host of the file-access reply's upload address.
bool IsTrustedDownloadUrl(const std::string& aUrl, const std::string& aTalkHost,
                          const std::string& aUpUrl);
// Percent-encodes a whole address as the download does: bytes outside
// printable ASCII, the blank and `"<>\^`{|}` become %XX; everything else
// (":/?#[]@!$&'()*+,;=%" included) stays.
std::string UrlEncodeWhole(const std::string& aUrl);
// Percent-encoding of a file name for the "Filename" header: letters,
// digits and "-_.~" stay, every other byte becomes %XX.
std::string FileNamePercentEncode(const std::string& aText);
// Percent-decoding ("+" stays "+"); a broken escape stays as it is.
std::string FileNamePercentDecode(const std::string& aText);

// ---- The agent base

class TClientHttpAgent {
 public:
  // Connect time-out of the file transfers themselves.
  static constexpr int cTransferConnectTimeOutMs = 3000;

  TClientHttpAgent();
  virtual ~TClientHttpAgent();
  TClientHttpAgent(const TClientHttpAgent&) = delete;
  TClientHttpAgent& operator=(const TClientHttpAgent&) = delete;

  bool Active() const { return FActive.load(); }
  // A change calls DoActivate or DoDeactivate; the same value does nothing.
  void SetActive(bool aValue);

  bool doRequestFileAuth(const std::string& aReqUrl, const std::string& aTalkId,
                         const std::string& aAuth, const std::string& aSTID,
                         const std::string& aSessKey, TFileAccessAuth& aOut);
  // Posts the file encrypted under the per-file key of aKeyTalkId, aMsgID and
  // aSecretKey; true on HTTP 200 (the raw reply in aReply). Failures are
  // logged and give false (Responsecode tells the status, 0 without one).
  bool Upload(const std::string& aFilePath, const std::string& aKeyTalkId,
              const std::string& aMsgID, const std::string& aUpUrl, const TFileAccessAuth& aAccess,
              std::string& aReply, const std::string& aSecretKey, int aFileType);
  // GETs aUrl (encoded as a whole) into aDest. Throws what the HTTP client
  // or the file stream throws; the connection is closed in every case.
  void Download(const std::string& aUrl, TEncFileStream& aDest, const std::string& aMsgID,
                const TFileAccessAuth& aAccess);
  // The URL-decoded value of a header of the last reply.
  std::string GetHeader(const std::string& aName) const;
  int Responsecode() const;
  void Close();

  // Set before an owner joins the transferring thread: a transfer in flight
  // ends within about 50 ms.
  void AbortTransfers() { FAbortHttp.store(true); }

  TIdHttpClient& HttpClient() { return *FHttpClient; }

 protected:
  virtual void DoActivate() {}
  virtual void DoDeactivate() {}
  virtual void DoNotifyProgress(THttpWorkType aWorkType, int aProgress) = 0;

  std::unique_ptr<TIdHttpClient> FHttpClient;
  THttpFileProgress FProgress;
  std::atomic<bool> FActive{false};
  std::atomic<bool> FAbortHttp{false};

 private:
  // The download being written: the reply's content length is announced to
  // it when the body begins.
  TEncFileStream* FDownloadStream = nullptr;
};

}  // namespace talk
