// AES in CBC mode (SP 800-38A), with CBC-CS2 ciphertext stealing (the
// addendum to SP 800-38A) for a length that is not a multiple of 16.
//
// Consecutive calls on one context continue one chain. After a short final
// block the context refuses further data (-4). Result codes in foundation/crypto/aes.h;
// a negative ILen counts as 0.
#pragma once

#include <cstdint>

#include "foundation/crypto/aes.h"

namespace vorel {

int AES_CBC_Init_Encr(const void* Key, std::uint16_t KeyBits, const TAESBlock& IV,
                      TAESContext& ctx);
int AES_CBC_Init_Decr(const void* Key, std::uint16_t KeyBits, const TAESBlock& IV,
                      TAESContext& ctx);
int AES_CBC_Encrypt(const void* ptp, void* ctp, std::int64_t ILen, TAESContext& ctx);
int AES_CBC_Decrypt(const void* ctp, void* ptp, std::int64_t ILen, TAESContext& ctx);

}  // namespace vorel
