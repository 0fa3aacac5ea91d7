#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/agents/enc_file_stream.h"

namespace talk {
namespace {

using EfsBytes = std::vector<std::uint8_t>;

// A private folder per test, removed with everything in it.
class EfsTempDir {
 public:
  EfsTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-encfile-XXXXXX").string();
    FPath = ::mkdtemp(tmpl.data());
  }
  ~EfsTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string File(const std::string& aName) const { return FPath + "/" + aName; }

 private:
  std::string FPath;
};

void EfsWriteFile(const std::string& aPath, const EfsBytes& aData) {
  std::ofstream f(aPath, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(aData.data()), static_cast<std::streamsize>(aData.size()));
}

EfsBytes EfsReadFile(const std::string& aPath) {
  std::ifstream f(aPath, std::ios::binary);
  return EfsBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

EfsBytes EfsRandomBytes(std::size_t aSize, std::mt19937& aRng) {
  EfsBytes out(aSize);
  for (auto& b : out) b = static_cast<std::uint8_t>(aRng());
  return out;
}

// Chunk sizes as an HTTP client might use them: often tiny and unaligned,
// often tens of kilobytes, now and then more than the receive buffer.
std::size_t EfsChunk(std::mt19937& aRng) {
  switch (aRng() % 4) {
    case 0:
      return 1 + aRng() % 20;
    case 1:
      return 1 + aRng() % 4096;
    case 2:
      return 1 + aRng() % 70000;
    default:
      return 16 * (1 + aRng() % 4096);
  }
}

// ---- The wire format, done independently with OpenSSL: AES-128-ECB over
// the whole blocks, the (size mod 16) last bytes XORed with the mask.

EfsBytes EfsOpenSslEcb(const EfsBytes& aIn, const std::string& aKey, bool aEncrypt) {
  EfsBytes out(aIn.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                              reinterpret_cast<const unsigned char*>(aKey.data()), nullptr,
                              aEncrypt ? 1 : 0),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, aIn.data(), static_cast<int>(aIn.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

EfsBytes EfsOpenSslWire(const EfsBytes& aData, const std::string& aKey, bool aEncrypt) {
  const std::size_t whole = aData.size() - aData.size() % 16;
  EfsBytes out = EfsOpenSslEcb(EfsBytes(aData.begin(), aData.begin() + whole), aKey, aEncrypt);
  for (std::size_t i = whole; i < aData.size(); ++i) out.push_back(aData[i] ^ kEncFileTailMask);
  return out;
}

std::string EfsOpenSslKey(const std::string& aText) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(aText.data()), aText.size(), d);
  std::string b64(4 * ((sizeof d + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), d, sizeof d);
  b64.resize(static_cast<std::size_t>(len));
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b64.substr(0, 16);
}

EfsBytes EfsUploadAll(TEncFileStream& aStream, std::mt19937& aRng) {
  EfsBytes wire;
  std::vector<std::uint8_t> chunk;
  for (;;) {
    const std::size_t want = EfsChunk(aRng);
    chunk.assign(want, 0);
    const std::int64_t got = aStream.Read(chunk.data(), static_cast<std::int64_t>(want));
    EXPECT_GE(got, 0);
    wire.insert(wire.end(), chunk.begin(), chunk.begin() + got);
    // A short answer means the end of the file, never a pause.
    if (got < static_cast<std::int64_t>(want)) break;
  }
  return wire;
}

// Writes aWire in the given chunk sizes (cycled), or randomly when empty.
void EfsDownloadAll(TEncFileStream& aStream, const EfsBytes& aWire,
                    const std::vector<std::size_t>& aPlan, std::mt19937& aRng) {
  aStream.SetSize(static_cast<std::int64_t>(aWire.size()));
  std::size_t pos = 0, step = 0;
  while (pos < aWire.size()) {
    std::size_t n = aPlan.empty() ? EfsChunk(aRng) : aPlan[step++ % aPlan.size()];
    n = std::min(n, aWire.size() - pos);
    EXPECT_EQ(aStream.Write(aWire.data() + pos, static_cast<std::int64_t>(n)),
              static_cast<std::int64_t>(n));
    pos += n;
  }
}

// ---- Per-file key

TEST(EncFileStreamKey, MatchesOpenSslSha256Base64Url) {
  struct Row {
    const char* writer;
    const char* msgId;
    const char* secret;
  };
  const Row rows[] = {
      {"0102", "MSG20261214160000123", ""},
      {"0000", "orgchart-7", ""},
      {"7341", "m-1", "sEcr3tRoomKey!xy"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.msgId);
    const std::string key = MakeEncFileKey(r.writer, r.msgId, r.secret);
    EXPECT_EQ(key, EfsOpenSslKey(std::string(r.writer) + r.msgId + r.secret));
    EXPECT_EQ(key.size(), 16u);
  }
  // The writer's talk id takes part: another writer, another key.
  EXPECT_NE(MakeEncFileKey("0102", "m", ""), MakeEncFileKey("0103", "m", ""));
}

// ---- Round trips

TEST(EncFileStream, RoundTripsAgainstOpenSslWithRandomChunking) {
  const std::size_t sizes[] = {0, 5, 15, 16, 17, 32, 32773, 1u << 20};
  const std::string key = MakeEncFileKey("0102", "MSG-round-trip", "");
  EfsTempDir dir;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    for (const std::size_t size : sizes) {
      SCOPED_TRACE("size " + std::to_string(size) + " seed " + std::to_string(seed));
      const EfsBytes plain = EfsRandomBytes(size, rng);
      const std::string src = dir.File("src.bin");
      const std::string dst = dir.File("dst.bin");
      EfsWriteFile(src, plain);

      TEncFileStream up(src, key, true);
      EXPECT_EQ(up.Size(), static_cast<std::int64_t>(size));
      const EfsBytes wire = EfsUploadAll(up, rng);
      ASSERT_EQ(wire.size(), size);
      // What the server stores decrypts with OpenSSL plus the tail rule ...
      EXPECT_EQ(EfsOpenSslWire(wire, key, false), plain);
      // ... and is exactly what OpenSSL makes of the file.
      EXPECT_EQ(wire, EfsOpenSslWire(plain, key, true));

      {
        TEncFileStream down(dst, key, false);
        EfsDownloadAll(down, wire, {}, rng);
        EXPECT_TRUE(down.Complete());
        EXPECT_EQ(down.Position(), static_cast<std::int64_t>(size));
        down.Close();
      }
      EXPECT_EQ(EfsReadFile(dst), plain);
    }
  }
}

TEST(EncFileStream, DownloadChunkPlans) {
  // Fixed plans for the boundaries: the last chunk holding only the tail,
  // one byte at a time, blocks split across chunks, chunks larger than the
  // receive buffer.
  struct Row {
    std::size_t size;
    std::vector<std::size_t> plan;
  };
  const Row rows[] = {
      {32773, {32768, 5}},
      {32773, {1}},
      {32773, {7, 9, 16, 31}},
      {32773, {32773}},
      {5, {5}},
      {5, {2, 3}},
      {16, {15, 1}},
      {17, {16, 1}},
      {200000, {150000, 50000}},
      {200000, {65536, 65536, 65536, 3392}},
      {200003, {70001}},
  };
  const std::string key = MakeEncFileKey("0777", "MSG-plans", "room-key");
  EfsTempDir dir;
  std::mt19937 rng(7);
  for (const Row& r : rows) {
    SCOPED_TRACE("size " + std::to_string(r.size) + " first chunk " + std::to_string(r.plan[0]));
    const EfsBytes plain = EfsRandomBytes(r.size, rng);
    const EfsBytes wire = EfsOpenSslWire(plain, key, true);
    TEncFileStream down(dir.File("plan.bin"), key, false);
    EfsDownloadAll(down, wire, r.plan, rng);
    EXPECT_TRUE(down.Complete());
    down.Close();
    EXPECT_EQ(EfsReadFile(dir.File("plan.bin")), plain);
  }
}

TEST(EncFileStream, UploadRequestsOfOddSizesAndSeek) {
  // Requests smaller than a block, or ending inside one, are still filled.
  const std::string key = MakeEncFileKey("0102", "MSG-odd", "");
  EfsTempDir dir;
  std::mt19937 rng(11);
  const EfsBytes plain = EfsRandomBytes(32773, rng);
  EfsWriteFile(dir.File("odd.bin"), plain);
  const EfsBytes expected = EfsOpenSslWire(plain, key, true);
  for (const std::size_t step :
       {std::size_t{1}, std::size_t{7}, std::size_t{17}, std::size_t{4099}}) {
    SCOPED_TRACE("step " + std::to_string(step));
    TEncFileStream up(dir.File("odd.bin"), key, true);
    EfsBytes wire;
    EfsBytes chunk(step);
    std::int64_t got = 0;
    while ((got = up.Read(chunk.data(), static_cast<std::int64_t>(step))) > 0) {
      wire.insert(wire.end(), chunk.begin(), chunk.begin() + got);
      if (wire.size() < plain.size()) {
        EXPECT_EQ(got, static_cast<std::int64_t>(step));
      }
    }
    EXPECT_EQ(wire, expected);
    // A resent body starts again from the top, also from inside a block.
    up.Seek(0);
    EfsBytes again(plain.size());
    EXPECT_EQ(up.Read(again.data(), static_cast<std::int64_t>(again.size())),
              static_cast<std::int64_t>(again.size()));
    EXPECT_EQ(again, expected);
    up.Seek(21);
    EfsBytes mid(40);
    EXPECT_EQ(up.Read(mid.data(), 40), 40);
    EXPECT_TRUE(std::equal(mid.begin(), mid.end(), expected.begin() + 21));
  }
}

// ---- Bad input: clear errors, no crash, nothing written where it must not be

TEST(EncFileStream, RefusesBadInput) {
  EfsTempDir dir;
  const std::string key = MakeEncFileKey("0102", "MSG-bad", "");
  EfsWriteFile(dir.File("f.bin"), EfsBytes(40, 1));

  // Keys that do not give 16 bytes.
  EXPECT_THROW(TEncFileStream(dir.File("f.bin"), "short", true), std::invalid_argument);
  EXPECT_THROW(TEncFileStream(dir.File("f.bin"), key + "x", true), std::invalid_argument);
  // Missing file, a folder, a FIFO (which must not block the opener).
  EXPECT_THROW(TEncFileStream(dir.File("missing"), key, true), std::runtime_error);
  EXPECT_THROW(TEncFileStream(dir.File(""), key, true), std::runtime_error);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_THROW(TEncFileStream(dir.File("fifo"), key, true), std::runtime_error);
  EXPECT_THROW(TEncFileStream(dir.File("fifo"), key, false), std::runtime_error);

  // A download never writes through a link planted under its name.
  std::filesystem::create_symlink(dir.File("f.bin"), dir.File("link"));
  EXPECT_THROW(TEncFileStream(dir.File("link"), key, false), std::runtime_error);
  EXPECT_EQ(EfsReadFile(dir.File("f.bin")), EfsBytes(40, 1));

  // A download needs its length first and takes no more than that.
  {
    TEncFileStream down(dir.File("d.bin"), key, false);
    const EfsBytes some(20, 0);
    EXPECT_THROW(down.Write(some.data(), 20), std::runtime_error);
    down.SetSize(18);
    EXPECT_THROW(down.Write(some.data(), 20), std::runtime_error);
    EXPECT_EQ(down.Write(some.data(), 10), 10);
    EXPECT_FALSE(down.Complete());
    EXPECT_THROW(down.SetSize(40), std::runtime_error);
    EXPECT_THROW(down.Read(nullptr, 0), std::logic_error);
  }
  {
    TEncFileStream up(dir.File("f.bin"), key, true);
    EXPECT_THROW(up.Write("x", 1), std::logic_error);
    EXPECT_THROW(up.SetSize(1), std::logic_error);
    EXPECT_THROW(up.Seek(41), std::invalid_argument);
  }
}

TEST(EncFileStream, FileThatShrinksDuringUploadFailsInsteadOfEndingEarly) {
  EfsTempDir dir;
  const std::string key = MakeEncFileKey("0102", "MSG-shrink", "");
  EfsWriteFile(dir.File("s.bin"), EfsBytes(1000, 9));
  TEncFileStream up(dir.File("s.bin"), key, true);
  EfsBytes buf(1000);
  EXPECT_EQ(up.Read(buf.data(), 320), 320);
  std::filesystem::resize_file(dir.File("s.bin"), 500);
  EXPECT_THROW(up.Read(buf.data(), 1000), std::runtime_error);
}

}  // namespace
}  // namespace talk
