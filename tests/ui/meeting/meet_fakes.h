// A recording room manager for the meeting window's tests: it plays the
// room manager's part in the join, member, control-change and exit
// handshakes from the commands the controller passes on, keeps a small
// roster, and records what the window asks of it. What changes reaches the
// window through the controller's relays, as from the program's room manager.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "meeting/session/plugin_va_meeting.h"
#include "ui/meeting/meet_room_link.h"

namespace talk::testing {

// Turns room messages and window requests into roster changes and recorded strings. The first 200
// or 202 message fills Me, the own user; later messages add, drop or change the others in FRoster.
// State is updated first and FOwner is told afterwards, so code that reads back from inside a
// relay finds the new state. Requests from the window are appended to Calls as short text, and
// most of them change nothing else. Tests play the other participants through AddDirect, Remove
// and Change.
class TFakeMeetRoom final : public meet::IMeetRoomMgr, public IMeetWindowRoom {
 public:
  explicit TFakeMeetRoom(meet::TPluginVAMeeting& aOwner) : FOwner(aOwner) {}

  void onGetMsgProcess(const TJsonValue& j) override {
    const int cmd = TCmdJsonObj::getInt(j, fdCmd);
    const std::string email = TCmdJsonObj::GetUserEmail(j);
    const uint16_t stid = TCmdJsonObj::GetSTID(j);
    // While Me has no email, the first 200 or 202 counts as the own join, whoever it names. Later
    // a 202 with the own email refreshes Me and completes the join again, while one with another
    // email falls through to Add. A 200 makes the own user host and presenter; a 202 clears both.
    if ((cmd == 200 || cmd == 202) && (Me._UEmail.empty() || email == Me._UEmail)) {
      Me._UName = TCmdJsonObj::getString(j, fdUserName);
      Me._UEmail = email;
      Me._STID = stid;
      Me._MeetID = TCmdJsonObj::getInt(j, fdMeetID);
      Me._MeetTitle = TCmdJsonObj::GetMeetTitle(j);
      Me._IsHost = Me._IsPresenter = cmd == 200;
      FOwner.OnJoinRoomComplete(Me);
      return;
    }
    if (cmd == 202) {
      Add(j);
      return;
    }
    if (cmd == 203) {
      // The list may name the own user too; Add skips that entry by its STID, so the own join has
      // to be handled before this message.
      if (const TJsonValue* list = TCmdJsonObj::getJSONValue(j, fdJoinList);
          list && list->IsArray())
        for (const TJsonValue& e : list->Items()) Add(e);
      return;
    }
    if (cmd == 204 || cmd == 900) {
      // Both STID and email must match for this to be the own exit. The roster is left as it is.
      if (stid == Me._STID && email == Me._UEmail) {
        FOwner.mainCanClose();
        return;
      }
      auto it = Find(stid);
      if (it == FRoster.end()) return;
      // The host leaving is told as the end of the meeting, not as a member's exit: the entry
      // stays in FRoster and RoomMemberDEL is not called.
      if (it->_IsHost) {
        FOwner.MeetHostExit();
        return;
      }
      FRoster.erase(it);
      FOwner.RoomMemberDEL(stid);
      return;
    }
    // The mask drops bit 7 of the subcommand, so 2 and 130 (128 + 2) both pass, while 1 or 3 is
    // ignored.
    if ((cmd == 300 || cmd == 500) && (TCmdJsonObj::getInt(j, fdSubCMD) & 127) == 2) {
      auto it = Find(stid);
      if (it == FRoster.end()) return;
      const auto type = static_cast<ECtrlType>(TCmdJsonObj::getInt(j, fdCtrlInfo));
      const bool on = TCmdJsonObj::getBoolean(j, fdMsg);
      Set(*it, type, on);
      FOwner.RoomActiveChange(stid, type, on);
    }
  }
  const TAttendMeetUser& MyInfo() const override { return Me; }
  void SetMeetTitle(const std::string& aTitle) override { Me._MeetTitle = aTitle; }
  void SetActive(bool aActive) override { Active = aActive; }
  void SendCtlInfosReq() override {}

