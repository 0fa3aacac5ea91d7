// Logging from the comm layer. The process logger arrives with the foundation
// logger; until it does, lines go nowhere. Levels follow the logger's.
#pragma once

#include <string_view>

namespace talk {

enum TCommLogLevel { clDebug, clInfo, clWarn, clError };

void CommLog(TCommLogLevel aLevel, std::string_view aText);

}  // namespace talk
