/*
 * Drives sign-in from two screens: the login frame collects an address and, for legacy accounts, a
 * password, and the number frame completes a device login. Clicks are checked by the presenter
 * functions, then sent to the session, whose answers come back as guarded callbacks.
 * FRequestRunning is shared by login, OK and resend, so one request blocks the others until its
 * callback clears it. FTempAuthEmail carries the address from the login click to a later resend.
 * Frames are held in QPointers because a screen can be replaced while a request is running.
 */
#include "ui/main/login_flow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ui/main/login_frame.h"
#include "ui/main/request_auth_num_frame.h"

namespace talk {

// The session is borrowed, not owned, and may be null; the handlers check for that before using
// it.
TLoginFlow::TLoginFlow(ILoginSession* aSession, TLoginHost aHost)
    : FSession(aSession), FHost(std::move(aHost)) {
  FTMUnAuthorizedTimer = new QTimer();
  FTMUnAuthorizedTimer->setSingleShot(true);
  FTMUnAuthorizedTimer->setInterval(10);
  // No context object is given, so the connection lasts as long as the timer. The destructor
  // deletes the timer, which keeps the lambda from running on a destroyed flow.
  QObject::connect(FTMUnAuthorizedTimer, &QTimer::timeout, [this] { OnUnAuthorizedTimer(); });
}

TLoginFlow::~TLoginFlow() {
  delete FTMUnAuthorizedTimer;
}

// A screen passes null for a box it lacks. That null is not picked, since CheckLoginInput never
// names the number field and CheckAuthNumInput never names the e-mail field.
void TLoginFlow::Note(const TInputNote& aNote, QWidget* aEmail, QWidget* aPassword,
                      QWidget* aNumber) {
  QWidget* target = aNote.Field == ELoginField::lfEmail      ? aEmail
                    : aNote.Field == ELoginField::lfPassword ? aPassword
                                                             : aNumber;
  if (FHost.ShowPopupEtc) FHost.ShowPopupEtc(target, aNote.Text);
}

// ------------------------------------------------------------ login screen

void TLoginFlow::BindLoginFrame(TfmLogin* aFrame) {
  FFrameLogin = aFrame;
  if (!aFrame) return;
  // With the frame as context the connection ends when the frame dies. Bind a frame once only: a
  // second call would connect its button twice.
  QObject::connect(aFrame->btnLogin, &QPushButton::clicked, aFrame, [this] { onBtnLoginClick(); });
  aFrame->onMailInputKeyDownEvent = [this] { onLoginFormEmailEditChangeEvent(); };
  if (!FSession) return;
  aFrame->edtEMail->setFocus();
  const std::string userId = FSession->AutoLoginUserId();
  aFrame->edtEMail->setText(QString::fromStdString(userId));
  // setText sends no key event, so the layout is refreshed by hand. This must come before Legacy()
  // is read below.
  onLoginFormEmailEditChangeEvent();
  if (!aFrame->Legacy()) return;
  if (FSession->AutoLoginFlag() == 1) {
    aFrame->chkAutoLogin->setChecked(true);
    if (!userId.empty()) {
      const std::string password = FSession->StoredPassword(userId);
      if (!password.empty()) {
        aFrame->edtPassword->setText(QString::fromStdString(password));
        // Takes the same path as a real click, including the input checks and the FRequestRunning
        // test, so the boxes must be filled first.
        onBtnLoginClick();  // the automatic login
      }
    }
  } else if (!userId.empty()) {
    aFrame->edtPassword->setFocus();
  }
}

// Passes the box text as typed, without the lower-casing that LoginAddressOf does for the request.
void TLoginFlow::onLoginFormEmailEditChangeEvent() {
  if (!FFrameLogin || !FSession) return;
  FFrameLogin->setLegacy(FSession->IsLegacyAccount(FFrameLogin->edtEMail->text().toStdString()));
}

void TLoginFlow::onBtnLoginClick() {
  // One gateway request at a time: a click while one runs does nothing.
  if (!FSession || !FFrameLogin || FRequestRunning) return;
  // ProcessMessages and the later callbacks can run after the frame is destroyed, so this guarded
  // copy is tested again before each use from there on. The input is read before that point.
  QPointer<TfmLogin> frame = FFrameLogin;
  const std::string boxText = frame->edtEMail->text().toStdString();
  const std::string password = frame->edtPassword->text().toStdString();
  const bool legacy = frame->Legacy();
  const TInputNote note = CheckLoginInput(boxText, password, legacy);
  if (!note.Passes()) {
    Note(note, frame->edtEMail, frame->edtPassword, nullptr);
    return;
  }
  const std::string address = LoginAddressOf(boxText);
  if (FHost.ClosePopupEtc) FHost.ClosePopupEtc();
  frame->setIsLoginProcessing(true);
  if (FHost.ProcessMessages) FHost.ProcessMessages();

  bool keepProcessing = false;
  if (legacy) {
    // The groupware's answer comes later, on this thread, as the gateway's
    // below.
    FRequestRunning = FSession->requestLoginLegacyProcess(
        address, password, frame && frame->chkAutoLogin->isChecked(),
        FAlive.Guard([this, frame](bool aOk, const std::string& aErrorMsg, bool aAuthCanceled) {
          FRequestRunning = false;
          if (aOk) {
            FFailCounter.Reset();
            return;  // the home screen replaces the frame
          }
          // A cancelled authentication does not count as a failure. RemoveAuthInfo deletes the
          // settings, empties the address box and resets the counter.
          if (aAuthCanceled) {
            if (FHost.ShowMessage) FHost.ShowMessage(kLegacyAuthCanceledText);
            RemoveAuthInfo();
          } else {
            const std::string text = FFailCounter.OnFailure(aErrorMsg);
            if (FHost.ShowMessage) FHost.ShowMessage(text);
          }
          if (frame) frame->setIsLoginProcessing(false);
        }));
    keepProcessing = FRequestRunning;
  } else {
    // Kept for onBtnRequestAuthReSend, which has no address box to read. The legacy branch leaves
    // it unchanged.
    FTempAuthEmail = address;
    // The gateway's answer comes later, on this thread; the window keeps
    // drawing and handling input meanwhile. The frame may be gone by then
    // (the number screen replaced it).
    FRequestRunning =
        FSession->requestLoginProcessInit(address, FAlive.Guard([this, frame](int aResult) {
          FRequestRunning = false;
          const std::string text = LoginInitResultText(aResult);
          if (!text.empty() && FHost.ShowMessage) FHost.ShowMessage(text);
          if (frame) frame->setIsLoginProcessing(false);
        }));
    keepProcessing = FRequestRunning;
  }
  // Brings the input rows back when no request started; otherwise the callback does it.
  if (!keepProcessing && frame) frame->setIsLoginProcessing(false);
}

// ------------------------------------------------------------ number screen

void TLoginFlow::BindRequestAuthNumFrame(TfmRequestAuthNum* aFrame) {
  FFrameRequestAuthNum = aFrame;
  if (!aFrame) return;
  QObject::connect(aFrame->btnRequestAuthNumOK, &QPushButton::clicked, aFrame,
                   [this] { onBtnRequestAuthNumOK(); });
  QObject::connect(aFrame->btnRequestAuthNumCancel, &QPushButton::clicked, aFrame,
                   [this] { onBtnRequestAuthCancel(); });
  QObject::connect(aFrame->btnRequestAuthReSend, &QPushButton::clicked, aFrame,
                   [this] { onBtnRequestAuthReSend(); });
  if (FSession) {
    aFrame->ReadAutoRun = [this] { return FSession->ReadAutoRun(); };
    aFrame->WriteAutoRun = [this](bool aOn) { FSession->WriteAutoRun(aOn); };
    aFrame->SetLegacyParam(FSession->LoginLegacyParam());
  }
  aFrame->init();
  // Matches AuthNumRowsOf: lpDefault hides the password rows, while lpPC and lpAll hide the number
  // rows, so the focus goes to a visible box.
  if (aFrame->LegacyParam() != lpDefault)
    aFrame->edtPassWord->setFocus();
  else
    aFrame->edtAuthNumber->setFocus();
}

void TLoginFlow::onBtnRequestAuthNumOK() {
  QPointer<TfmRequestAuthNum> frame = FFrameRequestAuthNum;
  if (!frame || FRequestRunning) return;
  // Off before anything else, so a second click cannot send the form twice. Each path that does
  // not end in success turns it on again.
  frame->btnRequestAuthNumOK->setEnabled(false);
  bool waiting = false;
  if (FSession) {
    const std::string number = frame->edtAuthNumber->text().toStdString();
    const std::string password = frame->edtPassWord->text().toStdString();
    const TLegacyParam clientParam = FSession->LoginLegacyParam();
    const TInputNote note = CheckAuthNumInput(frame->IsLegacyAuth(), clientParam, number, password);
    if (!note.Passes()) {
      Note(note, nullptr, frame->edtPassWord, frame->edtAuthNumber);
    } else {
      if (FHost.ClosePopupEtc) FHost.ClosePopupEtc();
      // A field that was not asked for goes as an empty text.
      const bool numberAsked = AuthNumRowsOf(frame->LegacyParam()).NumberBox > 0;
      // Decided by the frame's own legacy state, as the password check above is, so a password
      // that was checked is also the one sent.
      const bool passwordAsked = frame->IsLegacyAuth();
      // The answer comes later, on this thread; the button stays off until
      // then.
      FRequestRunning = FSession->requestLoginProcess(
          numberAsked ? number : std::string(), passwordAsked ? password : std::string(),
          FSession->DeviceUUID(), frame->chkTerminateOtherSess->isChecked() ? 1 : 0,
          frame->chkIsPubPC->isChecked() ? 1 : 0, FAlive.Guard([this, frame](int aResult) {
            FRequestRunning = false;
            const TAuthNumResult answer = AuthNumResultOf(aResult);
            // On success the button stays off and the waiting message is shown.
            if (answer.Success) {
              if (frame) frame->ShowWaitMesage();
              return;
            }
            if (FHost.ShowMessage) FHost.ShowMessage(answer.Text);
            // ReturnToLogin may destroy the number frame, hence the new test of the pointer on the
            // next line.
            if (answer.BackToLogin && FHost.ReturnToLogin) FHost.ReturnToLogin();
            if (frame) frame->btnRequestAuthNumOK->setEnabled(true);
          }));
      waiting = FRequestRunning;
    }
  }
  // Reached with waiting false when there is no session, the input failed its check or the request
  // did not start.
  if (!waiting && frame) frame->btnRequestAuthNumOK->setEnabled(true);
}

void TLoginFlow::onBtnRequestAuthCancel() {
  if (FHost.ReturnToLogin) FHost.ReturnToLogin();
}

void TLoginFlow::onBtnRequestAuthReSend() {
  if (!FFrameRequestAuthNum || !FSession) return;
  bool blank = true;
  // An empty address counts as blank too, so nothing is sent before a device login has stored one.
  for (unsigned char c : FTempAuthEmail) blank = blank && c <= ' ';
  if (blank || FRequestRunning) return;
  // Its result is not shown; the screen starts again once it is in.
  FRequestRunning = FSession->requestLoginProcessInit(FTempAuthEmail, FAlive.Guard([this](int) {
    FRequestRunning = false;
    // Uses the number frame bound when the answer arrives, which need not be the one whose button
    // was clicked.
    if (FFrameRequestAuthNum) FFrameRequestAuthNum->init();
  }));
}

// ------------------------------------------------------------ re-authentication

void TLoginFlow::acAuthDeleteExecute(bool aAsk) {
  // Without an AskYesNo hook the deletion goes ahead unasked.
  if (aAsk && FHost.AskYesNo && !FHost.AskYesNo(kReAuthQuestion)) return;
  RemoveAuthInfo();
}

void TLoginFlow::RemoveAuthInfo() {
  if (FSession) {
    if (FHost.LogInfo) FHost.LogInfo("TfrmMainForm.RemoveAuthInfo");
    FSession->deleteSetting();
  }
  if (FFrameLogin) {
    FFrameLogin->edtEMail->clear();
    // clear() sends no key event either, so the layout is brought in line with the empty address
    // here.
    onLoginFormEmailEditChangeEvent();
  }
  FFailCounter.Reset();
}

// The message box blocks until closed, and further notices can arrive meanwhile; the flag drops
// them so that boxes do not stack. The session is closed from the timer, after this call has
// returned to its caller.
void TLoginFlow::DevUnauthorized() {
  if (FIsShowingUnathorizedPopup) return;
  FIsShowingUnathorizedPopup = true;
  if (FHost.ShowMessage) FHost.ShowMessage(kUnauthorizedText);
  FIsShowingUnathorizedPopup = false;
  FTMUnAuthorizedTimer->start();
}

void TLoginFlow::OnUnAuthorizedTimer() {
  FTMUnAuthorizedTimer->stop();
  // The session may have become inactive between the notice and the timeout; then nothing is
  // deleted.
  if (!FSession || !FSession->Active()) return;
  FSession->deleteSetting();
  // Must precede setActive(false): the login screen that follows reads this flag in
  // BindLoginFrame, and a 1 there could start an automatic login at once.
  FSession->SetAutoLoginFlag(0);
  FSession->setActive(false);  // its event brings the login screen
}

}  // namespace talk
