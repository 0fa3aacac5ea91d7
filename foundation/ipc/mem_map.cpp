#include "foundation/ipc/mem_map.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/string_concat_warnings.h"

namespace vorel {

namespace {

constexpr const char* kMemMapClass = "TSharedMemMap";
constexpr size_t kMutexObjSize = 128;  // the mutex in the first 64 bytes, the mark at 64
constexpr size_t kMutexMarkOffset = 64;
constexpr size_t kEventObjSize = 64;  // the word at 0, the mark at 4
constexpr size_t kEventMarkOffset = 4;
// How long an opener waits for the creator to finish a control object: the
// creator does nothing else between its create and its mark.
constexpr auto kReadyWait = std::chrono::milliseconds(2000);

static_assert(sizeof(pthread_mutex_t) <= kMutexMarkOffset, "the mutex must fit before its mark");

VOREL_STRING_CONCAT_WARNINGS_OFF
void MemMapLog(const std::string& aName, const std::string& aWhat) {
  AddLog(lolError, std::string(kMemMapClass) + ".Create / " + aName + " : " + aWhat);
}
VOREL_STRING_CONCAT_WARNINGS_ON

// A name that is one path component of a sensible length.
bool PlainObjectName(const std::string& aName) {
  if (aName.empty() || aName.size() > 200) return false;
  for (unsigned char c : aName)
    if (c < 0x20 || c == '/' || c == 0x7f) return false;
  return true;
}

uint32_t LoadMark(void* aMap, size_t aOffset) {
  return __atomic_load_n(reinterpret_cast<uint32_t*>(static_cast<char*>(aMap) + aOffset),
                         __ATOMIC_ACQUIRE);
}

void StoreMark(void* aMap, size_t aOffset) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(static_cast<char*>(aMap) + aOffset),
                   TSharedMemMap::kReadyMark, __ATOMIC_RELEASE);
}

