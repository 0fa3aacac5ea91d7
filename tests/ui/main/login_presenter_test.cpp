// The login screens' logic: input checks, result texts, the failure counter,
// the row heights and the countdown, as tables.
#include <gtest/gtest.h>

#include "ui/main/login_presenter.h"

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

// Without legacy the password is not judged at all: a good address with an empty password passes.
// With legacy it must hold more than blanks. The "@" needs at least one character before it, which
// is why "@corp.kr" is refused.
TEST(LoginPresenter, LoginInputChecks) {
  struct Case {
    const char* email;
    const char* password;
    bool legacy;
    ELoginField field;
    const char* text;
  };
  const Case cases[] = {
      {"", "", false, ELoginField::lfEmail, "이메일 아이디를 입력해주세요."},
      {"   ", "", false, ELoginField::lfEmail, "이메일 아이디를 입력해주세요."},
      {"kim", "", false, ELoginField::lfEmail, "이메일 형식의 아이디를 입력해주세요."},
      {"@corp.kr", "", false, ELoginField::lfEmail, "이메일 형식의 아이디를 입력해주세요."},
      // Not trimmed before the "@" test: a leading blank passes.
      {" @corp.kr", "", false, ELoginField::lfNone, ""},
      {"kim@corp.kr", "", false, ELoginField::lfNone, ""},
      {"kim@corp.kr", "", true, ELoginField::lfPassword, "비밀번호를 입력해주세요."},
      {"kim@corp.kr", "  ", true, ELoginField::lfPassword, "비밀번호를 입력해주세요."},
      {"kim@corp.kr", "pw", true, ELoginField::lfNone, ""},
      // The address is checked before the password.
      {"kim", "", true, ELoginField::lfEmail, "이메일 형식의 아이디를 입력해주세요."},
  };
  for (const Case& c : cases) {
    // Names the failing row. The std::string is needed because two C strings cannot be joined with
    // +.
    SCOPED_TRACE(std::string(c.email) + "/" + c.password);
    const TInputNote note = CheckLoginInput(c.email, c.password, c.legacy);
    EXPECT_EQ(note.Field, c.field);
    EXPECT_EQ(note.Text, c.text);
  }
}

// Blanks at both ends survive, in line with the input check, which does not trim either. Only the
// Latin letters change; the Hangul stays as it was.
TEST(LoginPresenter, TheAddressGoesInLowerCaseUntrimmed) {
  EXPECT_EQ(LoginAddressOf("Kim.Lee@Corp.KR"), "kim.lee@corp.kr");
  EXPECT_EQ(LoginAddressOf(" KIM@corp.kr "), " kim@corp.kr ");
  EXPECT_EQ(LoginAddressOf("김@Corp.kr"), "김@corp.kr");
}

TEST(LoginPresenter, GatewayResultTexts) {
  // 0 and 1 both give an empty text. Codes without a text of their own, here 97, 99, -1 and 2,
  // share the general one.
  const std::pair<int, const char*> cases[] = {
      {0, ""},
      {1, ""},
      {7, "서비스 이용이 중지되었습니다."},
      {8, "서비스 가입정보를 찾을수 없습니다."},
      {18, "서비스 가입정보를 찾을수 없습니다. 가입 계정정보를 확인하시기 바랍니다."},
      {97, "인증 수행중 알 수 없는 오류가 발생하였습니다."},
      {99, "인증 수행중 알 수 없는 오류가 발생하였습니다."},
      {-1, "인증 수행중 알 수 없는 오류가 발생하였습니다."},
      {2, "인증 수행중 알 수 없는 오류가 발생하였습니다."},
  };
  for (const auto& [result, text] : cases) EXPECT_EQ(LoginInitResultText(result), text) << result;
}

// Failures with a server text count too. The rows reach 1, 2, 3, and the fourth gives the problem
// text although the server sent "x". The count then goes on from one, so the seventh row gives it
// again and the eighth is back to the server's text.
TEST(LoginPresenter, TheFourthUnexplainedLegacyFailureGetsTheProblemText) {
  const std::string connection =
      "서버 접속이 원활하지 않습니다. 잠시 후 재시도하여 주시기 바랍니다";
  const std::string problem =
      "인증 수행에 문제가 발생하였습니다. 잠시 후 재시도하여 주시기 바랍니다";
  // One counter runs through all the rows, so their order is part of the test: moving or adding a
  // row shifts the later results.
  TLegacyFailCounter counter;
  const std::pair<const char*, std::string> steps[] = {
      {"", connection},
      {"비밀번호 오류", "비밀번호 오류"},
      {" ", connection},
      {"x", problem},
      // After the problem text the count starts at one: two more with the
      // server's text, then the problem text again.
      {"", connection},
      {"y", "y"},
      {"", problem},
      {"z", "z"},
  };
  int i = 0;
  for (const auto& [server, want] : steps) EXPECT_EQ(counter.OnFailure(server), want) << ++i;
  // Reset goes back to zero, unlike the restart after the problem text, which leaves the count at
  // one.
  counter.Reset();
  EXPECT_EQ(counter.Count(), 0);
}

