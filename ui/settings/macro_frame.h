// The list of shortcut macros (TFrameMacro), shown by the settings dialog's
// macro tab and by a room's macro dialog: one row (TMacroItem) per macro of
// the session's registry with its name, recipients, shortcut and a delete
// button. Clicking a row opens a popup beside it with the recipients'
// pictures and names. A delete is carried out 10 ms after the click, so that
// the row is never freed inside its own click. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QFrame;

namespace talk {

class TMacroMgr;
struct TMacroInfo;

class TMacroItem : public QWidget {
 public:
  // The row's height in the list.
  static constexpr int kHeight = 53;

  TMacroItem(QWidget* aParent, const TMacroInfo& aMacroInfo);
  const std::string& RoomId() const { return FRoomId; }

  // Called with the row's room id when its delete button is clicked.
  std::function<void(const std::string& aRoomId)> FOnMacroItemDeleteEvent;

  QLabel* FLbMacroName = nullptr;
  QLabel* FLbShortCut = nullptr;
  QLabel* FLbToList = nullptr;
  QPushButton* FBtnDelete = nullptr;
  QWidget* FBottomLine = nullptr;

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  std::string FRoomId;
};

class TFrameMacro : public QWidget {
 public:
  explicit TFrameMacro(QWidget* aParent = nullptr);
  ~TFrameMacro() override;

  // Keeps the registry and lists its macros in the registry's order.
  void init(TMacroMgr* aMacroMgr);
  // Appends a row for a macro the registry has just added. A room keeps one
  // macro, so an earlier row of the same room goes first.
  void addMacro(const TMacroInfo& aMacroInfo);
  // Removes the first row of that room (the registry is not asked).
  void delMacro(const std::string& aRoomId);

  TMacroMgr* MacroMgr() const { return FMacroMgr; }
  // Whether the registry given to init is still the session's; asked
  // before each use, so that a session ended while the list is open (its
  // registry freed) leaves an empty list instead of a dangling registry.
  // Unset: the registry outlives the frame.
  std::function<bool()> RegistryAlive;
  // The rows, in order (a row's click reads its own).
  int Count() const;
  TMacroItem* Item(int aIndex) const;
  // A row's click: the popup with its recipients beside it.
  void ShowRecipients(int aIndex);

  QListWidget* lbMacroList = nullptr;
  QTimer* tmMacroDelete = nullptr;
  QFrame* Popup1 = nullptr;
  QListWidget* ListView1 = nullptr;

 private:
  void OnDeleteRequest(const std::string& aRoomId);
  // The registry, or null (and an empty list) once it is gone.
  TMacroMgr* LiveMgr();
  void tmMacroDeleteTimer();

  TMacroMgr* FMacroMgr = nullptr;
  std::string FDeleteMacroRoomId;
};

}  // namespace talk
