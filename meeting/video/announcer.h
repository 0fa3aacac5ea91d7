// The announcer: sends the user's own pictures. Camera pictures arrive on
// the main thread (the camera component), screen pictures on the capture
// reader's thread (putAnnouncerScreenImgStream). Each kind goes into a
// one-slot hand-over that keeps only the newest picture, and wakes the
// caster thread, which encodes it, puts the frame header in front, pads the
// frame to whole 1024-byte blocks and queues it on the upload cast
// connection.
//
// Threads: main (camera input, switching camera and screen on and off,
// setting the cast client), capture reader (screen input), caster (encoding).
// The hand-overs lock only for a push or a pop. Encoders and the cast
// client are handed to the caster under its step lock, so switching one
// off waits for a running step to finish before the encoder is freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/runtime/sync_thread.h"
#include "meeting/video/video_capture_device.h"

namespace vorel {
class TMemStream;
}  // namespace vorel

namespace talk {
using vorel::TMemStream;
class TBinStream;
}  // namespace talk

namespace talk::meet {

class TxvidCore;
class TXvidBmpEncoder;
class ICastSink;
class TAnnouncer;
// Frame rate, quantiser and key-frame interval (meeting/room/room_media.h).
struct TRVideoEncParam;

// Finishes a picture frame: _flen = RealSize, then 1024 - (RealSize mod
// 1024) zero bytes (a whole zero block when already aligned). RealSize then
// covers the padding: the upload sends whole blocks.
void PadCastFrame(TBinStream& aFrame);

// The camera's one-slot hand-over (only while active does the caster take
// from it).
class TPictureUser {
 public:
  explicit TPictureUser(TAnnouncer& aOwner) : FOwner(aOwner) {}
  ~TPictureUser();
  // A picture still held goes back to the pool; then the caster is woken.
  void pushBmpStream(std::unique_ptr<TMemStream> aStream);
  std::unique_ptr<TMemStream> PopBmpStream();
  bool Active() const { return FActive.load(); }
  void SetActive(bool aActive) { FActive.store(aActive); }

 private:
  TAnnouncer& FOwner;
  std::atomic<bool> FActive{true};
  std::mutex FSyncobj;
  std::unique_ptr<TMemStream> FSmallStream;
};

// The screen's one-slot hand-over.
class TScreenShare {
 public:
  explicit TScreenShare(TAnnouncer& aOwner) : FOwner(aOwner) {}
  ~TScreenShare();
  void pushBmpStream(std::unique_ptr<TMemStream> aStream);
  std::unique_ptr<TMemStream> PopBmpStream();

 private:
  TAnnouncer& FOwner;
  std::mutex FSyncobj;
  std::unique_ptr<TMemStream> FLargeStream;
};

class TCasterThread final : public vorel::TSyncThread {
 public:
  explicit TCasterThread(TAnnouncer& aAnnouncer);
  ~TCasterThread() override;

  // Each setter takes only values within bounds (the old value stays):
  // camera fps 1..30, quant 2..16; screen fps 1..5, quant 4..16; key
  // intervals: the low 8 bits, when above 1.
  void setCamFPS(int32_t aValue);
  void setCamQuant(int32_t aValue);
  void setCamKeyInt(int32_t aValue);
  void setScreenFPS(int32_t aValue);
  void setScreenQuant(int32_t aValue);
  void setScreenKeyInt(int32_t aValue);
  // The screen encoder is made with these (TAnnouncer::StartScreenEncoder);
  // the camera's are read by each camera step.
  int32_t ScreenFPS() const { return FScreenFPS.load(); }
  int32_t ScreenQuant() const { return FScreenQuant.load(); }
  uint8_t ScreenKeyInt() const { return FScreenKeyInt.load(); }

  // Handed over under the step lock (a running step finishes first).
  void SetCamEncoder(TXvidBmpEncoder* aEncoder);
  void SetScrEncoder(TXvidBmpEncoder* aEncoder);
  void SetCastClient(ICastSink* aCastClient);

  bool PicKeyFrmFlag() const { return FPicKeyFrmFlag; }
  bool ScrKeyFrmFlag() const { return FScrKeyFrmFlag; }
  // On a change only; becoming true returns the matching counter to 0.
  void SetPicKeyFrmFlag(bool aValue);
  void SetScrKeyFrmFlag(bool aValue);
  uint8_t PictureSeq() const { return FPictureSeq; }
  uint8_t ScreenSeq() const { return FScreenSeq; }

 protected:
  void Execute() override;

 private:
  // One camera or screen step, as the thread runs them.
  void CamProcess();
  void ScrPorcess();
  // Header in front, bitstream, then zero padding to whole blocks; pushed.
  void CastStep(bool aScreen);

