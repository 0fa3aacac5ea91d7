/*
 * Builds the three-tab settings dialog in code and ties its option controls to a
 * TSettingPresenter, which does the reading and writing. The constructor creates the widgets, a
 * presenter without a session and then the signal connections; init() swaps in a presenter for the
 * session, fills the controls and only then lets option changes through to the store. The handlers
 * look up FPresenter at the moment of the signal, so the swap needs no reconnecting.
 * RunSettingDialog() runs that whole sequence for one opening and picks up the restart mark before
 * the dialog is destroyed.
 */
#include "ui/settings/setting_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/chrome/window_chrome.h"
#include "ui/settings/macro_frame.h"
#include "ui/settings/profile_frame.h"
#include "ui/settings/setting_session.h"

namespace talk {

namespace {

// SettingDialogSize() hands out the same pair that fixes the dialog's size, so a position can be
// worked out before a dialog exists.
constexpr int kSettingWidth = 334;
constexpr int kSettingHeight = 339;
// ARGB values: the leading FF is full opacity, which is why ColourTabCaptions() converts them with
// fromRgba().
constexpr QRgb kSettingTabIdle = 0xFF989EA8;
constexpr QRgb kSettingTabSelected = 0xFF000000;

QCheckBox* OptionBox(QWidget* aParent, const char* aName, const char* aText) {
  auto* b = new QCheckBox(QString::fromUtf8(aText), aParent);
  b->setObjectName(aName);
  return b;
}

QLabel* OptionNote(QWidget* aParent, const char* aText) {
  auto* l = new QLabel(QString::fromUtf8(aText), aParent);
  l->setWordWrap(true);
  l->setStyleSheet("color: #8998A5; font-size: 11px;");
  return l;
}

// One option row: the label on the left, the controls below each other on
// the right. Returns the row and its control column.
QWidget* OptionRow(QWidget* aParent, const char* aLabel, QVBoxLayout*& aControls) {
  auto* row = new QWidget(aParent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(10, 6, 10, 6);
  h->setSpacing(8);
  auto* label = new QLabel(QString::fromUtf8(aLabel), row);
  label->setFixedWidth(92);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setStyleSheet("font-weight: bold; color: #333;");
  h->addWidget(label, 0, Qt::AlignTop);
  // The caller's pointer now refers to this row's empty column. Adding the column to the row's
  // layout gives it a parent widget, so controls put into it later become children of the row and
  // are shown and hidden with it.
  aControls = new QVBoxLayout;
  aControls->setSpacing(3);
  h->addLayout(aControls, 1);
  return row;
}

}  // namespace

TfrmSetting::TfrmSetting(QWidget* aOwner, vorel::TAppOption* aOptions)
    : QDialog(aOwner), FOptions(aOptions) {
  setObjectName("frmSetting");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(kSettingWidth, kSettingHeight);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, kSettingCaption, false);
  FrameFormSubDefault1->btnFormMin->hide();
  outer->addWidget(FrameFormSubDefault1);
  // Closing by the button ends the dialog with QDialog::Rejected (0); Escape has its own code in
  // keyPressEvent().
  QObject::connect(FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { reject(); });
  // The tabs go into the layout the frame already has. The cast is unchecked, so ContentArea()
  // must carry a QVBoxLayout by this point.
  auto* root = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());

  TabControl1 = new QTabWidget(this);
  TabControl1->setObjectName("TabControl1");
  TabControl1->setDocumentMode(true);
  TabControl1->setStyleSheet(
      "QTabWidget::pane { border: none; background: white; }"
      "QTabBar::tab { background: white; padding: 6px 0px; width: 110px;"
      " border-bottom: 2px solid #E3E7EB; }"
      "QTabBar::tab:selected { border-bottom: 2px solid #3295E6; font-weight: bold; }"
      "QScrollArea { border: none; background: white; }");
  root->addWidget(TabControl1, 1);

