#include "meeting/video_media/video_media.h"

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/runtime/logger.h"
#include "meeting/cast/cast_channel.h"
#include "meeting/cast/cast_client.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/announcer.h"
#include "meeting/video/xvid_bmp.h"

namespace talk::meet {

namespace {

class TVideoCastUpload final : public ICastUpload {
 public:
  TVideoCastUpload(const std::string& aHost, uint16_t aPort, const TAttendMeetUser& aMe,
                   const TCastConsts& aConsts)
      : Client(aHost, aPort, aMe, aConsts) {
    Client.Connect();
  }
  void AuthComplete() override {
    TJsonValue ok = TJsonValue::Object();
    TCmdJsonObj::put(ok, fdResult, 0);
    Client.MakeCastSession(ok);
  }
  TCastClient Client;
};

// A camera picture as one BMP file image (54-byte header, 32-bit pixels,
// bottom row first), the form the tiles take.
std::vector<uint8_t> PictureToBmp(const TVideoPicture& aPicture) {
  const size_t row = static_cast<size_t>(aPicture.Width) * 4;
  const size_t need = row * static_cast<size_t>(aPicture.Height);
  if (aPicture.Empty() || aPicture.Bgra.size() < need) return {};
  TBmpMemoryStream header;
  header.SetBitmapSize(aPicture.Width, aPicture.Height, 4);
  std::vector<uint8_t> out(header.Memory(), header.Memory() + TBmpMemoryStream::kHeaderSize);
  out.reserve(out.size() + need);
  for (int y = aPicture.Height - 1; y >= 0; --y) {
    const uint8_t* from = aPicture.Bgra.data() + row * static_cast<size_t>(y);
    out.insert(out.end(), from, from + row);
  }
  return out;
}

class TVideoAnnouncer final : public IAnnouncer {
 public:
  TVideoAnnouncer(std::shared_ptr<TxvidCore> aCore, const TRVideoEncParam& aCam,
                  const TRVideoEncParam& aScr, std::unique_ptr<ICameraSource> aCamera)
      : FCore(std::move(aCore)), FAnnouncer(*FCore, aScr, aCam, std::move(aCamera)) {
    // Main thread, as the camera's pictures arrive.
    FAnnouncer.OnMyVideoFrame = [this](const TVideoPicture& aPicture) {
      if (!FMyTile) return;
      const std::vector<uint8_t> bmp = PictureToBmp(aPicture);
      if (!bmp.empty()) FMyTile->PutSrcBitmap(bmp.data(), bmp.size());
    };
    // The capture reader's thread.
    FAnnouncer.OnMyScreenEvent = [this](TMemStream& aStream) {
      std::lock_guard lock(FMyScreenLock);
      if (FMyScreen && FMyScreenOn) FMyScreen(aStream.Memory(), aStream.Size());
    };
  }
  ~TVideoAnnouncer() override {
    // The announcer's camera and caster stop with it; nothing is shown
    // meanwhile.
    FAnnouncer.OnMyVideoFrame = nullptr;
    SetMyScreenEvent(nullptr);
  }
  void SetMyVideoTile(IVideoTile* aTile) override { FMyTile = aTile; }
  void SetMyScreenEvent(TMyScreenEvent aEvent) override {
    // Swapped under the lock, freed outside it: a running call finishes
    // first, and the old event's captures go after it.
    TMyScreenEvent old;
    {
      std::lock_guard lock(FMyScreenLock);
      old = std::exchange(FMyScreen, std::move(aEvent));
    }
  }
  void SetCastClient(ICastUpload* aCast) override {
    auto* upload = dynamic_cast<TVideoCastUpload*>(aCast);
    if (upload) {
      const TAttendMeetUser& me = upload->Client.AttentionInfo();
      FAnnouncer.SetMyInfo(me._MeetID, me._STID);
    }
    FAnnouncer.SetCastClient(upload ? &upload->Client : nullptr);
  }
  // A codec that cannot be made is logged; the picture source stays off.
  bool SetCamActive(bool aActive) override {
    try {
      return FAnnouncer.SetCamActive(aActive);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string("TAnnouncer.SetCamActive / ") + e.what());
      FAnnouncer.SetCamActive(false);
      return false;
    }
  }
  void StartScreenEncoder() override {
    {
      std::lock_guard lock(FMyScreenLock);
      FMyScreenOn = true;
    }
    try {
      FAnnouncer.StartScreenEncoder();
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string("TAnnouncer.StartScreenEncoder / ") + e.what());
    }
  }
  void StopScreenEncoder() override {
    // Waits for an own-screen picture being shown: the capture reader may
    // have passed the announcer's check just before. Once this returns the
    // window may show its default picture, and no picture of the share
    // replaces it.
    {
      std::lock_guard lock(FMyScreenLock);
      FMyScreenOn = false;
    }
    FAnnouncer.StopScreenEncoder();
  }
  void SetCamQuality(int aLevel) override { FAnnouncer.VideoCam().ChangeQuality(aLevel); }
  void SetCamDevice(const std::string& aDescription) override {
    TVorelCameraComponent& cam = FAnnouncer.VideoCam();
    for (const TCameraDevice& d : cam.getCaptureDeviceList())
      if (d.Name == aDescription) return cam.ChangeDevice(d.UniqueId);
  }
  void putAnnouncerScreenImgStream(std::unique_ptr<TMemStream> aBmp) override {
    FAnnouncer.putAnnouncerScreenImgStream(std::move(aBmp));
  }

