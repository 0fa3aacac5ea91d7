// Comparing an object's keys in one pass over its members.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace talk {

// Whether an object's key aKey is aName: its length first, then a compare of
// a length known when compiling, which the compiler does in place (the
// string's own compare is a call into the library and measures aName each
// time).
template <std::size_t N>
bool JsonKeyIs(const std::string& aKey, const char (&aName)[N]) {
  return aKey.size() == N - 1 && std::memcmp(aKey.data(), aName, N - 1) == 0;
}

}  // namespace talk
