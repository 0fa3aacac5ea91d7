// The tray icon (TfrmTrayPopup): a left click runs the open entry; the menu
// shows the title row "QelloTalk" and the entries " 열 기", " 로그아웃" and
// " 종 료"; the logout entry is enabled only while OnLoginState answers true;
// the menu closes 3 s after the last mouse movement over it; a double click
// on the icon runs the open entry on each of its clicks. The icon and the
// menu's hide timer ("tmHide") are this object's children. Main thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class QMenu;
class QAction;
class QSystemTrayIcon;

namespace talk {

enum TTrayMenuType : uint8_t {
  tmiCaption = 0,
  tmiOpen = 1,
  tmiLogout = 2,
  tmiExit = 3,
  tmiMaxCount = 4
};
inline constexpr const char* CstTrayMenuType[tmiMaxCount] = {"QelloTalk", " 열 기", " 로그아웃",
                                                             " 종 료"};

struct TTrayTimings {
  int HideMs = 3000;
};

class TfrmTrayPopup : public QObject {
 public:
  explicit TfrmTrayPopup(TTrayTimings aTimings = {});
  ~TfrmTrayPopup() override;

  std::function<void(TTrayMenuType aMenuType)> OnTrayMenu;
  std::function<bool()> OnLoginState;

  // The menu as it is about to open (the logout entry's state refreshed).
  void PrepareMenu();
  // A click on a menu row (title rows do nothing).
  void MenuClick(TTrayMenuType aMenuType);
  // The icon's left click.
  void IconClicked() { MenuClick(tmiOpen); }

  QMenu* Popup() const { return FPopup.get(); }
  QAction* Action(TTrayMenuType aType) const { return FActions[aType]; }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  std::unique_ptr<QMenu> FPopup;
  std::unique_ptr<QSystemTrayIcon> FIcon;
  QAction* FActions[tmiMaxCount] = {};
  QTimer FHideTimer;
};

}  // namespace talk
