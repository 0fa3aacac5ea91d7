// The named shared block with its mutex and event, between threads of this
// process and between processes (the peer program shm_peer).
#include "foundation/ipc/mem_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/shm_objects.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

// A block name of its own for each test, removed before and after.
class ShmName {
 public:
  // The process id in the name keeps test runs going on at once apart. Removing first clears
  // whatever an earlier process with the same id left behind, so that the test starts from a new
  // block.
  explicit ShmName(const char* aTag)
      : FName(std::string("VorelShmTest_") + aTag + "_" + std::to_string(::getpid())) {
    test::RemoveSharedBlock(FName);
  }
  ~ShmName() { test::RemoveSharedBlock(FName); }
  const std::string& operator()() const { return FName; }

 private:
  std::string FName;
};

// aOffset counts bytes, not elements, so the callers pass multiples of 8 with room for eight bytes
// behind them. The access itself takes no lock: while others may write, the caller must hold the
// map's mutex.
uint64_t& At(TSharedMemMap& aMap, int aOffset) {
  return *reinterpret_cast<uint64_t*>(static_cast<char*>(aMap.Memory) + aOffset);
}

TEST(SharedMemMap, ObjectsAreThisUsersWithMode0600AndSharedBetweenOpeners) {
  ShmName name("mode");
  TSharedMemMap a(name(), 86, true);
  ASSERT_NE(a.Memory, nullptr);
  ASSERT_EQ(a.Lock(1000), kWaitObject0);
  a.Unlock();
  EXPECT_EQ(a.WaitEvent(0), kWaitTimeout);  // an event to wait for
  // The empty suffix stands for the block itself, the other two for its mutex and event.
  for (const char* suffix : {"", "_Mutex_", "_EventObj_"}) {
    const std::string obj = TSharedMemMap::ObjectName(name() + suffix);
    EXPECT_EQ(obj, "/" + name() + suffix + "." + std::to_string(::geteuid()));
    struct stat st {};
    // Linux shows shared memory objects as files under /dev/shm, so a plain stat reads their mode
    // and owner.
    ASSERT_EQ(::stat(("/dev/shm" + obj).c_str(), &st), 0) << obj;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << obj;
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // A new block is zero-filled; a second opener sees the first one's bytes.
  const auto* bytes = static_cast<const unsigned char*>(a.Memory);
  for (int i = 0; i < 86; ++i) ASSERT_EQ(bytes[i], 0) << i;
  std::memcpy(a.Memory, "dial", 4);
  TSharedMemMap b(name(), 86, true);
  ASSERT_NE(b.Memory, nullptr);
  EXPECT_EQ(std::memcmp(b.Memory, "dial", 4), 0);
}

TEST(SharedMemMap, RefusesObjectsThatOthersMayReachAndBadNames) {
  ShmName name("foreign");
  const std::string obj = TSharedMemMap::ObjectName(name());
  const int fd = ::shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The mode given to shm_open is cut by the umask, so the wide one is set afterwards.
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  ::close(fd);
  TSharedMemMap planted(name(), 64, true);
  EXPECT_EQ(planted.Memory, nullptr);
  // Nothing after a failed block: no mutex, no event.
  EXPECT_EQ(planted.Lock(10), kWaitFailed);
  EXPECT_EQ(planted.WaitEvent(10), kWaitFailed);

  for (const std::string& bad : {std::string(), std::string("a/b"), std::string("x\ny")}) {
    TSharedMemMap m(bad, 64, true);
    EXPECT_EQ(m.Memory, nullptr) << bad;
  }
  // A name of its own, since name() is still taken by the object with mode 0666: the refusal here
  // must come from the zero size alone.
  TSharedMemMap zero(name() + "z", 0, true);
  EXPECT_EQ(zero.Memory, nullptr);
}

TEST(SharedMemMap, EventIsOptionalAndWaitEventDropsAnEarlierSignal) {
  ShmName name("event");
  TSharedMemMap noEvent(name(), 16, false);
  ASSERT_NE(noEvent.Memory, nullptr);
  // Without an event the wait fails instead of running out, so a caller can tell the two apart.
  EXPECT_EQ(noEvent.WaitEvent(1000), kWaitFailed);
  noEvent.SetEvent();  // nothing to signal, no harm

  // Same block, but this opener asks for the event that the first one left out.
  TSharedMemMap m(name(), 16, true);
  m.SetEvent();
  EXPECT_EQ(m.WaitEvent(30), kWaitTimeout);  // reset first, as the platform's did
}

TEST(SharedMemMap, LockTimesOutWhileAnotherHolderKeepsIt) {
  ShmName name("busy");
  TSharedMemMap mine(name(), 16, true);
  TSharedMemMap theirs(name(), 16, true);
  std::atomic<bool> held{false}, release{false};
  // The holder thread both takes and releases the mutex through its own opener, so the main
  // thread's waits below contend for the shared mutex and not for one object.
  std::thread holder([&] {
    ASSERT_EQ(theirs.Lock(kWaitInfinite), kWaitObject0);
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
    theirs.Unlock();
  });
  while (!held) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(mine.Lock(50), kWaitTimeout);
  release = true;
  holder.join();
  EXPECT_EQ(mine.Lock(5000), kWaitObject0);
  mine.Unlock();
}

TEST(SharedMemMap, AMutexWhoseOwnerDiedIsHandedOverAsAbandoned) {
  ShmName name("dead");
  TSharedMemMap m(name(), 64, true);
  test::PeerProcess peer;
  ASSERT_TRUE(peer.Start(SHM_PEER_PATH, {"die", name()}));
  ASSERT_TRUE(peer.WaitForLine("LOCKED"));
  // The peer must be gone before the lock below, because it exits without releasing; only then is
  // the mutex ownerless.
  EXPECT_EQ(peer.WaitExit(), 0);
  // Abandoned still means acquired: this thread now owns the mutex and has to release it like any
  // other.
  EXPECT_EQ(m.Lock(5000), kWaitAbandoned);
  m.Unlock();
  EXPECT_EQ(m.Lock(5000), kWaitObject0);  // consistent again
  m.Unlock();
}

TEST(SharedMemMap, AnotherProcessHoldingTheMutexMakesAShortWaitRunOut) {
  ShmName name("hold");
  TSharedMemMap m(name(), 64, true);
  test::PeerProcess peer;
  ASSERT_TRUE(peer.Start(SHM_PEER_PATH, {"hold", name(), "1500"}));
  ASSERT_TRUE(peer.WaitForLine("LOCKED"));
  // The peer keeps the mutex for 1500 ms after its line, so a wait of 200 ms ends well within that
  // time.
  EXPECT_EQ(m.Lock(200), kWaitTimeout);
  ASSERT_TRUE(peer.WaitForLine("RELEASED"));
  EXPECT_EQ(m.Lock(5000), kWaitObject0);
  m.Unlock();
}

// ---- Threads and processes at once (ThreadSanitizer runs these)

TEST(SharedMemMapRace, ThreadsOnSeparateOpenersCountUnderTheMutex) {
  ShmName name("threads");
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::unique_ptr<TSharedMemMap>> maps;
  // All openers are made before any thread starts, which leaves the mutex as the only thing under
  // contention.
  for (int i = 0; i < kThreads; ++i)
    maps.push_back(std::make_unique<TSharedMemMap>(name(), 64, true));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      TSharedMemMap& m = *maps[static_cast<size_t>(i)];
      for (int r = 0; r < kRounds; ++r) {
        ASSERT_EQ(m.Lock(kWaitInfinite), kWaitObject0);
        const uint64_t v = At(m, 0);
        // Yielding between read and write widens the gap in which a broken mutex would show: two
        // threads that both read 5 would both write 6, and the total would fall short of 8000.
        std::this_thread::yield();
        At(m, 0) = v + 1;
        m.Unlock();
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(maps[0]->Lock(1000), kWaitObject0);
  EXPECT_EQ(At(*maps[0], 0), uint64_t{kThreads * kRounds});
  maps[0]->Unlock();
}

TEST(SharedMemMapRace, ProcessesAndAThreadCountUnderTheMutex) {
  ShmName name("procs");
  constexpr int kRounds = 3000;
  TSharedMemMap m(name(), 64, true);
  test::PeerProcess p1, p2;
  ASSERT_TRUE(p1.Start(SHM_PEER_PATH, {"count", name(), std::to_string(kRounds)}));
  ASSERT_TRUE(p2.Start(SHM_PEER_PATH, {"count", name(), std::to_string(kRounds)}));
  for (int r = 0; r < kRounds; ++r) {
    ASSERT_EQ(m.Lock(kWaitInfinite), kWaitObject0);
    const uint64_t v = At(m, 0);
    std::this_thread::yield();
    At(m, 0) = v + 1;
    m.Unlock();
  }
  ASSERT_TRUE(p1.WaitForLine("DONE", 60s));
  ASSERT_TRUE(p2.WaitForLine("DONE", 60s));
  ASSERT_EQ(m.Lock(1000), kWaitObject0);
  // Two peers and this thread add 3000 each, so 9000 in all.
  EXPECT_EQ(At(m, 0), uint64_t{3 * kRounds});
  m.Unlock();
}

// The writer's protocol: write under the mutex, release, then signal; the
// waiter wakes and reads under the mutex. The signaller repeats its signal
// until the waiter has counted it, since a signal before a wait is lost.
void HandOver(TSharedMemMap& aSender, int aRounds) {
  for (int i = 1; i <= aRounds; ++i) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      ASSERT_EQ(aSender.Lock(kWaitInfinite), kWaitObject0);
      const uint64_t seen = At(aSender, 8);
      aSender.Unlock();
      // At least, not equal: a repeated signal can wake the waiter twice in one round. If the
      // counter reaches 2 during round 1, round 2 ends without signalling.
      if (seen >= static_cast<uint64_t>(i)) break;
      // A failed assertion leaves only this function, so the caller still goes on to join its
      // thread or wait for its peer.
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "round " << i;
      aSender.SetEvent();
      std::this_thread::sleep_for(200us);
    }
  }
}

