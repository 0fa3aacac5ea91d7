#include "foundation/crypto/template_encrypter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/crypto/aes_cbc.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/hw_info.h"

namespace vorel {
namespace {

// One piece of plain text: a multiple of 16 (AES blocks) and of 3 (whole
// Base64 groups), so the pieces' Base64 texts simply concatenate. 48 KiB of
// page is 64 KiB of Base64, small enough to stay in the CPU caches.
constexpr std::size_t kTplPiece = std::size_t{48} * 1024;
constexpr std::size_t kTplTextPiece = kTplPiece / 3 * 4;

// Made where the caller fails: the trace names the caller.
[[noreturn]] void TplFail(const std::string& aText,
                          const TSourcePlace& aWhere = TSourcePlace::current()) {
  throw EVorelError(aText, aWhere);
}

std::string TplQuoted(const std::string& aPath) {
  return "\"" + aPath + "\"";
}

[[noreturn]] void TplFailErrno(const char* aWhat, const std::string& aPath, int aErr) {
  TplFail(std::string(aWhat) + " " + TplQuoted(aPath) + ". " + std::strerror(aErr));
}

// A source opened without blocking (a FIFO would otherwise wait for a
// writer) and accepted only when it is a regular file of at most aMax bytes.
class TTplSource {
 public:
  TTplSource(const std::string& aPath, std::uint64_t aMax) : FPath(aPath), FMax(aMax) {
    FFd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (FFd < 0) TplFailErrno("Cannot open file", aPath, errno);
    struct stat st {};
    if (::fstat(FFd, &st) != 0) {
      const int e = errno;
      ::close(FFd);
      TplFailErrno("Cannot read file", aPath, e);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(FFd);
      TplFail("Cannot read file " + TplQuoted(aPath) + ". It is not a regular file.");
    }
    FSize = static_cast<std::uint64_t>(st.st_size);
    if (FSize > FMax) {
      ::close(FFd);
      TooLarge();
    }
  }
  ~TTplSource() { ::close(FFd); }
  TTplSource(const TTplSource&) = delete;
  TTplSource& operator=(const TTplSource&) = delete;

  std::uint64_t Size() const { return FSize; }

  // Up to aLen bytes; 0 at the end. A file that grows past the limit while
  // it is read is refused as well.
  std::size_t Read(char* aBuf, std::size_t aLen) {
    for (;;) {
      const ssize_t n = ::read(FFd, aBuf, aLen);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) TplFailErrno("Cannot read file", FPath, errno);
      FRead += static_cast<std::uint64_t>(n);
      if (FRead > FMax) TooLarge();
      return static_cast<std::size_t>(n);
    }
  }

