#include "platform/qt/ending_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace vorel {

namespace {

// The pipe, made with the first object and kept for the process's life: a
// handler still running on another thread while an object goes never
// writes to a closed (or reused) descriptor.
int gReadFd = -1;
std::atomic<int> gWriteFd{-1};
struct sigaction gEarlier[3];

extern "C" void OnEndingSignal(int aSignal) {
  const int saved = errno;
  const int fd = gWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(aSignal);
    // A full pipe already holds a request to end; dropping this one is fine.
    [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

const int TEndingSignals::kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

TEndingSignals::TEndingSignals(std::function<void(int aSignal)> aOnEnd)
    : FOnEnd(std::move(aOnEnd)) {
  if (gReadFd < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::runtime_error("TEndingSignals: no pipe");
    gReadFd = fds[0];
    gWriteFd.store(fds[1]);
  }
  FRead = gReadFd;
  // What came after an earlier object went is not this one's.
  unsigned char stale[64];
  while (::read(FRead, stale, sizeof stale) > 0) {
  }
  FNotifier = std::make_unique<QSocketNotifier>(FRead, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
  for (int i = 0; i < 3; ++i) {
    struct sigaction old {};
    ::sigaction(kSignals[i], nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // as under nohup: stays ignored
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted calls of other threads go on as if nothing happened.
    sa.sa_flags = SA_RESTART;
    FInstalled[i] = ::sigaction(kSignals[i], &sa, &gEarlier[i]) == 0;
  }
}

TEndingSignals::~TEndingSignals() {
  for (int i = 0; i < 3; ++i)
    if (FInstalled[i]) ::sigaction(kSignals[i], &gEarlier[i], nullptr);
  FNotifier.reset();
}

void TEndingSignals::Drain() {
  unsigned char buf[16];
  int last = 0;
  ssize_t n;
  while ((n = ::read(FRead, buf, sizeof buf)) > 0) last = buf[n - 1];
  // One request however many signals came; the handler may run it again
  // later (a second TERM while the exit is under way), which exit allows.
  if (last != 0 && FOnEnd) FOnEnd(last);
}

}  // namespace vorel
