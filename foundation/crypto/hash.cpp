/*
 * Keeps the table of hash descriptors and the block buffering and padding that the hashes share.
 * Each hash passes in its own block function, so Update and Final deal only with 64-byte blocks,
 * the bit count and byte order. Message bytes short of a block wait in the context's Buffer, while
 * whole blocks go to the block function straight from the caller's memory. Final pads what is
 * left, writes the digest and resets the context, which must be initialised again before reuse.
 * The registry is built on first use and read through atomic slots.
 */
#include "foundation/crypto/hash.h"

#include "foundation/crypto/cpu_features.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vorel {

const THashDesc* SHA1Descriptor();
const THashDesc* SHA256Descriptor();
const THashDesc* MD5Descriptor();

namespace hash_detail {
// In sha1.cpp and sha256.cpp.
void Sha1CompressPortable(std::uint32_t* s, const std::uint8_t* p, std::size_t count);
void Sha1CompressHardware(std::uint32_t* s, const std::uint8_t* p, std::size_t count);
void Sha256CompressPortable(std::uint32_t* s, const std::uint8_t* p, std::size_t count);
void Sha256CompressHardware(std::uint32_t* s, const std::uint8_t* p, std::size_t count);
}  // namespace hash_detail

namespace {

struct Registry {
  // Atomic because RegisterHash may store a slot while another thread looks it up. The slot index
  // is the algorithm number.
  std::array<std::atomic<const THashDesc*>, kHashAlgorithmCount> slots{};
  Registry() {
    for (auto& s : slots) s.store(nullptr);
    RegisterInto(*this, THashAlgorithm::SHA1, SHA1Descriptor());
    RegisterInto(*this, THashAlgorithm::SHA256, SHA256Descriptor());
    RegisterInto(*this, THashAlgorithm::MD5, MD5Descriptor());
  }
  // Takes the registry as a parameter because the constructor calls it. Going through
  // TheRegistry() there would re-enter the static that is still being initialised. A later valid
  // descriptor replaces the earlier one, and only the pointer is kept, so the descriptor must
  // outlive its use.
  static void RegisterInto(Registry& r, THashAlgorithm AlgId, const THashDesc* PHash) {
    const auto slot = static_cast<std::size_t>(AlgId);
    if (PHash == nullptr || slot >= kHashAlgorithmCount) return;
    if (PHash->HAlgNum != static_cast<std::uint32_t>(AlgId) || PHash->HSig != kHashDescSig ||
        PHash->HDVersion != kHashDescVersion || PHash->HDSize != kHashDescSize)
      return;
    r.slots[slot].store(PHash);
  }
};

// A function-local static, so the three built-in hashes are in place before a caller sees the
// table, even one that runs during static initialisation.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

bool DetectShaHardware() {
  const cpu::Features f = cpu::Detect();
  return f.sse41 && f.ssse3 && f.sha;
}

// Until this initialiser has run the value is false, so an earlier caller gets the portable path,
// which gives the same digests.
const bool gShaHardware = DetectShaHardware();

}  // namespace

void RegisterHash(THashAlgorithm AlgId, const THashDesc* PHash) {
  Registry::RegisterInto(TheRegistry(), AlgId, PHash);
}

// A number inside the range can still give nullptr: SHA512 is 7, below the count of 11, but its
// slot stays empty unless a descriptor is registered for it.
const THashDesc* FindHashByID(THashAlgorithm AlgId) {
  const auto slot = static_cast<std::size_t>(AlgId);
  return slot < kHashAlgorithmCount ? TheRegistry().slots[slot].load() : nullptr;
}

