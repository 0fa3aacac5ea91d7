// Error lines of the Qt adapters, routed to the application logger.
#pragma once

#include <string>

namespace vorel {

void PlatformLogError(const std::string& aText);

}  // namespace vorel
