// The groupware's background work, built from each applied chart: the unread
// count pollers, the attendance-check alarms and the leave-office reporter.
// Each is a thread timer (foundation/runtime/thread_timer.h): its requests
// block only its own thread, and whatever touches the plug-in list, the
// notices or the events is handed to the main thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/transport/json.h"
#include "foundation/runtime/thread_timer.h"
#include "foundation/time/date_time.h"

namespace talk {

// Waits and intervals of the groupware timers; tests keep them and move an
// injected clock.
struct TGWTimerConsts {
  // The waits after a pulse, in seconds; the last one repeats.
  std::array<std::uint32_t, 8> CST_GWCNT_STEP_INTERVAL{5, 10, 30, 60, 120, 300, 600, 1800};
  // A new poller's first poll: 1,000 ms plus 0 to 1,499 ms at random.
  std::uint32_t PollerFirstMs = 1000;
  std::uint32_t PollerFirstJitterMs = 1500;
  // The base interval of a text "counturl", in minutes.
  int TextCountUrlMinutes = 30;
  // An alarm's first check: 5,000 ms plus 0 to 4,999 ms; its interval when
  // the chart gives none.
  std::uint32_t AlarmFirstMs = 5000;
  std::uint32_t AlarmFirstJitterMs = 5000;
  int AlarmDefaultMinutes = 5;
  // The leave-office reporter's tick.
  std::uint32_t LeaveTickMs = 10000;
  // After a report that failed, the next try waits this long (the report is
  // not recorded as sent, so it is retried the same day).
  std::uint32_t LeaveRetryMs = 300000;
};

// The groupware's HTTP requests (thread-safe: every call is a request of its
// own). Status 0 means no answer (connection failure).
struct TGWHttpReply {
  int Status = 0;
  std::string Body;
};
class IGWHttp {
 public:
  virtual ~IGWHttp() = default;
  virtual TGWHttpReply Get(const std::string& aUrl) = 0;
  // A form text "a=1&b=2", posted URL-encoded as UTF-8.
  virtual TGWHttpReply PostForm(const std::string& aUrl, const std::string& aForm) = 0;
};
// Over the program's HTTP client (comm/transport/http.h).
std::shared_ptr<IGWHttp> MakeGWHttp();

// What the timers need of the organisation chart manager. The getters are
// safe on any thread; the handlers named "on the main thread" run there.
class IGWTimerHost {
 public:
  virtual ~IGWTimerHost() = default;
  virtual std::string GWUserId() const = 0;
  virtual std::string GWUserIdMD5() const = 0;
  virtual std::string GWUserPwMD5() const = 0;
  // The talk server's address for a groupware item ("" on any failure).
  virtual std::string getReqDirUrl(const std::string& aReqUrl, const std::string& aReqParam) = 0;
  virtual IGWHttp& GWHttp() = 0;
  // Seconds since the last keyboard or mouse input.
  virtual std::uint32_t GWIdleSeconds() = 0;
  // On the main thread.
  virtual void GWMsgCountReceived(int aCount) = 0;
  virtual void NanumGWCountRecevied(int aMenuIndex, const std::string& aMenuCaption,
                                    const TJson* aMenuItem, const TJson* aMenuArr) = 0;
  virtual void AlarmNotiShow(int aAlarmId, const std::string& aMsg) = 0;
  virtual void AlarmNotiClose(int aAlarmId) = 0;
};

// ---- Count pollers

class TGWCountCheckTimer : public vorel::TThreadTimer {
 public:
  TGWCountCheckTimer(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts, std::string aUrl,
                     int aMinutes, int aMenuIndex, std::string aMenuCaption);
  ~TGWCountCheckTimer() override;

  // A poll at once (when enabled), then the waits of the step table from its
  // start.
  void Pulsh() override;

  int MenuIndex() const { return FMenuIndex; }
  const std::string& Url() const { return FUrl; }
  const std::string& MenuCaption() const { return FMenuCaption; }

 protected:
  uint32_t GetNextInterval() override;
  void DoTimer() override;
  // The poll, on the poller's thread.
  virtual void CountCheckTimer() = 0;
  // One result, on the main thread.
  virtual void ProcessRcvObj(TJson& aObj) = 0;
  // Queues a result and a main-thread call that applies it; dropped there
  // when this poller has been freed in the meantime.
  void PushResult(TJson aObj);

