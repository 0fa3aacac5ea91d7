// What the main window does with an update (its UpdateNotified, StartUpdate
// and "프로그램 정보"): the update icon and notice, the download dialog, and the
// start of the installer, which runs only when the file the dialog saved
// still has the SHA-256 that the signed manifest names; otherwise the user is
// told and nothing runs. Main thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace talk {

struct TUpdateFlowEnv {
  // Starts the saved installer (unset: the desktop's opener with "/SILENT");
  // 0 when it started.
  std::function<int(const std::string& aPath)> RunInstaller;
  // A message to the user (unset: a message box on the owner).
  std::function<void(const std::string&)> ShowMessage;
  // Ends the program once the installer runs (the main window's umClose).
  std::function<void()> EndProgram;
  // Shows the update icon beside the main menu button.
  std::function<void()> ShowUpdateIcon;
  // The download folder (empty: the user's "DL" folder).
  std::string SaveDir;
  int AlertAutoStartMs = 10000;
  // Called with each dialog just before it runs modally (tests drive it).
  std::function<void(QWidget*)> OnDialog;
};

// The text the user sees when a downloaded file does not check.
inline constexpr const char* kUpdNotVerifiedMsg =
    "업데이트 파일을 확인할 수 없어 설치하지 않았습니다.";

class TUpdateFlow {
 public:
  TUpdateFlow(QWidget* aOwner, TUpdateFlowEnv aEnv);

  // The update check's callback: the icon, then the notice (once at a time),
  // then the download.
  void UpdateNotified();
  // The download dialog and, after a verified download, the installer.
  // Returns whether the installer was started.
  bool StartUpdate();
  // "프로그램 정보".
  void acAboutExecute();

  bool UpdateAlertActive() const { return FUpdateAlertActive; }

 private:
  QWidget* FOwner;
  TUpdateFlowEnv FEnv;
  bool FUpdateAlertActive = false;
};

}  // namespace talk
