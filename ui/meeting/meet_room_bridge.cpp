/*
 * Adapts the room manager to the calls the meeting window makes and assembles the media it runs
 * on. Window calls are converted to the room manager's types and passed down, while role changes
 * travel up through chained handlers: the controller's first, then the window's. The factory at
 * the end fixes the order of construction: shared room functions, media, manager, the functions'
 * targets, the controller's bindings and last the window's chain.
 */
#include "ui/meeting/meet_room_bridge.h"

#include <memory>
#include <utility>

#include "foundation/runtime/logger.h"
#include "meeting/capture_link/capture_reader.h"
#include "meeting/remote/key_map.h"
#include "meeting/remote/x11_input.h"
#include "meeting/video/xvid_core.h"
#include "meeting/video_media/video_media.h"
#include "meeting/voice/room_voice.h"
#include "meeting/voice/stream_prc.h"
#include "ui/meeting/camera_link.h"

namespace talk {

TMeetWindowRoomMgr::TMeetWindowRoomMgr(std::unique_ptr<meet::IRoomMgrOwner> aOwner,
                                       meet::TRoomMediaFactory aMedia)
    : TcRoomMgr(std::move(aOwner), std::move(aMedia)) {}

TMeetWindowRoomMgr::~TMeetWindowRoomMgr() {
  // The chained handlers read this object's window events, which are gone
  // before the room manager's own destructor runs: nothing is told while
  // the room manager goes.
  onActiveChange = nullptr;
  onIsMouseOwnerChangeEvent = nullptr;
  onDELMemberEvent = nullptr;
  onIsHostChangeEvent = nullptr;
  onIsPresenterChangeEvent = nullptr;
  // The tiles and the screen receiver belong to the window, so the room manager's pointers to them
  // are dropped before its base part is torn down.
  SetScreenLarge(nullptr);
  SetMyVideoTile(nullptr);
  TcRoomMgr::SetMyScreenEvent(nullptr);
}

// Each handler found here is copied into a new one that calls it first and the window's event
// second. The window's events are looked up at the time of the call, so the window may set or
// clear them later. A second call would chain twice and tell the window twice.
void TMeetWindowRoomMgr::BindWindowEvents() {
  auto mouse = onIsMouseOwnerChangeEvent;
  onIsMouseOwnerChangeEvent = [this, mouse](bool aValue) {
    if (mouse) mouse(aValue);
    if (OnIsMouseOwnerChange) OnIsMouseOwnerChange(aValue);
  };
  auto host = onIsHostChangeEvent;
  onIsHostChangeEvent = [this, host](bool aValue) {
    if (host) host(aValue);
    if (OnIsHostChange) OnIsHostChange(aValue);
  };
  auto presenter = onIsPresenterChangeEvent;
  onIsPresenterChangeEvent = [this, presenter](bool aValue) {
    if (presenter) presenter(aValue);
    if (OnIsPresenterChange) OnIsPresenterChange(aValue);
  };
}

// Returns copies, so the caller may keep them while the list changes. Without a user list the
// result is empty, and empty slots are skipped.
std::vector<TAttendMeetUser> TMeetWindowRoomMgr::Roster() const {
  std::vector<TAttendMeetUser> out;
  if (meet::TcMeetUserList* list = cMeetUserList())
    for (int i = 0; i < list->getCount(); ++i)
      if (meet::TcMeetUser* u = list->MeetUserGetByIdx(i)) out.push_back(u->AttendMeetUser());
  return out;
}

std::optional<TAttendMeetUser> TMeetWindowRoomMgr::AttendeeOf(uint16_t aSTID) const {
  // Stays empty unless the list finds the STID and runs the callback, which copies the attendee
  // out.
  std::optional<TAttendMeetUser> out;
  if (meet::TcMeetUserList* list = cMeetUserList())
    list->WithMeetUser(aSTID, [&](meet::TcMeetUser& u) { out = u.AttendMeetUser(); });
  return out;
}

uint16_t TMeetWindowRoomMgr::PresenterSTID() const {
  return static_cast<uint16_t>(PresenterID());
}

void TMeetWindowRoomMgr::StatusChangeAction(uint16_t aSTID, ECtrlType aType) {
  TcRoomMgr::StatusChangeAction(aSTID, aType);
}

void TMeetWindowRoomMgr::requestControlChange(uint16_t aTargetID, ECtrlType aType, bool aActive) {
  TcRoomMgr::requestControlChange(aTargetID, aType, aActive);
}

void TMeetWindowRoomMgr::ShowMyScreen(bool aShow, int aDesktopNum, uint64_t aWindow) {
  // The window id also selects the kind of share: a non-zero id shares that window, 0 shares the
  // display aDesktopNum.
  TcRoomMgr::ShowMyScreen(aShow, aDesktopNum, static_cast<meet::TWindowHandle>(aWindow),
                          aWindow != 0);
}

void TMeetWindowRoomMgr::notifyMouseMoveEvent(int aX, int aY) {
  TcRoomMgr::notifyMouseMoveEvent(0, static_cast<float>(aX), static_cast<float>(aY));
}

void TMeetWindowRoomMgr::notifyMouseBtnEvent(int aButton, bool aDown, int aX, int aY) {
  TcRoomMgr::notifyMouseBtnEvent(aButton, 0, static_cast<float>(aX), static_cast<float>(aY), aDown);
}

void TMeetWindowRoomMgr::notifyKeyboardEvent(int aKey, char32_t aKeyChar, int aShift, int aMode) {
  // Qt gives a keypad digit the same key as the digit in the main row and tells them apart by a
  // modifier, so the modifiers take part in the key's translation.
  const uint16_t key = meet::QtKeyToVirtualKey(aKey, meet::QtModifiersHaveKeypad(aShift));
  // The character travels as one UTF-16 unit. A code point above 0xFFFF, such as U+1F600, does not
  // fit and is sent as 0 with the key alone.
  const char16_t ch = aKeyChar <= 0xFFFF ? static_cast<char16_t>(aKeyChar) : u'\0';
  TcRoomMgr::notifyKeyboardEvent(key, ch, static_cast<uint16_t>(aMode),
                                 meet::QtModifiersToShiftState(aShift));
}

void TMeetWindowRoomMgr::SetCamQuality(int aLevel) {
  // Without an announcer the level is dropped, not kept for later; the window therefore sends its
  // choice again once the meeting has joined.
  if (meet::IAnnouncer* a = Announcer()) a->SetCamQuality(aLevel);
}

void TMeetWindowRoomMgr::SetCamDevice(const std::string& aDescription) {
  if (meet::IAnnouncer* a = Announcer()) a->SetCamDevice(aDescription);
}

void TMeetWindowRoomMgr::SetLargeTile(meet::IVideoTile* aTile) {
  SetScreenLarge(aTile);
}

void TMeetWindowRoomMgr::SetMemberTile(uint16_t aSTID, meet::IVideoTile* aTile) {
  // A null tile detaches the attendee's camera picture; the window does this before it gives the
  // tile to somebody else.
  if (meet::TcMeetUserList* list = cMeetUserList())
    list->WithMeetUser(aSTID, [aTile](meet::TcMeetUser& u) { u.SetVideoFrame(aTile); });
}

meet::TRoomMediaFactory MakeMeetingMedia(
    const std::shared_ptr<meet::TStreamRoomFns>& aRoom,
    std::function<std::unique_ptr<meet::ICameraSource>()> aCamera) {
  // The voice pump asks the room for its state through aRoom; the media
  // factory (kept by the room manager until after its media are freed)
  // keeps it alive.
  meet::TRoomMediaFactory media;
  meet::InstallVoiceMedia(media, *aRoom);
  // Copied before media.Voice is replaced, so that the wrapper calls the installed factory and not
  // itself.
  auto voice = media.Voice;
  media.Voice = [voice, aRoom](const std::string& aHost, uint16_t aPort, meet::IRoomAudio& aAudio) {
    return voice(aHost, aPort, aAudio);
  };
  // Voice is installed before this block and the capture reader and remote control after it, so a
  // video library that throws or does not start costs the meeting its video only.
  try {
    auto core = std::make_shared<meet::TxvidCore>();
    core->init();
    if (core->Inited())
      meet::InstallVideoMedia(media, core,
                              meet::TVideoMediaOptions{.Cast = {}, .Camera = std::move(aCamera)});
    else
      vorel::AddLog(vorel::lolError, "MakeMeetingRoomMgrFactory / video library not initialised");
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("MakeMeetingRoomMgrFactory / video off : ") + e.what());
  }
  media.CaptureReader = meet::MakeCaptureReaderFactory();
  media.RemoteControl = [](meet::IRemoteControlHost& aHost) {
    return meet::MakeX11RemoteControl(aHost);
  };
  return media;
}

