// The groupware timers on an injected clock: the poll schedule and its
// pulses, the alarm window, and the leave-office report once a day.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/chart/gw_timers.h"
#include "foundation/crypto/crypto_fmx.h"
#include "tests/core/chart/chart_test_util.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"
#include "tests/support/waited_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedGWHttp;

vorel::TDateTime LocalAt(int aDay, int aHour, int aMin) {
  return vorel::EncodeDate(2024, 5, aDay) + vorel::EncodeTime(aHour, aMin, 0, 0);
}

class TimerHost final : public IGWTimerHost {
 public:
  std::string GWUserId() const override { return "a@x.com"; }
  std::string GWUserIdMD5() const override { return "IDMD5"; }
  std::string GWUserPwMD5() const override { return "PWMD5"; }
  std::string getReqDirUrl(const std::string& aReqUrl, const std::string& aReqParam) override {
    return aReqUrl + "?" + aReqParam;
  }
  IGWHttp& GWHttp() override { return *http; }
  std::uint32_t GWIdleSeconds() override { return idle.load(); }
  void GWMsgCountReceived(int aCount) override { counts.push_back(aCount); }
  void NanumGWCountRecevied(int, const std::string&, const TJson* aItem,
                            const TJson* aArr) override {
    menus.push_back(aItem ? aItem->dump() : aArr->dump());
  }
  void AlarmNotiShow(int aId, const std::string& aMsg) override {
    alarms.push_back("show " + std::to_string(aId) + " " + aMsg);
  }
  void AlarmNotiClose(int aId) override { alarms.push_back("close " + std::to_string(aId)); }

  std::shared_ptr<ScriptedGWHttp> http = std::make_shared<ScriptedGWHttp>();
  std::atomic<std::uint32_t> idle{0};
  std::vector<int> counts;
  std::vector<std::string> menus;
  std::vector<std::string> alarms;
};

class GWTimers : public ::testing::Test {
 protected:
  GWTimers() : clock(vorel::DateTimeToSystemTime(LocalAt(2, 6, 55))), sc(clock) {}

  // Waits until the running timer waits on the clock at its present time:
  // its deadline is fixed, and whatever the last move of the clock ended
  // (a firing and what it asked of the main thread) has run. One timer at a
  // time runs on the clock.
  void AwaitPark() {
    const auto parks = clock.Parks();
    ASSERT_TRUE(main.PumpUntil([&] { return clock.Parks() > parks; }, 10s));
  }
  // Moves the clock under a timer that waits on it, and lets the period end
  // when the step reaches its deadline.
  void Tick(std::chrono::milliseconds aStep) {
    clock.Advance(aStep);
    AwaitPark();
  }

  vorel::WaitedClock clock;
  vorel::ScopedClock sc;
  vorel::THandPumpedInvoker main;
  TimerHost host;
  TGWTimerConsts consts;
};

TEST_F(GWTimers, APollerPollsSoonThenHalfHourlyAndAfterAPulseBacksOff) {
  TGWVorelCountCheckTimer poller(host, consts, "http://gw/count", 30, 0, "");
  EXPECT_GE(poller.FirstInterval(), 1000u);
  EXPECT_LT(poller.FirstInterval(), 2500u);
  std::mutex lock;
  std::vector<std::chrono::steady_clock::time_point> at;  // when each poll asked
  host.http->Handler = [&](const std::string&, const std::string&, const std::string&) {
    std::lock_guard g(lock);
    at.push_back(clock.Steady());
    return TGWHttpReply{200, " 7 "};
  };
  auto polled = [&] {
    std::lock_guard g(lock);
    return at.size();
  };
  auto pollAfter = [&](std::chrono::milliseconds aWait) {
    const auto polls = polled();
    // The period after the last poll has its deadline.
    AwaitPark();
    // One millisecond short first: an early poll would ask before the last step.
    clock.Advance(aWait - 1ms);
    clock.Advance(1ms);
    ASSERT_TRUE(main.PumpUntil(
        [&] {
          std::lock_guard g(lock);
          return at.size() == polls + 1;
        },
        10s));
    std::lock_guard g(lock);
    EXPECT_EQ(at[at.size() - 1] - at[at.size() - 2], aWait);
  };
  const auto start = clock.Steady();
  poller.SetEnabled(true);
  AwaitPark();
  clock.Advance(2500ms);
  ASSERT_TRUE(main.PumpUntil([&] { return !host.counts.empty(); }, 10s));
  EXPECT_EQ(host.counts, std::vector<int>{7});
  EXPECT_LE(at.at(0) - start, 2500ms);
  EXPECT_EQ(host.http->Requests().at(0),
            "GET http://gw/count?value=x.com&md5_id=IDMD5&md5_pw=PWMD5");

  pollAfter(1800s);  // then half-hourly
  pollAfter(1800s);

  // A pulse polls at once; the waits are then 5, 10, 30, ... 600, 1800, 1800.
  AwaitPark();
  clock.Advance(100s);
  poller.Pulsh();
  ASSERT_TRUE(main.PumpUntil(
      [&] {
        std::lock_guard g(lock);
        return at.size() == 4;
      },
      10s));
  for (int wait : {5, 10, 30, 60, 120, 300, 600, 1800, 1800}) {
    SCOPED_TRACE(wait);
    pollAfter(std::chrono::seconds(wait));
  }
}

