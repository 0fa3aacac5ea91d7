// The media objects of a meeting as the room manager and the roster use
// them: the audio engine, the UDP voice transport, the announcer of the
// user's own pictures, the upload cast connection, and per participant the
// download cast connection and the picture decoders. The audio and video
// parts provide the real ones through TRoomMediaFactory; the null factory
// gives objects that do nothing (no devices), which tests replace by
// recording fakes.
//
// Threads: every call here comes from the main thread, except
// IPictureDecoder, which only its picture thread uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "meeting/room/room_links.h"
#include "meeting/wire/cmd_json.h"

namespace vorel {
class TBmpMemoryStream;
}  // namespace vorel

namespace talk {
class TBinStreamList;
using vorel::TBmpMemoryStream;
}  // namespace talk

namespace talk::meet {

enum EVolControlType : uint8_t { volctlSpk, volctlMic };

// Frame rate, quantiser and key-frame interval of a video encoder.
struct TRVideoEncParam {
  int32_t _fps = 0;
  int32_t _quant = 0;
  int32_t _keyint = 0;
};

// The audio engine (capture, mixing, playback, a speaker channel per
// participant).
class IRoomAudio {
 public:
  virtual ~IRoomAudio() = default;
  // Throws when the device cannot start.
  virtual void SetActive(bool aActive) = 0;
  virtual bool Active() const = 0;
  // Device names; an empty capture name means there is no microphone.
  virtual std::string MixerNameOfCapture() const = 0;
  virtual std::string MixerNameOfRender() const = 0;
  virtual void SetMixerNameOfCapture(const std::string& aName) = 0;
  virtual void SetMixerNameOfRender(const std::string& aName) = 0;
  virtual void AddUserVoiceChannel(uint16_t aSTID) = 0;
  virtual void DelUserVoiceChannel(uint16_t aSTID) = 0;
  virtual void ActiveUserVoiceCh(uint16_t aSTID, bool aActive) = 0;
  // The silence gate's limits (7 and 6 at first).
  virtual uint16_t VoiceLogvolLimit() const = 0;
  virtual uint16_t VoiceVolLimit() const = 0;
  virtual void SetVoiceLogvolLimit(uint16_t aValue) = 0;
  virtual void SetVoiceVolLimit(uint16_t aValue) = 0;
  virtual uint32_t getAudioCaptureTick() const = 0;
  virtual bool GetAECState() const = 0;
  virtual bool GetNSState() const = 0;
  virtual bool GetAgcState() const = 0;
  // Adds the engine's buffer-status keys.
  virtual void GetBufferCurStatus(TJsonValue& aJson) = 0;
};

// The voice stream sender to the stream server and its pump.
class IVoiceLink {
 public:
  virtual ~IVoiceLink() = default;
  virtual uint16_t LocalUdpPort() const = 0;
  virtual std::string Host() const = 0;
  virtual uint16_t Port() const = 0;
  // Stops sending (leaving the meeting); freeing stops everything.
  virtual void Stop() = 0;
};

class ICastUpload;

// The user's own shared screen as its capture comes in: one BMP file image
// (54-byte header, 32-bit pixels, bottom row first). Called on the capture
// reader's thread; must not keep the bytes.
using TMyScreenEvent = std::function<void(const uint8_t* aBmp, size_t aLen)>;

// Encoder and sender of the user's own camera and screen pictures. As the
// capture reader's sink it takes each captured screen picture.
class IAnnouncer : public IScreenImageSink {
 public:
  // The upload connection the caster thread sends through (set once it
  // exists; null before).
  virtual void SetCastClient(ICastUpload* aCast) = 0;
  // On: makes the camera encoder and picture user when missing and starts
  // the camera; the camera's activation result. Off: stops the camera and
  // forgets its encoder; false.
  virtual bool SetCamActive(bool aActive) = 0;
  // Makes the screen encoder (1024 x 768 with the screen parameters) and
  // the screen share object when missing.
  virtual void StartScreenEncoder() = 0;
  // Removes the screen encoder.
  virtual void StopScreenEncoder() = 0;
  // The camera's quality level (1 to 5) and capture device (by its
  // description); the null announcer has no camera to change.
  virtual void SetCamQuality(int /*aLevel*/) {}
  virtual void SetCamDevice(const std::string& /*aDescription*/) {}
  // The user's own tile: each camera picture is also shown there (main
  // thread; null: nowhere).
  virtual void SetMyVideoTile(IVideoTile* aTile) = 0;
  // The own shared screen's pictures, as each is accepted for sending
  // (unset: none). Once this returns, the previous event is no longer
  // called: it may go.
  virtual void SetMyScreenEvent(TMyScreenEvent aEvent) = 0;
};

// The upload cast connection (connects at once when made).
class ICastUpload {
 public:
  virtual ~ICastUpload() = default;
  // The server registered it (220 with result 0).
  virtual void AuthComplete() = 0;
};

// A participant's download cast connection: pushes that participant's
// camera frames onto its queue and screen frames onto the roster's.
class IDownloadChannel {
 public:
  virtual ~IDownloadChannel() = default;
  virtual void Connect() = 0;
  // The server registered it (221 with result 0).
  virtual void AuthComplete() = 0;
  // The participant's camera or screen was switched.
  virtual void UpdateSyncTime() = 0;
};

// A picture decoder (one per participant's camera, one for the shared
// screen). Used by one picture thread only.
class IPictureDecoder {
 public:
  virtual ~IPictureDecoder() = default;
  virtual bool EqualFrameSize(int aWidth, int aHeight, int aFps, int aQuant) const = 0;
  virtual void reset(int aWidth, int aHeight, int aFps, int aQuant) = 0;
  // Decodes one frame's payload into aBmp; false when it fails.
  virtual bool DecodeBmp(const uint8_t* aData, size_t aLen, TBmpMemoryStream& aBmp) = 0;
};

enum class EDecoderModel : uint8_t { Small, Large };

struct TDownloadChannelArgs {
  uint16_t STID = 0;  // whose pictures
  std::string CastHost;
  uint16_t CastPort = CST_TCP_SVR_CAST_PORT;
  TAttendMeetUser Me;  // the user's own record
  TBinStreamList* CamFrames = nullptr;
  TBinStreamList* ScrFrames = nullptr;
};

// Makes the media objects. A missing function gives the null object.
struct TRoomMediaFactory {
  std::function<std::unique_ptr<IRoomAudio>()> Audio;
  std::function<std::unique_ptr<IVoiceLink>(const std::string& aHost, uint16_t aPort,
                                            IRoomAudio& aAudio)>
      Voice;
  std::function<std::unique_ptr<IAnnouncer>(const TRVideoEncParam& aCam,
                                            const TRVideoEncParam& aScr)>
      Announcer;
  std::function<std::unique_ptr<ICastUpload>(const std::string& aHost, uint16_t aPort,
                                             const TAttendMeetUser& aMe)>
      CastUpload;
  std::function<std::unique_ptr<IDownloadChannel>(const TDownloadChannelArgs& aArgs)>
      DownloadChannel;
  // Small: a camera (640 x 480, 15 fps, quantiser 4); Large: the shared
  // screen (1024 x 768, 4 fps, quantiser 4).
  std::function<std::unique_ptr<IPictureDecoder>(EDecoderModel aModel, int aWidth, int aHeight,
                                                 int aFps, int aQuant)>
      Decoder;
  TCaptureReaderFactory CaptureReader;
  TRemoteControlFactory RemoteControl;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("Audio", Audio);
    aVisit("Voice", Voice);
    aVisit("Announcer", Announcer);
    aVisit("CastUpload", CastUpload);
    aVisit("DownloadChannel", DownloadChannel);
    aVisit("Decoder", Decoder);
    aVisit("CaptureReader", CaptureReader);
    aVisit("RemoteControl", RemoteControl);
  }
};

// The null objects (no devices: an empty capture name; a camera that never
// starts; connections that send nothing; decoders that fail).
std::unique_ptr<IRoomAudio> MakeNullRoomAudio();
std::unique_ptr<IVoiceLink> MakeNullVoiceLink(const std::string& aHost, uint16_t aPort);
std::unique_ptr<IAnnouncer> MakeNullAnnouncer();
std::unique_ptr<ICastUpload> MakeNullCastUpload();
std::unique_ptr<IDownloadChannel> MakeNullDownloadChannel();
std::unique_ptr<IPictureDecoder> MakeNullDecoder();

}  // namespace talk::meet
