// The buffer status logger: while active, a thread has the room manager
// fill a fresh JSON object on the main thread at a fixed interval, keeps its
// text as the latest snapshot and logs it. Made and freed by the room
// manager when the meeting server asks for logging.
//
// Threads: the snapshot, GetLogStr, Start and the destructor run on the main
// thread; the logger's own thread only decides when (it waits on the
// process clock, so tests move a manual clock).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "foundation/runtime/sync_thread.h"
#include "meeting/wire/cmd_json.h"

namespace talk::meet {

class TCurStatusLogger {
 public:
  using TFillEvent = std::function<void(TJsonValue& aJson)>;
  // The shortest interval taken; a smaller one from the server is raised to
  // it, so the main thread is never asked back to back.
  static constexpr int kMinInterval = 100;

  explicit TCurStatusLogger(TFillEvent aFill);
  ~TCurStatusLogger();
  TCurStatusLogger(const TCurStatusLogger&) = delete;
  TCurStatusLogger& operator=(const TCurStatusLogger&) = delete;

  void Start(int aInterval);
  void Stop() { SetActive(false); }
  void SetActive(bool aValue);
  bool Active() const { return FActive; }
  int Interval() const { return FInterval; }
  // The latest snapshot's text; empty before the first.
  std::string GetLogStr() const { return FLogStr; }

 private:
  class TCurStatusLogThread;
  void Snapshot();

  TFillEvent FFill;
  bool FActive = false;
  int FInterval = 2000;
  std::string FLogStr;  // main thread only
  vorel::TThreadPtr<TCurStatusLogThread> FLogThread;
};

}  // namespace talk::meet
