// AES in ECB mode (SP 800-38A): each 16-byte block alone, with ciphertext
// stealing for a length that is not a multiple of 16 (the output is as long
// as the input). The file bodies of transfers use it.
//
// After a short final block the context refuses further data (-4). Result
// codes in foundation/crypto/aes.h; a negative ILen counts as 0.
#pragma once

#include <cstdint>

#include "foundation/crypto/aes.h"

namespace vorel {

int AES_ECB_Init_Encr(const void* Key, std::uint16_t KeyBits, TAESContext& ctx);
int AES_ECB_Init_Decr(const void* Key, std::uint16_t KeyBits, TAESContext& ctx);
int AES_ECB_Encrypt(const void* ptp, void* ctp, std::int64_t ILen, TAESContext& ctx);
int AES_ECB_Decrypt(const void* ctp, void* ptp, std::int64_t ILen, TAESContext& ctx);

}  // namespace vorel
