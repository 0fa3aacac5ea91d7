/*
 * Checks the main window's mode switching, crash notices and report, external calls and add-on
 * answers without a real window. A fake view takes the place of the form: it logs screen calls,
 * keeps the last menu state and holds armed timers until a test fires them, so the delays are
 * checked as numbers and cost no time. A mode change therefore runs in two steps, setUIMode first
 * and the build once the timer handler is called. The remaining tests call the parsing and
 * formatting functions directly and compare their results, mostly at bounds and with malformed
 * input.
 */
#include "ui/mainwin/main_presenter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/crypto/base64.h"

namespace talk {
namespace {

// Records what the presenter asks; timers fire only when a test says so.
class TFakeView : public IMainFormView {
 public:
  // Logs before it may throw, so a failed call still leaves its entry. The entry carries the
  // enum's number: the tests below see 1 for umRequestAuthNum, 2 for umLogin, 3 for umMain and 4
  // for umClose.
  void TakeDownScreen(EUIMode aMode) override {
    Log.push_back("down " + std::to_string(int(aMode)));
    if (ThrowOnDown) throw std::runtime_error("down failed");
  }
  void BuildScreen(EUIMode aMode) override {
    Log.push_back("build " + std::to_string(int(aMode)));
    if (ThrowOnBuild) throw std::runtime_error("build failed");
  }
  void ApplyMainMenu(const TMainMenuState& aState) override {
    Menu = aState;
    ++MenuCalls;
  }
  // Appends and never replaces, unlike a one-shot that restarts: arming the same timer twice
  // leaves two entries. Tests that arm twice clear the list and call the handler themselves.
  void StartTimer(EMainTimer aTimer, int aIntervalMs) override {
    Armed.push_back({aTimer, aIntervalMs});
  }
  void LogError(const std::string& aText) override { Errors.push_back(aText); }

  // Runs the oldest armed entry of the given timer and returns false if there is none, so a test
  // can assert that the presenter really armed it.
  bool Fire(TMainPresenter& p, EMainTimer aTimer) {
    for (auto it = Armed.begin(); it != Armed.end(); ++it) {
      if (it->first != aTimer) continue;
      // Erased before the handler runs, because the handler may arm a timer and so grow the
      // vector, which can invalidate the iterator. Nothing touches the iterator after this.
      Armed.erase(it);
      if (aTimer == EMainTimer::mtUIChange)
        p.OnUIChangeTimer();
      else
        p.OnUIModeEvtTimer();
      return true;
    }
    return false;
  }