meet::TRoomMediaFactory MakeMeetingMedia(const std::shared_ptr<meet::TStreamRoomFns>& aRoom) {
  // The module is looked up when the camera is asked for, not when the media are assembled, so
  // building them loads nothing.
  return MakeMeetingMedia(aRoom, [] { return MakeMeetingCamera(ProgramCameraModule()); });
}

meet::TRoomMgrFactory MakeMeetingRoomMgrFactory() {
  return MakeMeetingRoomMgrFactory([] { return MakeMeetingCamera(ProgramCameraModule()); });
}

meet::TRoomMgrFactory MakeMeetingRoomMgrFactory(
    const std::function<std::unique_ptr<meet::ICameraSource>()>& aCamera) {
  return [aCamera](meet::TPluginVAMeeting& aMeeting) -> std::unique_ptr<meet::IMeetRoomMgr> {
    // Each meeting gets its own set of room functions. They are still empty when the media are
    // built and are filled below, once the manager they ask exists.
    auto room = std::make_shared<meet::TStreamRoomFns>();
    meet::TRoomMediaFactory media = MakeMeetingMedia(room, aCamera);
    auto mgr = std::make_unique<TMeetWindowRoomMgr>(
        std::make_unique<meet::TPluginVAMeetingOwner>(aMeeting), std::move(media));
    // The functions hold a plain pointer because the manager itself keeps the media that hold
    // them; they must not be called after it is gone.
    TMeetWindowRoomMgr* m = mgr.get();
    room->Active = [m] { return m->Active(); };
    room->MeetID = [m] { return m->MyInfo()._MeetID; };
    room->STID = [m] { return m->MyInfo()._STID; };
    // The controller's handlers must be in place first: BindWindowEvents copies what it finds, and
    // in the other order it would chain empty handlers.
    meet::BindRoomMgrToController(*mgr, aMeeting);
    mgr->BindWindowEvents();
    return mgr;
  };
}

}  // namespace talk
