#include "platform/qt/ending_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <thread>
#include <vector>

#include "tests/platform/qt_test_util.h"

namespace vorel {
namespace {

using test::ProcessEventsUntil;

// A signal reaches the owner's callback on the main thread, whichever thread
// the system gives it to; the earlier actions come back when the object goes,
// and a signal ignored at start (nohup) stays ignored.
TEST(EndingSignals, SignalsReachTheMainThreadAndTheEarlierActionsComeBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldHup {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &oldHup), 0);
  const std::thread::id mainId = std::this_thread::get_id();
  {
    std::vector<int> got;
    bool onMain = true;
    TEndingSignals ending([&](int aSignal) {
      got.push_back(aSignal);
      onMain = onMain && std::this_thread::get_id() == mainId;
    });
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "an ignored signal stays ignored";

    for (const int sig : {SIGTERM, SIGINT}) {
      got.clear();
      // From another thread, as a signal may arrive on any of them.
      std::thread([sig] { ::kill(::getpid(), sig); }).join();
      ASSERT_TRUE(ProcessEventsUntil([&] { return !got.empty(); })) << sig;
      EXPECT_EQ(got, std::vector<int>{sig});
    }
    // Several at once: one request (the exit runs once per wake).
    got.clear();
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !got.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(got, std::vector<int>{SIGTERM});
    EXPECT_TRUE(onMain);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  ::sigaction(SIGHUP, &oldHup, nullptr);
}

}  // namespace
}  // namespace vorel