TEST_F(GWTimers, CountUrlsBuildOnePollerPerEntryAndSignalsReachTheirMenus) {
  struct Case {
    TJson CountUrl;
    int Vendor;
    std::vector<std::string> Kinds;  // "vorel" or "nanum:<menu index>"
  } cases[] = {
      {"http://gw/c", 0, {"vorel:0"}},
      {"http://gw/c", 2, {"vorel:0"}},
      {"http://gw/c?u=%s", 1, {"nanum:0"}},
      {TJson::array({{{"url", "http://gw/a?u=%s"}, {"interval", 10}, {"caption", "메일"}},
                     {{"url", "http://gw/b?u=%s"}, {"interval", "20"}, {"caption", "결재"}},
                     "not an object"}),
       0,
       {"nanum:10", "nanum:20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CountUrl.dump());
    TGWCountCheckTimerList list;
    BuildGWCountTimers(host, consts, c.CountUrl, c.Vendor, list);
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < list.Count(); ++i)
      kinds.push_back(
          std::string(dynamic_cast<TGWNanumCountCheckTimer*>(&list[i]) ? "nanum:" : "vorel:") +
          std::to_string(list[i].MenuIndex()));
    EXPECT_EQ(kinds, c.Kinds);
  }

  // A Nanum reply is applied on the main thread; a signal pulses one menu.
  TGWCountCheckTimerList list;
  BuildGWCountTimers(host, consts,
                     TJson::array({{{"url", "http://gw/a?u=%s"}, {"interval", 10}},
                                   {{"url", "http://gw/b?u=%s"}, {"interval", 20}}}),
                     0, list);
  host.http->Handler = [](const std::string&, const std::string& u, const std::string&) {
    if (u.find("/a?") != std::string::npos)
      return TGWHttpReply{200, R"({"status":"SUCCESS","menu":{"menuName":"메일","count":2}})"};
    return TGWHttpReply{500, "{}"};
  };
  list.StartTimer();  // the clock stands: only the signals poll
  list.SendSig(10);
  ASSERT_TRUE(main.PumpUntil([&] { return !host.menus.empty(); }, 10s));
  EXPECT_EQ(host.http->Requests(), std::vector<std::string>{"GET http://gw/a?u=a@x.com"});
  EXPECT_EQ(host.menus, std::vector<std::string>{R"({"menuName":"메일","count":2})"});
  // A result whose poller is freed before the main thread runs is dropped.
  list.SendSig(10);
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return host.http->Count() == 2; }));
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return main.Pending() > 0; }));
  list.Clear();
  main.PumpAll();
  EXPECT_EQ(host.menus.size(), 1u);
}

