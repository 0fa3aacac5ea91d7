// Crypto throughput against OpenSSL's EVP on the same 1 MiB buffers: AES-128
// CBC (both ways) and ECB (both ways), SHA-256, SHA-1 and MD5. Each form runs
// as ours (the modes and hashes as the product calls them: hardware path
// where the CPU has it), ours on the portable block functions (the same whole
// blocks, fed to the portable path the way the modes and hashes feed theirs),
// and OpenSSL; after the runs a table puts the MB/s side by side with the
// ratio ours / OpenSSL.
//
// Numbers come from an optimised build:
//   cmake --preset release && cmake --build --preset release --target crypto_bench
//   build/release/bench/crypto_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/aes_cbc.h"
#include "foundation/crypto/aes_ecb.h"
#include "foundation/crypto/hash.h"
#include "foundation/crypto/md5.h"
#include "foundation/crypto/sha1.h"
#include "foundation/crypto/sha256.h"

namespace {

// Times AES and hash code on one shared input and turns the library's per-run results into a
// single comparison table. The macros register one benchmark per form and implementation, and the
// name each gets is the only link to the table: the reporter cuts the implementation suffix off it
// to find the row and column. The benchmark bodies state how many bytes they processed, the
// library derives a rate from that, and the reporter stores it as runs finish. The table is
// printed once everything has run, so a filtered run still gets one, with zeros for what was left
// out.
constexpr std::size_t kBufferSize = 1 << 20;

enum class Impl { Ours, OursPortable, OpenSsl };

// Filled once, on first use, from a fixed seed, so every implementation reads the same bytes in
// each run of the program. Unsigned arithmetic wraps at 2^32 by definition, and the byte is taken
// from bits 16 to 23 because the lowest bits of such a generator repeat after very short cycles.
std::vector<std::uint8_t>& Buffer() {
  static std::vector<std::uint8_t> b = [] {
    std::vector<std::uint8_t> v(kBufferSize);
    std::uint32_t x = 12345;
    for (auto& c : v) c = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return v;
  }();
  return b;
}

const std::uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const vorel::TAESBlock kIV = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

enum class Aes { CbcEncrypt, CbcDecrypt, EcbEncrypt, EcbDecrypt };

// Key setup sits inside the timed loop in all three branches, so its cost is counted alike. The
// decrypt modes run on the same pattern bytes, not on real ciphertext: without padding any whole
// number of blocks decrypts, and only the time matters.
void BM_Aes(benchmark::State& state, Aes aMode, Impl aImpl) {
  auto& in = Buffer();
  // EVP may write up to one block more than its input length, hence 16 spare bytes.
  std::vector<std::uint8_t> out(kBufferSize + 16);
  const auto n = static_cast<std::int64_t>(kBufferSize);
  // The two flags split the mode for EVP: EcbDecrypt gives cbc false and enc false, so the ECB
  // cipher runs with a null IV and direction 0.
  const bool cbc = aMode == Aes::CbcEncrypt || aMode == Aes::CbcDecrypt;
  const bool enc = aMode == Aes::CbcEncrypt || aMode == Aes::EcbEncrypt;
  if (aImpl == Impl::OpenSsl) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* cipher = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    for (auto _ : state) {
      int len = 0;
      // Initialising again in each iteration restarts the CBC chain from kIV and repeats the key
      // schedule, as our branches do.
      EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, cbc ? kIV.data() : nullptr, enc ? 1 : 0);
      // With padding on, decryption would hold back the last block until a final call. With it
      // off, the single update handles the full 1 MiB and no final call is needed.
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n));
      benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
  } else if (aImpl == Impl::OursPortable) {
    const vorel::aes_detail::TAesPath& path = vorel::aes_detail::PortablePath();
    // 1,048,576 / 16 = 65,536 blocks, with no remainder.
    const std::size_t blocks = kBufferSize / 16;
    vorel::TAESContext ctx;
    vorel::TAESBlock iv;
    for (auto _ : state) {
      switch (aMode) {
        case Aes::CbcEncrypt:
          vorel::AES_Init_Encr(kKey, 128, ctx);
          // The block function gets a writable pointer, so a fresh copy keeps kIV intact and
          // starts each iteration from the same chain value.
          iv = kIV;
          path.CbcEncryptBlocks(ctx, iv.data(), in.data(), out.data(), blocks);
          break;
        case Aes::CbcDecrypt:
          vorel::AES_Init_Decr(kKey, 128, ctx);
          iv = kIV;
          path.CbcDecryptBlocks(ctx, iv.data(), in.data(), out.data(), blocks);
          break;
        case Aes::EcbEncrypt:
          vorel::AES_Init_Encr(kKey, 128, ctx);
          path.EncryptBlocks(ctx, in.data(), out.data(), blocks);
          break;
        case Aes::EcbDecrypt:
          vorel::AES_Init_Decr(kKey, 128, ctx);
          path.DecryptBlocks(ctx, in.data(), out.data(), blocks);
          break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  } else {
    vorel::TAESContext ctx;
    for (auto _ : state) {
      switch (aMode) {
        case Aes::CbcEncrypt:
          vorel::AES_CBC_Init_Encr(kKey, 128, kIV, ctx);
          vorel::AES_CBC_Encrypt(in.data(), out.data(), n, ctx);
          break;
        case Aes::CbcDecrypt:
          vorel::AES_CBC_Init_Decr(kKey, 128, kIV, ctx);
          vorel::AES_CBC_Decrypt(in.data(), out.data(), n, ctx);
          break;
        case Aes::EcbEncrypt:
          vorel::AES_ECB_Init_Encr(kKey, 128, ctx);
          vorel::AES_ECB_Encrypt(in.data(), out.data(), n, ctx);
          break;
        case Aes::EcbDecrypt:
          vorel::AES_ECB_Init_Decr(kKey, 128, ctx);
          vorel::AES_ECB_Decrypt(in.data(), out.data(), n, ctx);
          break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  // This is what makes the library add the bytes_per_second counter; without it the reporter skips
  // the run.
  state.SetBytesProcessed(state.iterations() * n);
}

enum class Hash { Sha256, Sha1, Md5 };

// SHA-1 or SHA-256 with the portable block function: init, then the update
// and final the hashes share.
void PortableSha(Hash aHash, const std::uint8_t* aData, std::int32_t aLen, std::uint8_t* aOut) {
  const vorel::hash_detail::TShaPath& path = vorel::hash_detail::PortableShaPath();
  const bool sha256 = aHash == Hash::Sha256;
  const vorel::hash_detail::CompressFn compress = sha256 ? path.Sha256 : path.Sha1;
  vorel::THashContext c;
  if (sha256)
    vorel::SHA256Init(c);
  else
    vorel::SHA1Init(c);
  vorel::hash_detail::Update(c, aData, aLen, compress);
  vorel::THashDigest d;
  vorel::hash_detail::Final(c, d, 0, 0, sha256 ? 8 : 5, true, compress);
  // One byte is enough for the caller to keep the result in use.
  aOut[0] = d[0];
}

// MD5 has no separate portable branch here: its portable run falls through to MD5Full, so its two
// "ours" columns time the same call and differ only by noise.
void BM_Hash(benchmark::State& state, Hash aHash, Impl aImpl) {
  auto& in = Buffer();
  const auto n = static_cast<std::int32_t>(kBufferSize);
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  const EVP_MD* md = aHash == Hash::Sha256 ? EVP_sha256()
                     : aHash == Hash::Sha1 ? EVP_sha1()
                                           : EVP_md5();
  for (auto _ : state) {
    if (aImpl == Impl::OpenSsl) {
      unsigned int len = 0;
      EVP_Digest(in.data(), kBufferSize, digest, &len, md, nullptr);
    } else if (aImpl == Impl::OursPortable && aHash != Hash::Md5) {
      PortableSha(aHash, in.data(), n, digest);
    } else if (aHash == Hash::Sha256) {
      vorel::TSHA256Digest d;
      vorel::SHA256Full(d, in.data(), n);
      digest[0] = d[0];
    } else if (aHash == Hash::Sha1) {
      vorel::TSHA1Digest d;
      vorel::SHA1Full(d, in.data(), n);
      digest[0] = d[0];
    } else {
      vorel::TMD5Digest d;
      vorel::MD5Full(d, in.data(), n);
      digest[0] = d[0];
    }
    benchmark::DoNotOptimize(digest[0]);
  }
  state.SetBytesProcessed(state.iterations() * n);
}

// The pasted suffixes must match the list in ReportRuns. The last line has no semicolon because
// the use supplies it.
#define VOREL_AES_BENCH(name, mode)                                                \
  BENCHMARK_CAPTURE(BM_Aes, name##_vorel, Aes::mode, Impl::Ours);                  \
  BENCHMARK_CAPTURE(BM_Aes, name##_vorel_portable, Aes::mode, Impl::OursPortable); \
  BENCHMARK_CAPTURE(BM_Aes, name##_openssl, Aes::mode, Impl::OpenSsl)
VOREL_AES_BENCH(aes128_cbc_encrypt, CbcEncrypt);
VOREL_AES_BENCH(aes128_cbc_decrypt, CbcDecrypt);
VOREL_AES_BENCH(aes128_ecb_encrypt, EcbEncrypt);
VOREL_AES_BENCH(aes128_ecb_decrypt, EcbDecrypt);
#undef VOREL_AES_BENCH

#define VOREL_HASH_BENCH(name, hash)                                                 \
  BENCHMARK_CAPTURE(BM_Hash, name##_vorel, Hash::hash, Impl::Ours);                  \
  BENCHMARK_CAPTURE(BM_Hash, name##_vorel_portable, Hash::hash, Impl::OursPortable); \
  BENCHMARK_CAPTURE(BM_Hash, name##_openssl, Hash::hash, Impl::OpenSsl)
VOREL_HASH_BENCH(sha256, Sha256);
VOREL_HASH_BENCH(sha1, Sha1);
VOREL_HASH_BENCH(md5, Md5);
#undef VOREL_HASH_BENCH

// The console output as usual, then one line per form: ours, ours on the
// portable path, OpenSSL (MB/s, 10^6 bytes) and ours / OpenSSL.
class SideBySideReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Aggregates such as mean and median are skipped, as are failed runs. With repetitions, each
      // one overwrites the last, so the table shows the final repetition.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      // "BM_Aes/aes128_cbc_encrypt_vorel_portable" -> form and implementation.
      std::string name = r.benchmark_name();
      // Without a slash, find returns npos, and npos + 1 wraps to 0, which keeps the whole name.
      name = name.substr(name.find('/') + 1);
      for (const char* impl : {"_vorel_portable", "_vorel", "_openssl"}) {
        const std::string suffix = impl;
        // The size test keeps the subtraction from wrapping and the form from being empty.
        // "md5_openssl" has 11 characters and the suffix 8, so the comparison starts at 3 and the
        // form is "md5". Matching at the end also keeps "_vorel" from claiming a "_vorel_portable"
        // name.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          rates_[name.substr(0, name.size() - suffix.size())][suffix] = it->second.value / 1e6;
          // Remembers forms in the order first seen, since the map would sort them by name.
          if (std::find(order_.begin(), order_.end(),
                        name.substr(0, name.size() - suffix.size())) == order_.end())
            order_.push_back(name.substr(0, name.size() - suffix.size()));
          break;
        }
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-20s %12s %12s %12s %8s\n", "1 MiB buffers", "ours MB/s", "portable", "OpenSSL",
                "ratio");
    for (const auto& form : order_) {
      auto& r = rates_[form];
      // Indexing inserts 0 for an implementation that did not run; the check on ossl below then
      // avoids dividing by it.
      const double ours = r["_vorel"], portable = r["_vorel_portable"], ossl = r["_openssl"];
      std::printf("%-20s %12.1f %12.1f %12.1f %8.2f\n", form.c_str(), ours, portable, ossl,
                  ossl > 0 ? ours / ossl : 0.0);
    }
    std::printf("(AES instructions: %s; SHA instructions: %s)\n",
                vorel::aes_detail::HardwarePath() != nullptr ? "yes" : "no",
                vorel::hash_detail::HardwareShaPath() != nullptr ? "yes" : "no");
  }

 private:
  // Form, then suffix, to MB/s, as in rates_["sha1"]["_openssl"].
  std::map<std::string, std::map<std::string, double>> rates_;
  std::vector<std::string> order_;
};

}  // namespace

// Written out because the table needs its own reporter. Initialize removes the flags it knows from
// argv, so whatever is left is reported as unrecognised and ends the program with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SideBySideReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
