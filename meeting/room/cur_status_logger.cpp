#include "meeting/room/cur_status_logger.h"

#include "foundation/runtime/event.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"

namespace talk::meet {

using vorel::AddLog;
using vorel::lolDebug;

class TCurStatusLogger::TCurStatusLogThread final : public vorel::TSyncThread {
 public:
  explicit TCurStatusLogThread(TCurStatusLogger& aOwner)
      : TSyncThread(false, false, "MeetBufStatus"), FOwner(aOwner) {}

  void StartTimer(int aInterval) {
    FInterval = aInterval;
    ++FStartGen;
    SendSig();
    AddLog(lolDebug, "Buffer Status Logging Started");
  }
  void StopTimer() {
    AddLog(lolDebug, "Buffer Status Logging Stopped");
    FInterval = -1;
    SendSig();
  }

 protected:
  void Execute() override {
    // A start takes a snapshot at once, then one every interval; a stop
    // sets the interval to -1 and the thread sleeps until the next start.
    // Only a start or a full interval takes a snapshot, however many wake-ups
    // arrive together.
    uint64_t seen = 0;
    while (!Terminated() && !FreeFlag()) {
      const int interval = FInterval.load();
      const vorel::TWaitResult r =
          WaitSig(interval < 0 ? vorel::kInfinite : std::chrono::milliseconds(interval));
      if (Terminated() || FreeFlag()) break;
      if (FInterval.load() < 0) continue;
      const uint64_t gen = FStartGen.load();
      if (r != vorel::TWaitResult::wrTimeout && gen == seen) continue;
      seen = gen;
      // Cancelled when Stop begins, so a main thread that is freeing the
      // logger never waits for this call.
      vorel::MainThread().Call([this] { FOwner.Snapshot(); }, CancelToken());
    }
    SendExitSig();
  }

 private:
  TCurStatusLogger& FOwner;
  std::atomic<int> FInterval{-1};
  std::atomic<uint64_t> FStartGen{0};
};

TCurStatusLogger::TCurStatusLogger(TFillEvent aFill) : FFill(std::move(aFill)) {
  FLogThread = vorel::MakeThread<TCurStatusLogThread>(*this);
  AddLog(lolDebug, "TCurStatusLogger.Create");
}

TCurStatusLogger::~TCurStatusLogger() {
  AddLog(lolDebug, "TCurStatusLogger.Destroy");
  FLogThread.reset();
}

void TCurStatusLogger::Start(int aInterval) {
  if (FActive) return;  // already running: the interval stays
  FInterval = aInterval < kMinInterval ? kMinInterval : aInterval;
  SetActive(true);
}

void TCurStatusLogger::SetActive(bool aValue) {
  if (aValue == FActive) return;
  FActive = aValue;
  if (aValue) {
    FLogThread->StartTimer(FInterval);
  } else {
    FLogThread->StopTimer();
  }
}

void TCurStatusLogger::Snapshot() {
  if (!FActive) return;
  TJsonValue json = TJsonValue::Object();
  if (FFill) FFill(json);
  FLogStr = json.Dump();
  AddLog(lolDebug, "Buffer Status : " + FLogStr);
}

}  // namespace talk::meet
