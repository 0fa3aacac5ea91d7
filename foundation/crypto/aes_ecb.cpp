#include "foundation/crypto/aes_ecb.h"

#include <cstring>

namespace vorel {

int AES_ECB_Init_Encr(const void* Key, std::uint16_t KeyBits, TAESContext& ctx) {
  return AES_Init_Encr(Key, KeyBits, ctx);
}

int AES_ECB_Init_Decr(const void* Key, std::uint16_t KeyBits, TAESContext& ctx) {
  return AES_Init_Decr(Key, KeyBits, ctx);
}

namespace {

// Shared by both directions: `aCipher` is the block function of the
// direction. The last full block gives X; the short tail followed by the last
// 16-m bytes of X becomes block n, and the first m bytes of X the tail.
int EcbRun(const void* aIn, void* aOut, std::int64_t ILen, TAESContext& ctx, bool aDecrypt,
           void (*aCipher)(const TAESContext&, const std::uint8_t*, std::uint8_t*, std::size_t)) {
  std::size_t len;
  const int rc = aes_detail::CheckModeCall(ctx, aDecrypt, aIn, aOut, ILen, len);
  if (rc != AES_Err_Ok) return rc == 1 ? AES_Err_Ok : rc;
  const auto* in = static_cast<const std::uint8_t*>(aIn);
  auto* out = static_cast<std::uint8_t*>(aOut);
  const std::size_t m = len % 16;
  const std::size_t full = len / 16;
  if (m == 0) {
    aCipher(ctx, in, out, full);
    return AES_Err_Ok;
  }
  aCipher(ctx, in, out, full - 1);
  const std::size_t last = 16 * (full - 1);
  std::uint8_t x[16];
  aCipher(ctx, in + last, x, 1);
  std::memcpy(ctx.buf.data(), in + last + 16, m);
  std::memcpy(ctx.buf.data() + m, x + m, 16 - m);
  aCipher(ctx, ctx.buf.data(), out + last, 1);
  std::memcpy(out + last + 16, x, m);
  ctx.Flag |= 1;
  return AES_Err_Ok;
}

}  // namespace

int AES_ECB_Encrypt(const void* ptp, void* ctp, std::int64_t ILen, TAESContext& ctx) {
  return EcbRun(ptp, ctp, ILen, ctx, false, &aes_detail::EncryptBlocks);
}

int AES_ECB_Decrypt(const void* ctp, void* ptp, std::int64_t ILen, TAESContext& ctx) {
  return EcbRun(ctp, ptp, ILen, ctx, true, &aes_detail::DecryptBlocks);
}

}  // namespace vorel