 private:
  [[noreturn]] void TooLarge() const {
    TplFail("Cannot read file " + TplQuoted(FPath) + ". It is larger than " + std::to_string(FMax) +
            " bytes.");
  }
  std::string FPath;
  std::uint64_t FMax;
  std::uint64_t FSize = 0, FRead = 0;
  int FFd = -1;
};

constexpr const char kTplTempMark[] = ".tmp";
constexpr std::size_t kTplTempDigits = 12;

// The destination's folder ("." for a bare name) and its last component.
std::pair<std::string, std::string> TplSplitPath(const std::string& aPath) {
  const auto slash = aPath.rfind('/');
  if (slash == std::string::npos) return {".", aPath};
  return {slash == 0 ? "/" : aPath.substr(0, slash), aPath.substr(slash + 1)};
}

bool TplIsTempName(const std::string& aName, const std::string& aDstName) {
  const std::string prefix = aDstName + kTplTempMark;
  if (aName.size() != prefix.size() + kTplTempDigits ||
      aName.compare(0, prefix.size(), prefix) != 0)
    return false;
  return std::all_of(aName.begin() + static_cast<std::ptrdiff_t>(prefix.size()), aName.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The destination: refused when it exists and is not a regular file; written
// to a new temporary file beside it (created exclusively, never through a
// link, and locked while it is written) and renamed over it on Commit.
// Without a Commit the temporary file goes and the old destination stays as
// it was.
class TTplDestination {
 public:
  TTplDestination(const std::string& aPath, const TTemplateLimits& aLimits)
      : FPath(aPath), FOnTemp(aLimits.OnTempFile) {
    CheckReplaceable();
    TTemplateEncrypter::RemoveStaleTempFiles(aPath);
    std::array<std::uint8_t, kTplTempDigits / 2> r{};
    for (int attempt = 0; attempt < 8 && FFd < 0; ++attempt) {
      SecureRandomBytes(r.data(), r.size());
      std::string tmp = aPath + kTplTempMark;
      for (const std::uint8_t b : r) {
        tmp += "0123456789abcdef"[b >> 4];
        tmp += "0123456789abcdef"[b & 15];
      }
      FFd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (FFd >= 0) {
        // The lock tells a later run that the file is being written; the
        // system drops it when the writer ends in any way, kill -9 included.
        // Another run that removes leftovers may take the new file for one
        // in the moment before it is locked: it holds the lock while it
        // removes the file, so once locked here, a file no longer linked
        // was taken, and another name is tried.
        // (A folder without locks, as some network ones, writes unlocked.)
        while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (::fstat(FFd, &st) == 0 && st.st_nlink == 0) {
          ::close(FFd);
          FFd = -1;
          continue;
        }
        FTmp = tmp;
        if (FOnTemp) FOnTemp(FTmp);
      } else if (errno != EEXIST) {
        TplFailErrno("Cannot create file", aPath, errno);
      }
    }
    if (FFd < 0) TplFailErrno("Cannot create file", aPath, EEXIST);
  }
  ~TTplDestination() {
    if (!FTmp.empty()) ::unlink(FTmp.c_str());
    if (FFd >= 0) ::close(FFd);
    if (!FTmp.empty() && FOnTemp) FOnTemp(std::string());
  }
  TTplDestination(const TTplDestination&) = delete;
  TTplDestination& operator=(const TTplDestination&) = delete;

  void Write(const char* aData, std::size_t aLen) {
    while (aLen > 0) {
      const ssize_t n = ::write(FFd, aData, aLen);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) TplFailErrno("Cannot write file", FPath, n < 0 ? errno : EIO);
      aData += n;
      aLen -= static_cast<std::size_t>(n);
    }
  }

  void Commit() {
    // Renamed while its descriptor is open: closing drops the lock, after
    // which a later run could take the file for a leftover. The data is
    // flushed first, so that a write error the close would report still
    // leaves the old destination in place.
    if (::fsync(FFd) != 0 && errno != EINVAL) TplFailErrno("Cannot write file", FPath, errno);
    CheckReplaceable();  // once more, right before the rename
    if (::rename(FTmp.c_str(), FPath.c_str()) != 0)
      TplFailErrno("Cannot create file", FPath, errno);
    FTmp.clear();
    if (FOnTemp) FOnTemp(std::string());
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) TplFailErrno("Cannot write file", FPath, errno);
  }

 private:
  void CheckReplaceable() const {
    struct stat st {};
    if (::lstat(FPath.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode))
        TplFail("Cannot create file " + TplQuoted(FPath) +
                ". It exists and is not a regular file; it is not replaced.");
    } else if (errno != ENOENT) {
      TplFailErrno("Cannot create file", FPath, errno);
    }
  }
  std::string FPath, FTmp;
  std::function<void(const std::string&)> FOnTemp;
  int FFd = -1;
};

constexpr char kTplB64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard Base64 with "=" padding; aOut holds 4 * ceil(aLen / 3) characters.
std::size_t TplBase64Encode(const std::uint8_t* aIn, std::size_t aLen, char* aOut) {
  char* o = aOut;
  std::size_t i = 0;
  for (; i + 3 <= aLen; i += 3) {
    const std::uint32_t v =
        (std::uint32_t{aIn[i]} << 16) | (std::uint32_t{aIn[i + 1]} << 8) | aIn[i + 2];
    o[0] = kTplB64Alphabet[v >> 18];
    o[1] = kTplB64Alphabet[(v >> 12) & 63];
    o[2] = kTplB64Alphabet[(v >> 6) & 63];
    o[3] = kTplB64Alphabet[v & 63];
    o += 4;
  }
  if (i < aLen) {
    const bool two = i + 1 < aLen;
    const std::uint32_t v =
        (std::uint32_t{aIn[i]} << 16) | (two ? std::uint32_t{aIn[i + 1]} << 8 : 0);
    o[0] = kTplB64Alphabet[v >> 18];
    o[1] = kTplB64Alphabet[(v >> 12) & 63];
    o[2] = two ? kTplB64Alphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return static_cast<std::size_t>(o - aOut);
}

// 0..63 for the alphabet, 64 for "=", 255 for anything else.
const std::array<std::uint8_t, 256>& TplBase64Values() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(255);
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kTplB64Alphabet[i])] = i;
    t['='] = 64;
    return t;
  }();
  return table;
}