// Creates or opens the object and maps aSize bytes of it; nullptr on failure
// (logged). aCreated tells whether this call made it.
void* MapObject(const std::string& aName, size_t aSize, bool& aCreated) {
  aCreated = false;
  const std::string obj = TSharedMemMap::ObjectName(aName);
  int fd = ::shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    aCreated = true;
  } else if (errno == EEXIST) {
    fd = ::shm_open(obj.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    MemMapLog(aName, std::string("shm_open: ") + std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    MemMapLog(aName, "the object is not this user's own");
    ::close(fd);
    return nullptr;
  }
  // The creator sizes a new object; an opener that comes first (or finds a
  // smaller one) grows it, so no mapped byte lies past the end.
  if (static_cast<size_t>(st.st_size) < aSize && ::ftruncate(fd, static_cast<off_t>(aSize)) != 0) {
    MemMapLog(aName, std::string("ftruncate: ") + std::strerror(errno));
    ::close(fd);
    if (aCreated) ::shm_unlink(obj.c_str());
    return nullptr;
  }
  void* p = ::mmap(nullptr, aSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    MemMapLog(aName, std::string("mmap: ") + std::strerror(errno));
    if (aCreated) ::shm_unlink(obj.c_str());
    return nullptr;
  }
  return p;
}

bool WaitReady(void* aMap, size_t aOffset) {
  const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
  while (LoadMark(aMap, aOffset) != TSharedMemMap::kReadyMark) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

long Futex(uint32_t* aWord, int aOp, uint32_t aVal, const timespec* aTimeout) {
  return ::syscall(SYS_futex, aWord, aOp, aVal, aTimeout, nullptr, 0);
}

}  // namespace

std::string TSharedMemMap::ObjectName(const std::string& aName) {
  return "/" + aName + "." + std::to_string(::geteuid());
}

TSharedMemMap::TSharedMemMap(const std::string& aFileName, int32_t aSize, bool aEventObjUse)
    : FFileName(aFileName), FSize(aSize) {
  if (aSize <= 0 || !PlainObjectName(aFileName)) {
    MemMapLog(aFileName, "invalid name or size " + std::to_string(aSize));
    return;
  }
  bool created = false;
  void* block = MapObject(aFileName, static_cast<size_t>(aSize), created);
  if (!block) return;  // no mapping: neither mutex nor event
  Memory = block;

  const std::string mutexName = aFileName + "_Mutex_";
  if (void* m = MapObject(mutexName, kMutexObjSize, created)) {
    FMutexMap = m;
    auto* mtx = static_cast<pthread_mutex_t*>(m);
    bool ready = false;
    if (created) {
      pthread_mutexattr_t attr;
      pthread_mutexattr_init(&attr);
      pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
      ready = pthread_mutex_init(mtx, &attr) == 0;
      pthread_mutexattr_destroy(&attr);
      if (ready) StoreMark(m, kMutexMarkOffset);
    } else {
      ready = WaitReady(m, kMutexMarkOffset);
    }
    if (ready)
      FMutex = mtx;
    else
      MemMapLog(mutexName, "the mutex was never made ready");
  }

  if (!aEventObjUse) return;
  const std::string eventName = aFileName + "_EventObj_";
  if (void* e = MapObject(eventName, kEventObjSize, created)) {
    FEventMap = e;
    bool ready = true;
    if (created) {
      __atomic_store_n(static_cast<uint32_t*>(e), 0u, __ATOMIC_RELAXED);  // not set
      StoreMark(e, kEventMarkOffset);
    } else {
      ready = WaitReady(e, kEventMarkOffset);
    }
    if (ready)
      FEvent = e;
    else
      MemMapLog(eventName, "the event was never made ready");
  }
}

TSharedMemMap::~TSharedMemMap() {
  if (FEventMap) ::munmap(FEventMap, kEventObjSize);
  if (FMutexMap) ::munmap(FMutexMap, kMutexObjSize);
  if (Memory) ::munmap(Memory, static_cast<size_t>(FSize));
}

uint32_t TSharedMemMap::Lock(uint32_t aTimeOut) {
  if (!FMutex) return kWaitFailed;
  auto* mtx = static_cast<pthread_mutex_t*>(FMutex);
  int rc;
  if (aTimeOut == kWaitInfinite) {
    rc = pthread_mutex_lock(mtx);
  } else {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += aTimeOut / 1000;
    ts.tv_nsec += static_cast<long>(aTimeOut % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_timedlock(mtx, &ts);
  }
  switch (rc) {
    case 0:
      return kWaitObject0;
    case EOWNERDEAD:
      // The holder died inside its write; the block may be half written,
      // which the caller learns from the result.
      pthread_mutex_consistent(mtx);
      return kWaitAbandoned;
    case ETIMEDOUT:
      return kWaitTimeout;
    default:
      return kWaitFailed;
  }
}

void TSharedMemMap::Unlock() {
  if (FMutex) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(FMutex));
}

void TSharedMemMap::SetEvent() {
  if (!FEvent) return;
  auto* word = static_cast<uint32_t*>(FEvent);
  __atomic_store_n(word, 1u, __ATOMIC_SEQ_CST);
  Futex(word, FUTEX_WAKE, 1, nullptr);
}

uint32_t TSharedMemMap::WaitEvent(uint32_t aTimeOut) {
  if (!FEvent) return kWaitFailed;
  auto* word = static_cast<uint32_t*>(FEvent);
  __atomic_store_n(word, 0u, __ATOMIC_SEQ_CST);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeOut);
  for (;;) {
    uint32_t expected = 1;
    if (__atomic_compare_exchange_n(word, &expected, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return kWaitObject0;
    if (aTimeOut == kWaitInfinite) {
      Futex(word, FUTEX_WAIT, 0, nullptr);
      continue;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return kWaitTimeout;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // Sleeps only while the word is still 0 (a signal in between returns at
    // once); every wake-up checks again.
    Futex(word, FUTEX_WAIT, 0, &ts);
  }
}

}  // namespace vorel
