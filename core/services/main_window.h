// The main window as the session manager sees it: messages and questions to
// the user, the end of the application, the window handle the power monitor
// keeps, the desktop notice manager it makes at activation, the chat windows
// the rooms open, and the meeting dialogs. The real window belongs to the
// main-window layer; tests use a recording fake (tests/core/support).
//
// Every member is called on the main thread. A member that a window does not
// need to change has a default that does nothing (a question is answered No).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/services/chat_form.h"
#include "core/services/msg_noti_mgr.h"
#include "core/services/va_meeting.h"

namespace talk {

// A pending remote-control request: the join address and the user's own
// name, carried by the confirmation question.
struct TRDCNotiData {
  std::string JoinURL;
  std::string UserName;
};

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;

  // A modal information message.
  virtual void ShowMessage(const std::string& aText) = 0;
  // A short notice on the main window that does not stop the user (a store
  // that failed during the session, say).
  virtual void ShowNotice(const std::string& aText) = 0;
  // Asks the application to end once the current event is done.
  virtual void TerminateApp() = 0;
  // The window handle given to the power monitor at the first activation.
  virtual uintptr_t WindowHandle() const { return 0; }
  // Restores the application when minimised and brings the main window to
  // the front.
  virtual void BringToForegroundWindow() {}
  // A Yes/No information question at the mouse position; true for Yes.
  virtual bool AskYesNo(const std::string& /*aText*/) { return false; }
  // Asks the user to accept a remote-control request: a Yes/No information
  // question at the mouse position that holds aData until it closes. Neither
  // answer starts anything further.
  virtual void ConfirmRDCRequest(std::unique_ptr<TRDCNotiData> /*aData*/) {}
  // Opens an http, https or mailto address with the desktop's handler.
  virtual void OpenUrl(const std::string& /*aUrl*/) {}

  // The desktop notice manager of a session (TMsgNotiMgr.Create); the
  // session owns it from activation to deactivation. Null: no notices.
  virtual std::unique_ptr<IMsgNotiMgr> CreateMsgNotiMgr(ENotiCenterType aType) = 0;
  // The factory of chat windows that the room registry uses; unset: rooms
  // open no windows.
  virtual TChatFormFactory ChatFormFactory() { return {}; }
  // The meeting view of a meeting room's window, or null.
  virtual IChatViewVM* MeetingViewOf(IChatForm& /*aForm*/) { return nullptr; }
  // The meeting-making dialog (TfrmVAMeetMake), placed by the window with
  // its horizontal centre and bottom at the mouse pointer; null: none.
  virtual std::unique_ptr<IVAMeetMakeDialog> CreateVAMeetMakeDialog() { return nullptr; }
  // Closes every open image preview window.
  virtual void CloseAllPrevImgViewer() {}

  // The update check found a newer version (TUpdateCheckAgent's callback).
  virtual void UpdateNotified() {}
};

}  // namespace talk
