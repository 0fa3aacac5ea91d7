// The Speex wideband codec of the meeting voice: 16 kHz, 320-sample frames,
// no VBR. The encoder runs at quality 5, which gives the 42-byte frames
// every peer expects (six to a 252-byte packet); quality 8 would give 70.
//
// Threads: an encoder belongs to the voice encoder thread, a decoder to its
// speaker's decoding thread; every decode in the process runs under
// gUserChDecSyncObjForSpeex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace talk::meet {

// At most one Speex decode runs at any time in the process.
extern std::mutex gUserChDecSyncObjForSpeex;

inline constexpr int kSpeexModeWideband = 1;
inline constexpr int kSpeexQuality = 5;
inline constexpr int kSpeexComplexity = 3;

class TSpxEncoder {
 public:
  TSpxEncoder(int aMode = kSpeexModeWideband, int aQuality = kSpeexQuality,
              int aComplexity = kSpeexComplexity);
  ~TSpxEncoder();
  TSpxEncoder(const TSpxEncoder&) = delete;
  TSpxEncoder& operator=(const TSpxEncoder&) = delete;

  // (data, length, number of frames) for every encoded frame.
  std::function<void(const void* AData, int32_t ALen, int32_t AFrmNum)> OnEncData;

  void Open();
  void Close();
  bool Active() const { return FState != nullptr; }
  // Encodes one 320-sample frame and raises OnEncData; the frame's byte
  // count (42 at the meeting settings). Throws when not open.
  int32_t EncodeFrame(const int16_t* aSamples);

 private:
  int FMode, FQuality, FComplexity;
  void* FState = nullptr;
  void* FBits = nullptr;
};

class TSpxDecoder {
 public:
  explicit TSpxDecoder(int aMode = kSpeexModeWideband);
  ~TSpxDecoder();
  TSpxDecoder(const TSpxDecoder&) = delete;
  TSpxDecoder& operator=(const TSpxDecoder&) = delete;

  // (samples, size in bytes) for every decoded frame.
  std::function<void(const int16_t* ASamples, int32_t ASize)> OnDecData;

  void Open();
  void Close();
  bool Active() const { return FState != nullptr; }
  // Decodes one encoded frame and raises OnDecData; false (nothing raised)
  // when the bits do not decode. The caller holds gUserChDecSyncObjForSpeex.
  bool DecodeFrame(const void* aData, int32_t aLen);

 private:
  int FMode;
  void* FState = nullptr;
  void* FBits = nullptr;
  int16_t FOut[640] = {};
};

}  // namespace talk::meet
