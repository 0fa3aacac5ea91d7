#include "comm/agents/enc_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/crypto/aes_ecb.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/text/code_page.h"

namespace talk {

namespace {

std::string EncFileErrText(const char* aWhat, const std::string& aFileName, int aErrno) {
  return std::string(aWhat) + " " + aFileName + ": " + std::strerror(aErrno);
}

// Opens without blocking (a FIFO would otherwise wait for its other end) and
// accepts only a regular file.
int EncFileOpenRegular(const std::string& aFileName, int aFlags, struct stat& aStat) {
  const int fd = ::open(aFileName.c_str(), aFlags | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) throw vorel::EVorelError(EncFileErrText("Cannot open", aFileName, errno));
  if (::fstat(fd, &aStat) != 0 || !S_ISREG(aStat.st_mode)) {
    ::close(fd);
    throw vorel::EVorelError("Not a regular file: " + aFileName);
  }
  return fd;
}

}  // namespace

std::string MakeEncFileKey(const std::string& aWriterTalkId, const std::string& aMsgId,
                           const std::string& aSecretKey) {
  return vorel::TVorelCryptoFmx::SHA256_hashbase64url(aWriterTalkId + aMsgId + aSecretKey)
      .substr(0, 16);
}

TEncFileStream::TEncFileStream(const std::string& AFileName, const std::string& aFildId,
                               bool aIsUpload)
    : FFileName(AFileName), FIsUpload(aIsUpload) {
  const std::string key = vorel::Utf8ToAnsi(aFildId);
  if (key.size() != 16) throw std::invalid_argument("Invalid AES-Key size");
  const int rc = aIsUpload ? vorel::AES_ECB_Init_Encr(key.data(), 128, FCtx)
                           : vorel::AES_ECB_Init_Decr(key.data(), 128, FCtx);
  if (rc != vorel::AES_Err_Ok) throw std::invalid_argument("Invalid AES-Key size");

  struct stat st {};
  if (aIsUpload) {
    FFd = EncFileOpenRegular(AFileName, O_RDONLY, st);
    FSize = st.st_size;
    return;
  }
  FRcvBuffer = std::make_unique<vorel::TBuffer>(kRcvBufferSize);
  FWorkBuffer = std::make_unique<std::uint8_t[]>(kRcvBufferSize);
  // A symbolic link planted under the chosen name is refused (O_NOFOLLOW),
  // so the download cannot be written anywhere but into the store folder.
  FFd = EncFileOpenRegular(AFileName, O_WRONLY | O_CREAT | O_NOFOLLOW, st);
  if (::ftruncate(FFd, 0) != 0) {
    const int err = errno;
    ::close(FFd);
    FFd = -1;
    throw vorel::EVorelError(EncFileErrText("Cannot create", AFileName, err));
  }
}

TEncFileStream::~TEncFileStream() {
  if (FFd >= 0) ::close(FFd);
}

void TEncFileStream::Close() {
  if (FFd < 0) return;
  const int rc = ::close(FFd);
  const int err = errno;
  FFd = -1;
  if (rc != 0 && !FIsUpload)
    throw vorel::EVorelError(EncFileErrText("Cannot write", FFileName, err));
}

bool TEncFileStream::Complete() const {
  return !FIsUpload && FSize >= 0 && FPosition == FSize && FRcvBuffer->Count() == 0;
}

// ---- Upload

void TEncFileStream::ReadFileAt(std::int64_t aOffset, std::uint8_t* aOut, std::int64_t aCount) {
  // pread may return fewer bytes than asked; only the end of the file stops
  // it, and that end must not come before the size the body announced.
  while (aCount > 0) {
    const ssize_t r = ::pread(FFd, aOut, static_cast<size_t>(aCount), aOffset);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw vorel::EVorelError(EncFileErrText("Cannot read", FFileName, errno));
    }
    if (r == 0) throw vorel::EVorelError("The file got shorter while it was sent: " + FFileName);
    aOut += r;
    aOffset += r;
    aCount -= r;
  }
}

