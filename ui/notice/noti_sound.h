// The notice sound: plays a wave file without waiting; a file that is missing
// or cannot be played is ignored. Main thread only.
#pragma once

#include <string>

namespace talk {

void PlayNotiSound(const std::string& aPath);

}  // namespace talk
