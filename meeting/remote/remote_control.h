// Remote control of a shared screen: the controlling side sends its pointer
// and keys to the presenter as room messages 300/5 to 300/8, and the
// presenting side replays them on its own desktop, relative to the shared
// window or display.
//
// Replay is accepted only from the participant who holds the remote-control
// right (checked against the sender's STID and e-mail in the message), only
// while this client shares a window or a display, and only inside the shared
// area (positions are clamped to it). Keystrokes are never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "meeting/room/room_links.h"
#include "meeting/wire/cmd_json.h"

namespace talk::meet {

// The mouse buttons as the messages number them.
enum EMouseButton : int32_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// "KeyMode": 0 key pressed, 2 key released.
inline constexpr uint16_t CST_KEYMODE_DOWN = 0, CST_KEYMODE_UP = 2;

// "KeyShift": bit n for the n-th member of the shift-state set.
enum EShiftBit : uint32_t {
  ssShift = 1u << 0,
  ssAlt = 1u << 1,
  ssCtrl = 1u << 2,
  ssLeft = 1u << 3,
  ssRight = 1u << 4,
  ssMiddle = 1u << 5,
  ssDouble = 1u << 6,
};

// The interval after which a key-down forces the input mode again.
inline constexpr int CST_IME_CHECK_LIMIT_SECS = 7;

struct TRemoteRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// Input injection on this desktop (XTest in the program, a recorder in tests).
class IRemoteInput {
 public:
  virtual ~IRemoteInput() = default;
  // Places the pointer at a desktop position.
  virtual void MoveTo(int aX, int aY) = 0;
  // A press or release of the left or right button where the pointer is.
  virtual void Button(EMouseButton aButton, bool aDown) = 0;
  // A press or release of the key that gives aKeysym.
  virtual void Key(uint32_t aKeysym, bool aDown) = 0;
};

// Where the shared things are on this desktop.
class IShareArea {
 public:
  virtual ~IShareArea() = default;
  // The window's outer rectangle on the desktop; nothing when it is gone.
  virtual std::optional<TRemoteRect> WindowRect(uint64_t aWindow) = 0;
  // Display aIndex's bounds; nothing when there is no such display.
  virtual std::optional<TRemoteRect> MonitorRect(int aIndex) = 0;
};

// The participant holding the remote-control right, if any. Without one, the
// host is trusted to have checked the sender (the room manager does).
using TMouseOwnerFn = std::function<std::optional<TAttendMeetUser>()>;

class TRemoteControl final : public IRemoteControl {
 public:
  // aMouseOwner: who may control this desktop (the roster's mouse owner);
  // what this client shares comes from the host (PresentingInfo).
  TRemoteControl(IRemoteControlHost& aHost, IRemoteInput& aInput, IShareArea& aArea,
                 TMouseOwnerFn aMouseOwner);

  // Sending side (the meeting window calls these while this client holds
  // the remote-control right). X and Y are pixels of the shared picture.
  void notifyMouseMoveEvent(uint32_t aShift, float X, float Y) override;
  void notifyMouseBtnEvent(int aButton, uint32_t aShift, float X, float Y, bool isDown) override;
  // aMode 0 on key down, 2 on key up; aKeyChar the key's character (0: none).
  void notifyKeyboardEvent(uint16_t aKey, char16_t aKeyChar, uint16_t aMode,
                           uint32_t aShift) override;
  // Forces the input method to plain letters so that keys reach the
  // presenter uncomposed. X11 input methods keep no per-window conversion
  // mode that another program could set, so this only logs.
  void FixIMEToEnglish() override;

  // Room messages 300/5 (move), 300/6 and 300/7 (button down and up), 300/8.
  void OnRecv_scmdMouseMove(const TJsonValue& aJson) override;
  void OnRecv_scmdMouseBtnEvent(const TJsonValue& aJson, bool isDown) override;
  void OnRecv_scmdKeyBoardEvent(const TJsonValue& aJson) override;

 private:
  TJsonValue NewMessage(EVMSubCmd aSub) const;
  void SendPointer(EVMSubCmd aSub, float X, float Y, const int* aButton);
  // The sender check and the shared area; nothing when the message is refused.
  std::optional<TRemoteRect> AcceptFrom(const TJsonValue& aJson, const char* aWhat);
  bool SenderIsMouseOwner(const TJsonValue& aJson, const char* aWhat);
  void ReplayPointer(const TJsonValue& aJson, const int* aButton, bool isDown);

  IRemoteControlHost& FHost;
  IRemoteInput& FInput;
  IShareArea& FArea;
  TMouseOwnerFn FMouseOwner;
  std::chrono::steady_clock::time_point FIMELastCheckTime;
};

}  // namespace talk::meet
