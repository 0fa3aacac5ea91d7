// A recursive lock with a scoped guard, in place of the desktop platform's
// critical section. Owners guard their buffers and queues with it.
#pragma once

#include <mutex>

namespace vorel {

class TSimpleLocker;

// Holds a TSimpleLocker from its creation to its end. Move-only: the lock is
// released on the thread that took it.
class [[nodiscard]] TAutoLockObj {
 public:
  explicit TAutoLockObj(TSimpleLocker& aLock);
  TAutoLockObj(TAutoLockObj&& aOther) noexcept : fLock(aOther.fLock) { aOther.fLock = nullptr; }
  TAutoLockObj(const TAutoLockObj&) = delete;
  TAutoLockObj& operator=(const TAutoLockObj&) = delete;
  TAutoLockObj& operator=(TAutoLockObj&&) = delete;
  ~TAutoLockObj();

 private:
  TSimpleLocker* fLock;
};

class TSimpleLocker {
 public:
  TSimpleLocker() = default;
  TSimpleLocker(const TSimpleLocker&) = delete;
  TSimpleLocker& operator=(const TSimpleLocker&) = delete;

  // Recursive for the owning thread; every Lock needs its UnLock.
  void Lock() { fSection.lock(); }
  void Acquire() { fSection.lock(); }
  void UnLock() { fSection.unlock(); }
  void Release() { fSection.unlock(); }

  // The lock is held until the returned guard ends.
  TAutoLockObj ProtectMethod() { return TAutoLockObj(*this); }

  // BasicLockable, for std::lock_guard and std::scoped_lock.
  void lock() { fSection.lock(); }
  void unlock() { fSection.unlock(); }
  bool try_lock() { return fSection.try_lock(); }

 private:
  std::recursive_mutex fSection;
};

inline TAutoLockObj::TAutoLockObj(TSimpleLocker& aLock) : fLock(&aLock) {
  fLock->Lock();
}

inline TAutoLockObj::~TAutoLockObj() {
  if (fLock) fLock->UnLock();
}

}  // namespace vorel
