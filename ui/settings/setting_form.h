// The settings dialog (TfrmSetting, "환경설정"): the profile editor, the
// list of shortcut macros and the options, each option written the moment
// its control changes (TSettingPresenter). Changing the drawing mode marks
// the dialog as needing a restart, which its opener then offers. Shown
// modally for one opening. Main thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "foundation/app/app_option.h"
#include "ui/settings/setting_presenter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace talk {

class ISettingSession;
class TFrameFormSubDefault;
class TFrameMacro;
class TFrameProfile;

class TfrmSetting : public QDialog {
 public:
  // aOptions null: the process's option store.
  explicit TfrmSetting(QWidget* aOwner = nullptr, vorel::TAppOption* aOptions = nullptr);
  ~TfrmSetting() override;

  // Fills every tab from the session and the option store.
  void init(ISettingSession* aTalkMgr);
  bool RestartRequired() const { return FPresenter->RestartRequired(); }
  TRestartItemSet RestartItems() const { return FPresenter->RestartItems; }
  bool Inited() const { return FPresenter->Inited(); }
  // "저장" of the profile editor.
  void doProfileSave();
  // "...": the folder picker, then the folder check.
  void btSearchFolderClick();

  // The profile editor's outcome is told in the program's message box. The
  // folder picker is Qt's folder dialog and an unusable folder is told in
  // the program's warning box.

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QTabWidget* TabControl1 = nullptr;
  QWidget* TabItem1 = nullptr;
  QWidget* TabItem2 = nullptr;
  QWidget* TabItem3 = nullptr;
  TFrameProfile* TFrameProfile1 = nullptr;
  QLabel* lbMacroNote = nullptr;
  TFrameMacro* TFrameMacro1 = nullptr;
  QCheckBox* chkNoticeEnable = nullptr;
  QCheckBox* chkNoticeDisable = nullptr;
  QCheckBox* chkNoticeSoundEnable = nullptr;
  QCheckBox* chkNoticeSoundDisable = nullptr;
  QCheckBox* chkChatRoomPosSave = nullptr;
  QCheckBox* chkChatRoomUseUrlParser = nullptr;
  QCheckBox* chkClearTypeFontUse = nullptr;
  QLineEdit* edtUserFileStorePath = nullptr;
  QPushButton* btSearchFolder = nullptr;
  QCheckBox* chkAuthStart = nullptr;
  QCheckBox* chkEnableMsgDel = nullptr;
  QCheckBox* chkD2DUse = nullptr;
  QCheckBox* chkDX9Mode = nullptr;
  QComboBox* cbIdleTime = nullptr;
  QWidget* lyGWPluginRow = nullptr;
  QCheckBox* chkGWPluginEmailNoti = nullptr;
  QCheckBox* chkGWPluginEtcNoti = nullptr;
  QCheckBox* chkEnableTestVersion = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  QWidget* BuildOptionTab();
  void BindOptionControls();
  void ColourTabCaptions();
  void Warn(const std::string& aText);
  void Inform(const std::string& aText);

  ISettingSession* FTalkMgr = nullptr;
  std::unique_ptr<TSettingPresenter> FPresenter;
  vorel::TAppOption* FOptions;
};

// One opening of the settings dialog, as its openers run it: the dialog is
// made without owner, initialised with the session, placed with its top-left
// corner at aTopLeft and run modally (aExec; unset: exec()); when it needs a
// restart, aAskYesNo gets the restart question. True when a restart was
// asked for and confirmed.
// The dialog's size (fixed).
QSize SettingDialogSize();

// aTopLeft moved so that a window of aSize lies wholly inside aArea (the
// screen's available area), where it would cross an edge; unchanged
// otherwise. A window larger than the area keeps to its top-left corner.
QPoint KeepWindowOnScreen(QPoint aTopLeft, QSize aSize, const QRect& aArea);

bool RunSettingDialog(ISettingSession& aSession, QPoint aTopLeft,
                      const std::function<bool(const std::string&)>& aAskYesNo,
                      const std::function<void(TfrmSetting&)>& aExec = {});

}  // namespace talk
