#include "foundation/crypto/aes_cbc.h"

#include <cstring>

namespace vorel {

int AES_CBC_Init_Encr(const void* Key, std::uint16_t KeyBits, const TAESBlock& IV,
                      TAESContext& ctx) {
  const int rc = AES_Init_Encr(Key, KeyBits, ctx);
  if (rc == AES_Err_Ok) ctx.IV = IV;
  return rc;
}

int AES_CBC_Init_Decr(const void* Key, std::uint16_t KeyBits, const TAESBlock& IV,
                      TAESContext& ctx) {
  const int rc = AES_Init_Decr(Key, KeyBits, ctx);
  if (rc == AES_Err_Ok) ctx.IV = IV;
  return rc;
}

int AES_CBC_Encrypt(const void* ptp, void* ctp, std::int64_t ILen, TAESContext& ctx) {
  std::size_t len;
  const int rc = aes_detail::CheckModeCall(ctx, false, ptp, ctp, ILen, len);
  if (rc != AES_Err_Ok) return rc == 1 ? AES_Err_Ok : rc;
  const auto* in = static_cast<const std::uint8_t*>(ptp);
  auto* out = static_cast<std::uint8_t*>(ctp);
  const std::size_t m = len % 16;
  const std::size_t full = len / 16;
  if (m == 0) {
    aes_detail::CbcEncryptBlocks(ctx, ctx.IV.data(), in, out, full);
    return AES_Err_Ok;
  }
  // CS2: block n is chained as usual into E (not written); output block n
  // is the encryption of E xor (tail, zeros); the first m bytes of E follow.
  aes_detail::CbcEncryptBlocks(ctx, ctx.IV.data(), in, out, full - 1);
  const std::size_t last = 16 * (full - 1);
  std::uint8_t e[16];
  TAESBlock chain = ctx.IV;
  aes_detail::CbcEncryptBlocks(ctx, chain.data(), in + last, e, 1);
  ctx.buf.fill(0);
  std::memcpy(ctx.buf.data(), in + last + 16, m);
  std::memcpy(ctx.IV.data(), e, 16);
  aes_detail::CbcEncryptBlocks(ctx, ctx.IV.data(), ctx.buf.data(), out + last, 1);
  std::memcpy(out + last + 16, e, m);
  ctx.Flag |= 1;
  return AES_Err_Ok;
}

int AES_CBC_Decrypt(const void* ctp, void* ptp, std::int64_t ILen, TAESContext& ctx) {
  std::size_t len;
  const int rc = aes_detail::CheckModeCall(ctx, true, ctp, ptp, ILen, len);
  if (rc != AES_Err_Ok) return rc == 1 ? AES_Err_Ok : rc;
  const auto* in = static_cast<const std::uint8_t*>(ctp);
  auto* out = static_cast<std::uint8_t*>(ptp);
  const std::size_t m = len % 16;
  const std::size_t full = len / 16;
  if (m == 0) {
    aes_detail::CbcDecryptBlocks(ctx, ctx.IV.data(), in, out, full);
    return AES_Err_Ok;
  }
  aes_detail::CbcDecryptBlocks(ctx, ctx.IV.data(), in, out, full - 1);
  const std::size_t last = 16 * (full - 1);
  // The full block Y decrypts to E xor (tail, zeros); the m stolen bytes are
  // the start of E, so E = stolen bytes + the rest of D(Y).
  std::uint8_t y[16], d[16], e[16];
  std::memcpy(y, in + last, 16);
  std::memcpy(e, in + last + 16, m);
  aes_detail::DecryptBlocks(ctx, y, d, 1);
  for (std::size_t i = 0; i < m; ++i) ctx.buf[i] = static_cast<std::uint8_t>(d[i] ^ e[i]);
  std::memcpy(e + m, d + m, 16 - m);
  aes_detail::CbcDecryptBlocks(ctx, ctx.IV.data(), e, out + last, 1);
  std::memcpy(out + last + 16, ctx.buf.data(), m);
  std::memcpy(ctx.IV.data(), y, 16);
  ctx.Flag |= 1;
  return AES_Err_Ok;
}

}  // namespace vorel
