// INT, TERM and HUP end the program the way its own exit does (the session
// closes its database and writes its positions), instead of by the signal's
// default action: a desktop logout, `kill` and systemd send TERM, a closed
// terminal HUP, Ctrl+C INT.
//
// The handler does only what a signal handler may: it writes the signal's
// number to a pipe. A QSocketNotifier on the thread that made the object
// (the main thread) reads it and calls OnEnd there. A signal that the
// process inherited as ignored (nohup) stays ignored.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vorel {

class TEndingSignals {
 public:
  // Installs the handlers. One object per process at a time; main thread.
  explicit TEndingSignals(std::function<void(int aSignal)> aOnEnd);
  // Puts the earlier actions back. (The pipe stays for a later object.)
  ~TEndingSignals();
  TEndingSignals(const TEndingSignals&) = delete;
  TEndingSignals& operator=(const TEndingSignals&) = delete;

  // The signals handled: SIGINT, SIGTERM, SIGHUP.
  static const int kSignals[3];

 private:
  void Drain();

  std::function<void(int)> FOnEnd;
  int FRead = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FInstalled[3] = {};
};

}  // namespace vorel
