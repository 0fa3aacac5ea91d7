/*
 * Tells a room's kind from the shape of its id alone and derives a file name from the same id,
 * without shared state.
 */
#include "comm/protocol/cmd.h"

namespace talk {

ERoomType getRoomType(std::string_view aRoomId) {
  if (aRoomId.empty()) return rtGroup;
  // Tested before the prefixes, so "RM7#kim@x" stays one to one although it starts with "RM".
  if (aRoomId.find('@') != std::string_view::npos) return rtOneNOne;
  const std::string_view prefix = aRoomId.substr(0, 2);
  if (prefix == "RM") return rtGroup;
  if (prefix == "SM") return rtSecret;
  if (prefix == "VM") return rtVM;
  return aRoomId.find(';') != std::string_view::npos ? rtGroup : rtOneNOne;
}

std::string TChatRoomInfo::GetFileNameForSave() const {
  if (RoomId.find("RM$") != std::string::npos || RoomId.find("SM$") != std::string::npos) {
    std::string r = RoomId;
    for (char& c : r)
      if (c == '$') c = '-';
    return r;
  }
  const size_t hash = RoomId.find('#');
  return hash == std::string::npos ? RoomId : RoomId.substr(hash + 1);
}

}  // namespace talk