  std::vector<std::string> Log, Errors;
  std::vector<std::pair<EMainTimer, int>> Armed;
  TMainMenuState Menu;
  int MenuCalls = 0;
  bool ThrowOnDown = false, ThrowOnBuild = false;
};

TEST(MainPresenter, ModeChangeTakesDownOldScreenAndBuildsNewOneAfterTimer) {
  TFakeView v;
  TMainPresenter p(v);
  p.setUIMode(EUIMode::umLogin);
  // The mode reads as the new one at once, while the screen waits for the timer.
  EXPECT_EQ(p.UIMode(), EUIMode::umLogin);
  ASSERT_EQ(v.Armed.size(), 1u);
  EXPECT_EQ(v.Armed[0], std::make_pair(EMainTimer::mtUIChange, 10));
  EXPECT_TRUE(v.Log.empty()) << "umNone has no screen to take down";
  ASSERT_TRUE(v.Fire(p, EMainTimer::mtUIChange));
  EXPECT_EQ(v.Log, (std::vector<std::string>{"build 2"}));
  EXPECT_TRUE(v.Menu.ReAuthVisible);
  EXPECT_FALSE(v.Menu.LogoutVisible);
  EXPECT_FALSE(p.QueryLoginState());

  p.setUIMode(EUIMode::umMain);
  ASSERT_TRUE(v.Fire(p, EMainTimer::mtUIChange));
  // The log accumulates over both switches. The old screen has to go down before the new one is
  // built.
  EXPECT_EQ(v.Log, (std::vector<std::string>{"build 2", "down 2", "build 3"}));
  EXPECT_TRUE(v.Menu.LogoutVisible && v.Menu.OptionEnabled && v.Menu.OpenStoreEnabled);
  EXPECT_FALSE(v.Menu.ReAuthVisible);
  EXPECT_TRUE(p.QueryLoginState());
}

TEST(MainPresenter, SameModeNeitherRebuildsNorTouchesMenu) {
  TFakeView v;
  TMainPresenter p(v);
  p.setUIMode(EUIMode::umLogin);
  v.Fire(p, EMainTimer::mtUIChange);
  const auto log = v.Log;
  const int menuCalls = v.MenuCalls;
  p.setUIMode(EUIMode::umLogin);
  // Fire removed the entry of the first change, so an empty list proves that the repeated call
  // armed nothing.
  EXPECT_TRUE(v.Armed.empty());
  EXPECT_EQ(v.Log, log);
  EXPECT_EQ(v.MenuCalls, menuCalls);
}

TEST(MainPresenter, LastAsyncRequestWins) {
  TFakeView v;
  TMainPresenter p(v);
  p.ChangeAsyncUIMode(EUIMode::umLogin);
  p.ChangeAsyncUIMode(EUIMode::umMain);  // within the 2 ms: overwrites the tag
  EXPECT_EQ(v.Armed.back(), std::make_pair(EMainTimer::mtUIModeEvt, 2));
  // An async request leaves the mode alone until its timer fires; only then does the switch begin,
  // with its own build timer.
  EXPECT_EQ(p.UIMode(), EUIMode::umNone);
  // The view restarts its one-shot, so it fires once.
  ASSERT_TRUE(v.Fire(p, EMainTimer::mtUIModeEvt));
  // Drops what is still armed, including a second mtUIModeEvt entry that a restarting timer would
  // not have, then runs the build step by hand exactly once.
  v.Armed.clear();
  p.OnUIChangeTimer();
  EXPECT_EQ(v.Log, (std::vector<std::string>{"build 3"}));
}

TEST(MainPresenter, UnbuiltModeOvertakenBuildsOnlyTheLast) {
  TFakeView v;
  TMainPresenter p(v);
  p.setUIMode(EUIMode::umLogin);
  p.setUIMode(EUIMode::umRequestAuthNum);  // before the 10 ms build
  v.Armed.clear();
  // One run stands for the restarted 10 ms timer. It builds the mode current at that moment,
  // umRequestAuthNum, so no "build 2" appears.
  p.OnUIChangeTimer();
  // The login screen was never built; taking it down is the view's no-op.
  EXPECT_EQ(v.Log, (std::vector<std::string>{"down 2", "build 1"}));
}

TEST(MainPresenter, ExceptionsAreLoggedAndTheModeStays) {
  TFakeView v;
  TMainPresenter p(v);
  p.setUIMode(EUIMode::umLogin);
  v.Fire(p, EMainTimer::mtUIChange);
  // Both steps fail in a single switch. Finding both errors in order shows that a failed take-down
  // does not keep the build from being tried.
  v.ThrowOnDown = v.ThrowOnBuild = true;
  p.setUIMode(EUIMode::umMain);
  EXPECT_EQ(p.UIMode(), EUIMode::umMain);
  v.Fire(p, EMainTimer::mtUIChange);
  EXPECT_EQ(v.Errors, (std::vector<std::string>{"UI Change Exception : down failed",
                                                "tmUIChangeTimer Exception : build failed"}));
  EXPECT_TRUE(v.Menu.LogoutVisible) << "the menu follows the mode even after a failed build";
}

TEST(MainPresenter, CloseAllowedOnlyOnceCloseModeIsBuilt) {
  TFakeView v;
  TMainPresenter p(v);
  p.setUIMode(EUIMode::umMain);
  v.Fire(p, EMainTimer::mtUIChange);
  EXPECT_FALSE(p.CanClose());
  p.setUIMode(EUIMode::umClose);
  // Setting umClose is not enough: closing stays refused until the build step for that mode has
  // run.
  EXPECT_FALSE(p.CanClose());
  v.Fire(p, EMainTimer::mtUIChange);
  EXPECT_TRUE(p.CanClose());
  EXPECT_EQ(v.Log.back(), "build 4");
}

// The heights sit on both sides of each bound: 768 still gives 320x610, 769 to 900 give 350x612,
// and 901 upwards gives 380x612.
TEST(MainPresenter, FormSizeByScreenHeight) {
  struct {
    int h, w, hh;
  } cases[] = {{600, 320, 610}, {768, 320, 610}, {769, 350, 612},
               {900, 350, 612}, {901, 380, 612}, {2160, 380, 612}};
  for (const auto& c : cases) {
    const auto s = InitFormSizeOf(c.h);
    EXPECT_EQ(s.Width, c.w) << c.h;
    EXPECT_EQ(s.Height, c.hh) << c.h;
    EXPECT_GE(s.Width, kMainFormMinSize.Width);
    EXPECT_GE(s.Height, kMainFormMinSize.Height);
  }
}

TEST(MainPresenter, NameNoteOnFirstAndEveryEleventhNotification) {
  TFakeView v;
  TMainPresenter p(v);
  std::vector<int> shown;
  // Runs to 34 = 1 + 3 * 11, so three full gaps are covered and the last call is itself one that
  // shows the note.
  for (int i = 1; i <= 34; ++i)
    if (p.NextNoUserNameNotify()) shown.push_back(i);
  EXPECT_EQ(shown, (std::vector<int>{1, 12, 23, 34}));
}

// One presenter is used throughout, so the order of calls matters. An abstract error yields the
// resource notice without marking a report as showing; the first other error raises the alarm and
// sets that mark, and the next one exits at once.
TEST(CrashPresenter, NoticeOnceThenExitAtOnceAbstractErrorGoesOn) {
  TCrashPresenter c;
  auto d = c.OnStatckTraceNotify("Abstract Error");
  EXPECT_EQ(d.Action, ECrashAction::caResourceNotice);
  EXPECT_EQ(d.Text, "보렐톡을 실행할 수 없습니다(리소스 오류). 관리자에게 문의해주세요.");
  EXPECT_FALSE(c.IsShowingErrReport());
  EXPECT_EQ(c.OnStatckTraceNotify("std::out_of_range: vector").Action, ECrashAction::caAlarm);
  EXPECT_TRUE(c.IsShowingErrReport());
  EXPECT_EQ(c.OnStatckTraceNotify("second").Action, ECrashAction::caExitNow);
  // The text is matched anywhere in the message, and this outcome wins even while a report is
  // showing, where another error would exit.
  EXPECT_EQ(c.OnStatckTraceNotify("x Abstract Error y").Action, ECrashAction::caResourceNotice);
}

TEST(CrashPresenter, AnswersOfTheNotice) {
  EXPECT_TRUE(CrashAnswerOf(kAlarmReportRestart).Report);
  EXPECT_TRUE(CrashAnswerOf(kAlarmReportRestart).Restart);
  for (int r : {kAlarmExit, 0, 2}) {  // exit button, title close, anything else
    EXPECT_FALSE(CrashAnswerOf(r).Report) << r;
    EXPECT_FALSE(CrashAnswerOf(r).Restart) << r;
  }
}

TEST(CrashPresenter, ReportKeysInOrderUserAndMemoryOnlyWhenKnown) {
  TErrorReportInfo info;
  info.Date = "2026-12-14 20:00:00.123";
  info.Os = "Linux 6.1";
  info.Error = ErrorReportText("boom", "");
  info.AppVer = "1.0.0.1";
  std::vector<std::string> keys;
  // Parsed as ordered_json because the plain json type sorts its keys, which would hide the order
  // under test. The result is a named variable since items() refers to the object it was called
  // on, which must outlive the loop.
  const auto first = nlohmann::ordered_json::parse(BuildErrorReport(info));
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"date", "os", "error", "d2duse", "dx9mode",
                                            "advancemode", "appver", "IsCEFMode", "IEVer"}));
  info.HasUser = true;
  info.TalkId = "t1";
  info.UserId = "a@b.c";
  info.HasMemory = true;
  info.WorkSetSizeKb = 2048;
  info.Error = ErrorReportText("boom", "f1+0x10\nf2+0x20");
  const auto j = nlohmann::ordered_json::parse(BuildErrorReport(info));
  keys.clear();
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The user's keys go between date and os, the memory keys at the end.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"date", "talkid", "userid", "os", "error", "d2duse",
                                      "dx9mode", "advancemode", "appver", "IsCEFMode", "IEVer",
                                      "WorkSetSize", "PrivateUsage", "PageFileUsage"}));
  // With a stack trace given, the trace alone becomes the error text and "boom" is gone.
  EXPECT_EQ(j["error"], "f1+0x10\nf2+0x20");
  // The mode flags and IEVer travel as strings, "True", "False" and "0", whereas the memory size
  // below must be a JSON number.
  EXPECT_EQ(j["dx9mode"], "True");
  EXPECT_EQ(j["d2duse"], "False");
  EXPECT_EQ(j["IEVer"], "0");
  EXPECT_TRUE(j["WorkSetSize"].is_number());
}

