#include "platform/qt/main_thread_invoker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/qt_test_util.h"

namespace vorel {
namespace {

using test::ProcessEventsUntil;

TEST(QtMainThreadInvoker, PostsRunInOrderOnTheGuiThread) {
  TQtMainThreadInvoker invoker;
  ASSERT_EQ(&MainThread(), &invoker);
  EXPECT_TRUE(invoker.IsMainThread());
  std::vector<int> order;  // touched only on the GUI thread
  std::atomic<bool> workerSawMain{true};
  std::thread worker([&] {
    workerSawMain = invoker.IsMainThread();
    for (int i = 0; i < 100; ++i) {
      invoker.Post([&order, &invoker, i] {
        EXPECT_TRUE(invoker.IsMainThread());
        order.push_back(i);
      });
    }
  });
  worker.join();
  EXPECT_FALSE(workerSawMain);
  EXPECT_TRUE(order.empty());  // nothing runs until the event loop does
  ASSERT_TRUE(ProcessEventsUntil([&] { return order.size() == 100; }));
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(order[i], i);
  }
}

TEST(QtMainThreadInvoker, SynchronousCallsRunOrAreCancelled) {
  TQtMainThreadInvoker invoker;
  // On the GUI thread a call runs at once.
  bool ran = false;
  EXPECT_TRUE(invoker.Call([&] { ran = true; }, TCancelToken()));
  EXPECT_TRUE(ran);

  // From a worker, while the event loop runs.
  std::atomic<int> result{-1};
  int value = 0;
  std::thread caller([&] { result = invoker.Call([&] { value = 42; }, TCancelToken()) ? 1 : 0; });
  ASSERT_TRUE(ProcessEventsUntil([&] { return result.load() != -1; }));
  caller.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(value, 42);

  // The owner cancels before joining while the GUI thread is not pumping: the
  // worker's call returns false and the function never runs.
  TCancelToken token;
  std::atomic<bool> started{false};
  std::atomic<bool> cancelledRan{false};
  result = -1;
  std::thread waiting([&] {
    started = true;
    result = invoker.Call([&] { cancelledRan = true; }, token) ? 1 : 0;
  });
  while (!started) std::this_thread::yield();
  token.Cancel();
  waiting.join();
  EXPECT_EQ(result, 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(cancelledRan);
}

// Counts what reaches the Qt invoker, so the test knows when a worker's call
// has been queued.
class TCountingInvoker final : public IMainThreadInvoker {
 public:
  void Post(std::function<void()> fn) override {
    inner_.Post(std::move(fn));
    ++posted;
  }
  bool IsMainThread() const override { return inner_.IsMainThread(); }
  std::atomic<int> posted{0};

 private:
  TQtMainThreadInvoker inner_{false};
};

TEST(QtMainThreadInvoker, DestructionDropsQueuedFunctionsAndReleasesCallers) {
  auto invoker = std::make_unique<TCountingInvoker>();
  TCountingInvoker* raw = invoker.get();
  bool posted = false;
  invoker->Post([&] { posted = true; });
  std::atomic<int> result{-1};
  std::thread caller([&] { result = raw->Call([] {}, TCancelToken()) ? 1 : 0; });
  // Nothing pumps meanwhile, so the call stays queued.
  while (raw->posted < 2) std::this_thread::yield();
  invoker.reset();
  caller.join();
  EXPECT_EQ(result, 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(posted);
}

TEST(QtMainThreadInvoker, InstallsItselfOnlyForItsLifetime) {
  {
    TQtMainThreadInvoker invoker;
    EXPECT_EQ(&MainThread(), &invoker);
    TQtMainThreadInvoker quiet(false);
    EXPECT_EQ(&MainThread(), &invoker);
  }
  EXPECT_FALSE(HasMainThread());
}

TEST(QtMainThreadInvoker, AnExceptionInAPostedFunctionIsContained) {
  TQtMainThreadInvoker invoker;
  bool after = false;
  invoker.Post([] { throw std::runtime_error("boom"); });
  invoker.Post([&] { after = true; });
  ASSERT_TRUE(ProcessEventsUntil([&] { return after; }));
}

}  // namespace
}  // namespace vorel
