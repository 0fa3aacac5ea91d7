/*
 * Runs the groupware's periodic jobs: polling badge counts, checking attendance for an alarm
 * notice, and reporting that the user has left the office. The builders and FromJson functions
 * create timers from chart JSON, and each timer's DoTimer makes an HTTP request through the
 * owner's IGWHttp. Poll results go into a queue shared with closures posted to the main thread,
 * where ProcessRcvObj tells the owner; alarms call the owner there directly. The owner is held by
 * reference and must outlive its timers.
 */
#include "core/chart/gw_timers.h"

#include <cmath>
#include <random>
#include <sstream>

#include "comm/protocol/talk_ids.h"
#include "comm/transport/http.h"
#include "comm/transport/rest.h"
#include "core/chart/gw_plugin.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/text/text_util.h"
#include "foundation/time/clock.h"

namespace talk {

namespace {

// Gives 0 to aRange - 1. The zero case returns early because aRange - 1 would wrap to the largest
// unsigned value. The generator is per thread, so timers on different threads need no lock.
std::uint32_t GWTimersJitter(std::uint32_t aRange) {
  if (aRange == 0) return 0;
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(0, aRange - 1)(gen);
}

// The groupware's replies are counts, menus of counts and short answers, a
// few KiB: a larger one is refused before it is held whole (no answer).
void GWLimitReply(THttpIndy& aHttp) {
  aHttp.IdHttp().MaxReplyBytes = TRestClient::cSmallReplyBytes;
}

// Makes a new THttpIndy for each request, so calls share no connection state. Failures come back
// as a status instead of an exception: the server's code for a protocol error, 0 for any other
// standard exception. Callers therefore need to test only for 200.
class TGWHttpIndy final : public IGWHttp {
 public:
  TGWHttpReply Get(const std::string& aUrl) override {
    TGWHttpReply r;
    THttpIndy http;
    GWLimitReply(http);
    http.URL = aUrl;
    try {
      r.Body = http.Get(std::string("UTF-8"));
      r.Status = http.IdHttp().ResponseCode();
    } catch (const EHttpProtocolError& e) {
      // This handler has to stand before the general one, which would turn a code such as 404 into
      // 0.
      r.Status = e.ErrorCode();
    } catch (const std::exception&) {
      r.Status = 0;
    }
    return r;
  }
  TGWHttpReply PostForm(const std::string& aUrl, const std::string& aForm) override {
    TGWHttpReply r;
    THttpIndy http;
    GWLimitReply(http);
    http.URL = aUrl;
    try {
      r.Body = http.Post(aForm, "UTF-8");
      r.Status = http.IdHttp().ResponseCode();
    } catch (const EHttpProtocolError& e) {
      r.Status = e.ErrorCode();
    } catch (const std::exception&) {
      r.Status = 0;
    }
    return r;
  }
};

// A count text as an integer; 0 when it is not one.
int GWTimersCount(const std::string& aText) {
  // Wrapping the text in an object lets ChartInt apply its own rules: " 12 " gives 12, "12 new"
  // gives 0.
  const std::string t = vorel::Trim(aText);
  TJson j = TJson::object();
  j["v"] = t;
  return ChartInt(j, "v", 0);
}

// "true", "false" or a number (not 0 is true); anything else is false.
bool GWTimersBool(const std::string& aText) {
  const std::string t = vorel::Trim(aText);
  std::string lower;
  for (char c : t) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "true") return true;
  if (lower == "false") return false;
  TJson j = TJson::object();
  j["v"] = t;
  return ChartInt(j, "v", 0) != 0;
}

bool GWTimersSameDay(vorel::TDateTime a, vorel::TDateTime b) {
  // The whole part of the date-time is the day and the fraction is the time, so 45000.2 and
  // 45000.9 fall on the same day.
  return std::floor(a) == std::floor(b);
}

}  // namespace

std::shared_ptr<IGWHttp> MakeGWHttp() {
  return std::make_shared<TGWHttpIndy>();
}

// ---- Count pollers

struct TGWCountCheckTimer::TShared {
  std::mutex Lock;
  std::deque<TJson> Queue;  // FProcQueue
  // Cleared by the destructor; a posted closure reads it before it touches Self.
  std::atomic<bool> Alive{true};
  // A plain back pointer, valid only while Alive is true.
  TGWCountCheckTimer* Self = nullptr;
};

