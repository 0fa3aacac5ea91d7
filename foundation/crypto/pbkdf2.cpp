/*
 * Derives key bytes from a password and salt with PBKDF2 over HMAC-SHA1. The password becomes a
 * 64-byte HMAC key, and PadState turns it into an inner and an outer SHA-1 state that every HMAC
 * then starts from. The first HMAC of each output block takes the salt and block index through
 * FinishAfterBlock; later rounds reuse one prepared block and call SHA1Compress directly. The
 * rounds are XORed together and copied out 20 bytes at a time.
 */
#include "foundation/crypto/pbkdf2.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "foundation/crypto/secure_random.h"
#include "foundation/crypto/sha1.h"

namespace vorel {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kDigest = 20;

using TState = std::uint32_t[5];

void StoreBE(const std::uint32_t* aWords, std::size_t aCount, std::uint8_t* aOut) {
  for (std::size_t i = 0; i < aCount; ++i) {
    aOut[4 * i] = static_cast<std::uint8_t>(aWords[i] >> 24);
    aOut[4 * i + 1] = static_cast<std::uint8_t>(aWords[i] >> 16);
    aOut[4 * i + 2] = static_cast<std::uint8_t>(aWords[i] >> 8);
    aOut[4 * i + 3] = static_cast<std::uint8_t>(aWords[i]);
  }
}

// The state after one block of the key XOR aPad.
void PadState(const std::uint8_t (&aKey)[kBlock], std::uint8_t aPad, TState& aState) {
  std::uint8_t block[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<std::uint8_t>(aKey[i] ^ aPad);
  std::copy(std::begin(kSHA1InitialState), std::end(kSHA1InitialState), aState);
  SHA1Compress(aState, block, 1);
  SecureWipe(block, sizeof block);
}

// The hash of (the block already in aStart) followed by aMsg, padded.
void FinishAfterBlock(const TState& aStart, std::span<const std::uint8_t> aMsg, TState& aOut) {
  std::copy(aStart, aStart + 5, aOut);
  const std::size_t full = aMsg.size() / kBlock;
  SHA1Compress(aOut, aMsg.data(), full);
  // Two blocks, because up to 63 leftover bytes plus the stop byte and the 8-byte length may not
  // fit in one.
  std::uint8_t tail[2 * kBlock] = {};
  const std::size_t rest = aMsg.size() - full * kBlock;
  if (rest > 0) std::memcpy(tail, aMsg.data() + full * kBlock, rest);
  tail[rest] = 0x80;
  // The 9 is the stop byte plus the length field: 55 leftover bytes make exactly 64 and fit one
  // block, 56 need two.
  const std::size_t blocks = rest + 9 <= kBlock ? 1 : 2;
  // Counts the pad block already in aStart as well. For a 20-byte digest this is (64 + 20) * 8 =
  // 672 bits.
  const std::uint64_t bits = (kBlock + static_cast<std::uint64_t>(aMsg.size())) * 8;
  for (int i = 0; i < 8; ++i)
    tail[blocks * kBlock - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  SHA1Compress(aOut, tail, blocks);
  SecureWipe(tail, sizeof tail);
}

}  // namespace

void Pbkdf2HmacSha1(std::string_view aPassword, std::span<const std::uint8_t> aSalt,
                    std::uint32_t aIterations, std::span<std::uint8_t> aOut) {
  if (aIterations == 0) throw std::invalid_argument("PBKDF2 needs at least one round");
  // Keeps the block index within 32 bits while output remains to be filled.
  if (aOut.size() / kDigest >= 0xFFFFFFFFu) throw std::invalid_argument("PBKDF2 output too long");

  // The HMAC key: the password, or its hash when longer than a block.
  std::uint8_t key[kBlock] = {};
  // A password of exactly 64 bytes is used as it is; a shorter one is filled up with zeros.
  if (aPassword.size() > kBlock) {
    if (aPassword.size() > 0x7FFFFFFF) throw std::invalid_argument("PBKDF2 password too long");
    TSHA1Digest d;
    SHA1FullXL(d, aPassword.data(), static_cast<std::int32_t>(aPassword.size()));
    std::memcpy(key, d.data(), d.size());
    SecureWipe(d.data(), d.size());
  } else if (!aPassword.empty()) {
    std::memcpy(key, aPassword.data(), aPassword.size());
  }
  TState inner, outer;
  PadState(key, 0x36, inner);
  PadState(key, 0x5C, outer);
  // The two states now stand in for the key, so it is no longer needed.
  SecureWipe(key, sizeof key);

  // Each later round hashes a 20-byte value after the pad block: one block
  // with the value, the padding byte and the length (84 bytes in bits).
  std::uint8_t block[kBlock] = {};
  block[kDigest] = 0x80;
  // 672 is 0x2A0, so the last two bytes are 0x02 and 0xA0; the higher length bytes stay zero.
  block[kBlock - 2] = static_cast<std::uint8_t>(((kBlock + kDigest) * 8) >> 8);
  block[kBlock - 1] = static_cast<std::uint8_t>((kBlock + kDigest) * 8);

  // The salt with four bytes behind it for the block index, which is rewritten for each output
  // block.
  std::vector<std::uint8_t> first(aSalt.begin(), aSalt.end());
  first.resize(aSalt.size() + 4);
  std::uint8_t digest[kDigest];
  for (std::uint32_t index = 1; !aOut.empty(); ++index) {
    // U1 = HMAC(salt || INT(index)).
    StoreBE(&index, 1, first.data() + aSalt.size());
    TState u, t, s;
    FinishAfterBlock(inner, first, s);
    StoreBE(s, 5, digest);
    FinishAfterBlock(outer, std::span<const std::uint8_t>(digest, kDigest), u);
    std::copy(u, u + 5, t);
    // Starts at 1 because U1 is already in t; with one iteration the loop is skipped and U1 is the
    // result.
    for (std::uint32_t round = 1; round < aIterations; ++round) {
      StoreBE(u, 5, block);
      std::copy(inner, inner + 5, s);
      SHA1Compress(s, block, 1);
      // Overwrites only the first 20 bytes, so the padding and length set up above serve both
      // hashes of every round.
      StoreBE(s, 5, block);
      std::copy(outer, outer + 5, u);
      SHA1Compress(u, block, 1);
      for (int i = 0; i < 5; ++i) t[i] ^= u[i];
    }
    StoreBE(t, 5, digest);
    // The last block may be cut short: 32 bytes of output take 20 from the first block and 12 from
    // the second.
    const std::size_t n = std::min(aOut.size(), kDigest);
    std::memcpy(aOut.data(), digest, n);
    aOut = aOut.subspan(n);
    SecureWipe(u, sizeof u);
    SecureWipe(t, sizeof t);
    SecureWipe(s, sizeof s);
  }
  SecureWipe(digest, sizeof digest);
  SecureWipe(block, sizeof block);
  // These states are as good as the password for computing its HMACs, so they are wiped too.
  SecureWipe(inner, sizeof inner);
  SecureWipe(outer, sizeof outer);
}

}  // namespace vorel
