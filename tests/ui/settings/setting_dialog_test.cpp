// The settings dialog's option tab against a real option file: each row
// shows its stored value (or its default), writes its key the moment it
// changes and reads it back in the next opening; opening and closing the
// dialog writes nothing but the start-with-the-desktop entry; the ON/OFF
// pairs, the drawing mode's restart mark, the idle delay, the groupware row
// and the file-store folder.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/qt/file_picker.h"
#include "platform/qt/popup_accessibility.h"
#include "tests/foundation/test_support.h"
#include "tests/ui/modal_watch.h"
#include "tests/ui/qt_test_env.h"
#include "tests/ui/settings/fake_setting_session.h"
#include "ui/settings/setting_form.h"

namespace talk::testing {
namespace {

using vorel::EAppOptionType;

class SettingDialog : public ::testing::Test {
 protected:
  std::string OptionPath() const { return (dir.path() / "option.ini").string(); }
  // A dialog opened on the option file as it is now.
  std::unique_ptr<TfrmSetting> Open() {
    options = std::make_unique<vorel::TAppOption>(OptionPath());
    auto dlg = std::make_unique<TfrmSetting>(nullptr, options.get());
    dlg->init(&session);
    return dlg;
  }
  // The option's value as a fresh reader of the file sees it.
  bool Stored(EAppOptionType aType, bool aDefault) const {
    return vorel::TAppOption(OptionPath()).getBoolOption(aType, aDefault);
  }
  std::string FileBytes() const {
    return std::filesystem::exists(OptionPath()) ? vorel::test::ReadBytes(OptionPath()) : "";
  }