TGWCountCheckTimer::TGWCountCheckTimer(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts,
                                       std::string aUrl, int aMinutes, int aMenuIndex,
                                       std::string aMenuCaption)
    : FOwner(aOwner),
      FConsts(aConsts),
      FUrl(std::move(aUrl)),
      FMenuIndex(aMenuIndex),
      FMenuCaption(std::move(aMenuCaption)),
      FShared(std::make_shared<TShared>()) {
  FShared->Self = this;
  // The jitter spreads the first polls: a base of 10000 ms with a jitter range of 5000 gives 10000
  // to 14999 ms.
  SetFirstInterval(aConsts.PollerFirstMs + GWTimersJitter(aConsts.PollerFirstJitterMs));
  // Zero or negative minutes fall back to one minute; 5 gives 300000 ms.
  SetInterval(aMinutes > 0 ? static_cast<std::uint32_t>(aMinutes) * 60000u : 60000u);
}

// Posted closures hold the shared state themselves, so they may still run after this and return
// when they see Alive is false. Their check and their use of Self are not under one lock, so a
// poller has to be freed on the main thread, where the two cannot interleave.
TGWCountCheckTimer::~TGWCountCheckTimer() {
  Stop();
  FShared->Alive.store(false);
  std::lock_guard lock(FShared->Lock);
  FShared->Queue.clear();
}

void TGWCountCheckTimer::Pulsh() {
  if (!Enabled()) return;
  // Reset before the base class is pulsed, so that the next wait asked for is the first entry of
  // the step table.
  FNextStepNo.store(0);
  vorel::TThreadTimer::Pulsh();
}

// After a pulse the waits follow the step table, which holds seconds. The step stops at 7, so the
// eighth entry repeats until the next pulse; the regular interval applies only while the step is 8
// or more.
uint32_t TGWCountCheckTimer::GetNextInterval() {
  int step = FNextStepNo.load();
  if (step < 8) {
    const std::uint32_t wait =
        FConsts.CST_GWCNT_STEP_INTERVAL[static_cast<std::size_t>(step)] * 1000u;
    if (step < 7) FNextStepNo.store(step + 1);
    return wait;
  }
  return Interval();
}

void TGWCountCheckTimer::DoTimer() {
  CountCheckTimer();
}

// Queues the object and posts one closure, which takes at most one object from the front, so
// results are handled in arrival order. Without a main thread the object just stays queued.
void TGWCountCheckTimer::PushResult(TJson aObj) {
  {
    std::lock_guard lock(FShared->Lock);
    FShared->Queue.push_back(std::move(aObj));
  }
  if (!vorel::HasMainThread()) return;
  // Captures the shared state and not this, since the poller may be gone when the closure runs.
  vorel::MainThread().Post([s = FShared] {
    if (!s->Alive.load()) return;  // a new chart freed this poller
    std::optional<TJson> obj;
    {
      // The lock covers only the removal, so the poller can queue a new result while ProcessRcvObj
      // runs.
      std::lock_guard lock(s->Lock);
      if (s->Queue.empty()) return;
      obj = std::move(s->Queue.front());
      s->Queue.pop_front();
    }
    // Caught here so that one bad reply does not throw into the main thread's dispatcher.
    try {
      s->Self->ProcessRcvObj(*obj);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    std::string("TGWCountCheckTimer.ProcessRcvObj / Exception : ") + e.what());
    }
  });
}

void TGWVorelCountCheckTimer::CountCheckTimer() {
  if (vorel::Trim(FUrl).empty()) return;
  const std::string userId = FOwner.GWUserId();
  const std::string params = "value=" + getDomainByUserID(userId) +
                             "&md5_id=" + FOwner.GWUserIdMD5() + "&md5_pw=" + FOwner.GWUserPwMD5();
  const std::string url = vorel::Trim(FOwner.getReqDirUrl(FUrl, params));
  if (url.empty()) return;
  const TGWHttpReply r = FOwner.GWHttp().Get(url);
  // A failed request pushes nothing and the badge keeps its last count. A 200 reply whose body is
  // not a number does count as 0.
  if (r.Status != 200) return;
  TJson obj = TJson::object();
  obj["count"] = GWTimersCount(r.Body);
  PushResult(std::move(obj));
}

