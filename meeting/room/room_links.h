// What the room manager reaches outside the meeting engine, each behind an
// interface with a null implementation until its owner plugs the real one
// in: the screen-capture reader (the capture program's shared block and its
// window commands), the video tiles of the meeting window (declared with the
// session controller, which hands the large tile the remote-control right),
// and remote control of a shared screen (pointer and key replay, input-mode
// forcing).
//
// Threads: the room manager calls everything here on the main thread (a
// tile's picture and waiting time, which come from the roster's picture
// threads, are the exceptions; see video_tile.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meeting/session/video_tile.h"
#include "meeting/wire/cmd_json.h"

namespace vorel {
class TMemStream;
}

namespace talk {
using vorel::TMemStream;
}

namespace talk::meet {

// An X11 window id (the capture program's command data carries 32 bits).
using TWindowHandle = uint32_t;

// --- Screen-capture link ---

// Command codes of the capture program's window.
inline constexpr uint32_t WCMD_SCREEN_CAPTURE_START_QRY = 1;  // data: TCaptureParam, 60 bytes
inline constexpr uint32_t WCMD_SCREEN_CAPTURE_STOP_QRY = 2;   // no data
inline constexpr uint32_t WCMD_SCREEN_CAPTURE_ERROR = 3;      // capture program -> messenger
inline constexpr int32_t CST_CAP_INTERVAL_DEFAULT = 250;

enum ECaptureType : int32_t { captScreen = 0, captWindow = 1 };

// The start command's data: 60 bytes, little-endian.
struct TCaptureParam {
  int32_t _captype = captScreen;
  int32_t _capinterval = CST_CAP_INTERVAL_DEFAULT;
  int32_t _ScrMonNo = 0;
  int32_t _hwndcnt = 0;
  std::array<TWindowHandle, 11> _hwndlist{};
  static constexpr size_t kSize = 60;
  std::array<uint8_t, kSize> Pack() const;
};

// Where the reader hands each captured picture: the announcer's screen
// share, which takes the stream over (one BMP file image).
class IScreenImageSink {
 public:
  virtual ~IScreenImageSink() = default;
  // Called on the reader's thread.
  virtual void putAnnouncerScreenImgStream(std::unique_ptr<TMemStream> aBmp) = 0;
};

// The screen-capture reader: a thread that takes the capture program's
// frames from the shared block while active and hands them to the sink.
class ICaptureReader {
 public:
  virtual ~ICaptureReader() = default;
  virtual void SetActive(bool aActive) = 0;
  virtual bool Active() const = 0;
  // The capture program's window exists.
  virtual bool getProcessActive() const = 0;
  // true: starts the capture program when its window is missing; false:
  // asks a running one to end.
  virtual void setProcessActive(bool aActive) = 0;
  // One command to the capture program's window; false when there is no
  // window (the command is lost).
  virtual bool SendCommand(uint32_t aCode, const std::vector<uint8_t>& aData) = 0;
};

// Made when the media start, with the announcer as the sink (may be null).
using TCaptureReaderFactory =
    std::function<std::unique_ptr<ICaptureReader>(IScreenImageSink* aAnnouncer)>;

// Takes nothing, starts nothing, never has a window.
class TNullCaptureReader final : public ICaptureReader {
 public:
  void SetActive(bool aActive) override { FActive = aActive; }
  bool Active() const override { return FActive; }
  bool getProcessActive() const override { return false; }
  void setProcessActive(bool) override {}
  bool SendCommand(uint32_t, const std::vector<uint8_t>&) override { return false; }

 private:
  bool FActive = false;
};

// --- Remote control of a shared screen ---

// What this client shares, for placing replayed pointer events.
struct TPresentingInfo {
  TWindowHandle WindowHandle = 0;  // the shared window, or 0
  int32_t DesktopNum = -1;         // the shared display, or -1
  uint16_t DesktopIdx = 0;         // the last shared display's index
};

// The room manager's side, for the remote-control object.
class IRemoteControlHost {
 public:
  virtual ~IRemoteControlHost() = default;
  virtual const TAttendMeetUser& MyAttendInfo() const = 0;
  // The STID of the current presenter (the user's own when presenting), 0
  // when nobody presents.
  virtual int PresenterID() const = 0;
  virtual TPresentingInfo PresentingInfo() const = 0;
  // Sends a room message through the command connection.
  virtual void SendRoomMsg(const TJsonValue& aJson) = 0;
};

// Both sides of remote control. The sending side runs while the user holds
// the remote-control right and writes 300/5 to 300/8 to the presenter; the
// receiving side replays them on this desktop. The room manager calls the
// receiving side only for messages from the participant that holds the
// right, while this client presents. Keystrokes are never logged.
class IRemoteControl {
 public:
  virtual ~IRemoteControl() = default;
  // aShift: bit n set for the n-th shift-state member; aButton 0 left,
  // 1 right, 2 middle; aMode 0 key down, 2 key up.
  virtual void notifyMouseMoveEvent(uint32_t aShift, float X, float Y) = 0;
  virtual void notifyMouseBtnEvent(int aButton, uint32_t aShift, float X, float Y, bool isDown) = 0;
  virtual void notifyKeyboardEvent(uint16_t aKey, char16_t aKeyChar, uint16_t aMode,
                                   uint32_t aShift) = 0;
  virtual void FixIMEToEnglish() = 0;
  virtual void OnRecv_scmdMouseMove(const TJsonValue& aJson) = 0;
  virtual void OnRecv_scmdMouseBtnEvent(const TJsonValue& aJson, bool isDown) = 0;
  virtual void OnRecv_scmdKeyBoardEvent(const TJsonValue& aJson) = 0;
};

using TRemoteControlFactory =
    std::function<std::unique_ptr<IRemoteControl>(IRemoteControlHost& aHost)>;

// Sends nothing and replays nothing.
class TNullRemoteControl final : public IRemoteControl {
 public:
  void notifyMouseMoveEvent(uint32_t, float, float) override {}
  void notifyMouseBtnEvent(int, uint32_t, float, float, bool) override {}
  void notifyKeyboardEvent(uint16_t, char16_t, uint16_t, uint32_t) override {}
  void FixIMEToEnglish() override {}
  void OnRecv_scmdMouseMove(const TJsonValue&) override {}
  void OnRecv_scmdMouseBtnEvent(const TJsonValue&, bool) override {}
  void OnRecv_scmdKeyBoardEvent(const TJsonValue&) override {}
};

}  // namespace talk::meet
