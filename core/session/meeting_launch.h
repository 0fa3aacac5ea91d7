// TMeetingLaunch: opens the video meeting add-on's rooms from the session,
// making a new meeting (the add-on's authorisation through the talk
// server's pass-through call, then a new meeting room's window) or joining
// the meeting of a registered room. Only one meeting window at a time. The
// session manager owns it.
//
// Threads: the main thread; the authorisation blocks it until the reply
// came.
#pragma once

#include <memory>
#include <string>

namespace talk {

class IMainWindow;
class TChatRoomMgr;
class TProfileRequests;
class TTalkClientSetting;

// What the launch reads of the session manager (references into it).
struct TMeetingLaunchParts {
  const std::unique_ptr<TTalkClientSetting>& Setting;
  const std::unique_ptr<TChatRoomMgr>& Rooms;
  // The pass-through call that authorises a new meeting.
  TProfileRequests& Requests;
  // The main window: the meeting-making dialog, the meeting views and the
  // messages; null: nothing is asked or shown (messages are only logged).
  IMainWindow* MainWindow;
};

class TMeetingLaunch {
 public:
  explicit TMeetingLaunch(TMeetingLaunchParts aParts) : F(aParts) {}
  TMeetingLaunch(const TMeetingLaunch&) = delete;
  TMeetingLaunch& operator=(const TMeetingLaunch&) = delete;

  // Asks for a title, authorises with the add-on and opens the new room's
  // meeting window in its making mode.
  void ExecutePlugInVAMeetingMakeMode();
  // Opens aRoomId's meeting window and joins aMeetId (or shows the room's
  // messages only when no meeting runs); false with the reason in aErrMsg.
  bool ExecutePluginVaMeetingJoinMode(const std::string& aRoomId, const std::string& aMeetId,
                                      std::string& aErrMsg);

 private:
  TMeetingLaunchParts F;
};

}  // namespace talk