  TAnnouncer& FAnnouncer;
  std::atomic<int32_t> FCamFPS{15}, FCamQuant{4};
  std::atomic<uint8_t> FCamKeyInt{150};
  std::atomic<int32_t> FScreenFPS{4}, FScreenQuant{4};
  std::atomic<uint8_t> FScreenKeyInt{50};
  std::mutex FStepLock;  // the encoders and the cast client, and a running step
  TXvidBmpEncoder* FCamEncoder = nullptr;
  TXvidBmpEncoder* FScrEncoder = nullptr;
  ICastSink* FCastClient = nullptr;
  // Caster thread only.
  uint8_t FPictureSeq = 0, FScreenSeq = 0;
  bool FPicKeyFrmFlag = false, FScrKeyFrmFlag = false;
};

class TCaster {
 public:
  // Starts the caster thread.
  TCaster(TAnnouncer& aOwner, const TRVideoEncParam& aScr, const TRVideoEncParam& aCam);
  ~TCaster();
  void SetCapDataEvent();
  void ChangeCamEncParams(const TRVideoEncParam& aParam);
  void ChangeScrEncParams(const TRVideoEncParam& aParam);
  TCasterThread& Thread() { return *FCasterThread; }

 private:
  vorel::TThreadPtr<TCasterThread> FCasterThread;
};

class TAnnouncer {
 public:
  // aCore: the meeting's codec library (outlives the announcer); aCamera:
  // the camera's picture source. The caster thread starts here.
  TAnnouncer(TxvidCore& aCore, const TRVideoEncParam& aScr, const TRVideoEncParam& aCam,
             std::unique_ptr<ICameraSource> aCamera);
  ~TAnnouncer();
  TAnnouncer(const TAnnouncer&) = delete;
  TAnnouncer& operator=(const TAnnouncer&) = delete;

  // The user's own meeting id and STID (the frames' sender field).
  void SetMyInfo(int32_t aMeetId, uint16_t aSTID);
  uint32_t MyRoomId() const { return FRoomId.load(); }
  // The upload connection (null: none); waits for a running step.
  void SetCastClient(ICastSink* aCastClient);

  // On: makes the camera encoder (the quality level's size, rate, quantiser
  // and key interval) and the picture hand-over when missing, marks the
  // camera active and starts it; the camera's activation result. Off: stops
  // the camera, marks it inactive and frees its encoder; false.
  bool SetCamActive(bool aActive);
  // Makes the screen encoder (1024 x 768, the screen parameters) and the
  // screen hand-over when missing and marks screen sharing active.
  void StartScreenEncoder();
  // Marks screen sharing inactive and frees the screen encoder.
  void StopScreenEncoder();
  bool IsMyCamActive() const { return FCamActive.load(); }
  bool IsMyScreenActive() const { return FScreenActive.load(); }

  // Camera input (main thread): shows the picture in the own tile, turns it
  // into a BMP in a small pooled stream and hands it on.
  void onVideoCamExecute(const TVideoPicture& aBitmap);
  // A camera BMP; larger than 640 x 480 is dropped ("CAM Encode Size over!").
  void putAnnouncerImgStream(std::unique_ptr<TMemStream> aStream);
  // A screen BMP from the capture link (its reader thread), which gives the
  // large pooled stream up with the call. 164..1936 x 244..1104 only.
  void putAnnouncerScreenImgStream(std::unique_ptr<TMemStream> aStream);
  void SetCapDataEvent();
  void ChangeCamEncParams(const TRVideoEncParam& aParam);
  void ChangeScrEncParams(const TRVideoEncParam& aParam);

  void SetScrSizeError(bool aValue);

  // The own video tile (main thread) and the own shared screen (the capture
  // reader's thread; must not keep the stream).
  std::function<void(const TVideoPicture& aBitmap)> OnMyVideoFrame;
  std::function<void(TMemStream& aStream)> OnMyScreenEvent;

  TVorelCameraComponent& VideoCam() { return *FVideoCam; }
  TPictureUser* PictureUser() const { return FPictureUser.get(); }
  TScreenShare* ScreenShare() const { return FScreenShare.get(); }

 private:
  TxvidCore& FCore;
  std::atomic<uint32_t> FRoomId{0};
  std::atomic<bool> FCamActive{false}, FScreenActive{false};
  std::unique_ptr<TPictureUser> FPictureUser;
  std::unique_ptr<TScreenShare> FScreenShare;
  TXvidBmpEncoder* FVideoEncoder = nullptr;
  TXvidBmpEncoder* FScreenEncoder = nullptr;
  std::atomic<bool> FScrSizeError{false};
  int32_t FScrErrW = 0, FScrErrH = 0;
  std::unique_ptr<TVorelCameraComponent> FVideoCam;
  std::unique_ptr<TCaster> FCaster;
};

}  // namespace talk::meet
