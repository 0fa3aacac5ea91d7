// The main program's message window: the endpoint through which a second
// start, the add-ons and the screen-capture program reach the running
// instance, and the private messages it raises on the main thread.
//
// It listens on the main window's class name ("FMTfrmVorelTalk"): the desktop
// platform gave every form's window the class "FM" + the form's class name,
// and the other programs still look the window up by that name. Frames are
// received on the endpoint's thread, copied, and handled on the main thread
// (IMainThreadInvoker), so a sender is released as soon as its data is copied.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ipc/window_endpoint.h"
#include "foundation/runtime/alive_guard.h"

namespace vorel {

class TMyHandleObj;

using TNotifyEvent = std::function<void(TMyHandleObj* aSender)>;
using TExternalCallEvent = std::function<void(const std::string& aCmd, const std::string& aParam)>;
using TVChatJoinUrlEvet = std::function<void(const std::vector<std::string>& aList)>;

// The main window's class name, which other programs look for.
inline constexpr const char* kMainWindowClassName = "FMTfrmVorelTalk";
// The registered message of the second start's broadcast.
inline constexpr const char* kAppCustomMessageName = "QelloTalk_MSG_APP_CUSTOM_MESSAGE";

// Private message numbers of the message window.
enum : uint32_t {
  WM_MY_FORCE_ACTIVATE = 1125,
  WM_MY_PRE_APP_RESTORE = 1126,
  WM_MY_EXTERNAL_CALL = 1127,
  WM_MY_VCHAT_JOINURL = 1128,
  WM_MY_RDC_JOINURL = 1129,
  WM_MY_CAPTURE_ERROR = 1225,
};

// WM_COPYDATA data codes.
enum : uint32_t {
  CD_CAPTURE_ERROR = 3,
  CD_EXTERNAL_CALL = 1126,
  CD_VCHAT_JOINURL = 1225,
  CD_RDC_JOINURL = 1226,
};

// The broadcast parameters of a second start.
inline constexpr int64_t kForegroundWParam = 1124;
inline constexpr int64_t kForegroundLParam = 1125;

// The number of the registered application message in this process.
uint32_t WM_MY_APP_MESSAGE();

// Splits UTF-16LE bytes (up to the first zero unit) into lines, as a string
// list takes text: CR LF, CR or LF end a line; a final break adds no line.
std::vector<std::string> Utf16BytesToLines(const std::string& aBytes);
// The text of UTF-16LE bytes up to the first zero unit, as UTF-8.
std::string Utf16BytesToText(const std::string& aBytes);
// UTF-16LE bytes of aText with the terminating zero, as WM_COPYDATA senders
// of this program pass text.
std::string TextToUtf16Bytes(const std::string& aUtf8);

// The external call's parameter: Base64url of UTF-8 text. Returns false
// when the decoded bytes are not valid UTF-8.
[[nodiscard]] bool DecodeExternalCallParam(const std::string& aEncoded, std::string& aText);

class TMyHandleObj {
 public:
  // Binds the endpoint of aClassName; throws when it cannot. Needs the main
  // thread's invoker.
  explicit TMyHandleObj(void* aOwner, const std::string& aClassName = kMainWindowClassName);
  ~TMyHandleObj();
  TMyHandleObj(const TMyHandleObj&) = delete;
  TMyHandleObj& operator=(const TMyHandleObj&) = delete;

  // The window procedure (main thread): private messages and the registered
  // application message. Unknown messages are ignored.
  void WndProc(uint32_t aMsg, int64_t aWParam, int64_t aLParam);
  // Handles one WM_COPYDATA; the data is copied and the work posted to the
  // main thread. Any thread. False for unknown codes.
  bool RecvWMCOPYDATAMsg(int64_t aWParam, uint32_t aDataCode, const std::string& aData);

  void* FOwner;
  TNotifyEvent OnMsgHandler;
  TNotifyEvent OnForceActivate;
  TNotifyEvent OnPreAppRestore;
  TNotifyEvent OnTaskBarRestartEvent;
  TExternalCallEvent OnExternalCall;
  TNotifyEvent OnPluginVAMeetingCaptureError;
  TVChatJoinUrlEvet OnVChatJoinURLRcv;
  TVChatJoinUrlEvet OnRDCJoinURLRcv;
  uint32_t TaskBarMsg = 0;
  // Every event above by name, for the program's composition check: an
  // event added there belongs here too.
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("OnMsgHandler", OnMsgHandler);
    aVisit("OnForceActivate", OnForceActivate);
    aVisit("OnPreAppRestore", OnPreAppRestore);
    aVisit("OnTaskBarRestartEvent", OnTaskBarRestartEvent);
    aVisit("OnExternalCall", OnExternalCall);
    aVisit("OnPluginVAMeetingCaptureError", OnPluginVAMeetingCaptureError);
    aVisit("OnVChatJoinURLRcv", OnVChatJoinURLRcv);
    aVisit("OnRDCJoinURLRcv", OnRDCJoinURLRcv);
  }

 private:
  bool OnFrame(TWndFrame&& aFrame);
  void PostToMain(std::function<void(TMyHandleObj&)> aFn);
  void HandleExternalCall(const std::string& aBytes);
  void HandleJoinUrl(uint32_t aMsg, const std::vector<std::string>& aList);

  TAliveGuard FAlive;
  std::unique_ptr<TWindowEndpoint> FEndpoint;
};

// The message window of the running main program; nullptr until the main
// window creates it (the original's WM_MY_APP_Handle).
TMyHandleObj* WM_MY_APP_Handle();

// Sends 1126 (OnPreAppRestore, synchronously) and then posts 1125
// (OnForceActivate) to the message window, when it exists. Main thread.
void ForceActivateMainWindow();

}  // namespace vorel
