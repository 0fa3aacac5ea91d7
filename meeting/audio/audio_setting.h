// The meeting audio format and the sizes every stage of the voice path
// shares: 16 kHz mono 16-bit, 20 ms frames of 320 samples (640 bytes), and
// voice packets of six Speex wideband frames (120 ms) of 42 bytes each.
#pragma once

#include <cstdint>

namespace talk::meet {

struct TAudioSetting {
  int32_t _ch = 1;
  int32_t _bits = 16;
  int32_t _samplerate = 16000;

  // Samples in one 20 ms frame.
  int32_t GetFrameSize() const { return _samplerate / 50; }
  // Bytes in one 20 ms frame.
  int32_t GetFrameBufferSize() const { return GetFrameSize() * (_bits / 8) * _ch; }
};

inline constexpr TAudioSetting kMeetingAudioSetting{};
inline constexpr int32_t kVoiceFrameSamples = 320;
inline constexpr int32_t kVoiceFrameBytes = 640;
inline constexpr int32_t kVoiceFramesPerPacket = 6;
inline constexpr int32_t kVoiceBlockBytes = kVoiceFrameBytes * kVoiceFramesPerPacket;  // 3,840
// Every peer cuts a packet into six 42-byte pieces, so the encoder must give
// exactly 42 bytes a frame: Speex wideband at quality 5 (16.8 kbit/s).
inline constexpr int32_t kSpeexFrameBytes = 42;
inline constexpr int32_t kVoicePacketBytes = kSpeexFrameBytes * kVoiceFramesPerPacket;  // 252

// How long a voice thread may wait for its next block: aAudioRealTimeMs x
// (aAudFrmBlockSz - 1) for blocks of two frames or more, else half a frame;
// never 0. The voice threads call it with (6, 20) = 100 and wait ten times
// that.
int32_t GetMaxWaitTimeForNextAudioFrame(int32_t aAudFrmBlockSz, int32_t aAudioRealTimeMs);

// The media clock: milliseconds on the process clock, wrapping at 2^32;
// differences are taken as unsigned 32-bit values.
uint32_t MediaTick();

}  // namespace talk::meet
