/*
 * Turns camera and screen pictures, both 32-bit BMP images, into encoded cast frames. A picture
 * enters through one of the putAnnouncer methods, which check its size and lay it in a one-place
 * hand-over, and the signal that follows wakes the caster thread. CastStep then takes the picture,
 * encodes it behind a frame head, stamps and pads the frame and pushes it to the cast client.
 * Encoders belong to the core and are only lent to the thread, so they must be detached under
 * FStepLock, or the thread ended, before they are removed.
 */
#include "meeting/video/announcer.h"

#include <cstring>
#include <string>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/clock.h"
#include "meeting/cast/cast_client.h"
#include "meeting/room/room_media.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/wire/frame.h"

namespace talk::meet {

using vorel::AddLog;

namespace {

uint32_t AnnouncerTick() {
  // The cast to 32 bits makes the count wrap after about 49.7 days, so compare two ticks by
  // unsigned difference.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   vorel::Clock().Steady().time_since_epoch())
                                   .count());
}

// Width and height from a BMP file image; false when it holds no header.
bool BmpSize(const TMemStream& aStream, int32_t& aWidth, int32_t& aHeight) {
  if (aStream.Size() < TBmpMemoryStream::kHeaderSize) return false;
  // A BMP file keeps its width at byte 18 and its height at byte 22, both little-endian.
  aWidth = static_cast<int32_t>(GetLE32(aStream.Memory() + 18));
  aHeight = static_cast<int32_t>(GetLE32(aStream.Memory() + 22));
  return true;
}

std::string CasterThreadId() {
  return vorel::CurrentThreadDesc();
}

}  // namespace

// Writes the true length at byte 4 before zero bytes fill the frame up to a block boundary, so the
// padding is not counted. Between 1 and kFrameBlockSize bytes are added: a frame that already ends
// on a boundary gets a whole further block.
void PadCastFrame(TBinStream& aFrame) {
  const int64_t real = aFrame.RealSize();
  PutLE32(aFrame.Memory() + 4, static_cast<uint32_t>(real));
  static const uint8_t kPadding[kFrameBlockSize] = {};
  aFrame.SetPosition(static_cast<size_t>(real));
  aFrame.Write(kPadding, static_cast<size_t>(kFrameBlockSize - real % kFrameBlockSize));
}

// ---- hand-overs

TPictureUser::~TPictureUser() {
  if (FSmallStream) gStreamPool().FreeSmallStream(std::move(FSmallStream));
}

// The hand-over holds one picture. One the caster has not taken yet goes back to the pool, so a
// slow encoder skips pictures instead of falling behind.
void TPictureUser::pushBmpStream(std::unique_ptr<TMemStream> aStream) {
  {
    std::lock_guard lock(FSyncobj);
    if (FSmallStream) gStreamPool().FreeSmallStream(std::move(FSmallStream));
    FSmallStream = std::move(aStream);
  }
  // Signalled after the lock is released, so the woken caster does not run straight into it.
  FOwner.SetCapDataEvent();
}

std::unique_ptr<TMemStream> TPictureUser::PopBmpStream() {
  std::lock_guard lock(FSyncobj);
  // Moving out leaves the place empty, so a second call gives null until the next push.
  return std::move(FSmallStream);
}

TScreenShare::~TScreenShare() {
  if (FLargeStream) gStreamPool().FreeLargeStream(std::move(FLargeStream));
}

// Works as the camera hand-over does, but its pictures belong to the pool's large list and must go
// back there.
void TScreenShare::pushBmpStream(std::unique_ptr<TMemStream> aStream) {
  {
    std::lock_guard lock(FSyncobj);
    if (FLargeStream) gStreamPool().FreeLargeStream(std::move(FLargeStream));
    FLargeStream = std::move(aStream);
  }
  FOwner.SetCapDataEvent();
}

std::unique_ptr<TMemStream> TScreenShare::PopBmpStream() {
  std::lock_guard lock(FSyncobj);
  return std::move(FLargeStream);
}

// ---- caster thread

TCasterThread::TCasterThread(TAnnouncer& aAnnouncer)
    : vorel::TSyncThread(false, true, "Caster"), FAnnouncer(aAnnouncer) {}

TCasterThread::~TCasterThread() {
  // Stopped here, not left to the base class, because Execute uses members of this class that are
  // gone once this destructor ends.
  Stop();
}

