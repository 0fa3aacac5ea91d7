// The ending signals' hand-over under load: threads send TERM while the main
// thread takes the requests, and while the object goes (its earlier action,
// here a counting handler, takes over).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/qt/ending_signals.h"

namespace vorel {
namespace {

std::atomic<int> gEarlierCalls{0};

extern "C" void CountEarlier(int) {
  gEarlierCalls.fetch_add(1, std::memory_order_relaxed);
}

TEST(EndingSignalsRace, SignalsFromManyThreadsWhileTakenAndWhileTheObjectGoes) {
  std::unique_ptr<QCoreApplication> app;
  int argc = 1;
  char name[] = "ending_signals_race";
  char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

  struct sigaction counting {
  }, before{};
  counting.sa_handler = CountEarlier;
  sigemptyset(&counting.sa_mask);
  counting.sa_flags = SA_RESTART;
  ASSERT_EQ(::sigaction(SIGTERM, &counting, &before), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  int requests = 0;
  auto ending = std::make_unique<TEndingSignals>([&](int aSignal) {
    EXPECT_EQ(aSignal, SIGTERM);
    ++requests;
  });
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      while (!stop.load()) {
        ::kill(::getpid(), SIGTERM);
        sent.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  QElapsedTimer timer;
  timer.start();
  while (requests < 20 && timer.elapsed() < 10000) QCoreApplication::processEvents();
  EXPECT_GE(requests, 20);
  // The object goes while the signals keep coming: the earlier action
  // answers them afterwards.
  ending.reset();
  const int before_reset = gEarlierCalls.load();
  timer.restart();
  while (gEarlierCalls.load() == before_reset && timer.elapsed() < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  for (auto& t : senders) t.join();
  EXPECT_GT(gEarlierCalls.load(), before_reset);
  EXPECT_GT(sent.load(), 0);
  ::sigaction(SIGTERM, &before, nullptr);
}

}  // namespace
}  // namespace vorel
