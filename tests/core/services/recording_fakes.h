// Recording fakes of what the core asks of the windows and of the room
// registry: each call is kept for the test to read.
#pragma once

#include <QImage>

#include <string>
#include <utility>
#include <vector>

#include "core/services/joined_user_items.h"
#include "core/services/macro_room_opener.h"

namespace talk::testing {

class FakeMacroRoomOpener : public IMacroRoomOpener {
 public:
  void showChatRoomFormByMacro(const std::string& aRoomId, const std::string& aToList) override {
    Opened.emplace_back(aRoomId, aToList);
  }
  std::vector<std::pair<std::string, std::string>> Opened;  // (room id, recipients)
};

class FakeJoinedUserItems : public IJoinedUserItems {
 public:
  void Clear() override {
    ++Clears;
    Names.clear();
    Pictures.clear();
  }
  void AddItem(const QImage& aPicture, const std::string& aName) override {
    Pictures.push_back(aPicture);
    Names.push_back(aName);
  }
  int Clears = 0;
  std::vector<std::string> Names;
  std::vector<QImage> Pictures;
};

}  // namespace talk::testing