void TGWVorelCountCheckTimer::ProcessRcvObj(TJson& aObj) {
  FOwner.GWMsgCountReceived(ChartInt(aObj, "count", 0));
}

// Passes the whole reply document on instead of a single count. The try block is there for a body
// that does not parse: it is logged and the next tick asks again.
void TGWNanumCountCheckTimer::CountCheckTimer() {
  if (vorel::Trim(FUrl).empty()) return;
  try {
    // The chart's address template takes the user id at its "%s".
    const TGWHttpReply r = FOwner.GWHttp().Get(FillPercentS(FUrl, {FOwner.GWUserId()}));
    if (r.Status != 200) return;
    TJson doc = ParseJsonText(r.Body);
    if (!doc.is_object()) return;
    PushResult(std::move(doc));
  } catch (const std::exception& e) {
    vorel::AddLog(
        vorel::lolWarn,
        std::string("TGWNanumCountCheckTimer.CountCheckTimer / Exception  : ") + e.what());
  }
}

// Hands the menu over through one of two pointers, the array in the last argument or the single
// object in the one before it, with null in the other. Both point into aObj, so the owner may use
// them only during the call.
void TGWNanumCountCheckTimer::ProcessRcvObj(TJson& aObj) {
  if (ChartText(aObj, "status") != "SUCCESS") return;
  auto it = aObj.find("menu");
  if (it == aObj.end()) return;
  if (it->is_array())
    FOwner.NanumGWCountRecevied(FMenuIndex, FMenuCaption, nullptr, &*it);
  else if (it->is_object())
    FOwner.NanumGWCountRecevied(FMenuIndex, FMenuCaption, &*it, nullptr);
}

void TGWCountCheckTimerList::StartTimer() {
  for (auto& t : FItems) t->SetEnabled(true);
}

void TGWCountCheckTimerList::PulseAll() {
  for (auto& t : FItems) t->Pulsh();
}

void TGWCountCheckTimerList::SendSig(int aMenuIndex) {
  // Does not stop at the first match: two pollers built from entries with an interval of 5 share
  // menu index 5, and both are pulsed.
  for (auto& t : FItems)
    if (t->MenuIndex() == aMenuIndex) t->Pulsh();
}

// An array gives one poller for each object in it, whatever the vendor; a single text gives one
// poller whose class depends on the vendor. Any other kind gives none. The pollers are not enabled
// here; StartTimer does that.
void BuildGWCountTimers(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts, const TJson& aCountUrl,
                        int aVendor, TGWCountCheckTimerList& aList) {
  if (aCountUrl.is_array()) {
    for (const TJson& e : aCountUrl) {
      if (!e.is_object()) continue;
      // A missing interval gives 0, which means menu index 0 and a poll every minute.
      const int minutes = ChartInt(e, "interval", 0);
      // The menu index of an entry is its "interval" value, so that a count
      // notification for a menu index reaches the pollers of that interval.
      aList.Add(std::make_unique<TGWNanumCountCheckTimer>(
          aOwner, aConsts, ChartText(e, "url"), minutes, minutes, ChartText(e, "caption")));
    }
  } else if (aCountUrl.is_string()) {
    const std::string url = aCountUrl.get<std::string>();
    if (aVendor == gwNanum)
      aList.Add(std::make_unique<TGWNanumCountCheckTimer>(aOwner, aConsts, url,
                                                          aConsts.TextCountUrlMinutes, 0, ""));
    else
      aList.Add(std::make_unique<TGWVorelCountCheckTimer>(aOwner, aConsts, url,
                                                          aConsts.TextCountUrlMinutes, 0, ""));
  }
}

// ---- Alarms

TAlarmCheckTimer::TAlarmCheckTimer(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts,
                                   int aAlarmID)
    : AlarmID(aAlarmID), FOwner(aOwner) {
  SetFirstInterval(aConsts.AlarmFirstMs + GWTimersJitter(aConsts.AlarmFirstJitterMs));
}

