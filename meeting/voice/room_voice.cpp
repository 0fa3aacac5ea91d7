/*
 * Adapts the audio engine and the UDP voice transport to the interfaces the room manager works
 * with. TRoomAudio owns the engine and forwards to it, while TVoiceLink owns a sender bound to
 * that same engine and a pump that works on the sender. The audio object therefore has to be made
 * first, and a link finds its engine by casting the IRoomAudio back to TRoomAudio.
 * InstallVoiceMedia puts both makers into the factory, where they run when the room manager asks
 * for audio or voice.
 */
#include "meeting/voice/room_voice.h"

#include <stdexcept>

#include "foundation/runtime/vorel_error.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/duplex_backend.h"
#include "meeting/voice/stream_prc.h"
#include "meeting/voice/stream_sender.h"

namespace talk::meet {

namespace {

class TRoomAudio final : public IRoomAudio {
 public:
  TRoomAudio(std::unique_ptr<IDuplexBackend> aBackend, bool aRealTimeMixer)
      : Engine(this, std::move(aBackend), aRealTimeMixer) {}

  // The engine's SetActive reports nothing here, so its state is read back afterwards to detect a
  // device that did not start. Switching off is not checked and raises no error of its own.
  void SetActive(bool aActive) override {
    Engine.SetActive(aActive);
    if (aActive && !Engine.Active()) throw vorel::EVorelError("audio device cannot start");
  }
  bool Active() const override { return Engine.Active(); }
  std::string MixerNameOfCapture() const override { return Engine.MixerNameOfCapture(); }
  std::string MixerNameOfRender() const override { return Engine.MixerNameOfRender(); }
  void SetMixerNameOfCapture(const std::string& aName) override {
    Engine.SetMixerNameOfCapture(aName);
  }
  void SetMixerNameOfRender(const std::string& aName) override {
    Engine.SetMixerNameOfRender(aName);
  }
  void AddUserVoiceChannel(uint16_t aSTID) override { Engine.AddUserVoiceChannel(aSTID); }
  void DelUserVoiceChannel(uint16_t aSTID) override { Engine.DelUserVoiceChannel(aSTID); }
  void ActiveUserVoiceCh(uint16_t aSTID, bool aActive) override {
    Engine.ActiveUserVoiceCh(aSTID, aActive);
  }
  uint16_t VoiceLogvolLimit() const override { return Engine.VoiceLogvolLimit(); }
  uint16_t VoiceVolLimit() const override { return Engine.VoiceVolLimit(); }
  void SetVoiceLogvolLimit(uint16_t aValue) override { Engine.SetVoiceLogvolLimit(aValue); }
  void SetVoiceVolLimit(uint16_t aValue) override { Engine.SetVoiceVolLimit(aValue); }
  uint32_t getAudioCaptureTick() const override { return Engine.getAudioCaptureTick(); }
  bool GetAECState() const override { return Engine.GetAECState(); }
  bool GetNSState() const override { return Engine.GetNSState(); }
  bool GetAgcState() const override { return Engine.GetAgcState(); }
  void GetBufferCurStatus(TJsonValue& aJson) override { Engine.GetBufferCurStatus(aJson); }

  TAudioMgr Engine;
};

class TVoiceLink final : public IVoiceLink {
 public:
  // The order matters: the server's host and port are set before the sender is activated, and the
  // pump comes last because it is given a reference to a sender that is already active.
  TVoiceLink(const std::string& aHost, uint16_t aPort, TAudioMgr& aEngine, IStreamRoomOwner& aRoom)
      : Sender(std::make_unique<TStreamSender>(nullptr, aEngine)) {
    Sender->setSrvHost(aHost);
    Sender->setSrvPort(aPort);
    Sender->SetActive(true);
    Pump = std::make_unique<TStreamPrc>(aRoom, *Sender);
  }
  // The pump holds a reference to the sender, so it must end first.
  ~TVoiceLink() override {
    Pump.reset();
    Sender.reset();
  }
  uint16_t LocalUdpPort() const override {
    return static_cast<uint16_t>(Sender->getLocalBoundPort());
  }
  std::string Host() const override { return Sender->getSrvHost(); }
  uint16_t Port() const override { return Sender->getSrvPort(); }
  // Ends the pump before closing the sender it works on. The sender object itself stays, so Host()
  // and Port() can still be asked after a stop; the pump is not made again, so resuming takes a
  // new link.
  void Stop() override {
    Pump.reset();
    Sender->SetActive(false);
  }

  std::unique_ptr<TStreamSender> Sender;
  std::unique_ptr<TStreamPrc> Pump;
};

}  // namespace

std::unique_ptr<IRoomAudio> MakeRoomAudio(std::unique_ptr<IDuplexBackend> aBackend,
                                          bool aRealTimeMixer) {
  return std::make_unique<TRoomAudio>(std::move(aBackend), aRealTimeMixer);
}

// The pointer is borrowed: it points into aAudio and is valid only as long as that object lives.
TAudioMgr* RoomAudioEngine(IRoomAudio& aAudio) {
  auto* a = dynamic_cast<TRoomAudio*>(&aAudio);
  return a ? &a->Engine : nullptr;
}

std::unique_ptr<IVoiceLink> MakeVoiceLink(const std::string& aHost, uint16_t aPort,
                                          IRoomAudio& aAudio, IStreamRoomOwner& aRoom) {
  TAudioMgr* engine = RoomAudioEngine(aAudio);
  if (!engine) throw std::invalid_argument("voice link needs the meeting audio engine");
  return std::make_unique<TVoiceLink>(aHost, aPort, *engine, aRoom);
}

// The backend maker is copied into the factory entry, but aRoom is captured by reference and must
// outlive both the entry and the links made from it. An empty maker is tested when audio is
// requested, because calling an empty std::function would throw.
void InstallVoiceMedia(TRoomMediaFactory& aFactory, IStreamRoomOwner& aRoom,
                       const TDuplexBackendMaker& aBackend) {
  aFactory.Audio = [aBackend]() {
    return MakeRoomAudio(aBackend ? aBackend() : MakePulseDuplexBackend());
  };
  aFactory.Voice = [&aRoom](const std::string& aHost, uint16_t aPort, IRoomAudio& aAudio) {
    return MakeVoiceLink(aHost, aPort, aAudio, aRoom);
  };
}

}  // namespace talk::meet
