/*
 * Holds the rules of the login screens as plain functions without widgets: input checks, result
 * codes turned into texts, row heights and the countdown. TLoginFlow calls the checks before a
 * request and the result functions in its callbacks. An empty text means there is nothing to show,
 * and a row height of 0 means the row is hidden.
 */
#include "ui/main/login_presenter.h"

#include <cctype>

namespace talk {

namespace {

bool IsBlankText(const std::string& aText) {
  // Read as unsigned so that UTF-8 bytes of 0x80 and above, as in Hangul, count as text and not as
  // negative values below the space.
  for (unsigned char c : aText)
    if (c > ' ') return false;
  return true;
}

}  // namespace

std::string LoginAddressOf(const std::string& aBoxText) {
  std::string out = aBoxText;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

TInputNote CheckLoginInput(const std::string& aEmailText, const std::string& aPassword,
                           bool aLegacy) {
  if (IsBlankText(aEmailText)) return {ELoginField::lfEmail, "이메일 아이디를 입력해주세요."};
  // The "@" test runs on the untrimmed text: " @x" passes, "@x" does not.
  const auto at = aEmailText.find('@');
  if (at == std::string::npos || at == 0)
    return {ELoginField::lfEmail, "이메일 형식의 아이디를 입력해주세요."};
  if (aLegacy && IsBlankText(aPassword))
    return {ELoginField::lfPassword, "비밀번호를 입력해주세요."};
  return {};
}

// Codes mean different things here and in AuthNumResultOf, 7 and 8 for example, so the two tables
// cannot be merged.
std::string LoginInitResultText(int aResult) {
  switch (aResult) {
    case 0:
    case 1:
      return {};
    case 7:
      return "서비스 이용이 중지되었습니다.";
    case 8:
      return "서비스 가입정보를 찾을수 없습니다.";
    case 18:
      return "서비스 가입정보를 찾을수 없습니다. 가입 계정정보를 확인하시기 바랍니다.";
    default:
      return "인증 수행중 알 수 없는 오류가 발생하였습니다.";
  }
}

std::string TLegacyFailCounter::OnFailure(const std::string& aServerText) {
  std::string text;
  // From a count of 0, failures one to three show the server's text and the fourth the general
  // one. The count then restarts at 1, so the general text returns on every third failure after
  // that.
  if (FLoginFailUnknownCnt <= 2) {
    text = IsBlankText(aServerText)
               ? "서버 접속이 원활하지 않습니다. 잠시 후 재시도하여 주시기 바랍니다"
               : aServerText;
  } else {
    FLoginFailUnknownCnt = 0;
    text = "인증 수행에 문제가 발생하였습니다. 잠시 후 재시도하여 주시기 바랍니다";
  }
  ++FLoginFailUnknownCnt;
  return text;
}

TInputNote CheckAuthNumInput(bool aIsLegacyAuth, TLegacyParam aClientLegacyParam,
                             const std::string& aAuthNum, const std::string& aPassword) {
  if (aIsLegacyAuth && IsBlankText(aPassword))
    return {ELoginField::lfPassword, "그룹웨어 비밀번호를 입력해주세요."};
  // Only lpDefault shows the number box (see AuthNumRowsOf), so only then is a number required.
  if (aClientLegacyParam == lpDefault && IsBlankText(aAuthNum))
    return {ELoginField::lfAuthNumber, "이메일(e-mail)로 수신된 인증번호를 입력해주세요."};
  return {};
}

TAuthNumResult AuthNumResultOf(int aResult) {
  switch (aResult) {
    case 0:
      return {true, {}, false};
    case 7:
      return {false, "가입정보가 없습니다. 계정정보를 확인하시고 재시도하여주시기 바랍니다.",
              false};
    case 8:
      return {false, "인증번호를 확인하시고 재시도하여주시기 바랍니다.", false};
    case 11:
      return {false, "비밀번호 혹은 이메일 인증번호가 일치하지 않습니다.", false};
    case 12:
      // Codes 12 and 13 alone set the last field, which sends the user back to the login screen.
      return {false, "인증 제한시간이 초과되었습니다. 초기화면으로 돌아갑니다.", true};
    case 13:
      return {false, "인증 시도 3회 오류로 인하여, 초기화면으로 돌아갑니다.", true};
    default:
      return {false, "인증 시도중에 오류가 발생하였습니다.\r\n재시도하여주시기 바랍니다.", false};
  }
}

TLoginRows LoginRowsOf(bool aLegacy) {
  // The values are positional and must follow the field order of TLoginRows.
  if (aLegacy) return {33, 0, 0, 20, 22, 36, 20};
  return {38, 22, 26, 0, 0, 0, 0};
}

TAuthNumRows AuthNumRowsOf(TLegacyParam aLegacyParam) {
  TAuthNumRows rows{25, 19, 34, 24, 34, true};
  switch (aLegacyParam) {
    case lpDefault:
      rows.PasswordLabel = rows.PasswordBox = 0;
      break;
    case lpPC:
      rows.NumberLabel = rows.NumberBox = 0;
      break;
    case lpAll:
      rows.NumberLabel = rows.NumberBox = 0;
      rows.Time = 0;
      rows.Countdown = false;
      break;
  }
  return rows;
}

TAuthCountdown::TTick TAuthCountdown::Tick(std::chrono::system_clock::time_point aNow) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(aNow - FStartTime).count();
  TTick tick;
  tick.Label = "남은시간: <b>" + std::to_string(kLimitSeconds - elapsed) + " 초</b>";
  tick.ResendEnabled = elapsed > kResendAfterSeconds;
  // Strictly greater: at exactly kLimitSeconds the label reads 0 and the time has not yet expired;
  // one second later it has.
  tick.Expired = elapsed > kLimitSeconds;
  return tick;
}

}  // namespace talk
