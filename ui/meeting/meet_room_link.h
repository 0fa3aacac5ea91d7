// What the meeting window asks of the meeting's room manager beyond the
// controller's interface: the user's roles, the roster as the menus read it,
// the top bar's actions, remote input, and the events the window binds once
// the meeting has joined. The room manager implements it next to
// IMeetRoomMgr; the window finds it on the controller's room manager.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting/wire/cmd_json.h"

namespace talk {
namespace meet {
class IVideoTile;
}

class IMeetWindowRoom {
 public:
  virtual ~IMeetWindowRoom() = default;

  // The other participants in roster order, and one of them by STID.
  virtual std::vector<TAttendMeetUser> Roster() const = 0;
  virtual std::optional<TAttendMeetUser> AttendeeOf(uint16_t aSTID) const = 0;
  // The presenter's STID (the user's own when the user presents), 0: none.
  virtual uint16_t PresenterSTID() const = 0;

  virtual bool isMyHost() const = 0;
  virtual bool isMyPresenter() const = 0;
  virtual bool IsMyScreenShow() const = 0;
  virtual bool IsMyCamActive() const = 0;

  virtual void StatusChangeAction(uint16_t aSTID, ECtrlType aType) = 0;
  virtual void requestControlChange(uint16_t aTargetID, ECtrlType aType, bool aActive) = 0;
  // Starts or ends sharing a display (aWindow 0) or a window.
  virtual void ShowMyScreen(bool aShow, int aDesktopNum, uint64_t aWindow) = 0;
  // Remote input on the presenter's shared screen, in its picture's points.
  virtual void notifyMouseMoveEvent(int aX, int aY) = 0;
  virtual void notifyMouseBtnEvent(int aButton, bool aDown, int aX, int aY) = 0;
  virtual void notifyKeyboardEvent(int aKey, char32_t aKeyChar, int aShift, int aMode) = 0;
  // The announcer's camera: quality level 1 to 5, and the capture device.
  virtual void SetCamQuality(int aLevel) = 0;
  virtual void SetCamDevice(const std::string& aDescription) = 0;
  // The window's tiles: the large view (a shared screen), and the tile that
  // shows an attendee's camera (none: the attendee has none).
  virtual void SetLargeTile(meet::IVideoTile*) {}
  virtual void SetMemberTile(uint16_t /*aSTID*/, meet::IVideoTile* /*aTile*/) {}
  // The user's own tile, where the own camera's pictures show (null:
  // nowhere).
  virtual void SetMyTile(meet::IVideoTile* aTile) = 0;
  // Each picture of the user's own shared screen, one BMP file image, on
  // the capture reader's thread (unset: none). Once this returns the
  // previous receiver is no longer called.
  virtual void SetMyScreenEvent(std::function<void(const uint8_t* aBmp, size_t aLen)> aEvent) = 0;

  // Bound by the window once the meeting has joined (main thread). An
  // attendee's control changes and leaving reach the window through the
  // controller (OnStatusChangeEvent, OnVAMemberDEL), bound when it is made.
  std::function<void(bool aValue)> OnIsHostChange;
  std::function<void(bool aValue)> OnIsPresenterChange;
  std::function<void(bool aValue)> OnIsMouseOwnerChange;
};

}  // namespace talk
