// The video parts of the room manager's media factory: the announcer, the
// upload and download cast connections and the picture decoders, made from
// the codec library, the camera and the cast classes.
//
// Threads: as the room manager uses them (main thread), except the
// decoders, each used by one picture thread, and the announcer's screen
// input, called by the capture reader's thread.
#pragma once

#include <functional>
#include <memory>

#include "meeting/cast/cast_obj.h"
#include "meeting/room/room_media.h"
#include "meeting/video/video_capture_device.h"

namespace talk::meet {

class TxvidCore;

struct TVideoMediaOptions {
  TCastConsts Cast;
  // The camera of each new announcer (required).
  std::function<std::unique_ptr<ICameraSource>()> Camera;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("Camera", Camera);
  }
};

// Sets the Announcer, CastUpload, DownloadChannel and Decoder makers. The
// core must be initialised; the objects made keep it alive. Throws
// std::invalid_argument without a camera maker.
void InstallVideoMedia(TRoomMediaFactory& aFactory, const std::shared_ptr<TxvidCore>& aCore,
                       TVideoMediaOptions aOptions = {});

}  // namespace talk::meet