  TabItem1 = new QWidget(TabControl1);
  auto* t1 = new QVBoxLayout(TabItem1);
  t1->setContentsMargins(0, 0, 0, 0);
  TFrameProfile1 = new TFrameProfile(TabItem1);
  t1->addWidget(TFrameProfile1);
  TabControl1->addTab(TabItem1, QStringLiteral("프로필 관리"));

  TabItem2 = new QWidget(TabControl1);
  auto* t2 = new QVBoxLayout(TabItem2);
  t2->setContentsMargins(0, 0, 0, 0);
  t2->setSpacing(0);
  lbMacroNote = new QLabel(QStringLiteral("대화방 바로가기(단축Key) 목록입니다."), TabItem2);
  lbMacroNote->setObjectName("lbMacroNote");
  lbMacroNote->setFixedHeight(30);
  lbMacroNote->setAttribute(Qt::WA_StyledBackground);
  lbMacroNote->setStyleSheet(
      "#lbMacroNote { background: #F2F4F6; color: #333; padding-left: 10px; }");
  t2->addWidget(lbMacroNote);
  TFrameMacro1 = new TFrameMacro(TabItem2);
  t2->addWidget(TFrameMacro1, 1);
  TabControl1->addTab(TabItem2, QStringLiteral("매크로 관리"));

  // Has to come before BindOptionControls(), which connects the control pointers that
  // BuildOptionTab() fills in.
  TabItem3 = BuildOptionTab();
  TabControl1->addTab(TabItem3, QStringLiteral("옵션"));

  // Connected after the three tabs are in, so the index change caused by adding the first one does
  // not arrive here; the call at the end of the constructor does the first colouring.
  QObject::connect(TabControl1, &QTabWidget::currentChanged, this, [this] { ColourTabCaptions(); });
  TFrameProfile1->OnProfileSave = [this] { doProfileSave(); };
  // The header's accessors and the option handlers dereference FPresenter without a check, so one
  // has to exist before init(). With no session and not yet inited, this one writes neither
  // options nor the start entry.
  FPresenter = std::make_unique<TSettingPresenter>(nullptr, FOptions);
  BindOptionControls();
  ColourTabCaptions();
}

TfrmSetting::~TfrmSetting() = default;