// Strict Base64 decoding of whole four-character groups: only the alphabet,
// and "=" only as the padding of the file's last group (aLastGroupSeen is set
// by such a group; any group after it is an error). Anything else is a file
// that is not our Base64 text: "Invalid AES block size", as the crypto facade
// says for it.
std::size_t TplBase64DecodeGroups(const char* aIn, std::size_t aLen, std::uint8_t* aOut,
                                  bool& aLastGroupSeen) {
  const auto& val = TplBase64Values();
  std::uint8_t* o = aOut;
  for (std::size_t i = 0; i < aLen; i += 4) {
    if (aLastGroupSeen) TplFail("Invalid AES block size");
    const std::uint8_t a = val[static_cast<unsigned char>(aIn[i])];
    const std::uint8_t b = val[static_cast<unsigned char>(aIn[i + 1])];
    const std::uint8_t c = val[static_cast<unsigned char>(aIn[i + 2])];
    const std::uint8_t d = val[static_cast<unsigned char>(aIn[i + 3])];
    if ((a | b | c | d) < 64) {
      const std::uint32_t v =
          (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
      o[0] = static_cast<std::uint8_t>(v >> 16);
      o[1] = static_cast<std::uint8_t>(v >> 8);
      o[2] = static_cast<std::uint8_t>(v);
      o += 3;
      continue;
    }
    // The padded last group: "xy==" or "xyz=".
    if (a >= 64 || b >= 64 || d != 64 || c == 255) TplFail("Invalid AES block size");
    aLastGroupSeen = true;
    const std::uint32_t v =
        (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (c < 64 ? std::uint32_t{c} << 6 : 0);
    *o++ = static_cast<std::uint8_t>(v >> 16);
    if (c < 64) *o++ = static_cast<std::uint8_t>(v >> 8);
  }
  return static_cast<std::size_t>(o - aOut);
}

// A UTF-8 check that is fed the text in pieces (a sequence may be cut
// between two pieces): no overlong forms, no surrogates, nothing above
// U+10FFFF.
class TTplUtf8Check {
 public:
  bool Feed(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !FBad) {
      if (FNeed == 0) {
        // ASCII runs (most of an HTML page) eight bytes at a time.
        while (i + 8 <= n) {
          std::uint64_t w;
          std::memcpy(&w, s + i, 8);
          if (w & 0x8080808080808080ull) break;
          i += 8;
        }
        if (i >= n) break;
        const unsigned char c = s[i++];
        if (c < 0x80) continue;
        FLo = 0x80;
        FHi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
          FNeed = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
          FNeed = 2;
          if (c == 0xE0) FLo = 0xA0;  // overlong
          if (c == 0xED) FHi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
          FNeed = 3;
          if (c == 0xF0) FLo = 0x90;  // overlong
          if (c == 0xF4) FHi = 0x8F;  // above U+10FFFF
        } else {
          FBad = true;
        }
      } else {
        const unsigned char c = s[i++];
        if (c < FLo || c > FHi) FBad = true;
        FLo = 0x80;
        FHi = 0xBF;
        --FNeed;
      }
    }
    return !FBad;
  }
  bool Feed(const char* s, std::size_t n) {
    return Feed(reinterpret_cast<const unsigned char*>(s), n);
  }
  // True when everything fed was UTF-8 and no sequence is left open.
  bool Finish() const { return !FBad && FNeed == 0; }

 private:
  int FNeed = 0;
  unsigned char FLo = 0x80, FHi = 0xBF;
  bool FBad = false;
};

std::string TemplateSalt() {
  return DeploySetting("template", "salt", constants::kTemplateSalt);
}

