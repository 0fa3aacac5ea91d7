#include "meeting/session/main_timer.h"

#include <algorithm>
#include <vector>

#include "foundation/time/clock.h"

namespace talk::meet {

namespace {
// Main thread only, like the timers themselves.
std::vector<TMainTimer*>& Timers() {
  static std::vector<TMainTimer*> timers;
  return timers;
}
}  // namespace

TMainTimer::TMainTimer(std::function<void()> aOnTimer) : FOnTimer(std::move(aOnTimer)) {
  Timers().push_back(this);
}

TMainTimer::~TMainTimer() {
  auto& t = Timers();
  t.erase(std::remove(t.begin(), t.end(), this), t.end());
}

void TMainTimer::Start(std::chrono::milliseconds aInterval) {
  FInterval = aInterval;
  FDue = vorel::Clock().Steady() + aInterval;
  FEnabled = true;
}

void TMainTimer::StartKeepPhase(std::chrono::milliseconds aInterval) {
  if (!FEnabled) Start(aInterval);
}

void TMainTimer::Stop() {
  FEnabled = false;
}

int ProcessMainTimers() {
  const auto now = vorel::Clock().Steady();
  // A handler may free or start timers: pick the due ones first, then check
  // each is still registered and due before it fires.
  std::vector<TMainTimer*> due;
  for (TMainTimer* t : Timers())
    if (t->FEnabled && t->FDue <= now) due.push_back(t);
  int fired = 0;
  for (TMainTimer* t : due) {
    auto& all = Timers();
    if (std::find(all.begin(), all.end(), t) == all.end()) continue;
    if (!t->FEnabled || t->FDue > now) continue;
    t->FDue = now + t->FInterval;
    ++fired;
    if (t->FOnTimer) t->FOnTimer();
  }
  return fired;
}

}  // namespace talk::meet
