// The real-time software mixer of the meeting: one input stream per remote
// speaker, mixed (summed with saturation) into one 640-byte chunk every
// 20 ms while it holds at least one stream; a stream that lacks data adds
// silence. With no stream it produces nothing.
//
// Threads: the mixer thread calls OnDataAvailable; streams are added and
// removed on the main thread and written by the speakers' decoding threads.
// The stream list has its own lock, and each stream its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/runtime/buffer.h"
#include "meeting/audio/audio_setting.h"

namespace vorel {
class TAutoResetEvent;
}

namespace talk::meet {

// One input of the mixer: a byte FIFO with a size limit. A write is refused
// whole when the bytes held plus the bytes to write would reach the limit.
class TWaveStream {
 public:
  explicit TWaveStream(int32_t aLimit);
  virtual ~TWaveStream() = default;
  TWaveStream(const TWaveStream&) = delete;
  TWaveStream& operator=(const TWaveStream&) = delete;

  bool Write(const void* aData, int32_t aLen);
  // Up to aLen bytes into aData; the rest of aData is left alone. Returns
  // the bytes read.
  int32_t Read(void* aData, int32_t aLen);
  void Clear();
  int32_t GetSize() const;       // bytes ever written and not yet read
  int32_t GetAvailSize() const;  // room left below the limit
  int32_t Limit() const { return FLimit; }

 private:
  const int32_t FLimit;
  mutable std::mutex FLock;
  vorel::TBuffer FData;
};

class TWaveMixer {
 public:
  // aRealTime: a thread mixes one chunk every 20 ms on the process clock;
  // without it the owner calls MixOnce (tests, benchmarks).
  TWaveMixer(const TAudioSetting& aFormat, bool aRealTime);
  ~TWaveMixer();
  TWaveMixer(const TWaveMixer&) = delete;
  TWaveMixer& operator=(const TWaveMixer&) = delete;

  // Each mixed chunk, on the mixer thread (or MixOnce's caller).
  std::function<void(const void* aData, int32_t aLen)> OnDataAvailable;

  void SetActive(bool aActive);
  bool Active() const { return FActive.load(); }

  // The mixer owns its streams: RemoveStream frees the stream and returns
  // how many remain.
  TWaveStream* AddStream(std::unique_ptr<TWaveStream> aStream);
  int RemoveStream(TWaveStream* aStream);

  // Mixes and delivers one chunk when active and holding a stream; true
  // when a chunk was delivered.
  bool MixOnce();

  // Bytes waiting in the inputs; bytes mixed but not yet delivered (0: each
  // chunk is delivered as it is mixed).
  int32_t AvailableIn() const;
  int32_t AvailableOut() const { return 0; }

 private:
  void Loop();

  const TAudioSetting FFormat;
  const int32_t FChunk;
  mutable std::mutex FStreamsLock;
  std::vector<std::unique_ptr<TWaveStream>> FStreams;
  std::vector<int32_t> FSum;
  std::vector<int16_t> FOut, FIn;
  std::atomic<bool> FActive{false};
  std::atomic<bool> FStop{false};
  std::unique_ptr<vorel::TAutoResetEvent> FWake;
  std::thread FThread;
};

}  // namespace talk::meet