void TplKeyAndIV(const std::string& aKey, TAESBlock& aFileKey, TAESBlock& aIV) {
  TVorelCryptoFmx::AES128_init(TTemplateEncrypter::getKey(aKey), TTemplateEncrypter::TemplateIV(),
                               aFileKey, aIV);
}

// The page of an encrypted file, decrypted piece by piece as the Base64 text
// streams in and handed to aSink piece by piece. The last block is held back
// until the end, where its padding is checked; every byte handed over has
// passed the UTF-8 check. On an error aSink may have had part of the page.
// aReserve is told the most the page can take, once, before any piece.
template <typename Reserve, typename Sink>
void TplDecrypt(const std::string& aKey, const std::string& aSrcPath,
                const TTemplateLimits& aLimits, Reserve&& aReserve, Sink&& aSink) {
  TAESBlock key, iv;
  TplKeyAndIV(aKey, key, iv);
  // The Base64 text of the largest page and its padding block.
  const std::uint64_t maxText = (aLimits.MaxPageBytes + 16 + 2) / 3 * 4;
  TTplSource src(aSrcPath, maxText);
  aReserve(static_cast<std::size_t>(src.Size() / 4 * 3));
  TAESContext ctx;
  AES_CBC_Init_Decr(key.data(), 128, iv, ctx);

  std::vector<char> text(kTplTextPiece + 4);
  // A piece's bytes, up to one group more, after at most 15 carried over.
  std::vector<std::uint8_t> cipher(kTplPiece + 32);
  // The held-back last block, then the piece's plain text.
  std::vector<char> plain(16 + kTplPiece + 32);
  std::size_t textHave = 0, cipherHave = 0, held = 0;
  std::uint64_t pageBytes = 0;
  bool lastGroup = false;
  TTplUtf8Check utf8;
  const auto hand = [&](const char* aData, std::size_t aLen) {
    pageBytes += aLen;
    if (pageBytes > aLimits.MaxPageBytes)
      TplFail("The page in " + TplQuoted(aSrcPath) + " is larger than " +
              std::to_string(aLimits.MaxPageBytes) + " bytes.");
    if (!utf8.Feed(aData, aLen))
      TplFail("The page decrypted from " + TplQuoted(aSrcPath) +
              " is not UTF-8 text (was it encrypted under another key or IV?)");
    aSink(aData, aLen);
  };
  for (;;) {
    const std::size_t n = src.Read(text.data() + textHave, kTplTextPiece + 4 - textHave);
    textHave += n;
    const std::size_t groups = (n == 0 ? textHave : textHave - textHave % 4);
    if (groups % 4 != 0) TplFail("Invalid AES block size");
    cipherHave += TplBase64DecodeGroups(text.data(), groups, cipher.data() + cipherHave, lastGroup);
    std::memmove(text.data(), text.data() + groups, textHave - groups);
    textHave -= groups;
    const std::size_t blocks = (n == 0 ? cipherHave : cipherHave - cipherHave % 16);
    if (blocks % 16 != 0) TplFail("Invalid AES block size");
    if (blocks > 0) {
      AES_CBC_Decrypt(cipher.data(), plain.data() + held, static_cast<std::int64_t>(blocks), ctx);
      std::memmove(cipher.data(), cipher.data() + blocks, cipherHave - blocks);
      cipherHave -= blocks;
      // Everything but the last block goes on; that one waits.
      const std::size_t all = held + blocks;
      hand(plain.data(), all - 16);
      std::memmove(plain.data(), plain.data() + all - 16, 16);
      held = 16;
    }
    if (n == 0) break;
  }
  if (held == 0) return;  // an empty file is the empty page

  // PKCS #7: the last byte p is 1..16 and so are the p bytes that end the page.
  const auto p = static_cast<unsigned char>(plain[15]);
  if (p == 0 || p > 16) TplFail("invalid padding");
  for (std::size_t i = 16 - p; i < 16; ++i)
    if (static_cast<unsigned char>(plain[i]) != p) TplFail("invalid padding");
  hand(plain.data(), 16 - p);
  if (!utf8.Finish())
    TplFail("The page decrypted from " + TplQuoted(aSrcPath) +
            " is not UTF-8 text (was it encrypted under another key or IV?)");
}

}  // namespace

