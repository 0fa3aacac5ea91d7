// Small stand-ins for the home lists' tests: a timer the test fires, a room
// source with rooms the test sets, and friends in a contact registry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "ui/home/chat_room_list.h"
#include "ui/home/list_rows.h"

namespace talk::testing {

class FakeTimer : public IHomeTimer {
 public:
  void Start() override {
    if (!active) {
      active = true;
      ++starts;
      startIntervals.push_back(interval);
    }
  }
  void Stop() override { active = false; }
  bool Active() const override { return active; }
  int Interval() const override { return interval; }
  void SetInterval(int aMs) override { interval = aMs; }

  bool active = false;
  int interval = 0;
  int starts = 0;
  std::vector<int> startIntervals;
};

class FakeRoomSource : public IRoomListSource {
 public:
  // Rooms in the order the registry would give them (oldest first).
  std::vector<TRoomListInfo> Rooms() const override { return rooms; }
  std::optional<TRoomListInfo> Room(const std::string& aRoomId) const override {
    for (const auto& r : rooms)
      if (r.RoomId == aRoomId) return r;
    return std::nullopt;
  }
  QImage Picture(const std::string&) const override {
    ++pictures;
    QImage img(54, 54, QImage::Format_ARGB32);
    img.fill(Qt::darkCyan);
    return img;
  }
  TRoomListInfo* Find(const std::string& aRoomId) {
    for (auto& r : rooms)
      if (r.RoomId == aRoomId) return &r;
    return nullptr;
  }
  std::vector<TRoomListInfo> rooms;
  mutable int pictures = 0;
};

// A friend (or a former friend) as the profile sync gives it.
inline void PutFriend(TBuddyMgr& aMgr, const std::string& aTalkId, const std::string& aName,
                      int aVer = 1, TFriendType aType = fstFriend, const std::string& aNick = {}) {
  TJson profile = {{"pver", aVer}, {"pname", aName}, {"userid", aTalkId + "@corp.kr"}};
  if (!aNick.empty()) profile["pnicname"] = aNick;
  aMgr.parseProfile(aTalkId, aType, &profile, dsOnline, usOnLine);
}

}  // namespace talk::testing
