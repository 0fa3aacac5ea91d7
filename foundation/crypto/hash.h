// The shared hash context, digest types and the registry of hash descriptors.
//
// SHA-1, SHA-256 and MD5 (foundation/crypto/sha1.h, sha256.h, md5.h) each give an
// incremental interface over THashContext and register a descriptor here, so
// that a hash can also be found by its algorithm number.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vorel {

// Chaining state: SHA-1 uses 5 words, SHA-256 8, MD5 4.
using THashState = std::array<std::uint32_t, 16>;
// Message length in bits, 128-bit, least significant word first.
using THashLen128 = std::array<std::uint32_t, 4>;
using THashBuffer = std::array<std::uint8_t, 128>;

struct THashContext {
  THashState Hash{};
  THashLen128 MLen{};
  THashBuffer Buffer{};
  std::uint32_t Index = 0;  // bytes waiting in Buffer
};

using TSHA1Digest = std::array<std::uint8_t, 20>;
using TSHA256Digest = std::array<std::uint8_t, 32>;
using TMD5Digest = std::array<std::uint8_t, 16>;
// The general digest buffer that the bit-level finals write into.
using THashDigest = std::array<std::uint8_t, 64>;

// Algorithm numbers (fixed values; only MD5, SHA1 and SHA256 exist here).
enum class THashAlgorithm : std::uint32_t {
  MD4 = 0,
  MD5 = 1,
  RIPEMD160 = 2,
  SHA1 = 3,
  SHA224 = 4,
  SHA256 = 5,
  SHA384 = 6,
  SHA512 = 7,
  Whirlpool = 8,
  SHA512_224 = 9,
  SHA512_256 = 10,
};
constexpr std::size_t kHashAlgorithmCount = 11;

using THashInitProc = void (*)(THashContext& aContext);
using THashUpdateXLProc = void (*)(THashContext& aContext, const void* Msg, std::int32_t Len);
using THashFinalProc = void (*)(THashContext& aContext, THashDigest& Digest);
using THashFinalBitProc = void (*)(THashContext& aContext, THashDigest& Digest, std::uint8_t BData,
                                   int bitlen);

constexpr std::uint16_t kHashDescSig = 15738;  // 0x3D7A
constexpr std::uint16_t kHashDescSize = 64;
constexpr std::uint32_t kHashDescVersion = 0x00010005;

struct THashDesc {
  std::uint16_t HSig = kHashDescSig;
  std::uint16_t HDSize = kHashDescSize;
  std::uint32_t HDVersion = kHashDescVersion;
  std::uint16_t HDigestlen = 0;
  THashInitProc HInit = nullptr;
  THashFinalProc HFinal = nullptr;
  THashUpdateXLProc HUpdateXL = nullptr;
  std::uint32_t HAlgNum = 0;
  const char* HName = "";
  const std::uint32_t* HPtrOID = nullptr;  // ASN.1 object identifier arcs
  std::uint16_t HLenOID = 0;
  std::uint16_t HFill = 0;
  THashFinalBitProc HFinalBit = nullptr;
  std::array<std::uint8_t, 20> HReserved{};
};

// Stores PHash in the slot of AlgId when PHash is given and its number,
// signature, version and size match; otherwise does nothing.
void RegisterHash(THashAlgorithm AlgId, const THashDesc* PHash);
// The descriptor registered for AlgId, or nullptr. SHA-1, SHA-256 and MD5
// are registered before the first lookup.
const THashDesc* FindHashByID(THashAlgorithm AlgId);

namespace hash_detail {
// Adds aBits to the 128-bit bit counter.
void AddBits(THashLen128& aLen, std::uint64_t aBits);
// Shared update and final of the three Merkle-Damgard hashes: `aCompress`
// consumes whole 64-byte blocks. aBigEndian picks the SHA byte order of the
// length field (MD5 is little-endian).
using CompressFn = void (*)(std::uint32_t* aState, const std::uint8_t* aBlocks, std::size_t aCount);
// The two implementations of the SHA-1 and SHA-256 block functions: the
// portable ones and the ones on the CPU's SHA instructions. SHA-1 and SHA-256
// use the latter where the CPU has them (found once, at start). Both give the
// same digests.
struct TShaPath {
  const char* Name;
  CompressFn Sha1;
  CompressFn Sha256;
};
const TShaPath& PortableShaPath();
// nullptr where the CPU lacks the instructions.
const TShaPath* HardwareShaPath();
void Update(THashContext& aContext, const void* Msg, std::int32_t Len, CompressFn aCompress);
// Pads (with the first bitlen bits of BData), compresses, writes aWords
// state words to Digest in the algorithm's byte order and zeroes the context.
void Final(THashContext& aContext, THashDigest& Digest, std::uint8_t BData, int bitlen, int aWords,
           bool aBigEndian, CompressFn aCompress);
THashDesc MakeDesc(THashAlgorithm aAlg, const char* aName, std::uint16_t aDigestLen,
                   THashInitProc aInit, THashUpdateXLProc aUpdate, THashFinalProc aFinal,
                   THashFinalBitProc aFinalBit, const std::uint32_t* aOID, std::uint16_t aOIDLen);

// The final into the algorithm's own digest type, and init-update-final in
// one call.
template <std::size_t N>
void FinalTo(THashContext& aContext, std::array<std::uint8_t, N>& Digest, THashFinalProc aFinal) {
  THashDigest full;
  aFinal(aContext, full);
  std::copy(full.begin(), full.begin() + N, Digest.begin());
}

template <std::size_t N>
void Full(std::array<std::uint8_t, N>& Digest, const void* Msg, std::int32_t Len,
          THashInitProc aInit, THashUpdateXLProc aUpdate, THashFinalProc aFinal) {
  THashContext c;
  aInit(c);
  aUpdate(c, Msg, Len);
  FinalTo(c, Digest, aFinal);
}

}  // namespace hash_detail

}  // namespace vorel
