// The login and authentication-number screens with a fake session, on Qt's
// offscreen platform (or under Xvfb with QT_QPA_PLATFORM=xcb): texts byte for
// byte, row layouts, the login and number flows with their callouts and
// messages, the countdown on a manual clock, the unauthorised path, and
// pictures of both screens whose Korean text is checked by sampled pixels.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QWindow>

#include "tests/support/manual_clock.h"
#include "tests/ui/main/fake_login_session.h"
#include "tests/ui/qt_test_env.h"
#include "ui/main/login_flow.h"
#include "ui/main/login_frame.h"
#include "ui/main/request_auth_num_frame.h"

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

// QLabel and QAbstractButton share no base class with a text() method, hence two overloads. Both
// return UTF-8, so results compare byte for byte with the Korean literals. Rich text keeps its
// markup, which is why expected countdown texts contain <b>.
std::string Text(const QLabel* aLabel) {
  return aLabel->text().toStdString();
}
std::string Text(const QAbstractButton* aButton) {
  return aButton->text().toStdString();
}

// The main window as the flow sees it: what it was asked to show.
struct HostRecord {
  // The target is kept only to compare its address with the expected box; the record does not own
  // it.
  struct Callout {
    QWidget* target;
    std::string text;
  };
  std::vector<Callout> callouts;
  std::vector<std::string> messages;
  int closes = 0;
  int toLogin = 0;
  int processed = 0;
  // The answer that AskYesNo gives next. Set it to false before the call under test to play a user
  // who refuses.
  bool yes = true;
  std::vector<std::string> asked;
  // Runs inside ShowMessage, after the text is recorded, and so stands for an event that arrives
  // while the message is still on screen.
  std::function<void()> onMessage;
  // The callbacks capture this record by pointer, so it must stay in place for as long as the flow
  // that received them. The fixtures keep to this by declaring the host before the flow.
  TLoginHost Host() {
    TLoginHost h;
    h.ShowPopupEtc = [this](QWidget* t, const std::string& m) { callouts.push_back({t, m}); };
    h.ClosePopupEtc = [this] { ++closes; };
    h.ShowMessage = [this](const std::string& m) {
      messages.push_back(m);
      if (onMessage) onMessage();
    };
    h.AskYesNo = [this](const std::string& q) {
      asked.push_back(q);
      return yes;
    };
    h.ReturnToLogin = [this] { ++toLogin; };
    h.ProcessMessages = [this] { ++processed; };
    h.LogInfo = [](const std::string&) {};
    return h;
  }
};

// A window of the main window's content size holding one screen.
template <class TFrame>
struct Screen {
  // The frame fills the area below the first 59 pixels: 59 + 441 = 500, the window's height. The
  // style rule names the window by its object name, so the grey background does not spread to the
  // child controls.
  Screen() {
    window.resize(360, 500);
    window.setObjectName("screenWindow");
    window.setStyleSheet("#screenWindow { background: #F7F7F7; }");
    frame = new TFrame(&window);
    frame->setGeometry(0, 59, 360, 441);
  }
  // isVisible() is false for every child until the window itself is shown, so tests that check
  // visibility call this first. The event pass then lets pending show and layout events take
  // effect.
  void Show() {
    window.show();
    QApplication::processEvents();
  }
  QWidget window;
  // Owned by the window as its child and destroyed with it; do not delete it or keep it longer
  // than the Screen.
  TFrame* frame;
};

// Events go straight to the widget, so neither focus nor an active window is needed, and both are
// handled before the function returns. Keys other than Return carry no text: sending Key_A to a
// box triggers its key handlers but leaves its contents unchanged.
void KeyPress(QWidget* aTarget, int aKey) {
  QKeyEvent press(QEvent::KeyPress, aKey, Qt::NoModifier, aKey == Qt::Key_Return ? "\r" : "");
  QApplication::sendEvent(aTarget, &press);
  QKeyEvent release(QEvent::KeyRelease, aKey, Qt::NoModifier);
  QApplication::sendEvent(aTarget, &release);
}

// Dark pixels (text) inside a widget's rectangle of a window picture.
int DarkPixels(const QImage& aShot, QWidget* aWindow, QWidget* aWidget, int aBelowLightness = 140) {
  // The widget's own rectangle is moved into window coordinates, because the picture is of the
  // whole window. QRect's right() and bottom() are the last pixels inside, hence the <= in the
  // loops. Lightness runs from 0 to 255; the window's #F7F7F7 has 247 and is not counted at the
  // limits used here.
  const QRect r(aWidget->mapTo(aWindow, QPoint(0, 0)), aWidget->size());
  int dark = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (aShot.rect().contains(x, y) && QColor(aShot.pixel(x, y)).lightness() < aBelowLightness)
        ++dark;
  return dark;
}

// Whether the face the font resolves to draws Hangul itself (no boxes, no
// fallback face).
bool HasHangul(const QFont& aFont) {
  // A QRawFont is one physical face, so a character that Qt would borrow from another font counts
  // as missing. The two code points are 인 and 확, the syllables of the button text "확인".
  const QRawFont raw = QRawFont::fromFont(aFont);
  return raw.isValid() && raw.supportsCharacter(QChar(0xC778)) &&
         raw.supportsCharacter(QChar(0xD655));
}

// ------------------------------------------------------------ login frame