std::string TTemplateEncrypter::TemplateKeyText() {
  return DeploySetting("template", "key", constants::kTemplateKeyText);
}

std::string TTemplateEncrypter::TemplateIV() {
  return DeploySetting("template", "iv", constants::kTemplateIV);
}

std::string TTemplateEncrypter::getKey(const std::string& aKey) {
  if (aKey.empty()) return TVorelCryptoFmx::SHA256_hashbase64(GetFirstMacAddress()).substr(0, 16);
  return TVorelCryptoFmx::SHA1_hashbase64(aKey + TemplateSalt()).substr(0, 16);
}

std::string TTemplateEncrypter::getDecryptFile(const std::string& aKey,
                                               const std::string& aFilePath,
                                               const TTemplateLimits& aLimits) {
  std::string page;
  TplDecrypt(
      aKey, aFilePath, aLimits, [&](std::size_t aMost) { page.reserve(aMost); },
      [&](const char* aData, std::size_t aLen) { page.append(aData, aLen); });
  return page;
}

int TTemplateEncrypter::RemoveStaleTempFiles(const std::string& aDstPath) {
  const auto [folder, dstName] = TplSplitPath(aDstPath);
  if (dstName.empty()) return 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!TplIsTempName(name, dstName)) continue;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    // A file that a writer holds is in use; one that is not this user's
    // regular file, or that was replaced meanwhile, is not ours to remove.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

void TTemplateEncrypter::doDecryptFile(const std::string& aKey, const std::string& aSrcPath,
                                       const std::string& aDstPath,
                                       const TTemplateLimits& aLimits) {
  TTplDestination dst(aDstPath, aLimits);
  TplDecrypt(
      aKey, aSrcPath, aLimits, [](std::size_t) {},
      [&](const char* aData, std::size_t aLen) { dst.Write(aData, aLen); });
  dst.Commit();
}

// The page is read, checked, encrypted and written piece by piece; a page
// found not to be UTF-8 text on the way leaves only the temporary file, which
// goes.
void TTemplateEncrypter::doEncryptFile(const std::string& aKey, const std::string& aSrcPath,
                                       const std::string& aDstPath,
                                       const TTemplateLimits& aLimits) {
  TAESBlock key, iv;
  TplKeyAndIV(aKey, key, iv);
  TTplDestination dst(aDstPath, aLimits);
  TTplSource src(aSrcPath, aLimits.MaxPageBytes);
  TAESContext ctx;
  AES_CBC_Init_Encr(key.data(), 128, iv, ctx);
  TTplUtf8Check utf8;
  // Page bytes carried over (fewer than one piece), then the piece read.
  std::vector<std::uint8_t> page(2 * kTplPiece + 16);
  std::vector<std::uint8_t> cipher(kTplPiece + 16);
  std::vector<char> text(kTplTextPiece + 24);
  std::size_t have = 0;
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = src.Read(reinterpret_cast<char*>(page.data()) + have, kTplPiece);
    if (!utf8.Feed(page.data() + have, n) || (n == 0 && !utf8.Finish()))
      TplFail("Cannot encrypt " + TplQuoted(aSrcPath) +
              ". It is not UTF-8 text; only text pages are encrypted.");
    have += n;
    total += n;
    // Whole pieces go now; the rest waits for more, or for the end.
    std::size_t at = 0;
    for (; have - at >= kTplPiece; at += kTplPiece) {
      AES_CBC_Encrypt(page.data() + at, cipher.data(), static_cast<std::int64_t>(kTplPiece), ctx);
      dst.Write(text.data(), TplBase64Encode(cipher.data(), kTplPiece, text.data()));
    }
    std::memmove(page.data(), page.data() + at, have - at);
    have -= at;
    if (n == 0) break;
  }
  // The last piece with its PKCS #7 padding; an empty page is an empty file.
  if (total > 0) {
    const std::size_t pad = 16 - have % 16;
    std::memset(page.data() + have, static_cast<int>(pad), pad);
    AES_CBC_Encrypt(page.data(), cipher.data(), static_cast<std::int64_t>(have + pad), ctx);
    dst.Write(text.data(), TplBase64Encode(cipher.data(), have + pad, text.data()));
  }
  dst.Commit();
}

}  // namespace vorel