  vorel::test::TestDir dir{"setting_dialog"};
  FakeSettingSession session;
  std::unique_ptr<vorel::TAppOption> options;
  std::vector<std::string> warnings;
  std::string pickedFolder, pickerTitle, pickerStart;
  // The folder dialog as a person answers it: the folder in pickedFolder
  // typed into its name field and taken with Enter, or Esc when there is
  // none. Its title and the folder it opened in are kept.
  TModalWatch<QFileDialog> folderDialog{[this](QFileDialog& aDialog) {
    pickerTitle = aDialog.windowTitle().toStdString();
    pickerStart = aDialog.directory().absolutePath().toStdString();
    auto* name = aDialog.findChild<QLineEdit*>("fileNameEdit");
    if (pickedFolder.empty() || !name) {
      EXPECT_NE(name, nullptr) << "the folder dialog has no name field";
      PressKey(&aDialog, Qt::Key_Escape);
      return;
    }
    name->setFocus();
    EXPECT_TRUE(name->hasFocus());
    PressKey(name, Qt::Key_A, Qt::ControlModifier);
    TypeKeys(name, QString::fromStdString(pickedFolder));
    PressKey(name, Qt::Key_Return);
  }};
  // The program's message boxes: each text is kept and its button pressed.
  TModalWatch<QMessageBox> warningBox{[this](QMessageBox& aBox) {
    warnings.push_back(aBox.text().toStdString());
    EXPECT_EQ(aBox.windowTitle().toStdString(), "환경설정");
    aBox.button(QMessageBox::Ok)->click();
  }};
};

// The check boxes with their keys and defaults; for an ON/OFF pair the box
// clicked is the one that turns the stored value over.
struct BoxRow {
  const char* Name;
  std::function<QCheckBox*(TfrmSetting&)> Box;
  EAppOptionType Type;
  bool Default;
};

const BoxRow kBoxRows[] = {
    {"NoticeOff", [](TfrmSetting& d) { return d.chkNoticeDisable; }, vorel::aotNoticeEnable, true},
    {"SoundOff", [](TfrmSetting& d) { return d.chkNoticeSoundDisable; },
     vorel::aotNoticeSoundEnable, true},
    {"RoomPos", [](TfrmSetting& d) { return d.chkChatRoomPosSave; }, vorel::aotChatRoomPosSave,
     true},
    {"UrlSummary", [](TfrmSetting& d) { return d.chkChatRoomUseUrlParser; },
     vorel::aotUseUrlSummary, true},
    {"ClearType", [](TfrmSetting& d) { return d.chkClearTypeFontUse; }, vorel::aotClearFontUse,
     true},
    {"MsgDel", [](TfrmSetting& d) { return d.chkEnableMsgDel; }, vorel::aotEnableMsgDel, true},
    {"GWMail", [](TfrmSetting& d) { return d.chkGWPluginEmailNoti; }, vorel::aotGWPluginEmailNoti,
     true},
    {"GWEtc", [](TfrmSetting& d) { return d.chkGWPluginEtcNoti; }, vorel::aotGWPluginEtcNoti,
     false},
    {"TestVersion", [](TfrmSetting& d) { return d.chkEnableTestVersion; },
     vorel::aotEnableTestVersion, false},
};

TEST_F(SettingDialog, EachBoxWritesItsKeyAtOnceAndTheNextOpeningShowsIt) {
  for (const BoxRow& row : kBoxRows) {
    SCOPED_TRACE(row.Name);
    options.reset();  // its destructor writes the file once more
    std::filesystem::remove(OptionPath());
    const bool isOffBox =
        row.Type == vorel::aotNoticeEnable || row.Type == vorel::aotNoticeSoundEnable;
    {
      auto dlg = Open();
      QCheckBox* box = row.Box(*dlg);
      // At opening: the default, for the OFF box its opposite.
      EXPECT_EQ(box->isChecked(), isOffBox ? !row.Default : row.Default);
      EXPECT_EQ(FileBytes(), "");
      box->click();
      EXPECT_EQ(Stored(row.Type, row.Default), !row.Default);
    }
    auto again = Open();
    EXPECT_EQ(row.Box(*again)->isChecked(), isOffBox ? row.Default : !row.Default);
  }
}

TEST_F(SettingDialog, OpeningAndClosingWritesNothingButTheAutostartEntry) {
  {
    vorel::TAppOption seed(OptionPath());
    seed.setOption(vorel::aotD2DUse, true);
    seed.setOption(vorel::aotAutoIdleTime, 4);
    seed.setOption(vorel::aotOrgChartShowNickName, false);
  }
  const std::string before = FileBytes();
  session.FileStore = dir.path().string();
  for (const bool autoRun : {false, true}) {
    SCOPED_TRACE(autoRun);
    session.AutoRun = autoRun;
    session.AutoRunWrites.clear();
    auto dlg = Open();
    EXPECT_TRUE(dlg->Inited());
    // The drawing modes show their stored values and cannot be changed here.
    EXPECT_TRUE(dlg->chkD2DUse->isChecked());
    EXPECT_TRUE(dlg->chkDX9Mode->isChecked());
    EXPECT_FALSE(dlg->chkD2DUse->isEnabled());
    EXPECT_FALSE(dlg->chkDX9Mode->isEnabled());
    dlg->chkD2DUse->click();
    dlg->chkDX9Mode->click();
    EXPECT_TRUE(dlg->chkD2DUse->isChecked());
    EXPECT_TRUE(dlg->chkDX9Mode->isChecked());
    if (!ScreenshotDir().isEmpty() && autoRun) {
      dlg->TabControl1->setCurrentIndex(2);
      dlg->show();
      if (auto* rows = qobject_cast<QScrollArea*>(dlg->TabControl1->widget(2)))
        rows->ensureWidgetVisible(dlg->chkDX9Mode);
      dlg->grab().save(ScreenshotDir() + "/settings-options.png");
      dlg->TabControl1->setCurrentIndex(0);
    }
    EXPECT_EQ(dlg->cbIdleTime->currentIndex(), 4);
    EXPECT_EQ(dlg->chkAuthStart->isChecked(), autoRun);
    EXPECT_EQ(dlg->edtUserFileStorePath->text().toStdString(), session.FileStore);
    // The entry is rewritten (with the program's path) only when it exists.
    EXPECT_EQ(session.AutoRunWrites, autoRun ? std::vector<bool>{true} : std::vector<bool>{});
    // A cancelled folder choice, then Esc.
    pickedFolder.clear();
    dlg->btSearchFolder->click();
    EXPECT_EQ(pickerTitle, "파일 저장 폴더 선택");
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &esc);
    EXPECT_EQ(dlg->result(), 2);
    EXPECT_FALSE(dlg->RestartRequired());
  }
  EXPECT_EQ(FileBytes(), before);
  EXPECT_TRUE(session.FileStoreWrites.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(SettingDialog, OnAndOffBoxesOfARowAreNeverBothChecked) {
  auto dlg = Open();
  struct Pair {
    QCheckBox* On;
    QCheckBox* Off;
    EAppOptionType Type;
  } pairs[] = {
      {dlg->chkNoticeEnable, dlg->chkNoticeDisable, vorel::aotNoticeEnable},
      {dlg->chkNoticeSoundEnable, dlg->chkNoticeSoundDisable, vorel::aotNoticeSoundEnable}};
  for (const Pair& p : pairs) {
    // Every click sequence: the boxes stay opposite and the file holds the
    // ON box's state.
    for (QCheckBox* clicked : {p.Off, p.Off, p.On, p.Off, p.On, p.On}) {
      clicked->click();
      EXPECT_NE(p.On->isChecked(), p.Off->isChecked());
      EXPECT_EQ(Stored(p.Type, !p.On->isChecked()), p.On->isChecked());
    }
  }
}

// The drawing-mode boxes' own logic, for a desktop where the modes apply
// (here the boxes are disabled: they are enabled by hand).
TEST_F(SettingDialog, OnlyAnOddNumberOfDrawingModeChangesAsksForARestart) {
  auto dlg = Open();
  dlg->chkD2DUse->setEnabled(true);
  EXPECT_FALSE(dlg->chkDX9Mode->isEnabled());
  dlg->chkD2DUse->click();
  EXPECT_TRUE(dlg->chkDX9Mode->isEnabled());
  EXPECT_TRUE(dlg->RestartRequired());
  dlg->chkD2DUse->click();
  EXPECT_FALSE(dlg->chkDX9Mode->isEnabled());
  EXPECT_FALSE(dlg->RestartRequired());
  EXPECT_FALSE(Stored(vorel::aotD2DUse, true));
  // The DX9 box and the other rows never ask.
  dlg->chkD2DUse->click();
  dlg->chkDX9Mode->click();
  dlg->chkEnableTestVersion->click();
  EXPECT_TRUE(dlg->RestartRequired());
  EXPECT_FALSE(Stored(vorel::aotDX9Mode, true));
  // A new opening starts without a mark.
  EXPECT_FALSE(Open()->RestartRequired());
}

TEST_F(SettingDialog, IdleDelayIsStoredAsItsIndexAndAnUnknownIndexShowsTheDefault) {
  auto dlg = Open();
  EXPECT_EQ(dlg->cbIdleTime->count(), 5);
  EXPECT_EQ(dlg->cbIdleTime->itemText(4).toStdString(), "10분 후");
  EXPECT_EQ(dlg->cbIdleTime->currentIndex(), 2);
  dlg->cbIdleTime->setCurrentIndex(4);
  EXPECT_EQ(vorel::TAppOption(OptionPath()).getIntOption(vorel::aotAutoIdleTime, -1), 4);
  options->setOption(vorel::aotAutoIdleTime, 9);
  EXPECT_EQ(Open()->cbIdleTime->currentIndex(), 2);
  // The file keeps what it had.
  EXPECT_EQ(vorel::TAppOption(OptionPath()).getIntOption(vorel::aotAutoIdleTime, -1), 9);
}

TEST_F(SettingDialog, AutostartBoxWritesOrRemovesTheEntry) {
  auto dlg = Open();
  dlg->chkAuthStart->click();
  dlg->chkAuthStart->click();
  EXPECT_EQ(session.AutoRunWrites, (std::vector<bool>{true, false}));
}

TEST_F(SettingDialog, GroupwareRowOnlyForTheNanumGroupware) {
  session.NanumGW = false;
  EXPECT_TRUE(Open()->lyGWPluginRow->isHidden());
  session.NanumGW = true;
  EXPECT_FALSE(Open()->lyGWPluginRow->isHidden());
}

TEST_F(SettingDialog, AWritableFolderBecomesTheFileStoreAndAnUnusableOneChangesNothing) {
  const std::filesystem::path old = dir.path() / "old";
  const std::filesystem::path chosen = dir.path() / "new";
  std::filesystem::create_directories(old);
  std::filesystem::create_directories(chosen);
  // A file of the probe's name that is no probe's: never written or removed.
  { std::ofstream(chosen / "voreltalktestwr__.txt") << "mine"; }
  session.FileStore = old.string();
  auto dlg = Open();

  pickedFolder = "/proc";  // exists, and nobody can make a file there
  dlg->btSearchFolder->click();
  EXPECT_EQ(pickerStart, old.string());
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "선택한 폴더는 사용할 수가 없습니다. 다른 폴더를 선택하세요!"});
  EXPECT_EQ(dlg->edtUserFileStorePath->text().toStdString(), old.string());
  EXPECT_TRUE(session.FileStoreWrites.empty());

