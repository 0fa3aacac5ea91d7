// CPU instruction sets that the crypto code can use, read once with CPUID.
// (The compilers' __builtin_cpu_supports does not know "sha" in clang 14.)
#pragma once

#include <cpuid.h>

namespace vorel::cpu {

struct Features {
  bool ssse3 = false;
  bool sse41 = false;
  bool aes = false;
  bool sha = false;
};

inline Features Detect() {
  Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.ssse3 = (c >> 9) & 1;
    f.sse41 = (c >> 19) & 1;
    f.aes = (c >> 25) & 1;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.sha = (b >> 29) & 1;
  return f;
}

}  // namespace vorel::cpu
