// Personal settings, presence reports and the update manifest.
#include "tests/peers/talk_server/endpoints.h"

namespace talkserver {

void RegisterBackground(peers::THttpServer& /*aServer*/, TState& /*aState*/) {}

}  // namespace talkserver