// A value outside the range is ignored and the former one stays. The settings are atomic, so they
// may change while the thread runs; CastStep picks them up with the next picture.
void TCasterThread::setCamFPS(int32_t aValue) {
  if (aValue >= 1 && aValue <= 30) FCamFPS.store(aValue);
}
void TCasterThread::setCamQuant(int32_t aValue) {
  if (aValue >= 2 && aValue <= 16) FCamQuant.store(aValue);
}
void TCasterThread::setCamKeyInt(int32_t aValue) {
  // Only the low byte counts: 300 becomes 44, while 256 and 257 become 0 and 1 and are ignored.
  const auto v = static_cast<uint8_t>(aValue & 0xFF);
  if (v > 1) FCamKeyInt.store(v);
}
void TCasterThread::setScreenFPS(int32_t aValue) {
  if (aValue >= 1 && aValue <= 5) FScreenFPS.store(aValue);
}
void TCasterThread::setScreenQuant(int32_t aValue) {
  if (aValue >= 4 && aValue <= 16) FScreenQuant.store(aValue);
}
void TCasterThread::setScreenKeyInt(int32_t aValue) {
  const auto v = static_cast<uint8_t>(aValue & 0xFF);
  if (v > 1) FScreenKeyInt.store(v);
}

// The lock is held for a whole encoding step, so once this returns the caster no longer uses the
// former encoder and it can be removed.
void TCasterThread::SetCamEncoder(TXvidBmpEncoder* aEncoder) {
  std::lock_guard lock(FStepLock);
  FCamEncoder = aEncoder;
}
void TCasterThread::SetScrEncoder(TXvidBmpEncoder* aEncoder) {
  std::lock_guard lock(FStepLock);
  FScrEncoder = aEncoder;
}
// The client is borrowed, not owned. With null set, CastStep still takes pictures but gives them
// back unsent.
void TCasterThread::SetCastClient(ICastSink* aCastClient) {
  std::lock_guard lock(FStepLock);
  FCastClient = aCastClient;
}

// Numbering restarts only when the flag turns from false to true. Frames key, delta, delta, key
// are thus stamped 0, 1, 2, 0.
void TCasterThread::SetPicKeyFrmFlag(bool aValue) {
  if (aValue == FPicKeyFrmFlag) return;
  FPicKeyFrmFlag = aValue;
  if (aValue) FPictureSeq = 0;
}
void TCasterThread::SetScrKeyFrmFlag(bool aValue) {
  if (aValue == FScrKeyFrmFlag) return;
  FScrKeyFrmFlag = aValue;
  if (aValue) FScreenSeq = 0;
}

void TCasterThread::Execute() {
  AddLog(vorel::lolDebug, "TCasterThread Started ID : " + CasterThreadId());
  FPictureSeq = FScreenSeq = 0;
  FPicKeyFrmFlag = FScrKeyFrmFlag = false;
  // The try stands outside the loop, so an exception that reaches it ends the thread's work;
  // CastStep catches encoding errors itself, and those cost one picture only.
  try {
    while (!Terminated() && !FreeFlag()) {
      if (FAnnouncer.IsMyCamActive()) CamProcess();
      if (FAnnouncer.IsMyScreenActive()) ScrPorcess();
      // A pushed picture ends the wait early; without one the loop still looks at its stop flags
      // about once a second.
      WaitSig(std::chrono::milliseconds(1000));
    }
  } catch (const std::exception& e) {
    AddLog(vorel::lolWarn, std::string("TCasterThread Exception : ") + e.what());
  }
  SendExitSig();
  AddLog(vorel::lolDebug, "TCasterThread Terimnated ID : " + CasterThreadId());
}

void TCasterThread::CamProcess() {
  CastStep(false);
}
void TCasterThread::ScrPorcess() {
  CastStep(true);
}