// Returns null when a required key is missing; "ext" and "text" are optional. Only the presence of
// a key is checked, so an unreadable number falls back to its default, such as 7 for "start".
std::unique_ptr<TAlarmCheckTimer> TAlarmCheckTimer::FromJson(IGWTimerHost& aOwner,
                                                             const TGWTimerConsts& aConsts,
                                                             int aAlarmID, const TJson& aAlarm) {
  if (!aAlarm.is_object()) return nullptr;
  for (const char* key : {"url", "paramstr", "isall", "start", "end", "interval"})
    if (!aAlarm.contains(key)) return nullptr;
  auto t = std::make_unique<TAlarmCheckTimer>(aOwner, aConsts, aAlarmID);
  t->CheckUrl = ChartText(aAlarm, "url");
  t->ExtURL = ChartText(aAlarm, "ext");
  t->ParamStr = ChartText(aAlarm, "paramstr");
  t->IsAllTime = ChartInt(aAlarm, "isall", 0) == 1;
  t->StartTime = ChartInt(aAlarm, "start", 7);
  t->EndTime = ChartInt(aAlarm, "end", 9);
  int minutes = ChartInt(aAlarm, "interval", aConsts.AlarmDefaultMinutes);
  // Has to come before the cast below, which would turn a negative value into a huge unsigned one.
  if (minutes <= 0) minutes = aConsts.AlarmDefaultMinutes;
  t->SetInterval(static_cast<std::uint32_t>(minutes) * 60000u);
  // Only a missing key gives the default text; an empty "text" stays empty.
  t->msg = aAlarm.contains("text") ? ChartText(aAlarm, "text") : std::string(kDefaultText);
  return t;
}

void TAlarmCheckTimer::DoTimer() {
  if (!IsAllTime) {
    int h = 0, mi = 0, s = 0, ms = 0;
    vorel::DecodeTime(vorel::Now(), h, mi, s, ms);
    // The end hour is excluded: 7 and 9 allow 07:00 to 08:59. The start must be below the end, or
    // no hour passes.
    if (h < StartTime || h >= EndTime) return;
  }
  // Changes the member itself; later ticks find no "|" left, so repeating it does no harm.
  for (char& c : ParamStr)
    if (c == '|') c = '&';
  // The order matters: the first "%s" takes the user id's MD5, the second the password's.
  const std::string params = FillPercentS(ParamStr, {FOwner.GWUserIdMD5(), FOwner.GWUserPwMD5()});
  TGWHttpReply r;
  try {
    // The parameters go out both in the address and as the form body. They are joined with "&", so
    // the configured address must already contain its "?".
    r = FOwner.GWHttp().PostForm(CheckUrl + ExtURL + "&" + params, params);
  } catch (const std::exception&) {
    return;
  }
  if (r.Status != 200) return;  // a failed check leaves the notice as it was
  const bool checkedIn = GWTimersBool(r.Body);
  if (!vorel::HasMainThread()) return;
  // Id and text are copied so that the closure depends on the owner alone and not on this timer.
  const int id = AlarmID;
  const std::string text = msg;
  IGWTimerHost& owner = FOwner;
  vorel::MainThread().Call(
      [&owner, id, text, checkedIn] {
        if (checkedIn)
          owner.AlarmNotiClose(id);
        else
          owner.AlarmNotiShow(id, text);
      },
      CancelToken());
}

void BuildAlarmTimers(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts, const TJson& aChart,
                      std::vector<std::unique_ptr<TAlarmCheckTimer>>& aList) {
  if (!aChart.is_object()) return;
  auto list = aChart.find("alarm-list");
  if (list != aChart.end() && list->is_array()) {
    int id = 0;
    for (const TJson& a : *list) {
      // Counted before the entry is checked, so a rejected entry still uses up its number: with
      // the second of three invalid, the alarms get ids 1 and 3.
      ++id;
      if (auto t = TAlarmCheckTimer::FromJson(aOwner, aConsts, id, a))
        aList.push_back(std::move(t));
    }
  } else if (auto one = aChart.find("alarm"); one != aChart.end()) {
    if (auto t = TAlarmCheckTimer::FromJson(aOwner, aConsts, 1, *one))
      aList.push_back(std::move(t));
  }
  // Enables everything in aList, including timers that were there before the call.
  for (auto& t : aList) t->SetEnabled(true);
}

