// Frame rate, quantiser and key-frame interval of a video encoder, as the
// room manager hands them to the announcer (camera 15, 4, 150; screen 4, 4,
// 50 by default).
#pragma once

#include <cstdint>

namespace talk::meet {

struct TRVideoEncParam {
  int32_t _fps = 0;
  int32_t _quant = 0;
  int32_t _keyint = 0;
};

}  // namespace talk::meet
