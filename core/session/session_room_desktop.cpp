/*
 * Opens files and folders, fills the clipboard and puts messages and questions to the user through
 * the main window. The window pointer sits in a shared slot that the destructor sets to null.
 * Callbacks from the shell hold the slot weakly, so a late one logs its text instead of using the
 * window.
 */
#include "core/session/session_room_desktop.h"

#include "foundation/runtime/logger.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/qt/clipboard.h"

namespace talk {

namespace {

// Tells the window, when nothing opened aPath, that nothing could.
vorel::TOpenOutcome SayWhenNothingOpened(const std::shared_ptr<IMainWindow*>& aWindow,
                                         const std::string& aPath, bool aFolder) {
  // A strong reference here would keep the slot alive for as long as the shell keeps the callback.
  std::weak_ptr<IMainWindow*> weak = aWindow;
  return [weak, aPath, aFolder](bool aOpened) {
    if (aOpened) return;
    const std::string text = vorel::NothingOpenedText(aPath, aFolder);
    auto window = weak.lock();
    if (window && *window)
      (*window)->ShowMessage(text);
    else
      vorel::AddLog(vorel::lolInfo, "TChatRoom message : " + text);
  };
}

}  // namespace

TSessionRoomDesktop::TSessionRoomDesktop(IMainWindow* aWindow)
    : FWindow(std::make_shared<IMainWindow*>(aWindow)) {}

TSessionRoomDesktop::~TSessionRoomDesktop() {
  *FWindow = nullptr;
}

bool TSessionRoomDesktop::OpenFile(const std::string& aPath) {
  return vorel::ShellFileOpen(aPath, "", SayWhenNothingOpened(FWindow, aPath, false)) == 0;
}

void TSessionRoomDesktop::OpenStore(const std::string& aFolder, const std::string& aFileName) {
  // Trimmed for the message only: "/a/b//" is shown as "/a/b", while "/" stays whole.
  std::string folder = aFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  vorel::ShellOpenStore(aFolder, aFileName, SayWhenNothingOpened(FWindow, folder, true));
}

void TSessionRoomDesktop::SetClipboardText(const std::string& aText) {
  vorel::TFmxClipboard::SetText(aText);
}

void TSessionRoomDesktop::ShowMessage(const std::string& aText) {
  if (*FWindow)
    (*FWindow)->ShowMessage(aText);
  else
    vorel::AddLog(vorel::lolInfo, "TChatRoom message : " + aText);
}

bool TSessionRoomDesktop::AskYesNo(const std::string& aText) {
  // Without a window nobody can answer, which counts as no.
  return *FWindow ? (*FWindow)->AskYesNo(aText) : false;
}

}  // namespace talk
