// The file-access requests and the file server they name.
#include "tests/peers/talk_server/endpoints.h"

namespace talkserver {

void RegisterFiles(peers::THttpServer& /*aServer*/, TState& /*aState*/) {}

}  // namespace talkserver
