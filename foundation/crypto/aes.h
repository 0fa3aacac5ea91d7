// AES (FIPS 197): key schedules for 128, 192 and 256-bit keys and the single
// block cipher, under which the CBC and ECB modes (foundation/crypto/aes_cbc.h,
// aes_ecb.h) and the crypto facade work.
//
// Two implementations give the same results: a portable table-driven one
// (four 256-entry tables each way plus the S-boxes) and one on the CPU's AES
// instructions, chosen at run time when the CPU has them. Both read the same
// round keys, stored as the key bytes in memory order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorel {

using TAESBlock = std::array<std::uint8_t, 16>;

struct TAESContext {
  std::array<std::uint32_t, 60> RK{};  // round keys, enough for 14 rounds
  TAESBlock IV{};                      // CBC chaining value
  TAESBlock buf{};                     // scratch of ciphertext stealing
  std::uint16_t bLen = 0;              // reserved for other modes
  std::uint16_t Rounds = 0;            // 10, 12 or 14
  std::uint16_t KeyBits = 0;           // 128, 192 or 256
  std::uint8_t Decrypt = 0;            // 1 for a decryption context
  std::uint8_t Flag = 0;               // bit 0: a short final block was processed
  void* IncProc = nullptr;             // reserved for other modes
};

// Result codes of the Init and mode routines.
constexpr int AES_Err_Ok = 0;
constexpr int AES_Err_Invalid_Key_Size = -1;
constexpr int AES_Err_Invalid_Mode = -2;    // context made for the other direction
constexpr int AES_Err_Invalid_Length = -3;  // short input with no full block before it
constexpr int AES_Err_Data_After_Short_Block = -4;
constexpr int AES_Err_NIL_Pointer = -6;

// -1 when KeyBits is not 128, 192 or 256.
int AES_Init_Encr(const void* Key, std::uint16_t KeyBits, TAESContext& ctx);
// As above, then the round keys of the equivalent inverse cipher.
int AES_Init_Decr(const void* Key, std::uint16_t KeyBits, TAESContext& ctx);
// One block; BI and BO may be the same block.
void AES_Encrypt(const TAESContext& ctx, const TAESBlock& BI, TAESBlock& BO);
void AES_Decrypt(const TAESContext& ctx, const TAESBlock& BI, TAESBlock& BO);
void AES_XorBlock(const TAESBlock& B1, const TAESBlock& B2, TAESBlock& B3);

namespace aes_detail {
// Whole blocks, each alone (aCount blocks of 16 bytes; in and out may alias).
void EncryptBlocks(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t aCount);
void DecryptBlocks(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t aCount);
// Whole blocks chained through aIV, which ends as the last ciphertext block.
void CbcEncryptBlocks(const TAESContext& ctx, std::uint8_t* aIV, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t aCount);
void CbcDecryptBlocks(const TAESContext& ctx, std::uint8_t* aIV, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t aCount);

// The two implementations of the four functions above, which call the one on
// the CPU's AES instructions where the CPU has them (found once, at start)
// and the portable one elsewhere. Both give the same bytes.
struct TAesPath {
  const char* Name;
  void (*EncryptBlocks)(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t aCount);
  void (*DecryptBlocks)(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t aCount);
  void (*CbcEncryptBlocks)(const TAESContext& ctx, std::uint8_t* aIV, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t aCount);
  void (*CbcDecryptBlocks)(const TAESContext& ctx, std::uint8_t* aIV, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t aCount);
};
const TAesPath& PortablePath();
// nullptr where the CPU lacks the instructions.
const TAesPath* HardwarePath();

// The checks every mode routine makes before touching data, in their order:
// direction, an earlier short block, nothing to do, missing buffers, a short
// input with no full block. Sets aLen to the byte count; returns 1 when there
// is nothing to do, else a result code (0: go on).
int CheckModeCall(const TAESContext& ctx, bool aDecrypt, const void* aIn, const void* aOut,
                  std::int64_t ILen, std::size_t& aLen);
}  // namespace aes_detail

}  // namespace vorel