QWidget* TfrmSetting::BuildOptionTab() {
  auto* scroll = new QScrollArea(TabControl1);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget(scroll);
  page->setObjectName("OptionPage");
  page->setAttribute(Qt::WA_StyledBackground);
  // The id selector keeps the white background on the page itself; a bare rule would also apply to
  // the controls inside it.
  page->setStyleSheet("#OptionPage { background: white; }");
  auto* rows = new QVBoxLayout(page);
  rows->setContentsMargins(0, 4, 0, 10);
  rows->setSpacing(0);
  // The control column of the row being built. Each OptionRow() call points it at a new row, so a
  // row's controls must be added before the next call or they land in the wrong row.
  QVBoxLayout* c = nullptr;

  // Adds a row with an ON and an OFF box side by side and hands both back through the reference
  // parameters. The two are independent check boxes here; BindOptionControls() makes them exclude
  // each other.
  auto onOff = [&](const char* aLabel, QCheckBox*& aOn, QCheckBox*& aOff, const char* aOnName,
                   const char* aOffName) {
    rows->addWidget(OptionRow(page, aLabel, c));
    auto* h = new QHBoxLayout;
    aOn = OptionBox(page, aOnName, "ON");
    aOff = OptionBox(page, aOffName, "OFF");
    h->addWidget(aOn);
    h->addWidget(aOff);
    h->addStretch(1);
    c->addLayout(h);
  };
  onOff("알림사용", chkNoticeEnable, chkNoticeDisable, "chkNoticeEnable", "chkNoticeDisable");
  onOff("소리사용", chkNoticeSoundEnable, chkNoticeSoundDisable, "chkNoticeSoundEnable",
        "chkNoticeSoundDisable");

  rows->addWidget(OptionRow(page, "대화방", c));
  chkChatRoomPosSave = OptionBox(page, "chkChatRoomPosSave", "대화방 위치 저장하기");
  chkChatRoomUseUrlParser = OptionBox(page, "chkChatRoomUseUrlParser", "메시지 Url 링크 요약");
  chkClearTypeFontUse = OptionBox(page, "chkClearTypeFontUse", "클리어타입 폰트사용");
  c->addWidget(chkChatRoomPosSave);
  c->addWidget(chkChatRoomUseUrlParser);
  c->addWidget(chkClearTypeFontUse);

  rows->addWidget(OptionRow(page, "파일 저장 폴더 설정", c));
  auto* folder = new QHBoxLayout;
  edtUserFileStorePath = new QLineEdit(page);
  edtUserFileStorePath->setObjectName("edtUserFileStorePath");
  // Read-only, so the folder changes only through btSearchFolderClick(), where it is checked
  // first.
  edtUserFileStorePath->setReadOnly(true);
  btSearchFolder = new QPushButton(QStringLiteral("..."), page);
  btSearchFolder->setObjectName("btSearchFolder");
  btSearchFolder->setFixedWidth(28);
  folder->addWidget(edtUserFileStorePath, 1);
  folder->addWidget(btSearchFolder);
  c->addLayout(folder);

  rows->addWidget(OptionRow(page, "실행", c));
  chkAuthStart = OptionBox(page, "chkAuthStart", "Window 시작시 자동실행");
  c->addWidget(chkAuthStart);

  rows->addWidget(OptionRow(page, "메시지", c));
  chkEnableMsgDel = OptionBox(page, "chkEnableMsgDel", "대화방 나가기 시 메시지 삭제");
  c->addWidget(chkEnableMsgDel);

  rows->addWidget(OptionRow(page, "드로잉모드", c));
  chkD2DUse = OptionBox(page, "chkD2DUse", "DirectDraw 사용(d2d오류시 해제)");
  chkDX9Mode = OptionBox(page, "chkDX9Mode", "DX9 모드 사용");
  c->addWidget(chkD2DUse);
  c->addWidget(OptionNote(page, "변경시 재시작 필요함"));
  c->addWidget(chkDX9Mode);

  rows->addWidget(OptionRow(page, "자리비움 시간 설정", c));
  c->addWidget(OptionNote(page, "자리비움시 모바일로 알림"));
  cbIdleTime = new QComboBox(page);
  cbIdleTime->setObjectName("cbIdleTime");
  // The position in the list is the value stored for the option: index 2 is the three-minute
  // entry. Reordering or inserting items would change the meaning of values already stored.
  for (const char* item : kSettingIdleItems) cbIdleTime->addItem(QString::fromUtf8(item));
  c->addWidget(cbIdleTime);

  lyGWPluginRow = OptionRow(page, "그룹웨어 플러그인 메뉴 알림 설정", c);
  lyGWPluginRow->setObjectName("lyGWPluginRow");
  chkGWPluginEmailNoti = OptionBox(lyGWPluginRow, "chkGWPluginEmailNoti", "받은편지 알림");
  chkGWPluginEtcNoti = OptionBox(lyGWPluginRow, "chkGWPluginEtcNoti", "전자결재 새메시지 알림");
  c->addWidget(chkGWPluginEmailNoti);
  c->addWidget(chkGWPluginEtcNoti);
  rows->addWidget(lyGWPluginRow);
  // Hidden explicitly, so that showing the dialog does not bring the row up by itself; init()
  // decides with GWRowVisible.
  lyGWPluginRow->hide();

  rows->addWidget(OptionRow(page, "실험실", c));
  chkEnableTestVersion =
      OptionBox(page, "chkEnableTestVersion", "개발중인 기능을 먼저 테스트합니다.");
  c->addWidget(chkEnableTestVersion);
  c->addWidget(
      OptionNote(page, "본 기능을 활성화할 경우 예외가 발생할 수 있으며 재실행 시 적용됩니다."));
  rows->addStretch(1);
  // The page already has its layout here, as QScrollArea requires of a widget handed to it. The
  // scroll area takes ownership of the page and is itself the tab.
  scroll->setWidget(page);
  return scroll;
}

