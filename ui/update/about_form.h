// The program-information dialog (TAboutForm), 290 x 290: the product
// picture, "QelloTalk" and "Version <n>", the links "릴리즈 내역 보기", "이용 약관",
// "개인정보 취급방침" and "오픈소스 라이센스" (pages of the maker's file server,
// opened in the browser, which closes the dialog), the link "업데이트 체크"
// (one check now; a callout tells the result and offers "업데이트"), and
// "닫 기". It closes itself 10 s after it was shown or after the last check.
// UpdateYes tells the caller to start the update.
#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace talk {

class TFrameFormSubDefault;

struct TAboutEnv {
  // One update check now (main thread); unset: TUpdateCheckAgent::ExistsUpdate.
  std::function<bool()> CheckUpdate;
  // Opens an address in the browser; unset: ShellURLOpen.
  std::function<void(const std::string&)> OpenUrl;
  // The maker's file server; empty: the deployment's update server.
  std::string ServerUrl;
  int AutoCloseMs = 10000;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("CheckUpdate", CheckUpdate);
    aVisit("OpenUrl", OpenUrl);
  }
};

class TAboutForm : public QDialog {
 public:
  explicit TAboutForm(QWidget* aOwner, TAboutEnv aEnv = {});
  // The environment in use (the unset members given their defaults).
  const TAboutEnv& Env() const { return FEnv; }

  bool UpdateYes = false;

  // "업데이트 체크", and a link by its text.
  void CheckUpdateClick();
  void OpenLink(const std::string& aPath);

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* imgUserProfilePic = nullptr;
  QLabel* lbTitle = nullptr;
  QLabel* lbVersion = nullptr;
  QPushButton* lbRelease = nullptr;
  QPushButton* lbPolicy = nullptr;
  QPushButton* lbPrivacy = nullptr;
  QPushButton* lbOpenSource = nullptr;
  QPushButton* lbUpdateCheck = nullptr;
  QPushButton* btClose = nullptr;
  QWidget* CalloutRectangle1 = nullptr;
  QLabel* txtUpdInfo = nullptr;
  QWidget* lyUpdate = nullptr;
  QPushButton* btUpdate = nullptr;
  QTimer Timer1;
  QTimer tmClosePop;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  // A link: a flat button drawn as underlined text, reached by Tab and
  // pressed by Space as by a click.
  QPushButton* Link(QWidget* aParent, const char* aText, std::function<void()> aClick);
  TAboutEnv FEnv;
};

}  // namespace talk
