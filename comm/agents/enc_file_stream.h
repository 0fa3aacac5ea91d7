// TEncFileStream: the file stream through which every file body travels to
// and from the file servers, encrypted on the fly.
//
// The body on the wire is the file cut into 16-byte blocks: every whole block
// is encrypted alone with AES-128 (ECB) under the per-file key, and the last
// (size mod 16) bytes, which make no whole block, are each combined by
// exclusive or with one fixed mask byte. A file shorter than 16 bytes is thus
// entirely masked; the wire body is exactly as long as the file.
//
// Uploads read the file and hand out wire bytes (Read); downloads take wire
// bytes and write the file (Write). Neither holds the file: an upload works in
// the caller's buffer, a download keeps at most 65,536 received bytes that
// wait for the rest of their block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/crypto/aes.h"
#include "foundation/runtime/buffer.h"
#include "foundation/system/constants.h"

namespace talk {

// The mask of the final partial block (shared by every client and file
// server; see foundation/system/constants.h).
inline constexpr std::uint8_t kEncFileTailMask = vorel::constants::kEncFileTailMask;

// The per-file key: the first 16 characters of the Base64url SHA-256 of the
// writer's talk id, the message id and the secret key (empty outside secret
// rooms) joined without separators, hashed as ANSI text.
std::string MakeEncFileKey(const std::string& aWriterTalkId, const std::string& aMsgId,
                           const std::string& aSecretKey);

class TEncFileStream {
 public:
  // Bytes of received wire data a download holds at most.
  static constexpr std::int32_t kRcvBufferSize = 65536;

  // Upload (aIsUpload): opens AFileName for reading. Download: creates it
  // (replacing a regular file of that name; a symbolic link is refused) with
  // mode 0600. aFildId is the 16-character key text (MakeEncFileKey); it must
  // give 16 ANSI bytes. Throws std::runtime_error when the file cannot be
  // opened or created, std::invalid_argument on a bad key text.
  TEncFileStream(const std::string& AFileName, const std::string& aFildId, bool aIsUpload);
  ~TEncFileStream();
  TEncFileStream(const TEncFileStream&) = delete;
  TEncFileStream& operator=(const TEncFileStream&) = delete;

  // Upload: up to aCount wire bytes from the current position into aBuffer;
  // returns the count given, which is aCount until the end of the file (a
  // request that is not a whole number of blocks is still filled, so a short
  // answer always means the end). The file size is taken when the stream is
  // opened; a file that turns out shorter while it is read raises
  // std::runtime_error instead of ending the body early.
  std::int64_t Read(void* aBuffer, std::int64_t aCount);

  // Download: takes aCount wire bytes. Whole blocks are decrypted and
  // written as they complete; the final partial block is unmasked when the
  // announced length (SetSize) is reached. Returns aCount. Raises
  // std::runtime_error when no length was announced, on more bytes than
  // announced, or when the file cannot be written.
  std::int64_t Write(const void* aBuffer, std::int64_t aCount);

  // Download: announces the wire length (the reply's content length) before
  // the first Write; only allowed before any byte was received.
  void SetSize(std::int64_t aNewSize);

  // Upload: moves the read position (a resent request starts again at 0).
  void Seek(std::int64_t aPosition);

  // Upload: the file size. Download: the announced length (-1 before SetSize).
  std::int64_t Size() const { return FSize; }
  // Upload: wire bytes handed out. Download: file bytes written.
  std::int64_t Position() const { return FPosition; }
  // Download: wire bytes received so far.
  std::int64_t Received() const { return FReceived; }
  // Download: every announced byte has arrived and is in the file.
  bool Complete() const;
  bool IsUpload() const { return FIsUpload; }
  const std::string& FileName() const { return FFileName; }

  // Closes the file; a failed close of a download raises std::runtime_error.
  // Later calls do nothing.
  void Close();

 private:
  void ReadFileAt(std::int64_t aOffset, std::uint8_t* aOut, std::int64_t aCount);
  void WriteFile(const std::uint8_t* aData, std::int64_t aCount);
  void DrainRcvBuffer();

  std::string FFileName;
  int FFd = -1;
  bool FIsUpload;
  vorel::TAESContext FCtx{};  // encryption (upload) or decryption (download)
  std::int64_t FSize = -1;
  std::int64_t FPosition = 0;
  std::int64_t FReceived = 0;
  // Upload: the last block encrypted for a request that ended inside it.
  std::int64_t FScratchBlock = -1;
  vorel::TAESBlock FScratch{};
  // Download: received wire bytes not yet written, and room to decrypt them.
  std::unique_ptr<vorel::TBuffer> FRcvBuffer;
  std::unique_ptr<std::uint8_t[]> FWorkBuffer;
};

}  // namespace talk