std::int64_t TEncFileStream::Read(void* aBuffer, std::int64_t aCount) {
  if (!FIsUpload) throw std::logic_error("TEncFileStream.Read on a download stream");
  if (FFd < 0) throw vorel::EVorelError("TEncFileStream is closed");
  if (aCount <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(aBuffer);
  const std::int64_t bodyEnd = FSize - FSize % 16;  // end of the whole blocks
  std::int64_t done = 0;
  while (done < aCount && FPosition < FSize) {
    const std::int64_t want = aCount - done;
    if (FPosition >= bodyEnd) {
      // The tail: fewer than 16 bytes, each masked.
      const std::int64_t n = std::min(want, FSize - FPosition);
      ReadFileAt(FPosition, out + done, n);
      for (std::int64_t i = 0; i < n; ++i) out[done + i] ^= kEncFileTailMask;
      done += n;
      FPosition += n;
    } else if (FPosition % 16 == 0 && want >= 16) {
      // Whole blocks straight into the caller's buffer, encrypted in place.
      const std::int64_t n = std::min(want - want % 16, bodyEnd - FPosition);
      ReadFileAt(FPosition, out + done, n);
      if (vorel::AES_ECB_Encrypt(out + done, out + done, n, FCtx) != vorel::AES_Err_Ok)
        throw vorel::EVorelError("TEncFileStream: block encryption failed");
      done += n;
      FPosition += n;
    } else {
      // A request that starts or ends inside a block: encrypt that block
      // aside and hand out its part, so no request is answered short.
      const std::int64_t block = FPosition / 16;
      if (block != FScratchBlock) {
        ReadFileAt(block * 16, FScratch.data(), 16);
        if (vorel::AES_ECB_Encrypt(FScratch.data(), FScratch.data(), 16, FCtx) != vorel::AES_Err_Ok)
          throw vorel::EVorelError("TEncFileStream: block encryption failed");
        FScratchBlock = block;
      }
      const std::int64_t inBlock = FPosition % 16;
      const std::int64_t n = std::min<std::int64_t>(16 - inBlock, want);
      std::memcpy(out + done, FScratch.data() + inBlock, static_cast<size_t>(n));
      done += n;
      FPosition += n;
    }
  }
  return done;
}

void TEncFileStream::Seek(std::int64_t aPosition) {
  if (!FIsUpload) throw std::logic_error("TEncFileStream.Seek on a download stream");
  if (aPosition < 0 || aPosition > FSize)
    throw std::invalid_argument("TEncFileStream.Seek outside the file");
  FPosition = aPosition;
}

// ---- Download

void TEncFileStream::SetSize(std::int64_t aNewSize) {
  if (FIsUpload) throw std::logic_error("TEncFileStream.SetSize on an upload stream");
  if (aNewSize < 0) throw std::invalid_argument("TEncFileStream.SetSize: negative length");
  if (FReceived > 0)
    throw vorel::EVorelError("TEncFileStream: the length must be known before the data");
  FSize = aNewSize;
}

void TEncFileStream::WriteFile(const std::uint8_t* aData, std::int64_t aCount) {
  while (aCount > 0) {
    const ssize_t w = ::write(FFd, aData, static_cast<size_t>(aCount));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw vorel::EVorelError(EncFileErrText("Cannot write", FFileName, errno));
    }
    aData += w;
    aCount -= w;
  }
}

void TEncFileStream::DrainRcvBuffer() {
  const std::int32_t buffered = FRcvBuffer->Count();
  // File bytes still to come; the file position is always a whole number of
  // blocks until the final chunk, so buffered % 16 == received % 16.
  const std::int64_t toCome = FSize - FPosition;
  std::uint8_t* work = FWorkBuffer.get();
  if (buffered < toCome) {
    const std::int32_t whole = buffered - buffered % 16;
    if (whole == 0) return;
    FRcvBuffer->Get(work, whole);
    if (vorel::AES_ECB_Decrypt(work, work, whole, FCtx) != vorel::AES_Err_Ok)
      throw vorel::EVorelError("TEncFileStream: block decryption failed");
    WriteFile(work, whole);
    FPosition += whole;
    return;
  }
  // The final chunk: whole blocks, then the (length mod 16) masked bytes.
  const std::int32_t tail = buffered % 16;
  const std::int32_t whole = buffered - tail;
  FRcvBuffer->Get(work, buffered);
  if (whole > 0 && vorel::AES_ECB_Decrypt(work, work, whole, FCtx) != vorel::AES_Err_Ok)
    throw vorel::EVorelError("TEncFileStream: block decryption failed");
  for (std::int32_t i = whole; i < buffered; ++i) work[i] ^= kEncFileTailMask;
  WriteFile(work, buffered);
  FPosition += buffered;
}

std::int64_t TEncFileStream::Write(const void* aBuffer, std::int64_t aCount) {
  if (FIsUpload) throw std::logic_error("TEncFileStream.Write on an upload stream");
  if (FFd < 0) throw vorel::EVorelError("TEncFileStream is closed");
  if (aCount <= 0) return 0;
  if (FSize < 0) throw vorel::EVorelError("TEncFileStream: download length unknown");
  if (aCount > FSize - FReceived)
    throw vorel::EVorelError("TEncFileStream: more data than the announced length");
  const auto* in = static_cast<const std::uint8_t*>(aBuffer);
  std::int64_t left = aCount;
  while (left > 0) {
    // After each drain fewer than 16 bytes stay, so there is always room.
    const std::int32_t room = kRcvBufferSize - FRcvBuffer->Count();
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, room));
    if (!FRcvBuffer->Put(in, n)) throw std::logic_error("TEncFileStream: receive buffer full");
    in += n;
    left -= n;
    FReceived += n;
    DrainRcvBuffer();
  }
  return aCount;
}

}  // namespace talk