  std::vector<TAttendMeetUser> Roster() const override { return FRoster; }
  std::optional<TAttendMeetUser> AttendeeOf(uint16_t aSTID) const override {
    for (const auto& u : FRoster)
      if (u._STID == aSTID) return u;
    return std::nullopt;
  }
  // The own flag wins over the roster, then the first flagged entry counts; 0 means nobody
  // presents.
  uint16_t PresenterSTID() const override {
    if (Me._IsPresenter) return Me._STID;
    for (const auto& u : FRoster)
      if (u._IsPresenter) return u._STID;
    return 0;
  }
  bool isMyHost() const override { return Me._IsHost; }
  bool isMyPresenter() const override { return Me._IsPresenter; }
  bool IsMyScreenShow() const override { return Me._IsScreenActive; }
  bool IsMyCamActive() const override { return Me._IsCamActive; }
  void StatusChangeAction(uint16_t aSTID, ECtrlType aType) override {
    // Recorded before the checks below, so a test sees the request even when it has no effect.
    Calls.push_back("status " + std::to_string(aSTID) + " " + std::to_string(aType));
    if (aSTID != Me._STID) return;
    // Without the device the room manager changes nothing and tells nothing.
    if ((aType == atyAudio && NoSound) || (aType == atyVideo && NoCamera)) return;
    // Any type other than audio and video toggles the screen flag. The call flips rather than
    // sets: with audio off, one call relays true and a second relays false.
    bool& flag = aType == atyAudio   ? Me._IsAudioActive
                 : aType == atyVideo ? Me._IsCamActive
                                     : Me._IsScreenActive;
    flag = !flag;
    FOwner.RoomActiveChange(aSTID, aType, flag);
  }
  // Only recorded; a test plays the answer with Change.
  void requestControlChange(uint16_t aTarget, ECtrlType aType, bool aActive) override {
    Calls.push_back("control " + std::to_string(aTarget) + " " + std::to_string(aType) + " " +
                    (aActive ? "on" : "off"));
  }
  void ShowMyScreen(bool aShow, int aDesktop, uint64_t aWindow) override {
    // Sharing desktop 1 with window 0 gives "screen on 1 0". A repeated request is recorded again,
    // but is not relayed when the state already matches.
    Calls.push_back(std::string("screen ") + (aShow ? "on " : "off ") + std::to_string(aDesktop) +
                    " " + std::to_string(aWindow));
    // As the room manager: a share that starts or ends is told at once.
    if (ShareTold && Me._IsScreenActive != aShow) Change(Me._STID, atyScreen, aShow);
  }
  void notifyMouseMoveEvent(int aX, int aY) override {
    Calls.push_back("move " + std::to_string(aX) + "," + std::to_string(aY));
  }
  void notifyMouseBtnEvent(int aButton, bool aDown, int aX, int aY) override {
    Calls.push_back(std::string(aDown ? "down " : "up ") + std::to_string(aButton) + " " +
                    std::to_string(aX) + "," + std::to_string(aY));
  }
  // The character and the third argument are left out of the record.
  void notifyKeyboardEvent(int aKey, char32_t, int, int aMode) override {
    Calls.push_back("key " + std::to_string(aKey) + " " + std::to_string(aMode));
  }
  void SetCamQuality(int aLevel) override { Calls.push_back("quality " + std::to_string(aLevel)); }
  void SetCamDevice(const std::string& aName) override { Calls.push_back("camera " + aName); }
  void SetMyTile(meet::IVideoTile* aTile) override { MyTile = aTile; }
  void SetMyScreenEvent(std::function<void(const uint8_t*, size_t)> aEvent) override {
    MyScreen = std::move(aEvent);
  }
  // Borrowed from the window, and null until SetMyTile is called.
  meet::IVideoTile* MyTile = nullptr;
  std::function<void(const uint8_t*, size_t)> MyScreen;

  // A participant as a 202 or 203 entry would bring it.
  void Add(const TJsonValue& e) {
    TAttendMeetUser u;
    u._UName = TCmdJsonObj::getString(e, fdUserName);
    u._UEmail = TCmdJsonObj::GetUserEmail(e);
    u._STID = TCmdJsonObj::GetSTID(e);
    // Refuses STID 0, the own STID and one already listed, silently and without a relay.
    if (u._STID == 0 || u._STID == Me._STID || Find(u._STID) != FRoster.end()) return;
    FRoster.push_back(u);
    FOwner.RoomMemberADD(u);
  }
  // Skips the checks Add makes, so the caller must pick an unused, nonzero STID; with a duplicate,
  // Find would reach only the first entry.
  void AddDirect(uint16_t aSTID, const std::string& aName) {
    TAttendMeetUser u;
    u._UName = aName;
    u._UEmail = aName + "@x.com";
    u._STID = aSTID;
    FRoster.push_back(u);
    FOwner.RoomMemberADD(u);
  }
  // Tells a plain member exit even for a host, unlike a 204 message.
  void Remove(uint16_t aSTID) {
    auto it = Find(aSTID);
    if (it == FRoster.end()) return;
    FRoster.erase(it);
    FOwner.RoomMemberDEL(aSTID);
  }
  // A participant's control state changes as a 300/2 would change it.
  void Change(uint16_t aSTID, ECtrlType aType, bool aOn) {
    // The own user is kept in Me, outside FRoster, so it needs its own branch. Moving the
    // presenter role takes two calls, off for the old one and on for the new, because no other
    // entry is cleared here.
    if (aSTID == Me._STID) {
      Set(Me, aType, aOn);
    } else {
      auto it = Find(aSTID);
      if (it == FRoster.end()) return;
      Set(*it, aType, aOn);
    }
    FOwner.RoomActiveChange(aSTID, aType, aOn);
  }

  TAttendMeetUser Me;
  bool Active = false;
  // The machine has no microphone or speaker, or no camera.
  bool NoSound = false, NoCamera = false;
  // Whether the own share's start and end reach the window (otherwise the
  // test tells them with Change).
  bool ShareTold = false;
  std::vector<std::string> Calls;

 private:
  // The iterator is good only until the next insertion or erase in FRoster.
  std::vector<TAttendMeetUser>::iterator Find(uint16_t aSTID) {
    return std::find_if(FRoster.begin(), FRoster.end(),
                        [&](const TAttendMeetUser& u) { return u._STID == aSTID; });
  }
  static void Set(TAttendMeetUser& u, ECtrlType aType, bool aOn) {
    switch (aType) {
      case atyAudio:
        u._IsAudioActive = aOn;
        break;
      case atyScreen:
        u._IsScreenActive = aOn;
        break;
      case atyVideo:
        u._IsCamActive = aOn;
        break;
      case atyHost:
        u._IsHost = aOn;
        break;
      case atyPresenter:
        u._IsPresenter = aOn;
        break;
      case atyMouseOwner:
        u._IsMouseOwner = aOn;
        break;
      // Other types leave the user unchanged, though the callers still relay them.
      default:
        break;
    }
  }

  // Held by reference, so the owner must outlive this object.
  meet::TPluginVAMeeting& FOwner;
  std::vector<TAttendMeetUser> FRoster;
};

}  // namespace talk::testing