void TfrmSetting::BindOptionControls() {
  // An ON/OFF pair: either box sets its partner to the opposite; the ON
  // box's state is written.
  auto pair = [this](QCheckBox* aOn, QCheckBox* aOff, vorel::EAppOptionType aType) {
    // Checking ON clears OFF and writes true; clicking a checked ON box again sets OFF and writes
    // false. The blocker keeps the partner's own handler from running, which would write the same
    // option a second time.
    QObject::connect(aOn, &QCheckBox::toggled, this, [this, aOn, aOff, aType](bool aChecked) {
      const QSignalBlocker block(aOff);
      aOff->setChecked(!aChecked);
      FPresenter->BoolOptionChanged(aType, aOn->isChecked());
    });
    // The mirror case: checking OFF clears ON silently and writes false. Both handlers take the
    // value from the ON box, so the option is not stored inverted.
    QObject::connect(aOff, &QCheckBox::toggled, this, [this, aOn, aOff, aType](bool aChecked) {
      const QSignalBlocker block(aOn);
      aOn->setChecked(!aChecked);
      FPresenter->BoolOptionChanged(aType, aOn->isChecked());
    });
  };
  pair(chkNoticeEnable, chkNoticeDisable, vorel::aotNoticeEnable);
  pair(chkNoticeSoundEnable, chkNoticeSoundDisable, vorel::aotNoticeSoundEnable);

  // For boxes whose state is the option value itself. The D2D and start boxes are bound separately
  // below, because their changes do more than write one option.
  auto plain = [this](QCheckBox* aBox, vorel::EAppOptionType aType) {
    QObject::connect(aBox, &QCheckBox::toggled, this, [this, aType](bool aChecked) {
      FPresenter->BoolOptionChanged(aType, aChecked);
    });
  };
  plain(chkChatRoomPosSave, vorel::aotChatRoomPosSave);
  plain(chkChatRoomUseUrlParser, vorel::aotUseUrlSummary);
  plain(chkClearTypeFontUse, vorel::aotClearFontUse);
  plain(chkEnableMsgDel, vorel::aotEnableMsgDel);
  plain(chkDX9Mode, vorel::aotDX9Mode);
  plain(chkGWPluginEmailNoti, vorel::aotGWPluginEmailNoti);
  plain(chkGWPluginEtcNoti, vorel::aotGWPluginEtcNoti);
  plain(chkEnableTestVersion, vorel::aotEnableTestVersion);

  // Also runs while init() fills the box. Nothing is written then, but the DX9 box is still
  // enabled or disabled here.
  QObject::connect(chkD2DUse, &QCheckBox::toggled, this, [this](bool aChecked) {
    chkDX9Mode->setEnabled(FPresenter->D2DUseChanged(aChecked));
  });
  QObject::connect(cbIdleTime, &QComboBox::currentIndexChanged, this,
                   [this](int aIndex) { FPresenter->IdleTimeChanged(aIndex); });
  // Written whenever the box changes, also while init fills it.
  QObject::connect(chkAuthStart, &QCheckBox::toggled, this,
                   [this](bool aChecked) { FPresenter->AutoStartChanged(aChecked); });
  QObject::connect(btSearchFolder, &QPushButton::clicked, this, [this] { btSearchFolderClick(); });
}