TEST(LoginPresenter, AuthNumberInputChecks) {
  struct Case {
    bool legacyAuth;
    // Varies apart from legacyAuth: a legacy login with a client in lpDefault needs the number
    // even when the password is given.
    TLegacyParam client;
    const char* number;
    const char* password;
    ELoginField field;
    const char* text;
  };
  const Case cases[] = {
      {false, lpDefault, "", "", ELoginField::lfAuthNumber,
       "이메일(e-mail)로 수신된 인증번호를 입력해주세요."},
      {false, lpDefault, "12345", "", ELoginField::lfNone, ""},
      {true, lpPC, "", "", ELoginField::lfPassword, "그룹웨어 비밀번호를 입력해주세요."},
      {true, lpPC, "", "pw", ELoginField::lfNone, ""},
      {true, lpAll, "", " ", ELoginField::lfPassword, "그룹웨어 비밀번호를 입력해주세요."},
      // The number is asked only while the login client is in lpDefault.
      {true, lpDefault, "", "pw", ELoginField::lfAuthNumber,
       "이메일(e-mail)로 수신된 인증번호를 입력해주세요."},
  };
  for (const Case& c : cases) {
    const TInputNote note = CheckAuthNumInput(c.legacyAuth, c.client, c.number, c.password);
    EXPECT_EQ(note.Field, c.field);
    EXPECT_EQ(note.Text, c.text);
  }
}

// These codes are not those of LoginInitResultText: 8 is a wrong number here but a missing
// subscription there, so the two tables cannot be merged. Only 12 and 13 lead back to the login
// screen; unlisted codes such as -1 let the user try again.
TEST(LoginPresenter, AuthNumberResults) {
  struct Case {
    int result;
    bool success, back;
    const char* text;
  };
  const Case cases[] = {
      {0, true, false, ""},
      {7, false, false, "가입정보가 없습니다. 계정정보를 확인하시고 재시도하여주시기 바랍니다."},
      {8, false, false, "인증번호를 확인하시고 재시도하여주시기 바랍니다."},
      {11, false, false, "비밀번호 혹은 이메일 인증번호가 일치하지 않습니다."},
      {12, false, true, "인증 제한시간이 초과되었습니다. 초기화면으로 돌아갑니다."},
      {13, false, true, "인증 시도 3회 오류로 인하여, 초기화면으로 돌아갑니다."},
      {-1, false, false, "인증 시도중에 오류가 발생하였습니다.\r\n재시도하여주시기 바랍니다."},
      {97, false, false, "인증 시도중에 오류가 발생하였습니다.\r\n재시도하여주시기 바랍니다."},
  };
  for (const Case& c : cases) {
    const TAuthNumResult r = AuthNumResultOf(c.result);
    EXPECT_EQ(r.Success, c.success) << c.result;
    EXPECT_EQ(r.BackToLogin, c.back) << c.result;
    EXPECT_EQ(r.Text, c.text) << c.result;
  }
}

TEST(LoginPresenter, RowHeights) {
  const TLoginRows device = LoginRowsOf(false);
  const TLoginRows legacy = LoginRowsOf(true);
  // Comparing whole vectors prints all the heights when one differs. The extra parentheses keep
  // the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ((std::vector<int>{device.Spacer, device.Notice, device.DeviceNotice, device.EmailLabel,
                              device.PasswordLabel, device.PasswordBox, device.AutoLogin}),
            (std::vector<int>{38, 22, 26, 0, 0, 0, 0}));
  EXPECT_EQ((std::vector<int>{legacy.Spacer, legacy.Notice, legacy.DeviceNotice, legacy.EmailLabel,
                              legacy.PasswordLabel, legacy.PasswordBox, legacy.AutoLogin}),
            (std::vector<int>{33, 0, 0, 20, 22, 36, 20}));
  struct Case {
    TLegacyParam param;
    std::vector<int> rows;  // time, number label, number box, password label, password box
    // True just where the time row has a height: 25 for lpDefault and lpPC, 0 for lpAll.
    bool countdown;
  };
  const Case cases[] = {
      {lpDefault, {25, 19, 34, 0, 0}, true},
      {lpPC, {25, 0, 0, 24, 34}, true},
      {lpAll, {0, 0, 0, 24, 34}, false},
  };
  for (const Case& c : cases) {
    const TAuthNumRows r = AuthNumRowsOf(c.param);
    EXPECT_EQ(
        (std::vector<int>{r.Time, r.NumberLabel, r.NumberBox, r.PasswordLabel, r.PasswordBox}),
        c.rows);
    EXPECT_EQ(r.Countdown, c.countdown);
    EXPECT_EQ(IsLegacyAuthParam(c.param), c.param != lpDefault);
  }
}

// The label is 300 less the whole seconds gone: 10999 ms counts as 10 and shows 290, 11000 ms
// shows 289 and enables resending. Expiry comes below zero, not at it: 300900 ms still shows 0 and
// is not expired, 301000 ms shows -1 and is.
TEST(LoginPresenter, CountdownTicks) {
  // Any fixed time will do, since Start and Tick are given their times; the test never waits.
  const auto start = std::chrono::system_clock::time_point(1000s);
  TAuthCountdown countdown;
  countdown.Start(start);
  struct Case {
    std::chrono::milliseconds elapsed;
    const char* label;
    bool resend, expired;
  };
  const Case cases[] = {
      {1000ms, "남은시간: <b>299 초</b>", false, false},
      {10999ms, "남은시간: <b>290 초</b>", false, false},
      {11000ms, "남은시간: <b>289 초</b>", true, false},
      {300900ms, "남은시간: <b>0 초</b>", true, false},
      {301000ms, "남은시간: <b>-1 초</b>", true, true},
  };
  for (const Case& c : cases) {
    const auto tick = countdown.Tick(start + c.elapsed);
    EXPECT_EQ(tick.Label, c.label);
    EXPECT_EQ(tick.ResendEnabled, c.resend) << c.elapsed.count();
    EXPECT_EQ(tick.Expired, c.expired) << c.elapsed.count();
  }
}

}  // namespace
}  // namespace talk::testing
