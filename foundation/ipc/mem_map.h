// A named shared-memory block with its named mutex and auto-reset event,
// shared between processes of the same user (the screen-capture hand-over and
// the dialer bridge).
//
// Every name becomes a POSIX shared-memory object of this user, suffixed with
// the uid and created with mode 0600:
//   "/<name>.<uid>"             the block itself, aSize bytes, zero-filled;
//   "/<name>_Mutex_.<uid>"      a process-shared robust mutex;
//   "/<name>_EventObj_.<uid>"   an auto-reset event: one 32-bit word that a
//                               waiter sleeps on with a shared futex.
// Whichever process comes first creates an object, the others open it; an
// object that is not this user's, or that others may read or write, is
// refused. The objects stay in /dev/shm after the last holder closes them,
// so that a program that restarts finds the same block as its peer (logind
// removes a user's objects when the user's last session ends).
//
// Other programs that stand in for a peer (the dialer) must make the same
// objects: the control objects' layouts are written out below.
#pragma once

#include <cstdint>
#include <string>

namespace vorel {

// Wait results, as the platform's wait functions gave them.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitAbandoned = 0x80;  // the owner died; the caller owns it now
inline constexpr uint32_t kWaitTimeout = 0x102;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
// A time-out that never runs out.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

class TSharedMemMap {
 public:
  // Makes or opens the block, maps all of it, and makes or opens the mutex
  // and, with aEventObjUse, the event. Never throws: a failed step leaves the
  // later parts unmade (no block: nothing else; no mapping: no mutex and no
  // event; no mutex: the event is still made). Failures are logged; users
  // check Memory before touching the block.
  TSharedMemMap(const std::string& aFileName, int32_t aSize, bool aEventObjUse);
  ~TSharedMemMap();
  TSharedMemMap(const TSharedMemMap&) = delete;
  TSharedMemMap& operator=(const TSharedMemMap&) = delete;

  // Waits for the mutex at most aTimeOut ms: kWaitObject0 (held),
  // kWaitAbandoned (held; its last owner died holding it), kWaitTimeout, or
  // kWaitFailed (no mutex).
  uint32_t Lock(uint32_t aTimeOut);
  // Releases the mutex this thread holds.
  void Unlock();
  // Signals the event when there is one: one waiter (now or later) passes.
  void SetEvent();
  // Without an event: kWaitFailed at once. Otherwise first resets the event,
  // then waits for it at most aTimeOut ms: kWaitObject0 or kWaitTimeout.
  // A signal given before the call is therefore lost.
  uint32_t WaitEvent(uint32_t aTimeOut);

  int32_t Size() const { return FSize; }
  const std::string& FileName() const { return FFileName; }

  // The mapped block, or nullptr.
  void* Memory = nullptr;

  // The object name of a block, mutex or event name ("/<name>.<uid>").
  static std::string ObjectName(const std::string& aName);

  // Layout of the mutex object (its first 64 bytes are the mutex, then the
  // ready mark) and of the event object (the word at offset 0 is 1 when set,
  // the ready mark at offset 4).
  static constexpr uint32_t kReadyMark = 0x564D4D31;  // 'VMM1'

 private:
  std::string FFileName;
  int32_t FSize = 0;
  void* FMutexMap = nullptr;
  void* FEventMap = nullptr;
  void* FMutex = nullptr;  // pthread_mutex_t inside FMutexMap
  void* FEvent = nullptr;  // the event word inside FEventMap
};

}  // namespace vorel
