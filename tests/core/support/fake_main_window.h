// A recording main window and desktop notice manager for the session
// manager's tests and for headless drivers: every call is kept for the test
// to read; questions get the answer the test set.
#pragma once

#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "core/services/main_window.h"
#include "core/services/msg_noti_mgr.h"

namespace talk::testing {

class FakeMsgNotiMgr : public IMsgNotiMgr {
 public:
  struct Notice {
    ENotiType Type;
    std::string UniqueId, Title, Body, LinkUrl;
    vorel::TDateTime Date;
    bool HasSenderPicture;
  };
  void addNotiMsg(ENotiType aNotiType, const std::string& aUniqueId, const std::string& aTitle,
                  const std::string& aBody, const std::string& aLinkUrl,
                  const vorel::TDateTime& aDateTime, const QImage* aSenderPicture,
                  const QImage* /*aBadgePicture*/) override {
    Notices.push_back(
        {aNotiType, aUniqueId, aTitle, aBody, aLinkUrl, aDateTime, aSenderPicture != nullptr});
  }
  void closeMsgNoti(const std::string& aUniqueId) override { Closed.push_back(aUniqueId); }

  std::vector<Notice> Notices;
  std::vector<std::string> Closed;
};

class FakeMainWindow : public IMainWindow {
 public:
  void ShowMessage(const std::string& aText) override { Messages.push_back(aText); }
  void ShowNotice(const std::string& aText) override { Notices.push_back(aText); }
  void TerminateApp() override { ++Terminations; }
  uintptr_t WindowHandle() const override { return 0x1234; }
  void BringToForegroundWindow() override { ++Foregrounds; }
  bool AskYesNo(const std::string& aText) override {
    Questions.push_back(aText);
    return Answer;
  }
  void ConfirmRDCRequest(std::unique_ptr<TRDCNotiData> aData) override {
    RDCRequests.push_back(*aData);
  }
  void OpenUrl(const std::string& aUrl) override { OpenedUrls.push_back(aUrl); }
  std::unique_ptr<IMsgNotiMgr> CreateMsgNotiMgr(ENotiCenterType /*aType*/) override {
    ++NotiMgrsMade;
    auto mgr = std::make_unique<FakeMsgNotiMgr>();
    LastNotiMgr = mgr.get();
    return mgr;
  }
  void UpdateNotified() override { ++UpdatesNotified; }

  // The notice manager of the current session (owned by the session; null
  // once it is freed is the test's to know).
  FakeMsgNotiMgr* LastNotiMgr = nullptr;
  std::vector<std::string> Messages, Notices, Questions, OpenedUrls;
  std::vector<TRDCNotiData> RDCRequests;
  int Terminations = 0, Foregrounds = 0, NotiMgrsMade = 0, UpdatesNotified = 0;
  bool Answer = false;
};

}  // namespace talk::testing
