/*
 * Works out how long voice threads wait for a block and reads the voice path's millisecond clock.
 */
#include "meeting/audio/audio_setting.h"

#include <chrono>

#include "foundation/time/clock.h"

namespace talk::meet {

int32_t GetMaxWaitTimeForNextAudioFrame(int32_t aAudFrmBlockSz, int32_t aAudioRealTimeMs) {
  // One 20 ms frame gives 10; one 1 ms frame halves to 0 and is raised to 1.
  const int32_t r =
      aAudFrmBlockSz >= 2 ? aAudioRealTimeMs * (aAudFrmBlockSz - 1) : aAudioRealTimeMs / 2;
  return r == 0 ? 1 : r;
}

uint32_t MediaTick() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   vorel::Clock().Steady().time_since_epoch())
                                   .count());
}

}  // namespace talk::meet
