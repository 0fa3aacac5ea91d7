/*
 * Provides media objects that touch no device and open no connection, so a meeting can run its
 * whole control flow without audio or video. The Make functions hand them out behind the
 * interfaces, and the room manager falls back to them when a factory hook is unset or returns
 * null. Most calls do nothing; the audio object and the voice link also remember what they are
 * given, so that getters agree with earlier setters.
 */
#include "meeting/room/room_media.h"

#include "meeting/streams/stream_pool.h"

namespace talk::meet {

namespace {

// The capture name starts empty, which the room manager reads as no microphone, so its own audio
// state stays off until a name is set.
class TNullRoomAudio final : public IRoomAudio {
 public:
  void SetActive(bool aActive) override { FActive = aActive; }
  bool Active() const override { return FActive; }
  std::string MixerNameOfCapture() const override { return FCapture; }
  std::string MixerNameOfRender() const override { return FRender; }
  void SetMixerNameOfCapture(const std::string& aName) override { FCapture = aName; }
  void SetMixerNameOfRender(const std::string& aName) override { FRender = aName; }
  void AddUserVoiceChannel(uint16_t) override {}
  void DelUserVoiceChannel(uint16_t) override {}
  void ActiveUserVoiceCh(uint16_t, bool) override {}
  uint16_t VoiceLogvolLimit() const override { return FLogVol; }
  uint16_t VoiceVolLimit() const override { return FVol; }
  void SetVoiceLogvolLimit(uint16_t aValue) override { FLogVol = aValue; }
  void SetVoiceVolLimit(uint16_t aValue) override { FVol = aValue; }
  uint32_t getAudioCaptureTick() const override { return 0; }
  bool GetAECState() const override { return false; }
  bool GetNSState() const override { return false; }
  bool GetAgcState() const override { return false; }
  void GetBufferCurStatus(TJsonValue&) override {}

 private:
  bool FActive = false;
  std::string FCapture, FRender;
  uint16_t FLogVol = 7, FVol = 6;
};

// Port 0 stands for no bound socket; the room manager reports that value to the server as its UDP
// port.
class TNullVoiceLink final : public IVoiceLink {
 public:
  TNullVoiceLink(std::string aHost, uint16_t aPort) : FHost(std::move(aHost)), FPort(aPort) {}
  uint16_t LocalUdpPort() const override { return 0; }
  std::string Host() const override { return FHost; }
  uint16_t Port() const override { return FPort; }
  void Stop() override {}

 private:
  std::string FHost;
  uint16_t FPort;
};

class TNullAnnouncer final : public IAnnouncer {
 public:
  void putAnnouncerScreenImgStream(std::unique_ptr<TMemStream>) override {}
  void SetCastClient(ICastUpload*) override {}
  // A false result to a switch-on leaves the room manager's camera state off, so nothing is
  // announced.
  bool SetCamActive(bool) override { return false; }
  void StartScreenEncoder() override {}
  void StopScreenEncoder() override {}
  void SetMyVideoTile(IVideoTile*) override {}
  void SetMyScreenEvent(TMyScreenEvent) override {}
};

class TNullCastUpload final : public ICastUpload {
 public:
  void AuthComplete() override {}
};

class TNullDownloadChannel final : public IDownloadChannel {
 public:
  void Connect() override {}
  void AuthComplete() override {}
  void UpdateSyncTime() override {}
};

class TNullDecoder final : public IPictureDecoder {
 public:
  // Every size counts as equal, so a caller that resets only on a difference has no cause to.
  bool EqualFrameSize(int, int, int, int) const override { return true; }
  void reset(int, int, int, int) override {}
  bool DecodeBmp(const uint8_t*, size_t, TBmpMemoryStream&) override { return false; }
};

}  // namespace

std::unique_ptr<IRoomAudio> MakeNullRoomAudio() {
  return std::make_unique<TNullRoomAudio>();
}
std::unique_ptr<IVoiceLink> MakeNullVoiceLink(const std::string& aHost, uint16_t aPort) {
  return std::make_unique<TNullVoiceLink>(aHost, aPort);
}
std::unique_ptr<IAnnouncer> MakeNullAnnouncer() {
  return std::make_unique<TNullAnnouncer>();
}
std::unique_ptr<ICastUpload> MakeNullCastUpload() {
  return std::make_unique<TNullCastUpload>();
}
std::unique_ptr<IDownloadChannel> MakeNullDownloadChannel() {
  return std::make_unique<TNullDownloadChannel>();
}
std::unique_ptr<IPictureDecoder> MakeNullDecoder() {
  return std::make_unique<TNullDecoder>();
}

}  // namespace talk::meet
