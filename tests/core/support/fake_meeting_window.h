// A recording main window that also opens meeting rooms, as the program's
// main window does: chat windows that keep their room, a meeting view per
// window that keeps what it was asked to do, and a meeting-making dialog
// that answers with the result and title the test set.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/addons/plugin_app_intf.h"
#include "core/services/chat_form.h"
#include "core/services/va_meeting.h"
#include "tests/core/support/fake_main_window.h"

namespace talk::testing {

// The meeting view of a meeting room's window: what it was asked to do.
class FakeMeetingView : public IChatViewVM {
 public:
  void doMakeMeetRoom(TPluginAppInfoPtr aAppInfo, const std::string& aTitle) override {
    Calls.push_back("make " + aTitle);
    AppInfo = std::move(aAppInfo);
  }
  void doJoinMeetRoom(TPluginAppInfoPtr aAppInfo, const std::string& aMeetId) override {
    Calls.push_back("join " + aMeetId);
    AppInfo = std::move(aAppInfo);
  }
  void doMsgOnlyViewMode() override { Calls.push_back("msgonly"); }
  void PluginVAMeetingCaptureError() override { Calls.push_back("capture error"); }
  std::vector<std::string> Calls;
  TPluginAppInfoPtr AppInfo;
};

// A chat window that only keeps its room.
class MeetingForm : public IChatForm {
 public:
  explicit MeetingForm(std::string aRoomId) : RoomId(std::move(aRoomId)) {}
  void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) override { FRoom = std::move(aChatRoom); }
  std::shared_ptr<TChatRoom> getChatRoom() const override { return FRoom; }
  void ShowForm() override {}
  void ShowByNotiClicked() override {}
  bool Active() const override { return false; }
  void doMsgSend(const std::string&, bool) override {}
  void doEmoticonSend(const TJson&) override {}
  void ReserveForwardAttachMsg(const std::string&) override {}
  void ReserveForwardTextMsg(const std::string&) override {}
  void ReserveForwardEmoticonMsg(TJson) override {}
  void updateDomainPolicy() override {}
  void Release() override {}
  // The user closes the window: it goes and tells the registry.
  void Close() {
    auto destroy = FOnChatRoomDestroy;
    if (destroy) destroy(RoomId);
  }
  std::string RoomId;
  std::shared_ptr<TChatRoom> FRoom;
};

class FakeMeetMakeDialog : public IVAMeetMakeDialog {
 public:
  FakeMeetMakeDialog(int aResult, std::string aTitle) : Result(aResult), Title(std::move(aTitle)) {}
  int ShowModal() override { return Result; }
  std::string MeetTitle() const override { return Title; }
  int Result;
  std::string Title;
};

// The main window with chat windows and the meeting dialogs.
class MeetingWindow : public FakeMainWindow {
 public:
  TChatFormFactory ChatFormFactory() override {
    return [this](const std::string& aRoomId, ERoomType) {
      auto form = std::make_shared<MeetingForm>(aRoomId);
      Forms.push_back(form);
      Views[form.get()] = std::make_unique<FakeMeetingView>();
      return form;
    };
  }
  IChatViewVM* MeetingViewOf(IChatForm& aForm) override {
    auto it = Views.find(&aForm);
    return it == Views.end() ? nullptr : it->second.get();
  }
  std::unique_ptr<IVAMeetMakeDialog> CreateVAMeetMakeDialog() override {
    ++Dialogs;
    return std::make_unique<FakeMeetMakeDialog>(DialogResult, DialogTitle);
  }
  FakeMeetingView* ViewOf(const std::string& aRoomId) {
    for (const auto& f : Forms)
      if (f->RoomId == aRoomId) return Views[f.get()].get();
    return nullptr;
  }

  std::vector<std::shared_ptr<MeetingForm>> Forms;
  std::map<IChatForm*, std::unique_ptr<FakeMeetingView>> Views;
  int Dialogs = 0;
  int DialogResult = 1;
  std::string DialogTitle = "Standup";
};

}  // namespace talk::testing