TEST(SharedMemMapRace, EventWakesAWaitingThread) {
  ShmName name("evthread");
  constexpr int kRounds = 100;
  TSharedMemMap sender(name(), 64, true);
  TSharedMemMap waiter(name(), 64, true);
  std::atomic<int> timeouts{0};
  std::thread t([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The limit lets the thread end by itself when no signal comes, so the join below returns.
      if (waiter.WaitEvent(10000) != kWaitObject0) {
        ++timeouts;
        return;
      }
      waiter.Lock(kWaitInfinite);
      At(waiter, 8) += 1;
      waiter.Unlock();
    }
  });
  HandOver(sender, kRounds);
  t.join();
  EXPECT_EQ(timeouts.load(), 0);
}

TEST(SharedMemMapRace, EventWakesAWaitingProcess) {
  ShmName name("evproc");
  constexpr int kRounds = 50;
  TSharedMemMap sender(name(), 64, true);
  test::PeerProcess peer;
  ASSERT_TRUE(peer.Start(SHM_PEER_PATH, {"wait", name(), std::to_string(kRounds)}));
  HandOver(sender, kRounds);
  EXPECT_TRUE(peer.WaitForLine("WOKE " + std::to_string(kRounds)));
  // A wait that ran out would have made the peer exit with 4.
  EXPECT_EQ(peer.WaitExit(), 0);
}

TEST(SharedMemMapRace, FirstOpenersRacingAllGetOneWorkingBlock) {
  ShmName name("first");
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<TSharedMemMap>> maps(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // The vector already has its full size and each thread fills only its own slot, so no lock
      // is needed here.
      maps[static_cast<size_t>(i)] = std::make_unique<TSharedMemMap>(name(), 4096, true);
    });
  go = true;
  for (auto& t : threads) t.join();
  for (auto& m : maps) {
    ASSERT_NE(m->Memory, nullptr);
    ASSERT_EQ(m->Lock(1000), kWaitObject0);
    // The last eight bytes of the block, 4088 to 4095, which are in reach only if the whole size
    // is mapped.
    At(*m, 4088) += 1;
    m->Unlock();
  }
  // Six is reached only when every opener mapped the same block. The threads are joined by now, so
  // the read needs no mutex.
  EXPECT_EQ(At(*maps[0], 4088), uint64_t{kThreads});
}

}  // namespace
}  // namespace vorel