void TCasterThread::CastStep(bool aScreen) {
  std::unique_ptr<TMemStream> picture;
  if (aScreen) {
    if (TScreenShare* share = FAnnouncer.ScreenShare()) picture = share->PopBmpStream();
  } else {
    TPictureUser* user = FAnnouncer.PictureUser();
    if (user && user->Active()) picture = user->PopBmpStream();
  }
  // Quite normal: the wake-up may have been for the other source, or the wait just ran out.
  if (!picture) return;
  {
    // Held to the end of the push, so neither the encoder nor the client can be exchanged in the
    // middle of a step.
    std::lock_guard lock(FStepLock);
    TXvidBmpEncoder* encoder = aScreen ? FScrEncoder : FCamEncoder;
    if (FCastClient && FCastClient->SocketActive() && encoder) {
      try {
        int32_t width = 0, height = 0;
        if (!BmpSize(*picture, width, height)) throw vorel::EVorelError("not a BMP picture");
        // Each setting is read once, so the head and the encoder agree even if a setter runs
        // meanwhile.
        const int32_t fps = aScreen ? FScreenFPS.load() : FCamFPS.load();
        const int32_t quant = aScreen ? FScreenQuant.load() : FCamQuant.load();
        const uint8_t keyint = aScreen ? FScreenKeyInt.load() : FCamKeyInt.load();
        TRMsgStreamHeader head;
        head.roomid = FAnnouncer.MyRoomId();
        head.deststid = 63;
        head.timestamp = AnnouncerTick();
        head.keyint = keyint;
        head.s_type = aScreen ? styScreen : styVideo;
        head.compressed = 0;
        head.v_width = static_cast<int16_t>(width);
        head.v_Height = static_cast<int16_t>(height);
        head.v_fps = static_cast<uint8_t>(fps);
        head.v_quant = static_cast<uint8_t>(quant);
        // The head is built before encoding and passed in as a template. Its length and sequence
        // number stay open, as they are known only afterwards.
        uint8_t templ[kFrameHeadSize] = {};
        PutLE32(templ, kFrameMagic);
        head.WriteTo(templ + kMsgHeaderSize);
        // This is where a new picture size or a changed setting reaches the encoder; while all
        // five values stay equal it runs on without a reset.
        if (!encoder->EqualFrameSize(width, height, fps, quant, keyint))
          encoder->reset(width, height, fps, quant, keyint);
        bool key = false;
        auto frame = encoder->EncodeBmp(*picture, templ, kFrameHeadSize, key);
        // Without a frame nothing is sent and the sequence number does not move.
        if (frame) {
          uint8_t& seq = aScreen ? FScreenSeq : FPictureSeq;
          if (aScreen)
            SetScrKeyFrmFlag(key);
          else
            SetPicKeyFrmFlag(key);
          // The key flag must be set before this line, since a new key frame puts seq back to 0.
          // After 255 the number wraps to 0.
          frame->Memory()[18] = seq;
          seq = static_cast<uint8_t>(seq + 1);
          PadCastFrame(*frame);
          FCastClient->PushFrame(std::move(frame));
        }
      } catch (const std::exception& e) {
        AddLog(vorel::lolWarn, std::string(aScreen ? "TCasterThread.ScrPorcess Exception : "
                                                   : "TCasterThread.CamProcess Exception :") +
                                   e.what());
      }
    }
  }
  // Reached after a sent, skipped or failed picture alike, because the catch above lets execution
  // go on. Each kind returns to its own free list.
  if (aScreen)
    gStreamPool().FreeLargeStream(std::move(picture));
  else
    gStreamPool().FreeSmallStream(std::move(picture));
}

// ---- caster

TCaster::TCaster(TAnnouncer& aOwner, const TRVideoEncParam& aScr, const TRVideoEncParam& aCam)
    : FCasterThread(vorel::MakeThread<TCasterThread>(aOwner)) {
  // Set before Start, so the first step already works with these values.
  ChangeCamEncParams(aCam);
  ChangeScrEncParams(aScr);
  FCasterThread->Start();
  AddLog(vorel::lolDebug, "TCaster.Create");
}

TCaster::~TCaster() {
  FCasterThread.reset();
  AddLog(vorel::lolDebug, "TCaster.Destroy");
}

void TCaster::SetCapDataEvent() {
  FCasterThread->SendSig();
}

// Each field is checked by itself, so one bad value does not keep the other two from taking
// effect.
void TCaster::ChangeCamEncParams(const TRVideoEncParam& aParam) {
  FCasterThread->setCamFPS(aParam._fps);
  FCasterThread->setCamQuant(aParam._quant);
  FCasterThread->setCamKeyInt(aParam._keyint);
}

void TCaster::ChangeScrEncParams(const TRVideoEncParam& aParam) {
  FCasterThread->setScreenFPS(aParam._fps);
  FCasterThread->setScreenQuant(aParam._quant);
  FCasterThread->setScreenKeyInt(aParam._keyint);
}

// ---- announcer

