#include "foundation/ipc/wmsg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
constexpr auto kQuietSpell = 30ms;

// Short waits so a burst drains in milliseconds; the pacing itself is the
// same as with the defaults.
const TWMsgListenerTimes kFast{1ms, 5ms};

// A message that counts its own destruction.
struct TCountedMsg : TWMsgObj {
  TCountedMsg(int aNo, std::atomic<int>& aFreed) : No(aNo), Freed(aFreed) {}
  ~TCountedMsg() override { ++Freed; }
  int No;
  std::atomic<int>& Freed;
};

struct TReceiver {
  std::vector<int> Got;
  std::vector<std::thread::id> Threads;
  TWMsgObjReceiveNotify Handler() {
    return [this](std::unique_ptr<TWMsgObj> aObj) {
      Threads.push_back(std::this_thread::get_id());
      Got.push_back(static_cast<TCountedMsg&>(*aObj).No);
    };  // the handler owns aObj; it is freed here
  }
};

TEST(WMsgListener, OverflowDeliversTheFirstHundredInOrderAndFreesTheRest) {
  THandPumpedInvoker main;
  std::atomic<int> freed{0};
  TReceiver rcv;
  TWMsgListernPool pool(kFast);
  TWMsgListener* l = pool.GetWMsgListner();
  l->SetOnReceive(rcv.Handler());
  for (int i = 0; i < 150; ++i) l->PushMsg(std::make_unique<TCountedMsg>(i, freed));
  // The 50 that found the queue full were freed at once, undelivered.
  EXPECT_EQ(freed, 50);
  EXPECT_TRUE(rcv.Got.empty());

  ASSERT_TRUE(main.PumpUntil([&] { return rcv.Got.size() >= 100; }, kPatience));
  main.PumpUntil([] { return false; }, kQuietSpell);
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(rcv.Got, expected);
  EXPECT_EQ(freed, 150);
  for (auto id : rcv.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  pool.PutWMsgListner(l);
}

TEST(WMsgListener, PushesFromManyThreadsAllArriveInEachProducersOrder) {
  THandPumpedInvoker main;
  std::atomic<int> freed{0};
  TReceiver rcv;
  TWMsgListener l(kFast);
  l.SetActive(true);
  l.SetOnReceive(rcv.Handler());
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 20; ++i) l.PushMsg(std::make_unique<TCountedMsg>(p * 100 + i, freed));
    });
  for (auto& t : producers) t.join();
  ASSERT_TRUE(main.PumpUntil([&] { return rcv.Got.size() >= 80; }, kPatience));
  std::vector<int> last(4, -1);
  for (int no : rcv.Got) {
    EXPECT_GT(no % 100, last[no / 100]);
    last[no / 100] = no % 100;
  }
  EXPECT_EQ(last, (std::vector<int>{19, 19, 19, 19}));
}

TEST(WMsgListener, WithoutHandlerOrWhileInactiveObjectsAreFreed) {
  THandPumpedInvoker main;
  std::atomic<int> freed{0};
  TWMsgListener l(kFast);
  // Inactive (in the pool): a late push from a former consumer's producer
  // is freed at once, never kept for the next consumer.
  l.PushMsg(std::make_unique<TCountedMsg>(1, freed));
  EXPECT_EQ(freed, 1);

  l.SetActive(true);  // no handler: delivery frees the object
  l.PushMsg(std::make_unique<TCountedMsg>(2, freed));
  ASSERT_TRUE(main.PumpUntil([&] { return freed == 2; }, kPatience));

  TReceiver rcv;
  l.SetOnReceive(rcv.Handler());
  // Deactivating drops the handler and frees what is queued, undelivered.
  for (int i = 0; i < 5; ++i) l.PushMsg(std::make_unique<TCountedMsg>(10 + i, freed));
  l.SetActive(false);
  EXPECT_EQ(freed, 7);
  // Active again, the handler is gone: delivery frees the object.
  l.SetActive(true);
  l.PushMsg(std::make_unique<TCountedMsg>(20, freed));
  ASSERT_TRUE(main.PumpUntil([&] { return freed == 8; }, kPatience));
  main.PumpUntil([] { return false; }, kQuietSpell);
  EXPECT_TRUE(rcv.Got.empty());
}

TEST(WMsgListener, DeliveryQueuedForAFreedListenerDoesNothing) {
  THandPumpedInvoker main;
  std::atomic<int> freed{0};
  TReceiver rcv;
  auto l = std::make_unique<TWMsgListener>(kFast);
  l->SetActive(true);
  l->SetOnReceive(rcv.Handler());
  l->PushMsg(std::make_unique<TCountedMsg>(1, freed));
  ASSERT_TRUE(WaitUntilTrue([&] { return main.Pending() > 0; }));
  l.reset();  // joins the work thread, frees the queued object
  EXPECT_EQ(freed, 1);
  main.PumpAll();  // the stale delivery finds no listener
  EXPECT_TRUE(rcv.Got.empty());
}

TEST(WMsgListernPool, RecyclesListenersEmptyAndWithoutHandler) {
  THandPumpedInvoker main;
  std::atomic<int> freed{0};
  TReceiver rcv;
  TWMsgListernPool pool(kFast);
  TWMsgListener* a = pool.GetWMsgListner();
  TWMsgListener* b = pool.GetWMsgListner();
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->Active());
  EXPECT_EQ(pool.Count(), 2u);

  a->SetOnReceive(rcv.Handler());
  for (int i = 0; i < 3; ++i) a->PushMsg(std::make_unique<TCountedMsg>(i, freed));
  pool.PutWMsgListner(a);
  pool.PutWMsgListner(nullptr);
  TWMsgListener foreign(kFast);
  foreign.SetActive(true);
  pool.PutWMsgListner(&foreign);  // not the pool's: left alone
  EXPECT_TRUE(foreign.Active());
  EXPECT_FALSE(a->Active());
  EXPECT_EQ(freed, 3);

  TWMsgListener* again = pool.GetWMsgListner();
  EXPECT_EQ(again, a);
  EXPECT_EQ(pool.Count(), 2u);
  // Nothing queued and no handler: a new object is freed on delivery, and
  // nothing reaches the former consumer.
  again->PushMsg(std::make_unique<TCountedMsg>(30, freed));
  ASSERT_TRUE(main.PumpUntil([&] { return freed == 4; }, kPatience));
  main.PumpUntil([] { return false; }, kQuietSpell);
  EXPECT_TRUE(rcv.Got.empty());
  pool.PutWMsgListner(b);
}

TEST(WMsgListernPool, ProcessPoolIsMadeOnFirstUseAndJoinedAtDeinit) {
  THandPumpedInvoker main;
  std::atomic<int> freed{0};
  TReceiver rcv;
  InitWMsgListernPool(kFast);
  TWMsgListener* l = gWMsgListernPool().GetWMsgListner();
  l->SetOnReceive(rcv.Handler());
  l->PushMsg(std::make_unique<TCountedMsg>(7, freed));
  ASSERT_TRUE(main.PumpUntil([&] { return !rcv.Got.empty(); }, kPatience));
  EXPECT_EQ(rcv.Got, std::vector<int>{7});
  l->PushMsg(std::make_unique<TCountedMsg>(8, freed));
  DeinitWMsgListernPool();  // joins, frees the undelivered object
  EXPECT_EQ(freed, 2);
  main.PumpAll();
  EXPECT_EQ(rcv.Got, std::vector<int>{7});
  EXPECT_EQ(gWMsgListernPool().Count(), 0u);  // made again on use
  DeinitWMsgListernPool();
}

}  // namespace
}  // namespace vorel
