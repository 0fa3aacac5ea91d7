// The rooms' desktop in a session: files open with the desktop's program
// (never run), the store opens in the file manager, copies go to the
// clipboard; messages and questions go to the main window. When nothing on
// the desktop could open a file or folder, the main window says so with the
// path. Without a window (a headless session) a message is logged and a
// question answered No. Main thread.
#pragma once

#include <memory>
#include <string>

#include "core/rooms/room_env.h"
#include "core/services/main_window.h"

namespace talk {

class TSessionRoomDesktop final : public IRoomDesktop {
 public:
  explicit TSessionRoomDesktop(IMainWindow* aWindow);
  // An open still under way reports to nobody once the desktop is gone.
  ~TSessionRoomDesktop() override;
  TSessionRoomDesktop(const TSessionRoomDesktop&) = delete;
  TSessionRoomDesktop& operator=(const TSessionRoomDesktop&) = delete;

  // True when an opener was started; the outcome comes later.
  bool OpenFile(const std::string& aPath) override;
  void OpenStore(const std::string& aFolder, const std::string& aFileName) override;
  void SetClipboardText(const std::string& aText) override;
  void ShowMessage(const std::string& aText) override;
  bool AskYesNo(const std::string& aText) override;

 private:
  // The window while this desktop lives; cleared by the destructor, read by
  // the outcomes (all on the main thread).
  std::shared_ptr<IMainWindow*> FWindow;
};

}  // namespace talk
