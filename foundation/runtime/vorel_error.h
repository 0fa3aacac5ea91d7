// EVorelError: our exceptions, which keep where they were made.
//
// A crash trace names the function that threw from the stack recorded at the
// throw. In the optimised build that frame is often gone: the thrower was
// inlined into its caller, or its throwing path moved to a ".cold" part or a
// clone that the dynamic symbol table does not name. The place where the
// exception object was made is known at compile time, so it survives every
// optimisation; the trace writes it as its first stack line.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace vorel {

class EVorelError : public std::runtime_error {
 public:
  explicit EVorelError(const std::string& aMessage,
                       const std::source_location& aWhere = std::source_location::current())
      : std::runtime_error(aMessage), FWhere(aWhere) {}

  // The function, file and line of the expression that made the exception.
  const std::source_location& Where() const noexcept { return FWhere; }

 private:
  std::source_location FWhere;
};

}  // namespace vorel
