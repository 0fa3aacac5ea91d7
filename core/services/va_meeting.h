// What the rooms ask of the voice and video meeting: the meeting session
// that reports a made or joined meeting to its room, the meeting view of a
// meeting room's window, the meeting-making dialog, and the meeting add-on's
// record from the add-on registry. The meeting itself belongs to the meeting
// layer; tests use recording fakes.
#pragma once

#include <string>

#include "core/addons/plugin_app_intf.h"

namespace talk {

// How the user came into the meeting.
enum class ERoomMode { mtMake = 0, mtJoin = 1 };

// The meeting session as its room reads it (TPluginVAMeeting): the room mode,
// the meeting room's id, the meeting's id and title.
struct TPluginVAMeeting {
  ERoomMode FRoomMode = ERoomMode::mtJoin;
  std::string FRoomId;
  std::string FMeetId;
  std::string FMeetTitle;
};

// The meeting view of a meeting room's window (TFrameChatViewVM).
class IChatViewVM {
 public:
  virtual ~IChatViewVM() = default;
  // Starts making a new meeting titled aTitle in this room.
  // The view keeps the add-on's record for the meeting's life.
  virtual void doMakeMeetRoom(TPluginAppInfoPtr aAppInfo, const std::string& aTitle) = 0;
  // Starts joining the room's running meeting aMeetId.
  virtual void doJoinMeetRoom(TPluginAppInfoPtr aAppInfo, const std::string& aMeetId) = 0;
  // Messages only: media menus hidden, input disabled, the title from the
  // room's "vatitle", else "No Title".
  virtual void doMsgOnlyViewMode() = 0;
  // The screen-capture program reported a failure: the user's own shared
  // screen, if any, stops being shared.
  virtual void PluginVAMeetingCaptureError() = 0;
};

// The meeting-making dialog (TfrmVAMeetMake, 304 x 144, "회의룸 생성").
class IVAMeetMakeDialog {
 public:
  virtual ~IVAMeetMakeDialog() = default;
  // Shows the dialog modally; 1 (OK) or another modal result.
  virtual int ShowModal() = 0;
  // The text of the title field edtMeetTitle.
  virtual std::string MeetTitle() const = 0;
};

}  // namespace talk
