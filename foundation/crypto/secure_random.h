// Random bytes for keys, IVs and nonces, straight from the kernel (getrandom).
//
// There is no process-wide pseudo-random generator behind these: every draw
// asks the kernel, so concurrent callers never share or disturb a state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorel {

// Fills aLen bytes at aBuf. Throws std::runtime_error when the kernel refuses
// (it only does before its pool is initialised, or without the system call).
void SecureRandomBytes(void* aBuf, std::size_t aLen);

// A uniform value from 0 to aBound - 1 (0 when aBound is 0), without the
// modulo bias of a plain remainder.
std::uint32_t SecureRandomBelow(std::uint32_t aBound);

// 2 × strLen upper-case hexadecimal digits: the codes of strLen characters
// drawn from A-Z, a-z, 0-9.
std::string RandomHexaString(int strLen);

// Overwrites aLen bytes at aData that held key material, in a way the
// compiler may not drop as a dead store.
void SecureWipe(void* aData, std::size_t aLen);

}  // namespace vorel
