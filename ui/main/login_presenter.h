// The login screens' logic without widgets: the input checks and their
// callout texts, the texts of the gateway's result codes, the counter of
// unexplained legacy-login failures, the row heights of both frames and the
// authentication-number countdown. The frames (login_frame.h,
// request_auth_num_frame.h) and the flow that drives them (login_flow.h)
// only apply what these return.
#pragma once

#include <chrono>
#include <string>

#include "comm/account/client_setting.h"

namespace talk {

// Which box a callout note points at.
enum class ELoginField { lfNone, lfEmail, lfPassword, lfAuthNumber };

struct TInputNote {
  ELoginField Field = ELoginField::lfNone;  // lfNone: the input passes
  std::string Text;
  bool Passes() const { return Field == ELoginField::lfNone; }
};

// The e-mail box's text as it is sent: lower case (ASCII letters), not
// trimmed.
std::string LoginAddressOf(const std::string& aBoxText);

// The login button's checks: a blank address (after trimming), an address
// whose first "@" is missing or is its first character, and in the legacy
// layout a blank password.
TInputNote CheckLoginInput(const std::string& aEmailText, const std::string& aPassword,
                           bool aLegacy);

// The message for doLoginProcessInit's result; empty for 0 and 1 (the number
// screen follows).
std::string LoginInitResultText(int aResult);

// The legacy login's failure texts. The fourth unexplained failure in a row
// gets the "problem" text and starts the count again.
class TLegacyFailCounter {
 public:
  // The text for a failed legacy login with the server's error text.
  std::string OnFailure(const std::string& aServerText);
  void Reset() { FLoginFailUnknownCnt = 0; }
  int Count() const { return FLoginFailUnknownCnt; }

 private:
  int FLoginFailUnknownCnt = 0;
};
inline constexpr const char* kLegacyAuthCanceledText =
    "인증이 취소되었습니다.가입된 계정을 확인하시고 재인증하시기 바랍니다.";

// The authentication-number OK button's checks.
TInputNote CheckAuthNumInput(bool aIsLegacyAuth, TLegacyParam aClientLegacyParam,
                             const std::string& aAuthNum, const std::string& aPassword);

// What doLoginProcess's result means on the number screen.
struct TAuthNumResult {
  bool Success = false;
  std::string Text;          // the message box; empty on success
  bool BackToLogin = false;  // the login screen follows the message
};
TAuthNumResult AuthNumResultOf(int aResult);

// The login frame's row heights, top to bottom (0 hides a row).
struct TLoginRows {
  int Spacer = 0;         // ListBoxItem2
  int Notice = 0;         // ListBoxItem3 "인증을 위해 ..."
  int DeviceNotice = 0;   // ListBoxItem4 "디바이스 인증이 필요합니다."
  int EmailLabel = 0;     // ListBoxItem9 "이메일 주소"
  int PasswordLabel = 0;  // ListBoxItem11
  int PasswordBox = 0;    // ListBoxItem10
  int AutoLogin = 0;      // ListBoxItem8
};
TLoginRows LoginRowsOf(bool aLegacy);

// The number frame's row heights for a legacy parameter (0 hides a row).
struct TAuthNumRows {
  int Time = 0;           // ListBoxItem1
  int NumberLabel = 0;    // ListBoxItem10
  int NumberBox = 0;      // ListBoxItem3 (box and resend button)
  int PasswordLabel = 0;  // ListBoxItem11
  int PasswordBox = 0;    // ListBoxItem2
  bool Countdown = false;
};
TAuthNumRows AuthNumRowsOf(TLegacyParam aLegacyParam);
inline bool IsLegacyAuthParam(TLegacyParam aParam) {
  return aParam == lpPC || aParam == lpAll;
}

// The 300-second countdown of the number screen, read once a second.
class TAuthCountdown {
 public:
  static constexpr int kLimitSeconds = 300;
  static constexpr int kResendAfterSeconds = 10;

  void Start(std::chrono::system_clock::time_point aNow) { FStartTime = aNow; }
  struct TTick {
    std::string Label;  // "남은시간: <b>299 초</b>"
    bool ResendEnabled = false;
    bool Expired = false;  // stop the timer and go back to the login screen
  };
  TTick Tick(std::chrono::system_clock::time_point aNow) const;
  std::chrono::system_clock::time_point StartTime() const { return FStartTime; }

 private:
  std::chrono::system_clock::time_point FStartTime;
};
inline constexpr const char* kAuthLeftTimeDesignText = "남은시간 : <b>300초</b>";

}  // namespace talk
