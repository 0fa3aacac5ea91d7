// The notice sound: a RIFF WAVE file of PCM samples played on a thread of its
// own, so that the caller never waits. One sound at a time: a new one cuts the
// one still playing. A file that is missing or cannot be played is logged and
// otherwise ignored. The sound goes to PulseAudio's default sink (the server
// that PULSE_SERVER names, else the user's own), the library the program
// already holds for the meeting voice.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace talk {

// The samples of a WAVE file and their layout.
struct TWaveSound {
  enum TSampleFormat { sfU8, sfS16, sfS24, sfS32, sfFloat32 };
  TSampleFormat Format = sfS16;
  int Channels = 0;
  int SampleRate = 0;
  std::string Samples;  // interleaved, little endian, whole frames only

  int FrameBytes() const;
};

// Reads the bytes of a WAVE file: plain PCM (8, 16, 24 or 32 bits), 32-bit
// IEEE float, or either inside the extensible format. A data chunk that
// claims more bytes than the file holds keeps the whole frames present.
// Throws std::runtime_error with a short text for anything else.
TWaveSound ReadWaveSound(std::string_view aBytes);

// Where the samples go: opened for one sound, freed when it ends or is cut
// (whatever was not heard yet is dropped then).
class INotiSoundOut {
 public:
  virtual ~INotiSoundOut() = default;
  // Blocks until the device took the bytes; false on a device error.
  virtual bool Write(const void* aData, size_t aBytes) = 0;
  // How long until the last written sample is heard, in microseconds.
  virtual uint64_t LatencyUs() = 0;
  // Waits until everything written has been played.
  virtual void Drain() = 0;
};

// Opens a playback stream for the sound's layout; throws std::runtime_error.
using TNotiSoundOpen = std::function<std::unique_ptr<INotiSoundOut>(const TWaveSound&)>;
std::unique_ptr<INotiSoundOut> OpenPulseNotiSoundOut(const TWaveSound& aSound);

class TNotiSoundPlayer {
 public:
  explicit TNotiSoundPlayer(TNotiSoundOpen aOpen = OpenPulseNotiSoundOut);
  // Cuts the sound that plays and joins the thread.
  ~TNotiSoundPlayer();
  TNotiSoundPlayer(const TNotiSoundPlayer&) = delete;
  TNotiSoundPlayer& operator=(const TNotiSoundPlayer&) = delete;

  // Starts playing the file (read on the player's thread) and returns.
  void Play(const std::string& aPath);

 private:
  void Execute();
  void PlayOne(const std::string& aPath, uint64_t aRequest);
  bool Superseded(uint64_t aRequest);

  const TNotiSoundOpen FOpen;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::string FPath;      // the latest request's file
  uint64_t FRequest = 0;  // counts Play calls
  uint64_t FTaken = 0;    // the request the thread took last
  bool FStop = false;
  std::thread FThread;
};

}  // namespace talk