  IGWTimerHost& FOwner;
  const TGWTimerConsts FConsts;
  const std::string FUrl;
  const int FMenuIndex;
  const std::string FMenuCaption;

 private:
  struct TShared;
  std::atomic<int> FNextStepNo{7};
  std::shared_ptr<TShared> FShared;
};

// The first groupware's mail count: one integer.
class TGWVorelCountCheckTimer final : public TGWCountCheckTimer {
 public:
  using TGWCountCheckTimer::TGWCountCheckTimer;
  ~TGWVorelCountCheckTimer() override { Stop(); }

 protected:
  void CountCheckTimer() override;
  void ProcessRcvObj(TJson& aObj) override;
};

// The "Nanum" groupware's per-menu counts: a JSON document.
class TGWNanumCountCheckTimer final : public TGWCountCheckTimer {
 public:
  using TGWCountCheckTimer::TGWCountCheckTimer;
  ~TGWNanumCountCheckTimer() override { Stop(); }

 protected:
  void CountCheckTimer() override;
  void ProcessRcvObj(TJson& aObj) override;
};

class TGWCountCheckTimerList {
 public:
  void Add(std::unique_ptr<TGWCountCheckTimer> aTimer) { FItems.push_back(std::move(aTimer)); }
  void Clear() { FItems.clear(); }
  std::size_t Count() const { return FItems.size(); }
  TGWCountCheckTimer& operator[](std::size_t i) const { return *FItems.at(i); }
  void StartTimer();
  void PulseAll();
  void SendSig(int aMenuIndex);

 private:
  std::vector<std::unique_ptr<TGWCountCheckTimer>> FItems;
};

// Builds the pollers of a "counturl" (a text or an array of objects).
void BuildGWCountTimers(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts, const TJson& aCountUrl,
                        int aVendor, TGWCountCheckTimerList& aList);

// ---- Attendance-check alarms

class TAlarmCheckTimer final : public vorel::TThreadTimer {
 public:
  static constexpr const char* kDefaultText = "아직 출근체크를 하지 않으셨습니다.";
  // nullptr when the object lacks one of "url", "paramstr", "isall",
  // "start", "end" and "interval". Created disabled.
  static std::unique_ptr<TAlarmCheckTimer> FromJson(IGWTimerHost& aOwner,
                                                    const TGWTimerConsts& aConsts, int aAlarmID,
                                                    const TJson& aAlarm);
  TAlarmCheckTimer(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts, int aAlarmID);
  ~TAlarmCheckTimer() override { Stop(); }

  int AlarmID = 0;
  std::string CheckUrl;
  std::string ExtURL;
  std::string ParamStr;
  std::string msg;
  int StartTime = 7;
  int EndTime = 9;
  bool IsAllTime = false;

 protected:
  void DoTimer() override;

 private:
  IGWTimerHost& FOwner;
};

// Builds the alarms of a chart ("alarm-list" before "alarm").
void BuildAlarmTimers(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts, const TJson& aChart,
                      std::vector<std::unique_ptr<TAlarmCheckTimer>>& aList);

// ---- Leave-office report

class TAutoLeaveOfficeTimer final : public vorel::TThreadTimer {
 public:
  // nullptr unless "attend" has "url", "paramstr", "leave_hour" and
  // "time_lag". Created disabled.
  static std::unique_ptr<TAutoLeaveOfficeTimer> FromJson(IGWTimerHost& aOwner,
                                                         const TGWTimerConsts& aConsts,
                                                         const TJson& aAttend);
  TAutoLeaveOfficeTimer(IGWTimerHost& aOwner, const TGWTimerConsts& aConsts);
  ~TAutoLeaveOfficeTimer() override { Stop(); }

  std::string LeaveHour;  // text; 18 when not a number
  std::string TimeLag;    // text, hours; 1 when not a number
  std::string ProcUrl;
  std::string ParamStr;  // kept, not sent

 protected:
  void DoTimer() override;

 private:
  IGWTimerHost& FOwner;
  const TGWTimerConsts FConsts;
  bool FOfficeAutoLeaveCheckStart = false;
  std::uint32_t FOfficeAutoLeaveTickSecond = 0;
  std::atomic<double> FOfficeAuthLeaveSendDate{0};
  std::chrono::steady_clock::time_point FNextTryAfter{};
};

}  // namespace talk
