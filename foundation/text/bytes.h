// The byte array that the crypto and encoding units pass around.
#pragma once

#include <cstdint>
#include <vector>

namespace vorel {

using TBytes = std::vector<std::uint8_t>;

}  // namespace vorel
