/*
 * Carries mouse and keyboard input from a controlling attendee to the presenter and replays it
 * there. On the controlling side the notify methods build a room message, addressed to the
 * presenter, and hand it to the host. On the presenting side the OnRecv methods check that the
 * sender holds the mouse and that something is shared, then turn the fields into calls on the
 * input interface. Pointer positions are also mapped from the shared picture to the screen, while
 * keys need no area. Refused or malformed messages are dropped, and the exceptions for wrongly
 * typed fields end in a log line.
 */
#include "meeting/remote/remote_control.h"

#include <string>

#include "foundation/ipc/capture_types.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/utf16.h"
#include "foundation/time/clock.h"
#include "meeting/remote/key_map.h"

namespace talk::meet {
namespace {

// Ends with an open bracket: each use appends the kind of input and closes it before the reason.
constexpr const char* kRefused = "Remote input refused (";

// The first character of a UTF-8 text; 0 when empty or malformed.
char32_t FirstChar(const std::string& aText) {
  const std::u16string u = vorel::Utf8ToUtf16(aText);
  if (u.empty()) return 0;
  // UTF-16 stores characters above U+FFFF as two units, so the first unit alone may be only half
  // of one.
  const char16_t c = u[0];
  if (c >= 0xd800 && c <= 0xdbff) {
    if (u.size() < 2 || u[1] < 0xdc00 || u[1] > 0xdfff) return 0;
    // Each half carries ten bits: 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600.
    return 0x10000 + ((char32_t(c) - 0xd800) << 10) + (char32_t(u[1]) - 0xdc00);
  }
  if (c >= 0xdc00 && c <= 0xdfff) return 0;
  return c;
}

}  // namespace

TRemoteControl::TRemoteControl(IRemoteControlHost& aHost, IRemoteInput& aInput, IShareArea& aArea,
                               TMouseOwnerFn aMouseOwner)
    : FHost(aHost),
      FInput(aInput),
      FArea(aArea),
      FMouseOwner(std::move(aMouseOwner)),
      // So that the first key-down forces the input mode.
      FIMELastCheckTime(vorel::Clock().Steady() - std::chrono::seconds(60)) {}

// Fills the fields that all outgoing input messages share. The sender's STID and e-mail matter
// most, because the presenting side compares both with the mouse owner before it replays anything.
TJsonValue TRemoteControl::NewMessage(EVMSubCmd aSub) const {
  const TAttendMeetUser& me = FHost.MyAttendInfo();
  TJsonValue j = TJsonValue::Object();
  TCmdJsonObj::put(j, fdCmd, int32_t{mcmdRoomMsg});
  TCmdJsonObj::put(j, fdSubCMD, int32_t{aSub});
  TCmdJsonObj::put(j, fdSTID, int32_t{me._STID});
  TCmdJsonObj::put(j, fdDestSTID, FHost.PresenterID());
  TCmdJsonObj::put(j, fdUserName, me._UName);
  TCmdJsonObj::put(j, fdUserEmail, me._UEmail);
  TCmdJsonObj::put(j, fdMeetID, me._MeetID);
  return j;
}

// aButton is null for a plain move, and the message then has no button field. Despite its name,
// fdMouseDown says which button it is; whether it went down or up is told by the sub-command.
void TRemoteControl::SendPointer(EVMSubCmd aSub, float X, float Y, const int* aButton) {
  TJsonValue j = NewMessage(aSub);
  // Whole pixels travel as numbers without a fraction.
  TCmdJsonObj::put(j, fdMousePointX, static_cast<double>(X));
  TCmdJsonObj::put(j, fdMousePointY, static_cast<double>(Y));
  if (aButton) TCmdJsonObj::put(j, fdMouseDown, int32_t{*aButton});
  FHost.SendRoomMsg(j);
}

void TRemoteControl::notifyMouseMoveEvent(uint32_t, float X, float Y) {
  SendPointer(scmdMouseMove, X, Y, nullptr);
}

void TRemoteControl::notifyMouseBtnEvent(int aButton, uint32_t, float X, float Y, bool isDown) {
  SendPointer(isDown ? scmdMouseDown : scmdMouseUp, X, Y, &aButton);
}

void TRemoteControl::notifyKeyboardEvent(uint16_t aKey, char16_t aKeyChar, uint16_t aMode,
                                         uint32_t aShift) {
  if (aMode == CST_KEYMODE_DOWN) {
    // The input method has already consumed this key-down, so no message is sent for it.
    if (aKey == CST_VK_PROCESSKEY) return;
    const auto now = vorel::Clock().Steady();
    // The cast cuts to whole seconds and the test is strict, so the check runs again only one full
    // second past the limit. The time is renewed only when the check runs, so steady typing does
    // not put it off.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - FIMELastCheckTime).count() >
        CST_IME_CHECK_LIMIT_SECS) {
      FIMELastCheckTime = now;
      FixIMEToEnglish();
    }
  } else if (aMode == CST_KEYMODE_UP && aKey == CST_VK_HANGUL) {
    FixIMEToEnglish();
  }
  // Key-up uses this sub-command too; fdKeyMode tells the two apart.
  TJsonValue j = NewMessage(scmdKeyBoardDown);
  TCmdJsonObj::put(j, fdKeyboard, int32_t{aKey});
  std::string ch;
  // Half a surrogate pair is no character: it travels as an empty text.
  if (aKeyChar != 0 && (aKeyChar < 0xd800 || aKeyChar > 0xdfff)) vorel::AppendUtf8(ch, aKeyChar);
  TCmdJsonObj::put(j, fdKeyboardChar, ch);
  TCmdJsonObj::put(j, fdKeyMode, int32_t{aMode});
  // The key and its character are what the user types: never logged.
  vorel::AddLog(vorel::lolDebug, "notifyKeyboardEvent / Mode : " + std::to_string(aMode));
  TCmdJsonObj::put(j, fdKeyShift, static_cast<int32_t>(aShift));
  FHost.SendRoomMsg(j);
}