std::string Weblink(const std::string& aJson) {
  return "voreltalk -c:weblink -p:" + vorel::syn_Base64URLEncode(aJson, false);
}

TEST(ExternalCall, OwnCommandLine) {
  const std::string json = R"({"cmd":"conf","thisid":"me@x.com"})";
  auto c = ParseOwnExternalCall(Weblink(json));
  EXPECT_EQ(c.Cmd, "weblink");
  EXPECT_EQ(c.Param, json);
  // A parameter that cannot be decoded comes back empty, but the command name is kept.
  c = ParseOwnExternalCall("voreltalk -c:weblink -p:%%%not-base64");
  EXPECT_EQ(c.Cmd, "weblink");
  EXPECT_EQ(c.Param, "");
  c = ParseOwnExternalCall("voreltalk -c:other -p:" + vorel::syn_Base64URLEncode(json, false));
  EXPECT_EQ(c.Cmd, "other");
  EXPECT_EQ(c.Param, "") << "only weblink carries a parameter";
  // Without a -c: part there is no command, so the caller sees an empty name.
  EXPECT_EQ(ParseOwnExternalCall("voreltalk -m:restart").Cmd, "");
}

TEST(ExternalCall, UserListTable) {
  const std::string me = "me@x.com";
  // Plays the organisation chart: it writes down the code and group flag it was handed, so the
  // expected lists show both. "*D01" with grpmatch 1 arrives as "dept:D01:1", the star stripped.
  auto dept = [](const std::string& code, int grp, std::vector<std::string>& list) {
    list.push_back("dept:" + code + ":" + std::to_string(grp));
  };
  // An empty want means the call opens nothing. Ids keep the order of their first appearance, and
  // the blank entry in the department case is skipped. Input of the wrong shape must give an empty
  // list and not throw.
  struct {
    const char* name;
    std::string cmd, param;
    bool active;
    std::vector<std::string> want;
  } cases[] = {
      {"one id twice and another once",
       "weblink",
       R"({"cmd":"conf","thisid":"me@x.com","destid":["a@x.com","b@x.com","a@x.com"]})",
       true,
       {"a@x.com", "b@x.com"}},
      {"own id only opens nothing",
       "weblink",
       R"({"cmd":"conf","thisid":"me@x.com","destid":["me@x.com"]})",
       true,
       {}},
      {"department with grpmatch",
       "weblink",
       R"({"cmd":"conf","thisid":"me@x.com","destid":["*D01"," ","c@x.com"],"grpmatch":1})",
       true,
       {"dept:D01:1", "c@x.com"}},
      {"grpmatch not a number is 0",
       "weblink",
       R"({"cmd":"conf","thisid":"me@x.com","destid":["*D01"],"grpmatch":"x"})",
       true,
       {"dept:D01:0"}},
      {"other user's call",
       "weblink",
       R"({"cmd":"conf","thisid":"other@x.com","destid":["a@x.com"]})",
       true,
       {}},
      {"not conf",
       "weblink",
       R"({"cmd":"exec","thisid":"me@x.com","destid":["a@x.com"]})",
       true,
       {}},
      {"session inactive",
       "weblink",
       R"({"cmd":"conf","thisid":"me@x.com","destid":["a@x.com"]})",
       false,
       {}},
      {"other call name",
       "open",
       R"({"cmd":"conf","thisid":"me@x.com","destid":["a@x.com"]})",
       true,
       {}},
      {"destid not an array",
       "weblink",
       R"({"cmd":"conf","thisid":"me@x.com","destid":"a"})",
       true,
       {}},
      {"thisid of wrong type",
       "weblink",
       R"({"cmd":"conf","thisid":5,"destid":["a@x.com"]})",
       true,
       {}},
      {"not JSON", "weblink", "conf a@x.com", true, {}},
      {"empty", "weblink", "", true, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExternalCallUserList(c.cmd, c.param, c.active, me, dept), c.want) << c.name;
  // Without a chart a department entry adds nobody.
  EXPECT_EQ(
      ExternalCallUserList("weblink", R"({"cmd":"conf","thisid":"me@x.com","destid":["*D01"]})",
                           true, me, nullptr),
      std::vector<std::string>{});
}

TEST(ExternalCall, AuthTokenNeverInTheLogText) {
  const std::string p = R"({"msgver":1,"authtoken":"SECRET-123","cmd":"conf","thisid":"me@x.com"})";
  const std::string logged = ExternalCallParamForLog(p);
  EXPECT_EQ(logged.find("SECRET-123"), std::string::npos);
  EXPECT_NE(logged.find(R"("authtoken":"***")"), std::string::npos);
  EXPECT_NE(logged.find(R"("thisid":"me@x.com")"), std::string::npos);
  // Cut off after the comma, so it does not parse and the token cannot be masked as a member. The
  // search below uses only the start of the token, so a partial leak fails too.
  const std::string broken = R"({"authtoken":"SECRET-123",)";
  EXPECT_EQ(ExternalCallParamForLog(broken).find("SECRET"), std::string::npos);
}

// A launch is noted under add-on and callee together. The two mismatched answers must not use up
// the note, since the matching one after them still succeeds; that one consumes it.
TEST(AddonAnswers, TakenOnlyForANotedLaunchOnce) {
  TAddonLaunchBook book;
  EXPECT_FALSE(book.TakeAnswer(EAddonKind::akVChat, "b@x.com"));
  book.NoteLaunch(EAddonKind::akVChat, "b@x.com");
  EXPECT_FALSE(book.TakeAnswer(EAddonKind::akRDC, "b@x.com")) << "another add-on";
  EXPECT_FALSE(book.TakeAnswer(EAddonKind::akVChat, "c@x.com")) << "another callee";
  EXPECT_TRUE(book.TakeAnswer(EAddonKind::akVChat, "b@x.com"));
  EXPECT_FALSE(book.TakeAnswer(EAddonKind::akVChat, "b@x.com")) << "answered already";

  // An entry without "=" is ignored, and a value runs from the first "=" to the end, so the "a=1"
  // inside the address survives.
  const auto a = JoinUrlAnswerOf({"callee=b@x.com", "junk", "joinurl=https://v/x?a=1"});
  EXPECT_EQ(a.Callee, "b@x.com");
  EXPECT_EQ(a.JoinUrl, "https://v/x?a=1");
}

}  // namespace
}  // namespace talk
