// The main window's handlers of the two login screens: the login button,
// the automatic login, the layout switch while the address is typed, the
// number screen's OK, cancel and resend, re-authentication and the
// unauthorised-session path. The main window keeps one TLoginFlow for the
// life of the process (the last address and the failure counter survive
// screen changes), gives it the session and its own services (TLoginHost),
// and hands it each login or number frame it builds.
//
//   flow.BindLoginFrame(frame);        // after making the login screen
//   flow.BindRequestAuthNumFrame(f);   // after making the number screen
//   session.OnUnauthorized = [&] { flow.DevUnauthorized(); };
//
// Main thread only.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "foundation/runtime/alive_guard.h"
#include "ui/main/login_presenter.h"
#include "ui/main/login_session.h"

class QTimer;
class QWidget;

namespace talk {

class TfmLogin;
class TfmRequestAuthNum;

// The main window's services the flow uses.
struct TLoginHost {
  // The callout note next to a control, and closing it.
  std::function<void(QWidget* aTarget, const std::string& aMsg)> ShowPopupEtc;
  std::function<void()> ClosePopupEtc;
  // A message box (returns when it is closed).
  std::function<void(const std::string& aText)> ShowMessage;
  // A yes/no question; true for yes.
  std::function<bool(const std::string& aText)> AskYesNo;
  // ChangeAsyncUIMode(umLogin).
  std::function<void()> ReturnToLogin;
  // Runs pending window messages once (so the animation is drawn before a
  // synchronous request).
  std::function<void()> ProcessMessages;
  // A line at lolInfo.
  std::function<void(const std::string& aText)> LogInfo;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("ShowPopupEtc", ShowPopupEtc);
    aVisit("ClosePopupEtc", ClosePopupEtc);
    aVisit("ShowMessage", ShowMessage);
    aVisit("AskYesNo", AskYesNo);
    aVisit("ReturnToLogin", ReturnToLogin);
    aVisit("ProcessMessages", ProcessMessages);
    aVisit("LogInfo", LogInfo);
  }
};

inline constexpr const char* kUnauthorizedText =
    "인증세션이 취소 혹은 만료되었습니다.\r\n재인증 하시기 바랍니다.";
inline constexpr const char* kReAuthQuestion = "인증을 새로 하시겠습니까?";

class TLoginFlow {
 public:
  TLoginFlow(ILoginSession* aSession, TLoginHost aHost);
  const TLoginHost& Host() const { return FHost; }
  ~TLoginFlow();

  // ---- The login screen
  // Binds the frame's button and key-up and runs the showing steps: the
  // stored address, the layout, and in the legacy layout the automatic
  // login or the focus on the password box.
  void BindLoginFrame(TfmLogin* aFrame);
  void onBtnLoginClick();
  void onLoginFormEmailEditChangeEvent();

  // ---- The number screen
  // Binds OK, cancel and resend, takes the login client's legacy parameter,
  // runs init and puts the focus into the box asked for.
  void BindRequestAuthNumFrame(TfmRequestAuthNum* aFrame);
  void onBtnRequestAuthNumOK();
  void onBtnRequestAuthCancel();
  void onBtnRequestAuthReSend();

  // ---- Re-authentication and the unauthorised session
  // From the menu (aAsk) it asks first.
  void acAuthDeleteExecute(bool aAsk);
  void RemoveAuthInfo();
  void DevUnauthorized();
  void OnUnAuthorizedTimer();

 private:
  void Note(const TInputNote& aNote, QWidget* aEmail, QWidget* aPassword, QWidget* aNumber);

  ILoginSession* FSession;
  TLoginHost FHost;
  QPointer<TfmLogin> FFrameLogin;
  QPointer<TfmRequestAuthNum> FFrameRequestAuthNum;
  std::string FTempAuthEmail;
  TLegacyFailCounter FFailCounter;
  bool FIsShowingUnathorizedPopup = false;
  QTimer* FTMUnAuthorizedTimer = nullptr;
  // A gateway request of the login, resend or OK button is under way.
  bool FRequestRunning = false;
  // Completions of requests that outlive the flow find it gone.
  vorel::TAliveGuard FAlive;
};

}  // namespace talk
