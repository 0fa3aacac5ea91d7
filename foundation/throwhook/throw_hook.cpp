// The throw hook: a program that links this library records, at every C++
// throw, the calling thread's stack (RecordThrownStack), so that a crash
// trace shows where an exception was raised rather than where the catch-all
// caught it. It replaces the C++ runtime's __cxa_throw by symbol
// interposition and then calls the next definition (the sanitizer's, or the
// runtime's own), so throwing behaves as before. Only programs link it: a
// library must not change how every test executable throws.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include "foundation/system/stack_trace.h"

namespace {

using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));
using TDestructor = void (*)(void*);

TCxaThrow NextCxaThrow() {
  static const TCxaThrow next = reinterpret_cast<TCxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

}  // namespace

// Defined where the runtime's header declares it, with its exact signature.
namespace __cxxabiv1 {

extern "C" void __cxa_throw(void* aThrown, std::type_info* aType, TDestructor aDestructor) {
  void* frames[64];
  // Frame 0 is this hook; the thrower's frame comes next.
  const int n = ::backtrace(frames, 64);
  if (n > 1) vorel::RecordThrownStack(frames + 1, n - 1, aThrown);
  NextCxaThrow()(aThrown, aType, aDestructor);
  __builtin_unreachable();
}

}  // namespace __cxxabiv1