// ---- Leave-office report

TAutoLeaveOfficeTimer::TAutoLeaveOfficeTimer(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts)
    : FOwner(aOwner), FConsts(aConsts) {
  SetInterval(aConsts.LeaveTickMs);
}

std::unique_ptr<TAutoLeaveOfficeTimer> TAutoLeaveOfficeTimer::FromJson(
    IGWTimerHost& aOwner, const TGWTimerConsts& aConsts, const TJson& aAttend) {
  if (!aAttend.is_object()) return nullptr;
  for (const char* key : {"url", "paramstr", "leave_hour", "time_lag"})
    if (!aAttend.contains(key)) return nullptr;
  auto t = std::make_unique<TAutoLeaveOfficeTimer>(aOwner, aConsts);
  t->ProcUrl = ChartText(aAttend, "url");
  t->ParamStr = ChartText(aAttend, "paramstr");
  t->LeaveHour = ChartText(aAttend, "leave_hour");
  t->TimeLag = ChartText(aAttend, "time_lag");
  return t;
}

// Sends the report once the user's idle time has grown by more than the lag since the first tick
// after the leave hour. With a leave hour of 18, a lag of 1 and 600 idle seconds at that first
// tick, it goes out when idle time passes 4200 seconds.
void TAutoLeaveOfficeTimer::DoTimer() {
  const vorel::TDateTime now = vorel::Now();
  const vorel::TDateTime sent = FOfficeAuthLeaveSendDate.load();
  if (sent != 0 && GWTimersSameDay(sent, now)) return;  // once a day
  TJson v = {{"h", LeaveHour}, {"l", TimeLag}};
  const int leaveHour = ChartInt(v, "h", 18);
  const int lagHours = ChartInt(v, "l", 1);
  // Milliseconds since local midnight, rounded: the date-time is a double.
  const long long msOfDay = std::llround((now - std::floor(now)) * 86400000.0);
  if (msOfDay < static_cast<long long>(leaveHour) * 3600000LL) {
    // Forgets the baseline before the leave hour, so each new day measures idle time afresh.
    FOfficeAutoLeaveCheckStart = false;
    FOfficeAutoLeaveTickSecond = 0;
    return;
  }
  const std::uint32_t idle = FOwner.GWIdleSeconds();
  if (!FOfficeAutoLeaveCheckStart) FOfficeAutoLeaveTickSecond = idle;
  // The subtraction is signed because idle time drops when the user returns: 5 - 600 must be
  // negative, where unsigned arithmetic would give a huge value and send the report.
  if (static_cast<std::int64_t>(idle) - static_cast<std::int64_t>(FOfficeAutoLeaveTickSecond) >
          static_cast<std::int64_t>(lagHours) * 3600 &&
      vorel::Clock().Steady() >= FNextTryAfter) {
    const std::string url = ProcUrl + "&user_id=" + FOwner.GWUserIdMD5() +
                            "&user_pw=" + FOwner.GWUserPwMD5() + "&attend_type=2";
    TGWHttpReply r;
    try {
      r = FOwner.GWHttp().Get(url);
    } catch (const std::exception&) {
      r.Status = 0;
    }
    if (r.Status == 200) {
      // Stores the time taken at the start of the tick, so the report counts for that day even if
      // the request runs past midnight.
      FOfficeAuthLeaveSendDate.store(now);
    } else {
      // Not recorded as sent: tried again after a pause, the same day.
      vorel::AddLog(vorel::lolWarn, "TAutoLeaveOfficeTimer / leave report failed, status " +
                                        std::to_string(r.Status));
      // The idle condition usually still holds on the next tick, so this pause is what spaces the
      // retries. The steady clock keeps it independent of changes to the wall clock.
      FNextTryAfter = vorel::Clock().Steady() + std::chrono::milliseconds(FConsts.LeaveRetryMs);
    }
  }
  // Set after the baseline has been taken, so later ticks compare with that value instead of
  // replacing it.
  FOfficeAutoLeaveCheckStart = true;
}

}  // namespace talk