namespace hash_detail {

namespace {
constexpr TShaPath kPortableShaPath{"portable SHA", &Sha1CompressPortable, &Sha256CompressPortable};
constexpr TShaPath kHardwareShaPath{"SHA instructions", &Sha1CompressHardware,
                                    &Sha256CompressHardware};
}  // namespace

const TShaPath& PortableShaPath() {
  return kPortableShaPath;
}

const TShaPath* HardwareShaPath() {
  return gShaHardware ? &kHardwareShaPath : nullptr;
}

namespace {
// MD5, SHA-1 and SHA-256 all compress 64-byte blocks.
constexpr std::uint32_t kBlock = 64;
// The last block ends in the message length in bits, a 64-bit number.
constexpr std::uint32_t kLengthAt = kBlock - 8;
}  // namespace

void AddBits(THashLen128& aLen, std::uint64_t aBits) {
  std::uint64_t carry = aBits;
  for (auto& w : aLen) {
    const std::uint64_t sum = static_cast<std::uint64_t>(w) + (carry & 0xFFFFFFFFu);
    w = static_cast<std::uint32_t>(sum);
    // The high half of aBits and the overflow of this word both move on to the next word. Adding 8
    // to a low word of 0xFFFFFFFC gives 0x100000004: the word becomes 4 and 1 is carried.
    carry = (carry >> 32) + (sum >> 32);
    if (carry == 0) break;
  }
}

void Update(THashContext& aContext, const void* Msg, std::int32_t Len, CompressFn aCompress) {
  if (Len <= 0 || Msg == nullptr) return;
  AddBits(aContext.MLen, static_cast<std::uint64_t>(Len) * 8u);
  const auto* p = static_cast<const std::uint8_t*>(Msg);
  auto left = static_cast<std::size_t>(Len);
  if (aContext.Index > 0) {
    // Tops up the waiting block first, since blocks must be compressed in message order. With
    // Index 60 and 10 new bytes, 4 complete the block and the other 6 end up at the start of
    // Buffer.
    const std::size_t take = std::min<std::size_t>(kBlock - aContext.Index, left);
    std::memcpy(aContext.Buffer.data() + aContext.Index, p, take);
    aContext.Index += static_cast<std::uint32_t>(take);
    p += take;
    left -= take;
    if (aContext.Index < kBlock) return;
    aCompress(aContext.Hash.data(), aContext.Buffer.data(), 1);
    aContext.Index = 0;
  }
  // Whole blocks straight from the message: one call, so that the hardware
  // path keeps its state in registers across them.
  if (const std::size_t blocks = left / kBlock; blocks > 0) {
    aCompress(aContext.Hash.data(), p, blocks);
    p += blocks * kBlock;
    left -= blocks * kBlock;
  }
  // Fewer than 64 bytes are left here, so Index stays below kBlock between calls. Final relies on
  // this when it writes the stop byte at Index.
  std::memcpy(aContext.Buffer.data(), p, left);
  aContext.Index = static_cast<std::uint32_t>(left);
}

void Final(THashContext& aContext, THashDigest& Digest, std::uint8_t BData, int bitlen, int aWords,
           bool aBigEndian, CompressFn aCompress) {
  auto& buf = aContext.Buffer;
  std::uint32_t i = aContext.Index;
  if (bitlen >= 1 && bitlen <= 7) {
    // The first bitlen bits of BData, then the stop bit right after them.
    const auto keep = static_cast<std::uint8_t>(0xFF00u >> bitlen);
    // With BData 0xA5 and bitlen 3, keep is 0xE0, the kept bits are 0xA0 and the stop bit is 0x10,
    // so the byte is 0xB0.
    buf[i] = static_cast<std::uint8_t>((BData & keep) | (0x80u >> bitlen));
    AddBits(aContext.MLen, static_cast<std::uint64_t>(bitlen));
  } else {
    buf[i] = 0x80;
  }
  ++i;
  std::memset(buf.data() + i, 0, kBlock - i);
  // No room left for the length after the stop byte: this block goes out as
  // it is and the length gets a block of zeros of its own.
  if (i > kLengthAt) {
    aCompress(aContext.Hash.data(), buf.data(), 1);
    std::memset(buf.data(), 0, kBlock);
  }
  // The length field has 64 bits, so only the two low words of the counter are used.
  const std::uint64_t bits = static_cast<std::uint64_t>(aContext.MLen[0]) |
                             (static_cast<std::uint64_t>(aContext.MLen[1]) << 32);
  for (int k = 0; k < 8; ++k) {
    const auto b = static_cast<std::uint8_t>(bits >> (8 * k));
    if (aBigEndian)
      buf[kBlock - 1 - k] = b;
    else
      buf[kLengthAt + k] = b;
  }
  aCompress(aContext.Hash.data(), buf.data(), 1);
  // Clears the whole buffer, so the bytes after the 4 * aWords digest bytes are zero.
  Digest.fill(0);
  for (int w = 0; w < aWords; ++w)
    for (int k = 0; k < 4; ++k)
      Digest[4 * w + k] =
          static_cast<std::uint8_t>(aContext.Hash[w] >> (aBigEndian ? 24 - 8 * k : 8 * k));
  aContext = THashContext{};
}

THashDesc MakeDesc(THashAlgorithm aAlg, const char* aName, std::uint16_t aDigestLen,
                   THashInitProc aInit, THashUpdateXLProc aUpdate, THashFinalProc aFinal,
                   THashFinalBitProc aFinalBit, const std::uint32_t* aOID, std::uint16_t aOIDLen) {
  THashDesc d;
  d.HDigestlen = aDigestLen;
  d.HInit = aInit;
  d.HFinal = aFinal;
  d.HUpdateXL = aUpdate;
  d.HAlgNum = static_cast<std::uint32_t>(aAlg);
  d.HName = aName;
  d.HPtrOID = aOID;
  d.HLenOID = aOIDLen;
  d.HFinalBit = aFinalBit;
  return d;
}

}  // namespace hash_detail

}  // namespace vorel