void TfrmSetting::init(ISettingSession* aTalkMgr) {
  FTalkMgr = aTalkMgr;
  // A fresh presenter starts with FInited false and no restart marks, so filling the controls
  // below writes no option, even when init() is called again on the same dialog.
  FPresenter = std::make_unique<TSettingPresenter>(aTalkMgr, FOptions);
  TFrameProfile1->setTalkMgr(aTalkMgr);
  TMacroMgr* macros = aTalkMgr ? aTalkMgr->MacroMgr() : nullptr;
  // Lets the macro frame ask whether the manager it was given is still the session's current one.
  // It is false without a session or once the session returns another pointer. The session is
  // captured as a raw pointer and must outlive the frame's use of this callback.
  TFrameMacro1->RegistryAlive = [aTalkMgr, macros] {
    return aTalkMgr && aTalkMgr->MacroMgr() == macros;
  };
  TFrameMacro1->init(macros);

  const TSettingValues v = FPresenter->Load();
  chkNoticeEnable->setChecked(v.Bool[vorel::aotNoticeEnable]);
  // Needed for a stored false: ON is then already unchecked in a new dialog, so the line above
  // emits no signal and would leave both boxes empty.
  chkNoticeDisable->setChecked(!v.Bool[vorel::aotNoticeEnable]);
  chkNoticeSoundEnable->setChecked(v.Bool[vorel::aotNoticeSoundEnable]);
  chkNoticeSoundDisable->setChecked(!v.Bool[vorel::aotNoticeSoundEnable]);
  chkChatRoomPosSave->setChecked(v.Bool[vorel::aotChatRoomPosSave]);
  chkChatRoomUseUrlParser->setChecked(v.Bool[vorel::aotUseUrlSummary]);
  chkClearTypeFontUse->setChecked(v.Bool[vorel::aotClearFontUse]);
  edtUserFileStorePath->setText(QString::fromStdString(v.FileStorePath));
  chkAuthStart->setChecked(v.AutoStart);
  chkEnableMsgDel->setChecked(v.Bool[vorel::aotEnableMsgDel]);
  chkD2DUse->setChecked(v.Bool[vorel::aotD2DUse]);
  chkDX9Mode->setChecked(v.Bool[vorel::aotDX9Mode]);
  chkDX9Mode->setEnabled(v.DX9Enabled);
  // The drawing modes are the Windows desktop's (Direct2D, DirectX 9): here
  // they mean nothing. Shown with their stored values, which stay as they
  // are, but not for changing.
  chkD2DUse->setEnabled(false);
  // Must stay after the D2D box is filled, because a change of that box runs the handler that can
  // enable this one again.
  chkDX9Mode->setEnabled(false);
  // Load() has already replaced an index outside the list by the default, so this selects an
  // existing item.
  cbIdleTime->setCurrentIndex(v.AutoIdleTime);
  lyGWPluginRow->setVisible(v.GWRowVisible);
  chkGWPluginEmailNoti->setChecked(v.Bool[vorel::aotGWPluginEmailNoti]);
  chkGWPluginEtcNoti->setChecked(v.Bool[vorel::aotGWPluginEtcNoti]);
  chkEnableTestVersion->setChecked(v.Bool[vorel::aotEnableTestVersion]);

  // Comes after the last control is filled. Set earlier, the remaining setChecked() calls would
  // write values back to the store, among them defaults for options that were never stored.
  FPresenter->SetInited(true);
  TabControl1->setCurrentIndex(0);
  // If the first tab was already current, setCurrentIndex() emits nothing, so the captions are
  // coloured explicitly.
  ColourTabCaptions();
}

// Recolours every caption from the bar's current index, so it can be called at any time and needs
// no memory of the tab selected before.
void TfrmSetting::ColourTabCaptions() {
  QTabBar* bar = TabControl1->tabBar();
  for (int i = 0; i < bar->count(); ++i)
    bar->setTabTextColor(
        i, QColor::fromRgba(i == bar->currentIndex() ? kSettingTabSelected : kSettingTabIdle));
}