TAnnouncer::TAnnouncer(TxvidCore& aCore, const TRVideoEncParam& aScr, const TRVideoEncParam& aCam,
                       std::unique_ptr<ICameraSource> aCamera)
    : FCore(aCore) {
  // The hand-overs exist from the start, so the caster never sees one
  // appear; it takes from them only while the matching source is active.
  FPictureUser = std::make_unique<TPictureUser>(*this);
  FScreenShare = std::make_unique<TScreenShare>(*this);
  // The caster's thread starts inside this constructor and may ask for both hand-overs at once, so
  // they have to exist already.
  FCaster = std::make_unique<TCaster>(*this, aScr, aCam);
  FVideoCam = std::make_unique<TVorelCameraComponent>(std::move(aCamera));
  FVideoCam->OnCameraExecuteEvent = [this](const TVideoPicture& aBitmap) {
    onVideoCamExecute(aBitmap);
  };
  FVideoCam->ChangeQuality(3);
  AddLog(vorel::lolDebug, "TAnnouncer.Create");
}

TAnnouncer::~TAnnouncer() {
  AddLog(vorel::lolDebug, "TAnnouncer.Destroy Start");
  // The camera goes first, so that no new picture comes in while the rest is taken down.
  FVideoCam->setActive(false);
  FVideoCam.reset();
  FCamActive.store(false);
  FScreenActive.store(false);
  FCaster.reset();  // joins the caster before the encoders and hand-overs go
  if (FVideoEncoder) FCore.RemoveEncoder(FVideoEncoder);
  if (FScreenEncoder) FCore.RemoveEncoder(FScreenEncoder);
  FPictureUser.reset();
  FScreenShare.reset();
}

void TAnnouncer::SetMyInfo(int32_t aMeetId, uint16_t aSTID) {
  // Meeting id and STID are packed into one value and stored together, so the caster cannot read a
  // mix of old and new.
  FRoomId.store(PackRoomId(aMeetId, aSTID));
}

void TAnnouncer::SetCastClient(ICastSink* aCastClient) {
  FCaster->Thread().SetCastClient(aCastClient);
}

// Returns the camera's own start result when switching on and false when switching off. The
// encoder is made only if none exists, so repeated activation keeps the running one.
bool TAnnouncer::SetCamActive(bool aActive) {
  if (aActive) {
    if (!FVideoEncoder) {
      const TCamBandWidth& level = FVideoCam->CamBandWidth();
      auto encoder = std::make_unique<TXvidBmpEncoder>(FCore, xmemSmall, 4);
      encoder->init(level.Width, level.Height, level.FrameRate, level.Quantizer,
                    level.KeyFrameInterval);
      FVideoEncoder = FCore.AddEncoder(std::move(encoder));
      FCaster->Thread().SetCamEncoder(FVideoEncoder);
    }
    FPictureUser->SetActive(true);
    // Set before the camera starts, because putAnnouncerImgStream drops pictures while it is
    // false.
    FCamActive.store(true);
    return FVideoCam->doActive();
  }
  FVideoCam->setActive(false);
  FCamActive.store(false);
  if (FVideoEncoder) {
    FCaster->Thread().SetCamEncoder(nullptr);  // waits for a running step
    FCore.RemoveEncoder(FVideoEncoder);
    FVideoEncoder = nullptr;
  }
  return false;
}

void TAnnouncer::StartScreenEncoder() {
  if (!FScreenEncoder) {
    auto encoder = std::make_unique<TXvidBmpEncoder>(FCore, xmemLarge, 4);
    TCasterThread& t = FCaster->Thread();
    // Only a starting size: a first picture of 1920 by 1080 fails EqualFrameSize in CastStep and
    // resets the encoder to fit.
    encoder->init(1024, 768, t.ScreenFPS(), t.ScreenQuant(), t.ScreenKeyInt());
    FScreenEncoder = FCore.AddEncoder(std::move(encoder));
    t.SetScrEncoder(FScreenEncoder);
  }
  FScreenActive.store(true);
}

void TAnnouncer::StopScreenEncoder() {
  // Cleared first, so new pictures are refused before the encoder is detached and removed.
  FScreenActive.store(false);
  if (FScreenEncoder) {
    FCaster->Thread().SetScrEncoder(nullptr);
    FCore.RemoveEncoder(FScreenEncoder);
    FScreenEncoder = nullptr;
  }
}

