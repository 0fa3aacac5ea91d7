/*
 * Accepts a level and a text and drops both unread.
 */
#include "comm/comm_log.h"

namespace talk {

void CommLog(TCommLogLevel, std::string_view) {}

}  // namespace talk
