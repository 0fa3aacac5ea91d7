/*
 * Draws random bytes from the kernel and builds uniform numbers and hexadecimal text on them; no
 * state is kept between calls, and a refusal by the kernel surfaces as an exception from whichever
 * function was drawing.
 */
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/vorel_error.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vorel {

void SecureRandomBytes(void* aBuf, std::size_t aLen) {
  auto* p = static_cast<unsigned char*>(aBuf);
  while (aLen > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // advances by n and asks for the rest.
    const ssize_t n = getrandom(p, aLen, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw vorel::EVorelError(std::string("getrandom failed: ") + std::strerror(errno));
    }
    p += n;
    aLen -= static_cast<std::size_t>(n);
  }
}

std::uint32_t SecureRandomBelow(std::uint32_t aBound) {
  if (aBound == 0) return 0;
  // Values at or above the largest multiple of aBound that fits are redrawn,
  // so each result has the same number of sources.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % aBound;
  // For a bound of 62 the limit is 4294967292, so only the top four values are redrawn.
  for (;;) {
    std::uint32_t v;
    SecureRandomBytes(&v, sizeof v);
    if (v < limit) return v % aBound;
  }
}

void SecureWipe(void* aData, std::size_t aLen) {
  volatile auto* p = static_cast<volatile std::uint8_t*>(aData);
  for (std::size_t i = 0; i < aLen; ++i) p[i] = 0;
}

std::string RandomHexaString(int strLen) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < strLen; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X",
                  static_cast<unsigned char>(kChars[SecureRandomBelow(62)]));
    out += buf;
  }
  return out;
}

}  // namespace vorel
