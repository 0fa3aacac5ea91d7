// The program's own list-style popup menu, used instead of the native popup
// where the option "EnableVorelMenu" asks for it (native menus misdraw on
// some remote-desktop and old display set-ups). It shows the visible,
// non-separator entries of a QMenu as 24-pixel rows.
#pragma once

#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace vorel {

// A row standing for one menu entry.
class TVorelMenuItem : public QListWidgetItem {
 public:
  TVorelMenuItem(QAction* aMenuItem, QListWidget* aList);
  QAction* MenuItem() const { return FMenuItem.data(); }

 private:
  QPointer<QAction> FMenuItem;
};

class TVorelMenu : public QWidget {
 public:
  static constexpr int kRowHeight = 24;

  explicit TVorelMenu(QMenu* aPopupMenu);

  // Runs the menu's aboutToShow handlers (which may enable or hide entries),
  // rebuilds the rows and shows the popup with its top-left at aGlobalPos,
  // kept on the screen.
  void DoPopup(const QPoint& aGlobalPos);
  void ClosePopup() { close(); }

  QMenu* PopupMenu() const { return FPopupMenu.data(); }

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  void RebuildList();
  void onListBoxClick(QListWidgetItem* aItem);

  QListWidget* FListBox;  // child of this popup
  QPointer<QMenu> FPopupMenu;
};

class TVorelMenuMgr {
 public:
  explicit TVorelMenuMgr(std::chrono::milliseconds aDeleteDelay = std::chrono::milliseconds(1000));
  ~TVorelMenuMgr();
  TVorelMenuMgr(const TVorelMenuMgr&) = delete;
  TVorelMenuMgr& operator=(const TVorelMenuMgr&) = delete;

  // Shows aPopupMenu as a list popup at aAt (global coordinates), else at the
  // mouse. aOwner is the control the menu belongs to (kept for callers; the
  // popup itself has no parent). Returns the popup, owned by the manager.
  TVorelMenu* showVorelMenu(QWidget* aOwner, QMenu* aPopupMenu,
                            std::optional<QPoint> aAt = std::nullopt);
  // Popups recorded and not yet freed.
  size_t Count() const { return FVorelMenuList.size(); }

 private:
  void OnDeleteTimer();

  std::deque<std::unique_ptr<TVorelMenu>> FVorelMenuList;
  QTimer FDeleteTimer;
};

// The one manager of the program: made after the QApplication at start,
// reset before it ends.
extern std::unique_ptr<TVorelMenuMgr> gVorelMenuMgr;

}  // namespace vorel
