// What the main window does with an update (its UpdateNotified, StartUpdate
// and "프로그램 정보"): the update icon and notice, the download dialog, and the
// install of the downloaded Debian package, which runs only when the file the
// dialog saved still has the SHA-256 that the signed manifest names;
// otherwise the user is told and nothing runs. The program ends once the
// package is installed; when the install cannot start or fails, the user is
// shown where the package lies and the program goes on. Main thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace talk {

struct TUpdateFlowEnv {
  // Installs the saved package, given by its absolute path (unset:
  // InstallDebianPackage); 0 when it was installed.
  std::function<int(const std::string& aPath)> RunInstaller;
  // A message to the user (unset: a message box on the owner).
  std::function<void(const std::string&)> ShowMessage;
  // Ends the program once the package is installed (the main window's
  // umClose).
  std::function<void()> EndProgram;
  // Shows the update icon beside the main menu button.
  std::function<void()> ShowUpdateIcon;
  // The download folder (empty: the user's "DL" folder).
  std::string SaveDir;
  int AlertAutoStartMs = 10000;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("RunInstaller", RunInstaller);
    aVisit("ShowMessage", ShowMessage);
    aVisit("EndProgram", EndProgram);
    aVisit("ShowUpdateIcon", ShowUpdateIcon);
  }
};

// The text the user sees when a downloaded file does not check.
inline constexpr const char* kUpdNotVerifiedMsg =
    "업데이트 파일을 확인할 수 없어 설치하지 않았습니다.";

// The text the user sees when the package could not be installed; the
// package's path follows on the next line.
inline constexpr const char* kUpdInstallFailedMsg =
    "업데이트를 설치하지 못했습니다. 내려받은 설치 파일로 직접 설치해 주세요.";

// Installs the Debian package at aPath (an absolute path) as the system's
// administrator: "pkexec apt-get install -y --allow-downgrades <path>"
// (a lower version is the maker's rollback), found on PATH, its
// arguments handed over as a list, never through a shell. Waits, with the
// event loop running, until it ends (pkexec asks for the password first).
// 0 when it ended with 0; otherwise its exit code, or -1 when it could not be
// started or did not end normally.
int InstallDebianPackage(const std::string& aPath);

class TUpdateFlow {
 public:
  TUpdateFlow(QWidget* aOwner, TUpdateFlowEnv aEnv);

  // The update check's callback: the icon, then the notice (once at a time),
  // then the download.
  void UpdateNotified();
  // The download dialog and, after a verified download, the install.
  // Returns whether the package was installed (and the program is to end).
  // Does nothing while an update is under way.
  bool StartUpdate();
  // "프로그램 정보".
  void acAboutExecute();

  // The environment with its defaults filled in.
  const TUpdateFlowEnv& Env() const { return FEnv; }

 private:
  QWidget* FOwner;
  TUpdateFlowEnv FEnv;
  bool FUpdateAlertActive = false;
  // A download or install is under way (the install waits with the event
  // loop running, so the update icon can be clicked meanwhile).
  bool FUpdating = false;
};

}  // namespace talk
