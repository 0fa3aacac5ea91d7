// The full-duplex sound device of the meeting (TunaDxWaveDuplex): capture
// and playback on one device pair through an IDuplexBackend, with echo
// cancellation, noise suppression and gain control on the captured side,
// and the ready state that tells the audio engine when playback may be fed.
// TunaDxExt chooses the capture and playback devices by name.
//
// Threads: Open, Close, the ready state and its monitor timer belong to the
// main thread (the timer is a TMainTimer, fired by ProcessMainTimers).
// OnDataAvailable runs on the capture thread, OnFeedDone on the playback
// thread; Write may be called from any thread (the mixer's).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meeting/audio/audio_setting.h"
#include "meeting/audio/duplex_backend.h"
#include "meeting/audio/echo_processor.h"

namespace talk::meet {

class TMainTimer;

enum TDxReadyState : uint8_t { dxrDisable = 0, dxrStandby = 1, dxrEnabled = 2 };

class TunaDxWaveDuplex {
 public:
  TunaDxWaveDuplex(std::unique_ptr<IDuplexBackend> aBackend, const TAudioSetting& aFormat);
  ~TunaDxWaveDuplex();
  TunaDxWaveDuplex(const TunaDxWaveDuplex&) = delete;
  TunaDxWaveDuplex& operator=(const TunaDxWaveDuplex&) = delete;

  // Applied at the next open.
  TEchoOptions Echo;
  int CaptureDeviceID = -1;  // -1: the system default
  int RenderDeviceID = -1;
  int MaxChunks = 9;                       // playback chunks queued at most
  int MinCaptureBlock = kVoiceFrameBytes;  // bytes per captured-data event

  // A captured (and cleaned) block, on the capture thread.
  std::function<void(const void* aData, int32_t aLen)> OnDataAvailable;
  // After each chunk handed to the device, on the playback thread: 1 when
  // more than 8 chunks are queued for playback, else 0.
  std::function<void(int32_t aLen)> OnFeedDone;

  // doOpen: opens the backend and starts both workers; on success the ready
  // state becomes dxrStandby. False (state dxrDisable) when it fails.
  bool Open();
  // doClose: dxrDisable first, then stops the workers and closes.
  void Close();
  bool Active() const { return FActive.load(); }

  // Queues one chunk for playback; false when closed or MaxChunks are
  // queued already.
  bool Write(const void* aData, int32_t aLen);

  // The ready state is enabled: the playback side has handed a chunk to the
  // device since the last open, and the monitor timer has seen it.
  bool Enabled() const { return FReadyState.load() == dxrEnabled; }

  // Bytes waiting on the capture side (not yet delivered) and queued for
  // playback (ours and the device's).
  int32_t CaptureAvailableBytes() const;
  int32_t PlaybackAvailableBytes() const;

  IDuplexBackend& Backend() { return *FBackend; }
  const TAudioSetting& Format() const { return FFormat; }
  // Frees the echo canceller's learnt state (a new device pair).
  void ResetEcho();

 private:
  void SetReadyState(TDxReadyState aState);
  void OnStateMonTimer();
  void CaptureLoop();
  void PlaybackLoop();
  int32_t QueuedChunksLocked() const;

  std::unique_ptr<IDuplexBackend> FBackend;
  const TAudioSetting FFormat;
  std::unique_ptr<TEchoProcessor> FEcho;
  std::unique_ptr<TMainTimer> FStateMonTimer;
  std::atomic<TDxReadyState> FReadyState{dxrDisable};
  std::atomic<bool> FActive{false};
  std::atomic<bool> FStop{false};
  // True once the playback side has handed a chunk to the device since the
  // last open.
  std::atomic<bool> FRenderSignaled{false};
  std::atomic<int32_t> FCapturePending{0};
  mutable std::mutex FQueueLock;
  std::deque<std::vector<uint8_t>> FPlayQueue;
  std::thread FCaptureThread;
  std::thread FPlaybackThread;
};

// Device choice by name on a duplex device. A name is compared with each
// device's over at most its first 31 characters, case-sensitively; the
// default entry (index 0) is never matched.
class TunaDxExt {
 public:
  explicit TunaDxExt(TunaDxWaveDuplex& aDevice) : FDevice(aDevice) {}
  // The pack's device index of the named device, or -1.
  int CapureDevIDForDX(const std::string& aMixerName);
  int RenderDevIDForDX(const std::string& aMixerName);
  // Store the index (-1: the system default) for the next open; true when
  // a device matched.
  bool SetCaptureDeviceID(const std::string& aMixerName);
  bool SetRenderDeviceID(const std::string& aMixerName);

  static int FindDevice(const std::vector<std::string>& aNames, const std::string& aMixerName);

 private:
  TunaDxWaveDuplex& FDevice;
};

}  // namespace talk::meet