void TAnnouncer::onVideoCamExecute(const TVideoPicture& aBitmap) {
  if (aBitmap.Width <= 0 || aBitmap.Height <= 0) return;
  if (OnMyVideoFrame) OnMyVideoFrame(aBitmap);
  auto stream = gStreamPool().GetSmallStream();
  // A 32-bit BMP file: the header, then the rows bottom-up.
  TBmpMemoryStream bmp;
  bmp.SetBitmapSize(aBitmap.Width, aBitmap.Height, 4);
  const size_t row = static_cast<size_t>(aBitmap.Width) * 4;
  // For 640 by 480 a row is 2560 bytes and the picture 1228800, to which the header is added.
  const size_t need = row * static_cast<size_t>(aBitmap.Height);
  if (aBitmap.Bgra.size() < need) return;
  stream->SetPosition(0);
  // A pooled stream may still hold an earlier picture, so it is emptied before writing.
  stream->SetSize(0);
  stream->Write(bmp.Memory(), TBmpMemoryStream::kHeaderSize);
  // The source has its top row first while BMP stores the bottom row first, hence the backward
  // walk.
  for (int y = aBitmap.Height - 1; y >= 0; --y)
    stream->Write(aBitmap.Bgra.data() + row * static_cast<size_t>(y), row);
  stream->SetSize(TBmpMemoryStream::kHeaderSize + need);
  putAnnouncerImgStream(std::move(stream));
}

// Takes over the stream: it ends in the hand-over or back in the pool. Exactly 640 by 480 passes;
// one pixel more either way is dropped and logged.
void TAnnouncer::putAnnouncerImgStream(std::unique_ptr<TMemStream> aStream) {
  if (!aStream) return;
  if (!FCamActive.load()) {
    gStreamPool().FreeSmallStream(std::move(aStream));
    return;
  }
  try {
    int32_t w = 0, h = 0;
    if (!BmpSize(*aStream, w, h)) throw vorel::EVorelError("not a BMP picture");
    if (w > 640 || h > 480) {
      AddLog(vorel::lolDebug, "CAM Encode Size over! Width : " + std::to_string(w) +
                                  ", Heigth : " + std::to_string(h));
      gStreamPool().FreeSmallStream(std::move(aStream));
      return;
    }
    FPictureUser->pushBmpStream(std::move(aStream));
  } catch (const std::exception& e) {
    // The pointer is still set only if the failure came before the stream was handed on.
    if (aStream) gStreamPool().FreeSmallStream(std::move(aStream));
    AddLog(vorel::lolWarn, std::string("TAnnouncer.putAnnouncerImage Exception : ") + e.what());
  }
}

void TAnnouncer::putAnnouncerScreenImgStream(std::unique_ptr<TMemStream> aStream) {
  if (!aStream) return;
  if (!FScreenActive.load()) {
    gStreamPool().FreeLargeStream(std::move(aStream));
    return;
  }
  try {
    int32_t w = 0, h = 0;
    if (!BmpSize(*aStream, w, h)) throw vorel::EVorelError("not a BMP picture");
    // Both limits are inclusive: 1920 by 1080 passes, 2560 by 1440 is dropped.
    if (w >= 164 && w <= 1936 && h >= 244 && h <= 1104) {
      if (FScrSizeError.load()) FScrSizeError.store(false);
      aStream->SetPosition(0);
      // Called before the push, since afterwards the caster may take the picture and recycle it.
      // The handler must not keep the reference.
      if (OnMyScreenEvent) OnMyScreenEvent(*aStream);
      FScreenShare->pushBmpStream(std::move(aStream));
    } else {
      gStreamPool().FreeLargeStream(std::move(aStream));
      // A run of badly sized pictures is logged once; a good one clears the flag, so the next bad
      // one is logged again. The size is stored first because SetScrSizeError prints it.
      if (!FScrSizeError.load()) {
        FScrErrW = w;
        FScrErrH = h;
        SetScrSizeError(true);
      }
    }
  } catch (const std::exception& e) {
    AddLog(vorel::lolWarn, std::string("TAnnouncer.putAnnouncerScreenImg Exception : ") + e.what());
    if (aStream) gStreamPool().FreeLargeStream(std::move(aStream));
  }
}

void TAnnouncer::SetScrSizeError(bool aValue) {
  if (aValue == FScrSizeError.load()) return;
  FScrSizeError.store(aValue);
  if (aValue && vorel::gLoggerLevel.load() <= vorel::lolInfo)
    AddLog(vorel::lolInfo, "Screen Encoding Size Error! Width : " + std::to_string(FScrErrW) +
                               ", Heigth : " + std::to_string(FScrErrH));
}

void TAnnouncer::SetCapDataEvent() {
  // FCaster is still null while the constructor is building it.
  if (FCaster) FCaster->SetCapDataEvent();
}

void TAnnouncer::ChangeCamEncParams(const TRVideoEncParam& aParam) {
  FCaster->ChangeCamEncParams(aParam);
}

void TAnnouncer::ChangeScrEncParams(const TRVideoEncParam& aParam) {
  FCaster->ChangeScrEncParams(aParam);
}

}  // namespace talk::meet
