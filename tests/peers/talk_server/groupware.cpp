// Groupware counts, check alarms, the leave-office report and chart documents.
#include "tests/peers/talk_server/endpoints.h"

namespace talkserver {

void RegisterGroupware(peers::THttpServer& /*aServer*/, TState& /*aState*/) {}

}  // namespace talkserver
