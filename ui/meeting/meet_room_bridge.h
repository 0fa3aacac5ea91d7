// The meeting's real room manager as the meeting window sees it: TcRoomMgr
// with the window's interface (roles, roster, top-bar actions, remote
// input, the tiles and the window's events), and the factory that the
// program hands the meeting controller: the room manager on the real media
// (PulseAudio voice, the MPEG-4 library's video and cast connections, the
// capture program's reader, X11 remote control). Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "meeting/room/room_mgr.h"
#include "meeting/session/plugin_va_meeting.h"
#include "meeting/video/video_capture_device.h"
#include "ui/meeting/meet_room_link.h"

namespace talk {

namespace meet {
class TStreamRoomFns;
}  // namespace meet

class TMeetWindowRoomMgr final : public meet::TcRoomMgr, public IMeetWindowRoom {
 public:
  TMeetWindowRoomMgr(std::unique_ptr<meet::IRoomMgrOwner> aOwner, meet::TRoomMediaFactory aMedia);
  ~TMeetWindowRoomMgr() override;

  // Chains the window's events behind the controller's relays (call after
  // meet::BindRoomMgrToController).
  void BindWindowEvents();

  std::vector<TAttendMeetUser> Roster() const override;
  std::optional<TAttendMeetUser> AttendeeOf(uint16_t aSTID) const override;
  uint16_t PresenterSTID() const override;
  bool isMyHost() const override { return getIsMyHost(); }
  bool isMyPresenter() const override { return getIsMyPresenter(); }
  bool IsMyScreenShow() const override { return getIsMyScreenActive(); }
  bool IsMyCamActive() const override { return getIsMyCamActive(); }
  void StatusChangeAction(uint16_t aSTID, ECtrlType aType) override;
  void requestControlChange(uint16_t aTargetID, ECtrlType aType, bool aActive) override;
  void ShowMyScreen(bool aShow, int aDesktopNum, uint64_t aWindow) override;
  void notifyMouseMoveEvent(int aX, int aY) override;
  void notifyMouseBtnEvent(int aButton, bool aDown, int aX, int aY) override;
  // aKey: Qt's key; aShift: Qt's modifiers (turned into the wire's codes).
  void notifyKeyboardEvent(int aKey, char32_t aKeyChar, int aShift, int aMode) override;
  void SetCamQuality(int aLevel) override;
  void SetCamDevice(const std::string& aDescription) override;
  void SetLargeTile(meet::IVideoTile* aTile) override;
  void SetMemberTile(uint16_t aSTID, meet::IVideoTile* aTile) override;
  void SetMyTile(meet::IVideoTile* aTile) override { SetMyVideoTile(aTile); }
  void SetMyScreenEvent(std::function<void(const uint8_t*, size_t)> aEvent) override {
    TcRoomMgr::SetMyScreenEvent(std::move(aEvent));
  }
};

// The real media of one meeting, whose voice pump reads the room's state
// through aRoom: PulseAudio voice, the MPEG-4 library's video with the
// camera made by aCamera (off, logged, when the library does not start),
// the capture program's reader, X11 remote control. Without aCamera: the
// program's camera (the camera module).
meet::TRoomMediaFactory MakeMeetingMedia(
    const std::shared_ptr<meet::TStreamRoomFns>& aRoom,
    std::function<std::unique_ptr<meet::ICameraSource>()> aCamera);
meet::TRoomMediaFactory MakeMeetingMedia(const std::shared_ptr<meet::TStreamRoomFns>& aRoom);

// The factory of TMeetWindowRoomMgr on the real media, its camera made by
// aCamera for each meeting. A missing video library leaves video off
// (logged); voice and the rest still run.
meet::TRoomMgrFactory MakeMeetingRoomMgrFactory(
    const std::function<std::unique_ptr<meet::ICameraSource>()>& aCamera);
// The program's: the camera on the capture device (the camera module).
meet::TRoomMgrFactory MakeMeetingRoomMgrFactory();

}  // namespace talk
