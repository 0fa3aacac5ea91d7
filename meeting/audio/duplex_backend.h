// The sound card under the duplex device: capture and playback of 16-bit
// PCM in one format, blocking and paced by the device. The program's backend
// is PulseAudio (MakePulseDuplexBackend below); tests plug in their own
// cards from tests/support/audio.
//
// Threads: the duplex device calls Read from its capture thread and Write
// from its playback thread, Open/Close/Interrupt from its owner's thread
// while neither worker runs inside the backend (Interrupt excepted: it wakes
// them so that they can be joined).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "meeting/audio/audio_setting.h"

namespace talk::meet {

class IDuplexBackend {
 public:
  virtual ~IDuplexBackend() = default;
  // Device names; index 0 is the system's default entry, so the pack's
  // device index i is entry i + 1.
  virtual std::vector<std::string> CaptureDevices() = 0;
  virtual std::vector<std::string> RenderDevices() = 0;
  // Opens both directions; -1 chooses the system default. Throws
  // std::runtime_error with a short text when the device cannot be opened.
  virtual void Open(const TAudioSetting& aFormat, int aCaptureDevice, int aRenderDevice) = 0;
  // Makes blocked and later Read/Write calls return false until the next Open.
  virtual void Interrupt() = 0;
  // Closes both directions (after Interrupt and after the workers ended).
  virtual void Close() = 0;
  // Blocks until aBytes captured bytes are in aData; false when interrupted
  // or on a device error.
  virtual bool Read(void* aData, int aBytes) = 0;
  // Blocks until the device has taken aBytes for playback; false when
  // interrupted or on a device error.
  virtual bool Write(const void* aData, int aBytes) = 0;
  // Bytes handed to the device that it has not played yet.
  virtual int PlaybackLatencyBytes() = 0;
};

// A backend on the PulseAudio server of the session (aServer empty) or the
// named one ("unix:/path/native").
std::unique_ptr<IDuplexBackend> MakePulseDuplexBackend(const std::string& aServer = {});

}  // namespace talk::meet