 private:
  std::shared_ptr<TxvidCore> FCore;  // before the announcer: freed after it
  IVideoTile* FMyTile = nullptr;     // main thread
  std::mutex FMyScreenLock;          // guards FMyScreen, FMyScreenOn and each call of it
  TMyScreenEvent FMyScreen;
  bool FMyScreenOn = false;  // between StartScreenEncoder and StopScreenEncoder
  TAnnouncer FAnnouncer;     // last: stopped first
};

class TVideoDownloadChannel final : public IDownloadChannel {
 public:
  TVideoDownloadChannel(const TDownloadChannelArgs& aArgs, const TCastConsts& aConsts)
      : FChannel(ToChannelArgs(aArgs), aConsts) {}
  void Connect() override { FChannel.Connect(); }
  void AuthComplete() override { FChannel.AuthSuccess(); }
  void UpdateSyncTime() override { FChannel.UpdateSyncTime(); }

 private:
  static TCastChannelArgs ToChannelArgs(const TDownloadChannelArgs& a) {
    TCastChannelArgs c;
    c.STID = a.STID;
    c.CastHost = a.CastHost;
    c.CastPort = a.CastPort;
    c.Me = a.Me;
    c.CamFrames = a.CamFrames;
    c.ScrFrames = a.ScrFrames;
    return c;
  }
  TCastChannel FChannel;
};

class TVideoPictureDecoder final : public IPictureDecoder {
 public:
  TVideoPictureDecoder(std::shared_ptr<TxvidCore> aCore, EBmpCodecMemType aModel)
      : FCore(std::move(aCore)), FDecoder(*FCore, aModel) {}
  bool EqualFrameSize(int aWidth, int aHeight, int aFps, int aQuant) const override {
    return FDecoder.EqualFrameSize(aWidth, aHeight, aFps, aQuant);
  }
  // A size from a frame header beyond the model is logged; the decoder then
  // has no instance and yields nothing until a picture of a valid size.
  void reset(int aWidth, int aHeight, int aFps, int aQuant) override {
    try {
      FDecoder.reset(aWidth, aHeight, aFps, aQuant);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolWarn, std::string("TXvidBmpDecoder.reset / ") + e.what());
    }
  }
  bool DecodeBmp(const uint8_t* aData, size_t aLen, TBmpMemoryStream& aBmp) override {
    return FDecoder.DecodeBmp(aData, aLen, aBmp);
  }

 private:
  std::shared_ptr<TxvidCore> FCore;
  TXvidBmpDecoder FDecoder;
};

}  // namespace

void InstallVideoMedia(TRoomMediaFactory& aFactory, const std::shared_ptr<TxvidCore>& aCore,
                       TVideoMediaOptions aOptions) {
  // The program names its camera; nothing here makes one up.
  if (!aOptions.Camera) throw std::invalid_argument("InstallVideoMedia: no camera");
  auto options = std::make_shared<const TVideoMediaOptions>(std::move(aOptions));
  aFactory.Announcer = [aCore, options](
                           const TRVideoEncParam& aCam,
                           const TRVideoEncParam& aScr) -> std::unique_ptr<IAnnouncer> {
    return std::make_unique<TVideoAnnouncer>(aCore, aCam, aScr, options->Camera());
  };
  aFactory.CastUpload = [options](const std::string& aHost, uint16_t aPort,
                                  const TAttendMeetUser& aMe) -> std::unique_ptr<ICastUpload> {
    return std::make_unique<TVideoCastUpload>(aHost, aPort, aMe, options->Cast);
  };
  aFactory.DownloadChannel =
      [options](const TDownloadChannelArgs& aArgs) -> std::unique_ptr<IDownloadChannel> {
    return std::make_unique<TVideoDownloadChannel>(aArgs, options->Cast);
  };
  aFactory.Decoder = [aCore](EDecoderModel aModel, int aWidth, int aHeight, int aFps,
                             int aQuant) -> std::unique_ptr<IPictureDecoder> {
    auto d = std::make_unique<TVideoPictureDecoder>(
        aCore, aModel == EDecoderModel::Small ? xmemSmall : xmemLarge);
    d->reset(aWidth, aHeight, aFps, aQuant);
    return d;
  };
}

}  // namespace talk::meet
