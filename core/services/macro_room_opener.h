// What a shortcut macro asks of the room registry: open (or bring up) the
// chat window of a room with its recipients. The room registry implements
// it (showChatRoomFormByMacro); tests use a recording fake.
#pragma once

#include <string>

namespace talk {

class IMacroRoomOpener {
 public:
  virtual ~IMacroRoomOpener() = default;
  // aToList: the recipients' full talk user ids joined by ";".
  virtual void showChatRoomFormByMacro(const std::string& aRoomId, const std::string& aToList) = 0;
};

}  // namespace talk
