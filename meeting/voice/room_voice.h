// The meeting voice behind the room manager's media interfaces: the audio
// engine as IRoomAudio and the UDP voice transport (sender and pump) as
// IVoiceLink, and the factory entries that make them.
//
// Threads: made, used and freed on the main thread, like the room manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "meeting/room/room_media.h"

namespace talk::meet {

class IDuplexBackend;
class IStreamRoomOwner;
class TAudioMgr;

using TDuplexBackendMaker = std::function<std::unique_ptr<IDuplexBackend>()>;

// The engine on the given sound card. SetActive(true) throws when the
// device cannot start.
std::unique_ptr<IRoomAudio> MakeRoomAudio(std::unique_ptr<IDuplexBackend> aBackend,
                                          bool aRealTimeMixer = true);
// The engine behind an IRoomAudio made here; nullptr for any other.
TAudioMgr* RoomAudioEngine(IRoomAudio& aAudio);

// The sender with the engine of aAudio (made by MakeRoomAudio), the stream
// server's address and port set, the endpoint open and the pump started.
// aRoom and aAudio must outlive the link: free the link first (its pump
// hands received voice to the engine). Throws std::invalid_argument for an
// engine made elsewhere.
std::unique_ptr<IVoiceLink> MakeVoiceLink(const std::string& aHost, uint16_t aPort,
                                          IRoomAudio& aAudio, IStreamRoomOwner& aRoom);

// Sets aFactory.Audio and aFactory.Voice to the real engine on aBackend's
// sound card (PulseAudio when empty) and the real transport for aRoom.
void InstallVoiceMedia(TRoomMediaFactory& aFactory, IStreamRoomOwner& aRoom,
                       const TDuplexBackendMaker& aBackend = {});

}  // namespace talk::meet