  pickedFolder = chosen.string();
  dlg->btSearchFolder->click();
  EXPECT_EQ(folderDialog.Shown(), 2);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(session.FileStoreWrites, std::vector<std::string>{chosen.string()});
  EXPECT_EQ(dlg->edtUserFileStorePath->text().toStdString(), chosen.string());
  EXPECT_EQ(vorel::test::ReadBytes(chosen / "voreltalktestwr__.txt"), "mine");
  // Nothing of the probe stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(chosen),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(SettingDialog, ProfileTabIsSelectedAndOnlyItsCaptionIsBlack) {
  auto dlg = Open();
  EXPECT_EQ(dlg->width(), 334);
  EXPECT_EQ(dlg->height(), 339);
  QTabBar* bar = dlg->TabControl1->tabBar();
  ASSERT_EQ(bar->count(), 3);
  EXPECT_EQ(bar->tabText(0).toStdString(), "프로필 관리");
  EXPECT_EQ(bar->tabText(1).toStdString(), "매크로 관리");
  EXPECT_EQ(bar->tabText(2).toStdString(), "옵션");
  auto colours = [bar] {
    std::vector<QRgb> c;
    for (int i = 0; i < bar->count(); ++i) c.push_back(bar->tabTextColor(i).rgba());
    return c;
  };
  EXPECT_EQ(colours(), (std::vector<QRgb>{0xFF000000, 0xFF989EA8, 0xFF989EA8}));
  dlg->TabControl1->setCurrentIndex(2);
  EXPECT_EQ(colours(), (std::vector<QRgb>{0xFF989EA8, 0xFF989EA8, 0xFF000000}));
}

// A screen reader walking the option tab, scrolled to its top and to its
// end, finds every object that says it shows inside the dialog, and the
// rows the view leaves out off screen.
TEST_F(SettingDialog, OptionTabTellsTheAccessibilityBusOnlyWhatTheViewShows) {
  vorel::InstallScrollAreaAccessibility();  // as the program does after making its application
  auto dlg = Open();
  dlg->TabControl1->setCurrentIndex(2);
  dlg->show();
  auto* area = qobject_cast<QScrollArea*>(dlg->TabControl1->widget(2));
  ASSERT_NE(area, nullptr);
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(PumpUntil([bar] { return bar->maximum() > 0; })) << "the page fits its view";
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(dlg.get());
  ASSERT_NE(dialog, nullptr);
  for (const int at : {bar->minimum(), bar->maximum()}) {
    bar->setValue(at);
    QApplication::processEvents();
    const QRect box = dialog->rect();
    int offscreen = 0;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* aIface) {
      for (int i = 0; i < aIface->childCount(); ++i) {
        QAccessibleInterface* c = aIface->child(i);
        if (!c) continue;
        const QAccessible::State st = c->state();
        if (st.invisible) continue;
        if (st.offscreen) {
          ++offscreen;
        } else {
          const QRect r = c->rect();
          EXPECT_TRUE(box.contains(r))
              << "scrolled to " << at << ": " << c->text(QAccessible::Name).toStdString() << " ("
              << c->role() << ") shows at " << r.x() << "," << r.y() << " " << r.width() << "x"
              << r.height() << ", the dialog at " << box.x() << "," << box.y() << " " << box.width()
              << "x" << box.height();
        }
        walk(c);
      }
    };
    walk(dialog);
    EXPECT_GT(offscreen, 0) << "scrolled to " << at << ", no row is off screen";
  }
}

}  // namespace
}  // namespace talk::testing

