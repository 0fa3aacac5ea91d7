// The meeting window's environment and the desktop's part of it.
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "meeting/devices/pulse/pulse_mixer.h"
#include "platform/x11/desktop_enum.h"
#include "ui/chat/img_viewers.h"
#include "ui/meeting/camera_link.h"
#include "ui/meeting/invite_dialog.h"
#include "ui/meeting/meet_window.h"

namespace talk {

// The function-local static is built on the first call, and later calls return the same mutable
// object, so a member replaced through this reference changes it for later callers too.
TMeetWindowEnv& gMeetWindowEnv() {
  static TMeetWindowEnv env;
  return env;
}

namespace {

void ShowInformationBox(QWidget* aParent, const std::string& aText) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("VorelTalk"),
                  QString::fromStdString(aText), QMessageBox::Ok,
                  aParent ? aParent->window() : nullptr);
  // exec runs a nested event loop and returns only once the box is closed, which is why the box
  // can live on the stack.
  box.setObjectName("meetMessageBox");
  box.exec();
}

// The displays' left edges in the server's order (RandR), else Qt's.
std::vector<int> DisplayLefts() {
  std::vector<int> lefts;
  for (const vorel::TMonitorInfo& m : vorel::ListMonitors()) lefts.push_back(m.Bounds.X);
  // Qt is asked only when the server lists no monitor at all. A position in this vector becomes
  // the desktop number in MonitorMenuOf, so the order must be kept.
  if (lefts.empty())
    for (QScreen* s : QGuiApplication::screens()) lefts.push_back(s->availableGeometry().left());
  return lefts;
}

std::vector<TTopWindow> ServerTopWindows() {
  std::vector<TTopWindow> out;
  for (const vorel::TTopWindowInfo& w : vorel::ListTopLevelWindows())
    out.push_back({w.Handle, w.Title, w.Visible});
  return out;
}

// The invite dialog, modal, placed on the display that holds the window.
void ShowVAInviteDialog(TFrameChatViewVM& aView) {
  TfrmChatRoomVAInviteUser dlg(nullptr);
  dlg.init(aView.ChatRoom(), aView.MeetingWhileOpen());
  dlg.OnConfirmBtnClickEvent = aView.InviteWhileOpen();
  QScreen* screen = aView.window() ? aView.window()->screen() : QGuiApplication::primaryScreen();
  // With no screen to ask, a 1280x1024 display at the origin is assumed, so the placement still
  // has a size to centre in.
  const QRect d = screen ? screen->geometry() : QRect(0, 0, 1280, 1024);
  const TRectI r =
      InviteDialogPlace({d.x(), d.y(), d.width(), d.height()}, {dlg.width(), dlg.height()});
  dlg.move(r.X, r.Y);
  dlg.exec();
}

std::vector<std::string> CameraModuleDevices() {
  std::vector<std::string> cameras;
  // A null module gives an empty list, the same result as a module without cameras.
  if (const TCameraModule* module = ProgramCameraModule())
    for (const meet::TCameraDevice& d : module->Devices()) cameras.push_back(d.Name);
  return cameras;
}

}  // namespace

TMeetWindowEnv PlatformMeetWindowEnv() {
  TMeetWindowEnv e;
  e.ShowMessage = &ShowInformationBox;
  e.MonitorLefts = &DisplayLefts;
  e.TopWindows = &ServerTopWindows;
  e.ShowInviteDialog = &ShowVAInviteDialog;
  // Each call makes a new mixer system, owned by the caller through the returned pointer.
  e.MixerSystems = [] { return std::make_unique<meet::TPulseMixerSystem>(); };
  e.PreviewAttachImg = [](QWidget* aOwner, const std::string& aSettingPath,
                          const std::string& aPath) {
    PreviewAttachImg(aOwner, aSettingPath, aPath);
  };
  e.CameraDevices = &CameraModuleDevices;
  return e;
}

}  // namespace talk