TEST(LoginFrame, TextsAndTheTwoLayouts) {
  // Taken before the frame exists, so that a change made by its constructor would show up in the
  // comparison.
  const QFont application = QGuiApplication::font();
  Screen<TfmLogin> s;
  TfmLogin& f = *s.frame;
  // The screen is made without leaving the application's font changed.
  EXPECT_EQ(QGuiApplication::font(), application);
  // The resolve mask records which attributes were set explicitly, and that decides what widgets
  // inherit. It is compared on its own so that a changed mask is caught even if the font looks the
  // same.
  EXPECT_EQ(QGuiApplication::font().resolveMask(), application.resolveMask());
  s.Show();
  EXPECT_EQ(Text(f.lbNotice), "인증을 위해 사용자 정보를 입력해주세요.");
  EXPECT_EQ(Text(f.lbNoticeDeviceAuth), "디바이스 인증이 필요합니다.");
  EXPECT_EQ(Text(f.lbEMail), "이메일 주소");
  EXPECT_EQ(f.edtEMail->placeholderText().toStdString(), "이메일 주소 입력");
  EXPECT_EQ(Text(f.lbPassword), "비밀번호");
  EXPECT_EQ(f.edtPassword->placeholderText().toStdString(), "비밀번호 입력");
  EXPECT_EQ(f.edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(f.chkAutoLogin->text().toStdString(), "실행 시 자동 로그인");
  EXPECT_EQ(Text(f.btnLogin), "확인");
  EXPECT_EQ(Text(f.lbLoginProcessing), "로그인 중입니다.");
  EXPECT_EQ(f.edtEMail->maxLength(), 50);
  EXPECT_EQ(f.edtPassword->maxLength(), 50);
  EXPECT_EQ(f.lyCenter->size(), QSize(276, 356));
  EXPECT_EQ(f.btnLogin->size(), QSize(82, 33));
  EXPECT_EQ(f.edtEMail->size(), QSize(200, 26));

  struct Case {
    bool legacy;
    std::vector<bool>
        visible;  // notice, device notice, e-mail label, password label, box, auto login
  };
  // The device layout comes first and the legacy one second, so the loop also checks that the rows
  // of the first are hidden again on the switch. Rows 5 and 7 belong to both layouts.
  for (const Case& c : {Case{false, {true, true, false, false, false, false}},
                        Case{true, {false, false, true, true, true, true}}}) {
    f.setLegacy(c.legacy);
    QApplication::processEvents();
    EXPECT_EQ((std::vector<bool>{f.ListBoxItem3->isVisible(), f.ListBoxItem4->isVisible(),
                                 f.ListBoxItem9->isVisible(), f.ListBoxItem11->isVisible(),
                                 f.ListBoxItem10->isVisible(), f.ListBoxItem8->isVisible()}),
              c.visible)
        << c.legacy;
    EXPECT_EQ(f.ListBoxItem2->height(), c.legacy ? 33 : 38);
    EXPECT_TRUE(f.ListBoxItem5->isVisible());
    EXPECT_TRUE(f.ListBoxItem7->isVisible());
  }
}

TEST(LoginFrame, ProcessingSwapsTheListForTheAnimation) {
  Screen<TfmLogin> s;
  s.Show();
  EXPECT_FALSE(s.frame->lyLoginProcessing->isVisible());
  EXPECT_TRUE(s.frame->lbItems->isVisible());
  s.frame->setIsLoginProcessing(true);
  EXPECT_TRUE(s.frame->lyLoginProcessing->isVisible());
  // The list and the animation exclude each other: showing one must hide the other, in both
  // directions.
  EXPECT_FALSE(s.frame->lbItems->isVisible());
  // The busy picture turns.
  const QImage first = s.frame->imgLoginProcessing->pixmap().toImage();
  // The picture changes only while events are processed, so the test pumps the event loop until a
  // frame differs from the first one instead of sleeping for a fixed time.
  EXPECT_TRUE(
      PumpUntil([&] { return s.frame->imgLoginProcessing->pixmap().toImage() != first; }, 5000));
  s.frame->setIsLoginProcessing(false);
  EXPECT_FALSE(s.frame->lyLoginProcessing->isVisible());
  EXPECT_TRUE(s.frame->lbItems->isVisible());
}

TEST(LoginFrame, EnterInEitherBoxClicksLoginAndKeyUpReportsTheAddress) {
  Screen<TfmLogin> s;
  s.Show();
  int clicks = 0, keyUps = 0;
  QObject::connect(s.frame->btnLogin, &QPushButton::clicked, [&] { ++clicks; });
  s.frame->onMailInputKeyDownEvent = [&] { ++keyUps; };
  KeyPress(s.frame->edtEMail, Qt::Key_Return);
  KeyPress(s.frame->edtPassword, Qt::Key_Return);
  KeyPress(s.frame->edtEMail, Qt::Key_A);
  // One click for each box. The address callback belongs to the e-mail box alone: the Enter in the
  // password box must not add to keyUps, or the count below would be 3.
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(keyUps, 2);  // the Enter's key-up and the A's
}

// ------------------------------------------------------------ login flow

struct LoginFlowFixture : ::testing::Test {
  // The order of these members matters. The flow receives the session's address and callbacks into
  // the host, so both are built before it and destroyed after it. No screen is bound yet, which
  // lets a test prepare the session before BindLoginFrame reads it.
  FakeLoginSession session;
  HostRecord host;
  TLoginFlow flow{&session, host.Host()};
  Screen<TfmLogin> s;
  // setText sends no key event, so typing this way does not trigger the key-up lookup that chooses
  // the layout; tests that need it call it themselves. The click is handled synchronously, but the
  // answer comes only when the test finishes the request on the fake session.
  void TypeAndLogin(const char* aEmail, const char* aPassword = "") {
    s.frame->edtEMail->setText(QString::fromUtf8(aEmail));
    s.frame->edtPassword->setText(QString::fromUtf8(aPassword));
    // click() also works on a button that is not visible, so this can press login again while the
    // animation covers the list.
    s.frame->btnLogin->click();
  }
};

TEST_F(LoginFlowFixture, TheDeviceLoginSendsTheAddressInLowerCaseAndShowsTheResult) {
  flow.BindLoginFrame(s.frame);
  s.Show();
  struct Case {
    int result;
    const char* message;  // "" for none
  };
  // Results 0 and 1 show nothing, 7 and 18 have texts of their own, and -1 stands for a result
  // that gets the general error text.
  const Case cases[] = {
      {0, ""},
      {1, ""},
      {7, "서비스 이용이 중지되었습니다."},
      {18, "서비스 가입정보를 찾을수 없습니다. 가입 계정정보를 확인하시기 바랍니다."},
      {-1, "인증 수행중 알 수 없는 오류가 발생하였습니다."}};
  for (const Case& c : cases) {
    session.InitResult = c.result;
    // Cleared for each case, because the comparison below is with the whole list: it then proves
    // exactly one message or none, not just the last text.
    host.messages.clear();
    TypeAndLogin("Kim.Lee@Corp.KR");
    ASSERT_FALSE(session.InitCalls.empty());
    EXPECT_EQ(session.InitCalls.back(), "kim.lee@corp.kr");
    // The click returned before the gateway answered: the screen shows
    // its animation, and another click asks nothing.
    EXPECT_TRUE(s.frame->lyLoginProcessing->isVisible());
    const size_t asked = session.InitCalls.size();
    s.frame->btnLogin->click();
    // The number of requests is unchanged by the second click, so a double click cannot send the
    // address twice.
    EXPECT_EQ(session.InitCalls.size(), asked);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_TRUE(session.FinishInit());
    EXPECT_EQ(host.messages,
              c.message[0] ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_FALSE(s.frame->lyLoginProcessing->isVisible());
  }
  // Ten clicks were made, two per case, but only five requests went out. The ignored clicks also
  // leave the two host counters below at 5, so they neither close a callout nor process messages.
  EXPECT_EQ(session.InitCalls.size(), 5u);
  EXPECT_EQ(host.processed, 5);  // once before each request
  EXPECT_EQ(host.closes, 5);
}

// An answer that comes after the flow has gone finds nothing to show.
TEST_F(LoginFlowFixture, AnAnswerAfterTheFlowIsGoneIsDropped) {
  // A flow of its own, held by pointer, so that it can be destroyed while its request is still
  // open. The fixture's flow stays unbound here and cannot react to the click.
  auto gone = std::make_unique<TLoginFlow>(&session, host.Host());
  gone->BindLoginFrame(s.frame);
  TypeAndLogin("kim@corp.kr");
  ASSERT_EQ(session.InitCalls.size(), 1u);
  gone.reset();
  // In the table of the test before, 7 produces a message. An empty list therefore shows that the
  // answer was dropped, not that it had nothing to say.
  session.InitResult = 7;
  ASSERT_TRUE(session.FinishInit());
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(LoginFlowFixture, InputMistakesGetACalloutAtTheirBox) {
  flow.BindLoginFrame(s.frame);
  s.Show();
  // Blanks alone count as no address and get the "enter your ID" text. The next input is not blank
  // but has nothing before the @, so it gets the format text instead.
  TypeAndLogin("  ");
  TypeAndLogin("@corp.kr");
  session.LegacyAccounts["kim@corp.kr"] = true;
  s.frame->edtEMail->setText("kim@corp.kr");
  // setText raises no key event, so the handler is called directly to switch to the legacy layout.
  // Only there is a password required, which the third callout depends on.
  flow.onLoginFormEmailEditChangeEvent();
  ASSERT_TRUE(s.frame->Legacy());
  TypeAndLogin("kim@corp.kr", "");
  ASSERT_EQ(host.callouts.size(), 3u);
  EXPECT_EQ(host.callouts[0].target, s.frame->edtEMail);
  EXPECT_EQ(host.callouts[0].text, "이메일 아이디를 입력해주세요.");
  EXPECT_EQ(host.callouts[1].target, s.frame->edtEMail);
  EXPECT_EQ(host.callouts[1].text, "이메일 형식의 아이디를 입력해주세요.");
  EXPECT_EQ(host.callouts[2].target, s.frame->edtPassword);
  EXPECT_EQ(host.callouts[2].text, "비밀번호를 입력해주세요.");
  // A rejected input must stop before any request, on the device path as well as on the legacy
  // one.
  EXPECT_TRUE(session.InitCalls.empty());
  EXPECT_TRUE(session.LegacyCalls.empty());
}

TEST_F(LoginFlowFixture, TheLayoutFollowsTheTypedAddress) {
  session.LegacyAccounts["lee@corp.kr"] = true;
  flow.BindLoginFrame(s.frame);
  s.Show();
  for (const auto& [typed, legacy] :
       std::vector<std::pair<const char*, bool>>{{"lee@corp.k", false},
                                                 {"lee@corp.kr", true},
                                                 {"LEE@corp.kr", false},
                                                 {"kim@corp.kr", false}}) {
    s.frame->edtEMail->setText(typed);
    // Only the key's release matters here. The event carries no text, so the address set above
    // stays as it is.
    KeyPress(s.frame->edtEMail, Qt::Key_R);
    EXPECT_EQ(s.frame->Legacy(), legacy) << typed;
  }
}

TEST_F(LoginFlowFixture, LegacyLoginSuccessFailureAndCancel) {
  session.LegacyAccounts["kim@corp.kr"] = true;
  // The stored address is put into the box when the frame is bound, and the layout is chosen at
  // the same time, so Legacy() is already true without a key press.
  session.AutoUserId = "kim@corp.kr";
  flow.BindLoginFrame(s.frame);
  s.Show();
  ASSERT_TRUE(s.frame->Legacy());
  s.frame->chkAutoLogin->setChecked(true);

  session.LegacyError = "비밀번호가 틀립니다.";
  TypeAndLogin("kim@corp.kr", "pw1");
  // The answer comes later: the window is free meanwhile, a second click
  // asks nothing.
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(s.frame->lyLoginProcessing->isVisible());
  TypeAndLogin("kim@corp.kr", "pw1");
  // Still one call after two clicks: the second came while the first was unanswered.
  EXPECT_EQ(session.LegacyCalls.size(), 1u);
  ASSERT_TRUE(session.FinishLegacy());
  EXPECT_EQ(host.messages.back(), "비밀번호가 틀립니다.");
  EXPECT_FALSE(s.frame->lyLoginProcessing->isVisible());

  session.LegacyResult = true;
  TypeAndLogin("kim@corp.kr", "pw2");
  ASSERT_TRUE(session.FinishLegacy());
  ASSERT_EQ(session.LegacyCalls.size(), 2u);
  EXPECT_EQ(session.LegacyCalls[1].UserId, "kim@corp.kr");
  EXPECT_EQ(session.LegacyCalls[1].Password, "pw2");
  EXPECT_TRUE(session.LegacyCalls[1].AutoLogin);
  EXPECT_TRUE(s.frame->lyLoginProcessing->isVisible());  // until the home screen replaces it
  // No home screen takes over in this test, so the animation left by the successful login is ended
  // by hand before the next attempt.
  s.frame->setIsLoginProcessing(false);

  session.LegacyResult = false;
  // A cancelled login differs from a failed one. The error text set earlier is still in the
  // session, yet the cancel message comes last, the stored settings are deleted, and the screen
  // returns to an empty device layout.
  session.LegacyCanceled = true;
  TypeAndLogin("kim@corp.kr", "pw3");
  ASSERT_TRUE(session.FinishLegacy());
  EXPECT_EQ(host.messages.back(),
            "인증이 취소되었습니다.가입된 계정을 확인하시고 재인증하시기 바랍니다.");
  EXPECT_EQ(session.DeleteCount, 1);
  EXPECT_TRUE(s.frame->edtEMail->text().isEmpty());
  EXPECT_FALSE(s.frame->Legacy());
}

TEST_F(LoginFlowFixture, AutomaticLoginNeedsTheFlagAndAStoredPassword) {
  struct Case {
    int flag;
    const char* password;
    bool logsIn;
  };
  for (const Case& c : {Case{1, "secret", true}, Case{1, "", false}, Case{0, "secret", false}}) {
    // Each case gets its own session, flow and screen, so a login started in one cannot affect the
    // count in the next.
    FakeLoginSession fresh;
    fresh.LegacyAccounts["kim@corp.kr"] = true;
    fresh.AutoUserId = "kim@corp.kr";
    fresh.AutoFlag = c.flag;
    fresh.Passwords["kim@corp.kr"] = c.password;
    fresh.LegacyResult = true;
    TLoginFlow other(&fresh, host.Host());
    Screen<TfmLogin> screen;
    // Binding alone starts the automatic login; no button is clicked in this test.
    other.BindLoginFrame(screen.frame);
    EXPECT_EQ(screen.frame->edtEMail->text().toStdString(), "kim@corp.kr");
    // The box follows the stored flag even when the password is missing and no login takes place.
    EXPECT_EQ(screen.frame->chkAutoLogin->isChecked(), c.flag == 1);
    ASSERT_EQ(fresh.LegacyCalls.size(), c.logsIn ? 1u : 0u) << c.flag << c.password;
    if (c.logsIn) {
      EXPECT_EQ(fresh.LegacyCalls[0].Password, "secret");
    }
  }
  // A device account never logs in by itself.
  FakeLoginSession device;
  // The flag and the password are both there, as in the first case; only the legacy account entry
  // is missing. That alone must prevent the login.
  device.AutoUserId = "kim@corp.kr";
  device.AutoFlag = 1;
  device.Passwords["kim@corp.kr"] = "secret";
  TLoginFlow other(&device, host.Host());
  Screen<TfmLogin> screen;
  other.BindLoginFrame(screen.frame);
  EXPECT_TRUE(device.LegacyCalls.empty());
  EXPECT_TRUE(device.InitCalls.empty());
}

TEST_F(LoginFlowFixture, ReAuthenticationAsksFromTheMenuOnly) {
  flow.BindLoginFrame(s.frame);
  s.frame->edtEMail->setText("kim@corp.kr");
  // A refusal must leave the stored settings untouched, so the delete count is checked before the
  // answer is changed to yes.
  host.yes = false;
  flow.acAuthDeleteExecute(true);
  EXPECT_EQ(session.DeleteCount, 0);
  EXPECT_EQ(host.asked, std::vector<std::string>{"인증을 새로 하시겠습니까?"});
  host.yes = true;
  flow.acAuthDeleteExecute(true);
  EXPECT_EQ(session.DeleteCount, 1);
  EXPECT_TRUE(s.frame->edtEMail->text().isEmpty());
  // With false the settings are deleted without a question: the delete count goes from 1 to 2
  // while the number of questions stays at 2.
  flow.acAuthDeleteExecute(false);
  EXPECT_EQ(session.DeleteCount, 2);
  EXPECT_EQ(host.asked.size(), 2u);
}

TEST_F(LoginFlowFixture, TheUnauthorisedMessageIsNotStackedAndEndsTheSession) {
  // The event is acted on only while the session is active. The automatic login flag is set so
  // that the test can see it being cleared.
  session.IsActive = true;
  session.AutoFlag = 1;
  // A second event while the message is on screen is ignored.
  host.onMessage = [&] {
    host.onMessage = nullptr;
    flow.DevUnauthorized();
  };
  flow.DevUnauthorized();
  EXPECT_EQ(host.messages, std::vector<std::string>{
                               "인증세션이 취소 혹은 만료되었습니다.\r\n재인증 하시기 바랍니다."});
  // The settings go a moment later, once the message is closed.
  EXPECT_EQ(session.DeleteCount, 0);
  // The deletion is put off to a timer, so it happens only once the event loop runs; checking
  // directly after DevUnauthorized would still find 0.
  ASSERT_TRUE(PumpUntil([&] { return session.DeleteCount == 1; }));
  // With the flag cleared, the next start does not log in by itself with the session that was just
  // refused.
  EXPECT_EQ(session.AutoFlag, 0);
  EXPECT_EQ(session.ActiveCalls, std::vector<bool>{false});
  // Inactive: the timer does nothing.
  flow.DevUnauthorized();
  // Called directly, so the test need not wait for a timer to learn that nothing more is deleted.
  flow.OnUnAuthorizedTimer();
  EXPECT_EQ(session.DeleteCount, 1);
}

// ------------------------------------------------------------ number frame

struct AuthNumFixture : ::testing::Test {
  // The clock comes first, so it is in place before the flow and the screen are built and outlives
  // them. Time moves only through Advance, while Qt's timers still fire in real time; a tick
  // without an Advance therefore shows the same number of seconds.
  vorel::ManualClock clock{std::chrono::system_clock::time_point(1'800'000'000s)};
  vorel::ScopedClock useClock{clock};
  FakeLoginSession session;
  HostRecord host;
  TLoginFlow flow{&session, host.Host()};
  Screen<TfmRequestAuthNum> s;
};

TEST_F(AuthNumFixture, TextsSizesAndLimits) {
  TfmRequestAuthNum& f = *s.frame;
  // The design text has a space before the colon and none before 초. A tick writes "남은시간: <b>300
  // 초</b>" instead, so the two can be told apart even when both say 300.
  EXPECT_EQ(Text(f.lbBeLeftTime), "남은시간 : <b>300초</b>");
  EXPECT_EQ(Text(f.lbAuthNumber), "이메일 인증번호");
  EXPECT_EQ(f.edtAuthNumber->placeholderText().toStdString(), "인증번호 입력");
  EXPECT_EQ(Text(f.btnRequestAuthReSend), "인증번호 재전송");
  EXPECT_EQ(Text(f.lbPassword), "비밀번호(그룹웨어 접속)");
  EXPECT_EQ(f.Edit1->text().toStdString(), "   보안 옵션");
  EXPECT_TRUE(f.Edit1->isReadOnly());
  EXPECT_EQ(f.chkOptionAutoStart->text().toStdString(), "시작 프로그램 등록");
  EXPECT_EQ(Text(f.btnRequestAuthNumCancel), "취소");
  EXPECT_EQ(Text(f.btnRequestAuthNumOK), "확인");
  EXPECT_EQ(Text(f.lbPopup1),
            "입력하신 이메일로 인증번호가 발송되었습니다. 이메일에서 인증번호를 확인해주세요.");
  EXPECT_EQ(f.chkIsPubPC->text().toStdString(), "공공장소에서 사용하는 PC");
  EXPECT_EQ(f.chkTerminateOtherSess->text().toStdString(), "나의 다른 단말기 인증 해제");
  EXPECT_EQ(f.edtAuthNumber->maxLength(), 5);
  EXPECT_EQ(f.edtPassWord->maxLength(), 20);
  EXPECT_EQ(f.edtAuthNumber->size(), QSize(106, 26));
  EXPECT_EQ(f.btnRequestAuthReSend->size(), QSize(90, 25));
  EXPECT_EQ(f.Popup1->size(), QSize(220, 92));
  EXPECT_EQ(f.Popup2->size(), QSize(203, 83));
  // A sixth digit and a twenty-first password character are refused.
  s.Show();
  f.edtAuthNumber->setFocus();
  // insert() acts like typed input and respects the maximum length: of 123456 the first five
  // digits stay.
  f.edtAuthNumber->insert("123456");
  EXPECT_EQ(f.edtAuthNumber->text().toStdString(), "12345");
  f.edtPassWord->insert(QString(21, 'p'));
  EXPECT_EQ(f.edtPassWord->text().size(), 20);
  // The info and option buttons open their callouts.
  f.btnFormClose->click();
  EXPECT_TRUE(f.Popup1->isVisible());
  f.Popup1->hide();
  f.TMSFMXBitmap1->click();
  EXPECT_TRUE(f.Popup2->isVisible());
  f.Popup2->hide();
}

// The callouts stay wholly on the screen: the one left of the number box
// in a window at the screen's left edge, the one under the option box in a
// window at its bottom.
TEST_F(AuthNumFixture, TheCalloutsStayOnTheScreen) {
  TfmRequestAuthNum& f = *s.frame;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // At the left edge there is no room for a callout placed left of its box. In the second case the
  // window's 500 rows start 420 above the last screen row, so 79 of them lie below the screen and
  // a callout under the button would follow.
  const struct {
    const char* What;
    QPoint WindowAt;
    QPushButton* Button;
    QFrame* Popup;
  } cases[] = {
      {"the number's callout, window at the left edge", area.topLeft(), f.btnFormClose, f.Popup1},
      {"the options, window at the bottom", QPoint(area.left(), area.bottom() - 420),
       f.TMSFMXBitmap1, f.Popup2},
  };
  s.Show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    s.window.move(c.WindowAt);
    QApplication::processEvents();
    c.Button->click();
    ASSERT_TRUE(c.Popup->isVisible());
    // The popup's frame is placed: Qt's offscreen platform draws a frame
    // of a few pixels round its client area, which may lie past the edge.
    const QRect g = c.Popup->geometry();
    // A popup that has no native window yet has no frame either, so the margins are then empty.
    const QMargins m =
        c.Popup->windowHandle() ? c.Popup->windowHandle()->frameMargins() : QMargins();
    // geometry() leaves out the frame. When the frame is pushed wholly onto the screen, its left
    // and top parts shift the client area right and down, so the allowed area grows on those sides
    // by the margins.
    EXPECT_TRUE(area.adjusted(0, 0, m.left() + m.right(), m.top() + m.bottom()).contains(g))
        << g.x() << "," << g.y() << " " << g.width() << "x" << g.height() << " on " << area.width()
        << "x" << area.height();
    c.Popup->hide();
  }
}

// The info button beside the number's caption shows a "?": a screen reader
// names it by what it opens.
TEST_F(AuthNumFixture, TheInfoButtonIsNamedByWhatItOpens) {
  TfmRequestAuthNum& f = *s.frame;
  s.Show();
  // Qt keeps this object in its own cache; the test must not delete it.
  QAccessibleInterface* info = QAccessible::queryAccessibleInterface(f.btnFormClose);
  ASSERT_NE(info, nullptr);
  // By default a button's accessible name is its text, which would be read as "?". The check on
  // the visible text below shows that the name was set separately.
  EXPECT_EQ(info->text(QAccessible::Name).toStdString(), "인증번호 안내");
  EXPECT_EQ(f.btnFormClose->text().toStdString(), "?");
}

TEST_F(AuthNumFixture, InitLaysOutTheRowsOfEachLegacyParameter) {
  struct Case {
    TLegacyParam param;
    std::vector<bool> visible;  // time, number label, number box, password label, password box
    bool countdown;
  };
  for (const Case& c : {Case{lpDefault, {true, true, true, false, false}, true},
                        Case{lpPC, {true, false, false, true, true}, true},
                        Case{lpAll, {false, false, false, true, true}, false}}) {
    // Set before binding, because the row layout is chosen when the frame is bound. The one flow
    // is bound to a new screen in each case.
    session.Param = c.param;
    Screen<TfmRequestAuthNum> screen;
    flow.BindRequestAuthNumFrame(screen.frame);
    screen.Show();
    TfmRequestAuthNum& f = *screen.frame;
    EXPECT_EQ(f.LegacyParam(), c.param);
    EXPECT_EQ(f.IsLegacyAuth(), c.param != lpDefault);
    EXPECT_EQ((std::vector<bool>{f.ListBoxItem1->isVisible(), f.ListBoxItem10->isVisible(),
                                 f.ListBoxItem3->isVisible(), f.ListBoxItem11->isVisible(),
                                 f.ListBoxItem2->isVisible()}),
              c.visible)
        << c.param;
    // The countdown's first tick rewrites the design text.
    if (c.countdown) {
      // The manual clock stands still here, so the number remains 300 and only the spelling of the
      // text changes. That is enough to show that the timer has been started.
      EXPECT_TRUE(
          PumpUntil([&] { return Text(f.lbBeLeftTime) != "남은시간 : <b>300초</b>"; }, 5000));
    }
    EXPECT_FALSE(f.btnRequestAuthReSend->isEnabled());
    EXPECT_FALSE(f.btnRequestAuthNumCancel->isVisible());
  }
}

TEST_F(AuthNumFixture, TheCountdownEnablesResendAndRunsOutToTheLoginScreen) {
  flow.BindRequestAuthNumFrame(s.frame);
  TfmRequestAuthNum& f = *s.frame;
  // init leaves the design text until the first tick.
  EXPECT_EQ(Text(f.lbBeLeftTime), "남은시간 : <b>300초</b>");
  // The clock is moved first and the tick called by hand, so the result does not depend on real
  // time: 300 - 1 leaves 299.
  clock.Advance(1s);
  f.OnTimer1();
  EXPECT_EQ(Text(f.lbBeLeftTime), "남은시간: <b>299 초</b>");
  clock.Advance(10s);  // 11 s
  f.OnTimer1();
  EXPECT_EQ(Text(f.lbBeLeftTime), "남은시간: <b>289 초</b>");
  EXPECT_TRUE(f.btnRequestAuthReSend->isEnabled());
  // 1 + 10 + 289 = 300 seconds have passed. The limit itself still counts as in time; the return
  // to the login screen happens only at the first tick beyond it.
  clock.Advance(289s);  // 300 s: not yet
  f.OnTimer1();
  EXPECT_EQ(host.toLogin, 0);
  clock.Advance(1s);  // 301 s
  f.OnTimer1();
  EXPECT_EQ(host.toLogin, 1);
}

TEST_F(AuthNumFixture, ResendAsksForANewNumberAndRestartsTheCountdown) {
  s.frame->edtAuthNumber->setText("");
  // Remember the address of the device login first.
  Screen<TfmLogin> login;
  // The number screen has no address box. A resend uses the address the flow kept from the device
  // login, so that login has to come first.
  flow.BindLoginFrame(login.frame);
  login.frame->edtEMail->setText("Kim@corp.kr");
  login.frame->btnLogin->click();
  ASSERT_TRUE(session.FinishInit());
  flow.BindRequestAuthNumFrame(s.frame);
  clock.Advance(20s);
  s.frame->OnTimer1();
  ASSERT_TRUE(s.frame->btnRequestAuthReSend->isEnabled());
  // On the login screen this result brings up a message. A resend ignores it and just starts the
  // number screen again.
  session.InitResult = 7;  // not shown
  s.frame->btnRequestAuthReSend->click();
  EXPECT_EQ(session.InitCalls, (std::vector<std::string>{"kim@corp.kr", "kim@corp.kr"}));
  // The screen starts again once the answer is in.
  EXPECT_NE(s.frame->Countdown().StartTime(), clock.Now());
  ASSERT_TRUE(session.FinishInit());
  EXPECT_TRUE(host.messages.empty());
  EXPECT_FALSE(s.frame->btnRequestAuthReSend->isEnabled());
  EXPECT_EQ(s.frame->Countdown().StartTime(), clock.Now());
  EXPECT_TRUE(
      PumpUntil([&] { return Text(s.frame->lbBeLeftTime) == "남은시간: <b>300 초</b>"; }, 5000))
      << "the countdown ticks again";
}

TEST_F(AuthNumFixture, OkChecksSendsAndReportsTheAnswer) {
  session.Param = lpDefault;
  flow.BindRequestAuthNumFrame(s.frame);
  TfmRequestAuthNum& f = *s.frame;
  // The number box is empty, so the click ends in a callout. No request goes out, and the button
  // must stay enabled for another try.
  f.btnRequestAuthNumOK->click();
  ASSERT_EQ(host.callouts.size(), 1u);
  EXPECT_EQ(host.callouts[0].target, f.edtAuthNumber);
  EXPECT_EQ(host.callouts[0].text, "이메일(e-mail)로 수신된 인증번호를 입력해주세요.");
  EXPECT_TRUE(f.btnRequestAuthNumOK->isEnabled());
  EXPECT_TRUE(session.LoginCalls.empty());

  f.edtAuthNumber->setText("4821");
  // The password row is hidden for lpDefault. Text in the box must not be sent all the same, which
  // the empty Password further down confirms.
  f.edtPassWord->setText("ignored");
  f.chkTerminateOtherSess->setChecked(true);
  struct Case {
    int result;
    const char* message;
    int toLogin;
  };
  // The last column is a running total, not a count per case: 12 and 13 each add one return to the
  // login screen, and 5 leaves it at 2. The host only counts the returns, so the same frame can be
  // used for every case.
  const Case cases[] = {
      {8, "인증번호를 확인하시고 재시도하여주시기 바랍니다.", 0},
      {11, "비밀번호 혹은 이메일 인증번호가 일치하지 않습니다.", 0},
      {12, "인증 제한시간이 초과되었습니다. 초기화면으로 돌아갑니다.", 1},
      {13, "인증 시도 3회 오류로 인하여, 초기화면으로 돌아갑니다.", 2},
      {5, "인증 시도중에 오류가 발생하였습니다.\r\n재시도하여주시기 바랍니다.", 2},
  };
  for (const Case& c : cases) {
    session.LoginResult = c.result;
    const size_t shown = host.messages.size();
    f.btnRequestAuthNumOK->click();
    // Off until the gateway answers; a second press asks nothing.
    EXPECT_FALSE(f.btnRequestAuthNumOK->isEnabled());
    EXPECT_EQ(host.messages.size(), shown);
    ASSERT_TRUE(session.FinishLogin());
    EXPECT_EQ(host.messages.back(), c.message);
    EXPECT_EQ(host.toLogin, c.toLogin);
    EXPECT_TRUE(f.btnRequestAuthNumOK->isEnabled());
  }
  // The check boxes travel as numbers: the ticked one arrives as 1, the untouched one as 0.
  const auto& call = session.LoginCalls.back();
  EXPECT_EQ(call.AuthNum, "4821");
  EXPECT_EQ(call.Password, "");  // not asked for
  EXPECT_EQ(call.UUID, "0123456789ABCDEF0123456789ABCDEF01234567");
  EXPECT_EQ(call.IsOtherClose, 1);
  EXPECT_EQ(call.IsPubPC, 0);

  session.LoginResult = 0;
  host.messages.clear();
  KeyPress(f.edtAuthNumber, Qt::Key_Return);  // Enter clicks OK
  EXPECT_FALSE(f.btnRequestAuthNumOK->isEnabled());
  ASSERT_TRUE(session.FinishLogin());
  EXPECT_TRUE(host.messages.empty());
  // After a success the button stays off, unlike after the failures above, so the number cannot be
  // sent twice while the next screen is being prepared.
  EXPECT_FALSE(f.btnRequestAuthNumOK->isEnabled());
  // The window is never shown in this test, so isVisible() would be false in any case. isHidden()
  // reports only whether the widget itself was hidden.
  EXPECT_FALSE(f.aniIndicator->isHidden());
}

TEST_F(AuthNumFixture, TheLegacyPasswordIsAskedAndSent) {
  session.Param = lpPC;
  flow.BindRequestAuthNumFrame(s.frame);
  TfmRequestAuthNum& f = *s.frame;
  // The number and the password are both empty, but lpPC has no number row. Only the password is
  // asked for, and the request goes out with an empty AuthNum.
  f.btnRequestAuthNumOK->click();
  ASSERT_EQ(host.callouts.size(), 1u);
  EXPECT_EQ(host.callouts[0].target, f.edtPassWord);
  EXPECT_EQ(host.callouts[0].text, "그룹웨어 비밀번호를 입력해주세요.");
  f.edtPassWord->setText("gw-pass");
  f.chkIsPubPC->setChecked(true);
  f.btnRequestAuthNumOK->click();
  ASSERT_EQ(session.LoginCalls.size(), 1u);
  EXPECT_EQ(session.LoginCalls[0].AuthNum, "");
  EXPECT_EQ(session.LoginCalls[0].Password, "gw-pass");
  EXPECT_EQ(session.LoginCalls[0].IsPubPC, 1);
}

TEST_F(AuthNumFixture, TheStartEntryIsReadAtInitAndWrittenOnChange) {
  session.AutoRun = true;
  flow.BindRequestAuthNumFrame(s.frame);
  EXPECT_TRUE(s.frame->chkOptionAutoStart->isChecked());
  // Ticking the box from the stored value must not count as a change by the user, or each binding
  // would write the entry back.
  EXPECT_TRUE(session.AutoRunWrites.empty());
  s.frame->chkOptionAutoStart->setChecked(false);
  EXPECT_EQ(session.AutoRunWrites, std::vector<bool>{false});
}

// ------------------------------------------------------------ pictures

TEST(LoginScreenshots, TheLoginScreenShowsItsKoreanTexts) {
  FakeLoginSession session;
  HostRecord host;
  TLoginFlow flow(&session, host.Host());
  Screen<TfmLogin> s;
  flow.BindLoginFrame(s.frame);
  s.Show();
  // The Windows face of the forms resolves to the Nanum font, 12 px, in
  // every control that shows text.
  for (QWidget* w :
       std::initializer_list<QWidget*>{s.frame->lbNotice, s.frame->lbEMail, s.frame->edtEMail,
                                       s.frame->chkAutoLogin, s.frame->btnLogin}) {
    SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
    // QFontInfo reports the face actually used, while QFont would only return the family that was
    // asked for.
    EXPECT_EQ(QFontInfo(w->font()).family().toStdString(), "NanumGothic");
    EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 12);
    EXPECT_TRUE(HasHangul(w->font()));
  }
  EXPECT_TRUE(s.frame->lbNotice->font().bold());
  EXPECT_TRUE(s.frame->btnLogin->font().bold());
  for (bool legacy : {false, true}) {
    s.frame->setLegacy(legacy);
    QApplication::processEvents();
    // grab() renders the window with all its children into a picture, so the pixel checks need no
    // real screen.
    const QImage shot = s.window.grab().toImage();
    if (!ScreenshotDir().isEmpty())
      shot.save(ScreenshotDir() + (legacy ? "/login_legacy.png" : "/login_device.png"));
    // Text is drawn in every visible Korean label, the button is blue.
    std::vector<QWidget*> labels = {s.frame->edtEMail};
    if (legacy)
      labels.insert(labels.end(), {s.frame->lbEMail, s.frame->lbPassword, s.frame->chkAutoLogin});
    else
      labels.insert(labels.end(), {s.frame->lbNotice, s.frame->lbNoticeDeviceAuth});
    for (QWidget* w : labels)
      EXPECT_GT(DarkPixels(shot, &s.window, w, 200), 20) << w->objectName().toStdString();
    const QPoint b = s.frame->btnLogin->mapTo(&s.window, QPoint(5, 5));
    // The alpha bits are set on the sampled pixel so that only its colour is compared. The point
    // 5,5 lies inside the button but away from its centred text.
    EXPECT_EQ(shot.pixel(b) | 0xFF000000u, 0xFF3295E6u);
    // The button's white "확인" on the blue.
    int white = 0;
    // The button's blue has a lightness of (230 + 50) / 2 = 140, well below the limit of 230, so
    // only pixels of the white text are counted.
    const QRect br(s.frame->btnLogin->mapTo(&s.window, QPoint(0, 0)), s.frame->btnLogin->size());
    for (int y = br.top(); y <= br.bottom(); ++y)
      for (int x = br.left(); x <= br.right(); ++x)
        white += QColor(shot.pixel(x, y)).lightness() > 230;
    EXPECT_GT(white, 15);
  }
}

TEST(LoginScreenshots, TheNumberScreenShowsItsKoreanTexts) {
  vorel::ManualClock clock{std::chrono::system_clock::time_point(1'800'000'000s)};
  vorel::ScopedClock useClock{clock};
  FakeLoginSession session;
  HostRecord host;
  TLoginFlow flow(&session, host.Host());
  for (TLegacyParam param : {lpDefault, lpPC}) {
    // Each binding restarts the countdown. In the second case the clock is already 24 seconds past
    // its start, yet the label again reads 300 - 12 = 288.
    session.Param = param;
    Screen<TfmRequestAuthNum> s;
    flow.BindRequestAuthNumFrame(s.frame);
    clock.Advance(12s);
    // Ticked by hand before the window is shown, so the picture holds the new time and the resend
    // button is already enabled.
    s.frame->OnTimer1();
    s.Show();
    const QImage shot = s.window.grab().toImage();
    if (!ScreenshotDir().isEmpty())
      shot.save(ScreenshotDir() +
                (param == lpDefault ? "/auth_number.png" : "/auth_number_legacy.png"));
    // The countdown box: its fill and the blue text.
    TfmRequestAuthNum& f = *s.frame;
    const QPoint corner = f.retLeftTime->mapTo(&s.window, QPoint(8, 3));
    EXPECT_EQ(shot.pixel(corner) | 0xFF000000u, 0xFFE3EEF6u);
    // The box's fill, #E3EEF6, has a lightness of about 236, so the limit of 160 leaves out the
    // background and counts the text.
    EXPECT_GT(DarkPixels(shot, &s.window, f.lbBeLeftTime, 160), 20);
    EXPECT_EQ(Text(f.lbBeLeftTime), "남은시간: <b>288 초</b>");
    for (QWidget* w : {static_cast<QWidget*>(f.lbBeLeftTime), static_cast<QWidget*>(f.lbPassword),
                       static_cast<QWidget*>(f.btnRequestAuthNumOK)})
      EXPECT_TRUE(HasHangul(w->font())) << w->objectName().toStdString();
    std::vector<QWidget*> labels = {f.Edit1, f.chkOptionAutoStart};
    if (param == lpDefault)
      labels.insert(labels.end(), {f.lbAuthNumber, f.btnRequestAuthReSend});
    else
      labels.push_back(f.lbPassword);
    for (QWidget* w : labels)
      EXPECT_GT(DarkPixels(shot, &s.window, w, 200), 20) << w->objectName().toStdString();
    // Every button that shows a word holds it whole with room on both
    // sides (its frame and a few pixels of air), not touching its edges.
    for (QPushButton* b : f.findChildren<QPushButton*>()) {
      // Hidden buttons and those with a single character, such as the "?", are left out; the rule
      // is meant for words.
      if (!b->isVisible() || b->text().size() < 2) continue;
      // 12 extra pixels mean 6 on each side of centred text: on the resend button, 90 wide, the
      // words may take up to 78. A wider font or a longer text fails here before it is cut off on
      // screen.
      EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 12, b->width())
          << b->objectName().toStdString();
    }
  }
}

}  // namespace
}  // namespace talk::testing