void TfrmSetting::btSearchFolderClick() {
  const std::string root = FTalkMgr ? FTalkMgr->GetFileStorePath() : std::string();
  // The picker opens at the folder shown in the box; the session's folder is used only when the
  // box is empty.
  const std::string start = edtUserFileStorePath->text().toStdString();
  const std::string folder =
      QFileDialog::getExistingDirectory(this, QString::fromUtf8(kSettingFolderPickTitle),
                                        QString::fromStdString(start.empty() ? root : start))
          .toStdString();
  // The box takes the new path only after the presenter has accepted it, so a cancelled or
  // unusable choice leaves the old folder on display.
  switch (FPresenter->FolderChosen(folder)) {
    case TSettingPresenter::EFolderResult::frChanged:
      edtUserFileStorePath->setText(QString::fromStdString(folder));
      break;
    case TSettingPresenter::EFolderResult::frUnusable:
      Warn(kSettingFolderUnusable);
      break;
    case TSettingPresenter::EFolderResult::frNone:
      break;
  }
}

void TfrmSetting::doProfileSave() {
  if (!FTalkMgr) return;
  // Qualified with the namespace, since the plain name would find this member function instead of
  // the free one that does the saving.
  const EProfileSaveResult result =
      talk::doProfileSave(*FTalkMgr, TFrameProfile1->Input(), TFrameProfile1->Picture());
  Inform(ProfileSaveText(result));
  // A refused name keeps the dialog open, with the typed text intact, so that it can be corrected.
  // The other results close it once the message is dismissed.
  if (result == EProfileSaveResult::psrNameRefused) return;
  accept();
}

// Blocks until the box is dismissed, as Inform() does, so the caller's next step waits for the
// user.
void TfrmSetting::Warn(const std::string& aText) {
  QMessageBox::warning(this, QString::fromUtf8(kSettingCaption), QString::fromStdString(aText),
                       QMessageBox::Ok);
}

void TfrmSetting::Inform(const std::string& aText) {
  QMessageBox::information(this, QString::fromUtf8(kSettingCaption), QString::fromStdString(aText),
                           QMessageBox::Ok);
}

void TfrmSetting::keyPressEvent(QKeyEvent* aEvent) {
  // Handled before QDialog sees the key, which would call reject() and return 0. The code 2
  // differs from both Accepted (1) and Rejected (0).
  if (aEvent->key() == Qt::Key_Escape) {
    done(2);
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

QSize SettingDialogSize() {
  return {kSettingWidth, kSettingHeight};
}

// QRect::right() is left + width - 1, hence the + 1. With an area of 1920 x 1040 at (0, 0) and a
// 334 x 339 window at (1800, 900), x becomes min(1800, 1586) = 1586 and y min(900, 701) = 701. The
// outer max is applied last, so for an oversized window the left and top edges win. An invalid
// area leaves the position alone.
QPoint KeepWindowOnScreen(QPoint aTopLeft, QSize aSize, const QRect& aArea) {
  if (!aArea.isValid()) return aTopLeft;
  const int x = std::max(aArea.left(), std::min(aTopLeft.x(), aArea.right() + 1 - aSize.width()));
  const int y = std::max(aArea.top(), std::min(aTopLeft.y(), aArea.bottom() + 1 - aSize.height()));
  return {x, y};
}

bool RunSettingDialog(ISettingSession& aSession, QPoint aTopLeft,
                      const std::function<bool(const std::string&)>& aAskYesNo,
                      const std::function<void(TfrmSetting&)>& aExec) {
  bool restart = false;
  {
    // The inner scope destroys the dialog before the restart question is asked. The mark is
    // therefore copied out while the dialog still exists.
    TfrmSetting dlg;
    dlg.init(&aSession);
    dlg.move(aTopLeft);
    if (aExec)
      aExec(dlg);
    else
      dlg.exec();
    restart = dlg.RestartRequired();
  }
  // Without a mark the question is not asked, and without aAskYesNo the answer is false.
  return restart && aAskYesNo && aAskYesNo(kSettingRestartAsk);
}

}  // namespace talk
