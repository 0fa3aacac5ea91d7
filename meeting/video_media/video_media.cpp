#include "meeting/video_media/video_media.h"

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

class TVideoAnnouncer final : public IAnnouncer {
 public:
  TVideoAnnouncer(std::shared_ptr<TxvidCore> aCore, const TRVideoEncParam& aCam,
                  const TRVideoEncParam& aScr, std::unique_ptr<ICameraSource> aCamera)
      : FCore(std::move(aCore)), FAnnouncer(*FCore, aScr, aCam, std::move(aCamera)) {}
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
    try {
      FAnnouncer.StartScreenEncoder();
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string("TAnnouncer.StartScreenEncoder / ") + e.what());
    }
  }
  void StopScreenEncoder() override { FAnnouncer.StopScreenEncoder(); }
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
  TAnnouncer FAnnouncer;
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

void InstallVideoMedia(TRoomMediaFactory& aFactory, std::shared_ptr<TxvidCore> aCore,
                       TVideoMediaOptions aOptions) {
  auto options = std::make_shared<const TVideoMediaOptions>(std::move(aOptions));
  aFactory.Announcer = [aCore, options](
                           const TRVideoEncParam& aCam,
                           const TRVideoEncParam& aScr) -> std::unique_ptr<IAnnouncer> {
    auto camera = options->Camera
                      ? options->Camera()
                      : std::make_unique<TSyntheticCamera>(std::chrono::milliseconds(67));
    return std::make_unique<TVideoAnnouncer>(aCore, aCam, aScr, std::move(camera));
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