// Changes no state here, so both calls in notifyKeyboardEvent leave only a log line.
void TRemoteControl::FixIMEToEnglish() {
  vorel::AddLog(vorel::lolDebug, "FixIMEToEnglish / no input-method mode to force on X11");
}

// The gate for all incoming input. aWhat only names the kind of input in the log.
bool TRemoteControl::SenderIsMouseOwner(const TJsonValue& aJson, const char* aWhat) {
  if (TCmdJsonObj::GetResult(aJson) != CST_RET_SUCCESS) return false;
  const int stid = TCmdJsonObj::GetSTID(aJson);
  // Asked anew for each message, so when the mouse passes to somebody else, the former owner's
  // next event is already refused.
  const std::optional<TAttendMeetUser> owner =
      FMouseOwner ? FMouseOwner() : std::optional<TAttendMeetUser>();
  // With an owner function set, having no owner refuses everybody, and a sender must match in both
  // STID and e-mail.
  if (FMouseOwner &&
      (!owner || owner->_STID != stid || owner->_UEmail != TCmdJsonObj::GetUserEmail(aJson))) {
    vorel::AddLog(vorel::lolWarn, std::string(kRefused) + aWhat + "): STID " +
                                      std::to_string(stid) + " does not hold the mouse");
    return false;
  }
  const TPresentingInfo share = FHost.PresentingInfo();
  // A share is either a window or a desktop; with neither set there is nothing to control.
  if (share.WindowHandle == 0 && share.DesktopNum < 0) {
    vorel::AddLog(vorel::lolWarn, std::string(kRefused) + aWhat + "): nothing is shared");
    return false;
  }
  return true;
}

// Adds the screen rectangle to the checks of SenderIsMouseOwner. It is looked up for each message,
// so the pointer follows a shared window that was moved or resized in between.
std::optional<TRemoteRect> TRemoteControl::AcceptFrom(const TJsonValue& aJson, const char* aWhat) {
  if (!SenderIsMouseOwner(aJson, aWhat)) return std::nullopt;
  const TPresentingInfo share = FHost.PresentingInfo();
  std::optional<TRemoteRect> area = share.WindowHandle != 0 ? FArea.WindowRect(share.WindowHandle)
                                                            : FArea.MonitorRect(share.DesktopIdx);
  // An empty area has no pixel to map a position onto, so it is treated like a missing one.
  if (!area || area->Width <= 0 || area->Height <= 0) {
    vorel::AddLog(vorel::lolWarn, std::string(kRefused) + aWhat + "): the shared area is gone");
    return std::nullopt;
  }
  return area;
}