namespace talk::testing {
namespace {

TEST(SettingOpening, RestartIsAskedOnlyWhenTheDrawingModeEndsChanged) {
  struct Case {
    int D2DClicks;
    bool Answer;
    bool Asked;
    bool Restart;
  } cases[] = {{0, true, false, false},
               {1, false, true, false},
               {1, true, true, true},
               {2, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.D2DClicks);
    FakeSettingSession session;
    std::vector<std::string> asked;
    QPoint placed;
    const bool restart = RunSettingDialog(
        session, QPoint(120, 80),
        [&](const std::string& aText) {
          asked.push_back(aText);
          return c.Answer;
        },
        [&](TfrmSetting& aDlg) {
          placed = aDlg.pos();
          aDlg.chkD2DUse->setEnabled(true);  // as where the mode applies
          for (int i = 0; i < c.D2DClicks; ++i) aDlg.chkD2DUse->click();
        });
    EXPECT_EQ(placed, QPoint(120, 80));
    EXPECT_EQ(restart, c.Restart);
    EXPECT_EQ(asked, c.Asked ? std::vector<std::string>{"해당 설정이 적용되려면, 재시작해야 "
                                                        "합니다.\r\n보렐톡을 재시작하시겠습니까?"}
                             : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace talk::testing

namespace talk::testing {
namespace {

// The dialog opens at the mouse (less half the main window's width), moved
// wholly onto the main window's screen where it would cross an edge.
TEST(SettingOpening, TheDialogIsMovedWhollyOntoTheScreen) {
  const QSize size = SettingDialogSize();
  EXPECT_EQ(size, QSize(334, 339));
  const QRect second(1920, 0, 1280, 1024);  // a screen right of a 1920 one
  struct Case {
    QPoint At;
    QRect Area;
    QPoint Placed;
  } cases[] = {
      {{100, 200}, second, {1920, 200}},                // left of the screen
      {{3000, 900}, second, {3200 - 334, 1024 - 339}},  // past the right and the bottom
      {{2000, -40}, second, {2000, 0}},                 // above
      {{2500, 300}, second, {2500, 300}},               // inside: unchanged
      {{2866, 685}, second, {2866, 685}},               // touching both far edges
      {{50, 50}, QRect(0, 0, 200, 200), {0, 0}},        // larger than the area
      {{-90, 70}, QRect(), {-90, 70}},                  // no screen known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.At.x());
    EXPECT_EQ(KeepWindowOnScreen(c.At, size, c.Area), c.Placed);
  }
}

}  // namespace
}  // namespace talk::testing

namespace talk::testing {
namespace {

// The file pickers (the profile picture's, a file to send) open in the
// folder of the last file picked, else the home folder; never the working
// folder.
TEST(FilePicker, OpensInTheLastFolderElseHome) {
  vorel::test::TestDir dir{"file_picker"};
  std::filesystem::create_directories(dir.path() / "pictures");
  vorel::RememberFilePickerFolder(QString());
  vorel::RememberFilePickerFolder(
      QString::fromStdString((dir.path() / "pictures" / "me.png").string()));
  EXPECT_EQ(vorel::FilePickerFolder().toStdString(), (dir.path() / "pictures").string());
  vorel::RememberFilePickerFolder(QString::fromStdString((dir.path() / "gone" / "x.png").string()));
  EXPECT_EQ(vorel::FilePickerFolder(), QDir::homePath()) << "a folder that is gone";
}

}  // namespace
}  // namespace talk::testing
