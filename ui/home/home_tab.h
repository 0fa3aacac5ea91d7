// The base of every home tab: what the home frame hands to all its tabs
// (contact changes, the organisation chart's documents), each an empty
// default that a tab overrides where it shows the data.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <string>

#include "comm/transport/json.h"
#include "ui/chrome/window_chrome.h"

namespace talk {

class TBuddy;
class TTalkMgr;
struct TGWPluginApis;

// The room dialogs the chat-room list opens (they belong to the chat
// window's layer; the home frame fills them): each placed at aAt (screen).
struct THomeRoomDialogs {
  std::function<void(const std::string& aRoomId, QPoint aAt)> ShowRoomInfo;
  std::function<void(const std::string& aRoomId, QPoint aAt)> ShowRoomSetting;
  std::function<void(const std::string& aRoomId, QPoint aAt)> ExportRoom;
  std::function<void(QPoint aAt)> ExportAllRooms;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("ShowRoomInfo", ShowRoomInfo);
    aVisit("ShowRoomSetting", ShowRoomSetting);
    aVisit("ExportRoom", ExportRoom);
    aVisit("ExportAllRooms", ExportAllRooms);
  }
};

// What a tab factory receives from the home frame.
struct THomeTabContext {
  QWidget* Parent = nullptr;  // the tab's layout
  QWidget* OwnerForm = nullptr;
  TTalkMgr* TalkMgr = nullptr;
  // The main window's small popup next to a control.
  std::function<void(QWidget* aTarget, const std::string& aText)> ShowPopupEtc;
  THomeRoomDialogs RoomDialogs;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("ShowPopupEtc", ShowPopupEtc);
  }
};

class THomeTabBase : public TFrameTabBase {
 public:
  explicit THomeTabBase(QWidget* aParent) : TFrameTabBase(aParent) {}
  // Called once after the home frame placed the tab.
  virtual void init() {}
  virtual void updateBuddyProfile(TBuddy* /*aBuddy*/) {}
  virtual void updateBuddyState(TBuddy* /*aBuddy*/) {}
  // The organisation chart's groupware addresses.
  virtual void OrgChartApisUpdate(const TGWPluginApis& /*aApis*/) {}
  // A new chart document; returns the name the document gives the user
  // (empty when none).
  virtual std::string doOrgChartUpdate(const TJson& /*aOrgChart*/, bool /*aIsCustom*/) {
    return {};
  }
  // The chart's custom/standard choice may have changed.
  virtual void onOrgChartOptionChangeEvent() {}
};

}  // namespace talk