// Serves moves and buttons alike: aButton is null for a move, and isDown then has no effect.
void TRemoteControl::ReplayPointer(const TJsonValue& aJson, const int* aButton, bool isDown) {
  try {
    const std::optional<TRemoteRect> area = AcceptFrom(aJson, aButton ? "button" : "move");
    if (!area) return;
    // The position is a pixel of the shared picture, which shows an area
    // larger than the screen encoder takes scaled down: it is mapped back
    // onto the area (the middle of the pixels that picture pixel shows).
    const tesmond::TCapturePictureSize picture =
        tesmond::CapturePictureSize(area->Width, area->Height);
    // Both coordinates are read before anything is replayed, so a wrongly typed Y leaves the
    // pointer where it was.
    const int x = tesmond::PictureToAreaOffset(TCmdJsonObj::getInt(aJson, fdMousePointX),
                                               picture.Width, area->Width);
    const int y = tesmond::PictureToAreaOffset(TCmdJsonObj::getInt(aJson, fdMousePointY),
                                               picture.Height, area->Height);
    // The offsets count from the area's corner; adding its origin gives the screen position. The
    // move precedes the button so that the click lands where the sender pointed.
    FInput.MoveTo(area->X + x, area->Y + y);
    // Other buttons, the middle one included, only move the pointer.
    if (aButton && (*aButton == mbLeft || *aButton == mbRight))
      FInput.Button(static_cast<EMouseButton>(*aButton), isDown);
  } catch (const EJsonType& e) {
    vorel::AddLog(vorel::lolError, std::string("Remote pointer message: ") + e.what());
  }
}

void TRemoteControl::OnRecv_scmdMouseMove(const TJsonValue& aJson) {
  ReplayPointer(aJson, nullptr, false);
}

void TRemoteControl::OnRecv_scmdMouseBtnEvent(const TJsonValue& aJson, bool isDown) {
  int button = mbMiddle;
  try {
    // Read outside ReplayPointer and so not covered by its handler; a wrongly typed field ends the
    // event here, before the pointer moves.
    button = TCmdJsonObj::getInt(aJson, fdMouseDown);
  } catch (const EJsonType& e) {
    vorel::AddLog(vorel::lolError, std::string("Remote button message: ") + e.what());
    return;
  }
  ReplayPointer(aJson, &button, isDown);
}

void TRemoteControl::OnRecv_scmdKeyBoardEvent(const TJsonValue& aJson) {
  try {
    // Only the sender and the existence of a share are checked. A key has no position, so the
    // shared rectangle is not looked up.
    if (!SenderIsMouseOwner(aJson, "key")) return;
    const auto key = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdKeyboard));
    const char32_t ch = FirstChar(TCmdJsonObj::getString(aJson, fdKeyboardChar));
    const int mode = TCmdJsonObj::getInt(aJson, fdKeyMode);
    vorel::AddLog(vorel::lolDebug, "OnRecv_scmdKeyBoardEvent / KeyMode : " + std::to_string(mode));
    if (mode == CST_KEYMODE_UP && key == CST_VK_HANGUL) {
      const uint32_t hangul = VirtualKeyToKeysym(CST_VK_HANGUL);
      // The toggle is replayed as a complete stroke, which leaves the key released.
      FInput.Key(hangul, true);
      FInput.Key(hangul, false);
      vorel::AddLog(vorel::lolDebug, "OnRecv_scmdKeyBoardEvent / IME Switch. Key = 21");
      return;
    }
    // The virtual key has priority; the character counts only when the key is 0, as for text
    // without a key of its own.
    const uint32_t keysym = ReplayKeysym(key, ch);
    if (keysym == 0) {
      vorel::AddLog(vorel::lolWarn, "Remote key without a key to replay dropped");
      return;
    }
    // The mode is tested as a bit here: a mode that contains CST_KEYMODE_UP releases the key, and
    // any other presses it.
    FInput.Key(keysym, (mode & CST_KEYMODE_UP) == 0);
  } catch (const EJsonType& e) {
    vorel::AddLog(vorel::lolError, std::string("Remote key message: ") + e.what());
  }
}

}  // namespace talk::meet