TEST_F(GWTimers, AnAlarmChecksOnlyInsideItsWindow) {
  auto alarm = TAlarmCheckTimer::FromJson(host, consts, 1,
                                          {{"url", "http://gw/alarm?x=1"},
                                           {"ext", "&e=2"},
                                           {"paramstr", "user_id=%s|user_pw=%s|n=%n"},
                                           {"isall", "0"},
                                           {"start", "7"},
                                           {"end", 9},
                                           {"interval", "abc"}});
  ASSERT_NE(alarm, nullptr);
  EXPECT_EQ(alarm->Interval(), 5u * 60000u) << "5 minutes when not a number";
  EXPECT_EQ(alarm->msg, TAlarmCheckTimer::kDefaultText);
  EXPECT_EQ(TAlarmCheckTimer::FromJson(host, consts, 2, {{"url", "x"}}), nullptr);
  std::atomic<bool> checkedIn{false};
  host.http->Handler = [&](const std::string&, const std::string&, const std::string&) {
    return TGWHttpReply{200, checkedIn ? " TRUE " : "false"};
  };
  // 06:55 + first 5..10 s, then every 5 minutes: 07:00:0x ... 08:55:0x, 09:00:0x.
  alarm->SetEnabled(true);
  AwaitPark();
  Tick(10s);
  EXPECT_EQ(host.http->Count(), 0u) << "06:55 is before the window";
  for (int i = 0; i < 24; ++i) {  // 07:00 to 08:55
    if (i == 12) checkedIn = true;
    Tick(5min);
  }
  EXPECT_EQ(host.http->Count(), 24u);
  EXPECT_EQ(host.http->Requests().at(0),
            "POST http://gw/alarm?x=1&e=2&user_id=IDMD5&user_pw=PWMD5&n=%n|"
            "user_id=IDMD5&user_pw=PWMD5&n=%n");
  EXPECT_EQ(host.alarms.front(), std::string("show 1 ") + TAlarmCheckTimer::kDefaultText);
  EXPECT_EQ(host.alarms.back(), "close 1");
  Tick(5min);  // 09:00
  EXPECT_EQ(host.http->Count(), 24u) << "09:00 closes the window";
  alarm.reset();

  // A failed check leaves the notice as it was.
  auto always = TAlarmCheckTimer::FromJson(host, consts, 2,
                                           {{"url", "http://gw/alarm"},
                                            {"paramstr", "a=%s"},
                                            {"isall", 1},
                                            {"start", 7},
                                            {"end", 9},
                                            {"interval", 1},
                                            {"text", "체크하세요"}});
  host.http->Handler = [](const std::string&, const std::string&, const std::string&) {
    return TGWHttpReply{503, "true"};
  };
  host.alarms.clear();
  always->SetEnabled(true);
  AwaitPark();
  Tick(10s);
  EXPECT_EQ(host.http->Count(), 25u);  // it asked, and the answer failed
  EXPECT_TRUE(host.alarms.empty());
}

TEST_F(GWTimers, TheLeaveReportGoesOnceADayAfterTheLagAndAFailureIsNotRecorded) {
  clock.Set(vorel::DateTimeToSystemTime(LocalAt(2, 17, 0)));
  consts.LeaveTickMs = 60000;  // ticks of a minute keep the test short
  auto leave = TAutoLeaveOfficeTimer::FromJson(host, consts,
                                               {{"url", "http://gw/attend?k=1"},
                                                {"paramstr", "x"},
                                                {"leave_hour", "18"},
                                                {"time_lag", "abc"}});
  ASSERT_NE(leave, nullptr);
  EXPECT_EQ(TAutoLeaveOfficeTimer::FromJson(host, consts, {{"url", "x"}}), nullptr);
  int failures = 1;
  host.http->Handler = [&](const std::string&, const std::string&, const std::string&) {
    return failures-- > 0 ? TGWHttpReply{0, ""} : TGWHttpReply{200, "OK"};
  };
  auto minutes = [&](int n) {
    for (int i = 0; i < n; ++i) {
      host.idle += 60;  // nobody touches the computer
      Tick(1min);
    }
  };
  leave->SetEnabled(true);
  AwaitPark();
  host.idle = 100000;
  minutes(59);  // until 17:59, idle for more than a day: still before the leave hour
  EXPECT_EQ(host.http->Count(), 0u);
  minutes(61);  // 18:00 marks the idle time; 60 minutes later it is not yet more than the lag
  EXPECT_EQ(host.http->Count(), 0u);
  minutes(1);  // 19:01: more than an hour idle since 18:00: the report fails
  EXPECT_EQ(host.http->Count(), 1u);
  minutes(4);  // a failed report is not recorded as sent: it is tried again
  EXPECT_EQ(host.http->Count(), 1u) << "the retry waits five minutes";
  minutes(1);
  EXPECT_EQ(host.http->Count(), 2u);
  EXPECT_EQ(host.http->Requests().back(),
            "GET http://gw/attend?k=1&user_id=IDMD5&user_pw=PWMD5&attend_type=2");
  minutes(120);
  EXPECT_EQ(host.http->Count(), 2u) << "once a day";

  // The next day: input after the leave hour restarts the wait. (A jump past
  // the deadline fires at once.)
  host.idle = 0;
  clock.Set(vorel::DateTimeToSystemTime(LocalAt(3, 17, 58)));
  AwaitPark();
  minutes(2);  // 17:59, 18:00 (the idle mark)
  minutes(30);
  host.idle = 0;  // the user came back
  minutes(50);
  EXPECT_EQ(host.http->Count(), 2u);
  minutes(40);
  EXPECT_EQ(host.http->Count(), 3u);
}

}  // namespace
}  // namespace talk
