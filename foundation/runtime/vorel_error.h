// EVorelError: our exceptions, which keep where they were made.
//
// A crash trace names the function that threw from the stack recorded at the
// throw. In the optimised build that frame is often gone: the thrower was
// inlined into its caller, or its throwing path moved to a ".cold" part or a
// clone that the dynamic symbol table does not name. The place where the
// exception object was made is known at compile time, so it survives every
// optimisation; the trace writes it as its first stack line.
#pragma once

#include <stdexcept>
#include <string>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace vorel {

#if defined(__cpp_lib_source_location)
using TSourcePlace = std::source_location;
#else
// Where the library has no std::source_location (clang 14 with GCC 12's
// library, the fuzz build): the same three facts from the compiler's
// built-ins; the function is named without its signature there.
struct TSourcePlace {
  static constexpr TSourcePlace current(const char* aFile = __builtin_FILE(),
                                        const char* aFunction = __builtin_FUNCTION(),
                                        unsigned aLine = __builtin_LINE()) noexcept {
    return TSourcePlace{aFile, aFunction, aLine};
  }
  constexpr const char* file_name() const noexcept { return File; }
  constexpr const char* function_name() const noexcept { return Function; }
  constexpr unsigned line() const noexcept { return Line; }
  const char* File = "";
  const char* Function = "";
  unsigned Line = 0;
};
#endif

class EVorelError : public std::runtime_error {
 public:
  explicit EVorelError(const std::string& aMessage,
                       const TSourcePlace& aWhere = TSourcePlace::current())
      : std::runtime_error(aMessage), FWhere(aWhere) {}

  // The function, file and line of the expression that made the exception.
  const TSourcePlace& Where() const noexcept { return FWhere; }

 private:
  TSourcePlace FWhere;
};

}  // namespace vorel
