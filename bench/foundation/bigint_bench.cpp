// Big-integer, RSA and ARIA speed beside OpenSSL.
//   RSA-512 key generation: milliseconds per key.
//   Modular exponentiation at 512, 1024 and 2048 bits: ours and BN_mod_exp;
//     the "ratio" counter is our time over OpenSSL's.
//   ARIA-192 ECB: MB/s of ours and of OpenSSL's EVP on the same 1 MiB; the
//     side-by-side run's "ratio" is our throughput over OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "foundation/crypto/aria.h"
#include "foundation/crypto/fgint.h"
#include "foundation/crypto/rsa.h"

namespace {

using namespace vorel;

TFGInt RandomBits(std::mt19937_64& rng, int bits, bool odd) {
  std::string b(static_cast<size_t>(bits), '0');
  for (auto& c : b) c = (rng() & 1) ? '1' : '0';
  b.front() = '1';
  if (odd) b.back() = '1';
  TFGInt r;
  Base2StringToFGInt(b, r);
  return r;
}

BIGNUM* ToBn(const TFGInt& a) {
  std::string s;
  FGIntToBase10String(a, s);
  BIGNUM* b = nullptr;
  BN_dec2bn(&b, s.c_str());
  return b;
}

void BM_Rsa512KeyGeneration(benchmark::State& state) {
  for (auto _ : state) {
    TVorelRSA k;
    k.GenerateKey();
    benchmark::DoNotOptimize(k.PublicKeyHexa());
  }
}
BENCHMARK(BM_Rsa512KeyGeneration)->Unit(benchmark::kMillisecond);

void BM_ModExpVsOpenSsl(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  std::mt19937_64 rng(1);
  const TFGInt m = RandomBits(rng, bits, true), x = RandomBits(rng, bits - 1, false),
               e = RandomBits(rng, bits, false);
  BIGNUM *bm = ToBn(m), *bx = ToBn(x), *be = ToBn(e), *br = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    TFGInt r;
    FGIntMontgomeryModExp(x, e, m, r);
    auto t1 = std::chrono::steady_clock::now();
    BN_mod_exp(br, bx, be, bm, ctx);
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(r);
  }
  state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
  state.counters["openssl_ms"] = theirs * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  BN_free(bm), BN_free(bx), BN_free(be), BN_free(br);
  BN_CTX_free(ctx);
}
BENCHMARK(BM_ModExpVsOpenSsl)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// 1 MiB under ARIA-192 ECB, ours and OpenSSL's, with the same key.
struct TAriaBenchPair {
  TAriaBenchPair() : aria(TAriaConstants::Standard()) {
    // The master key as SetKey lays it out: the key's bytes, zero-filled.
    TAriaMasterKey mk{};
    std::copy_n(key.begin(), std::min(key.size(), mk.size()), mk.begin());
    rounds = aria.EncKeySetup(mk, rk);
    EVP_EncryptInit_ex(ctx, EVP_aria_192_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  ~TAriaBenchPair() { EVP_CIPHER_CTX_free(ctx); }
  TAriaBenchPair(const TAriaBenchPair&) = delete;
  TAriaBenchPair& operator=(const TAriaBenchPair&) = delete;

  void Ours() {
    for (size_t off = 0; off < buf.size(); off += 16) {
      TAriaBlock in, o;
      std::copy_n(buf.begin() + static_cast<ptrdiff_t>(off), 16, in.begin());
      TAriaCrypt::DoCrypt(in, rounds, rk, o);
      std::copy(o.begin(), o.end(), out.begin() + static_cast<ptrdiff_t>(off));
    }
    benchmark::DoNotOptimize(out.data());
  }
  void OpenSsl() {
    int len = 0;
    EVP_EncryptUpdate(ctx, out.data(), &len, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(out.data());
  }

  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 20, 0x5a);
  std::vector<uint8_t> out = std::vector<uint8_t>(buf.size() + 32);
  const std::string key = "0123456789abcdefghijklmn";
  TAriaCrypt aria;
  TAriaRoundKeys rk;
  int rounds = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
};

void BM_Aria192Ecb(benchmark::State& state) {
  const bool openssl = state.range(0) == 1;
  TAriaBenchPair p;
  for (auto _ : state) {
    if (openssl) {
      p.OpenSsl();
    } else {
      p.Ours();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(p.buf.size()));
  state.SetLabel(openssl ? "openssl" : "ours");
}
BENCHMARK(BM_Aria192Ecb)->Arg(0)->Arg(1);

// Both ciphers in the same iteration, so that load on the machine hits both
// alike and the ratio stays comparable between runs.
void BM_Aria192EcbVsOpenSsl(benchmark::State& state) {
  TAriaBenchPair p;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    p.Ours();
    auto t1 = std::chrono::steady_clock::now();
    p.OpenSsl();
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  const double mb =
      static_cast<double>(state.iterations()) * static_cast<double>(p.buf.size()) / 1e6;
  state.counters["ours_MBps"] = ours > 0 ? mb / ours : 0;
  state.counters["openssl_MBps"] = theirs > 0 ? mb / theirs : 0;
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
}
BENCHMARK(BM_Aria192EcbVsOpenSsl)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
