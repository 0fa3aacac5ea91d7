/*
 * Builds a tab whose rows act as menu entries, and the composer dialog for a notice to the whole
 * domain. The tab reaches the rest of the program through the callbacks in FEnv: SetTalkMgr fills
 * the empty ones from the session, and onRowClick picks one by comparing the clicked item with the
 * stored row pointers. Some rows appear only when a callback says so, asked in init, on an option
 * change or when the tab becomes active. The dialogs live on the stack and run modally, so the
 * pointers the tab keeps to two of them are valid only during that call.
 */
#include "ui/orgchart/more_tab.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "comm/account/client_setting.h"
#include "comm/account/talk_ex_option_rest_client.h"
#include "comm/agents/agent.h"
#include "core/addons/plugin_app_intf.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/session/talk_mgr.h"
#include "foundation/app/addon_launcher.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/utf16.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/qt/screen_place.h"
#include "ui/chrome/window_chrome.h"
#include "ui/dialer/dialer_call_intf.h"
#include "ui/orgchart/domain_user_manager.h"
#include "ui/orgchart/org_chart_actions.h"
#include "ui/orgchart/org_chart_manager.h"

namespace talk {

namespace {

QString QtMoreText(const std::string& s) {
  return QString::fromStdString(s);
}

// Only Yes counts as consent; closing the box is a no.
bool AskBox(QWidget* aParent, const std::string& aQuestion) {
  return QMessageBox::information(aParent, QString(), QtMoreText(aQuestion),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

// ------------------------------------------------------------ composer

TfrmBroadCastMsg::TfrmBroadCastMsg(QWidget* aParent) : QDialog(aParent) {
  setObjectName("frmBroadCastMsg");
  setFixedSize(334, 339);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Chrome = new TFrameFormSubDefault(this);
  Chrome->init(this, false, "전체 메세지", false);
  Chrome->btnFormMin->hide();
  outer->addWidget(Chrome);
  connect(Chrome->btnFormClose, &QAbstractButton::clicked, this, [this] { reject(); });
  auto* root = static_cast<QVBoxLayout*>(Chrome->ContentArea()->layout());
  mmMsg = new QPlainTextEdit(this);
  mmMsg->setFont(QFont(QStringLiteral("맑은 고딕")));
  mmMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mmMsg->setFrameShape(QFrame::NoFrame);
  root->addWidget(mmMsg, 1);
  auto* line = new TFillRect(this, 0xFFDFDADB);
  line->setFixedHeight(1);
  root->addWidget(line);
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(6, 6, 6, 6);
  bottom->addStretch();
  btnSend = new QPushButton(QStringLiteral("전송"), this);
  btnSend->setFixedSize(54, 28);
  bottom->addWidget(btnSend);
  root->addLayout(bottom);
  connect(btnSend, &QPushButton::clicked, this, [this] { onSendClick(); });
  // At most 8000 characters, counted in UTF-16 units as the memo counts them.
  connect(mmMsg, &QPlainTextEdit::textChanged, this, [this] {
    const QString t = mmMsg->toPlainText();
    if (t.size() <= kMaxLength) return;
    QString cut = t.left(kMaxLength);
    // If the cut falls inside a surrogate pair, its first half goes too, leaving 7999 units
    // instead of a broken character.
    if (cut.size() && cut.back().isHighSurrogate()) cut.chop(1);
    // setPlainText emits textChanged and would enter this handler again. It also puts the cursor
    // at the start, hence the move to the end.
    const QSignalBlocker block(mmMsg);
    mmMsg->setPlainText(cut);
    mmMsg->moveCursor(QTextCursor::End);
  });
}

void TfrmBroadCastMsg::init(std::function<bool(const std::string&)> aSend,
                            std::function<bool(const std::string&)> aAskYesNo,
                            std::function<void(const std::string&)> aShowMessage) {
  // Each callback may be empty. Question and message then fall back to message boxes, while a
  // missing aSend makes onSendClick report a failure.
  FSend = std::move(aSend);
  FAskYesNo = std::move(aAskYesNo);
  FShowMessage = std::move(aShowMessage);
  FInited = true;
}

void TfrmBroadCastMsg::onSendClick() {
  const std::string text = mmMsg->toPlainText().toStdString();
  // Trimming serves only to detect a message with no content; the text is sent as typed.
  if (OrgTrim(text).empty()) return;
  const std::string question = "도메인 공지를 발송하시겠습니까?";
  if (!(FAskYesNo ? FAskYesNo(question) : AskBox(this, question))) return;
  const auto show = [this](const std::string& aText) {
    if (FShowMessage)
      FShowMessage(aText);
    else
      QMessageBox::information(this, QString(), QtMoreText(aText));
  };
  // A notice the server refused is not reported as sent; the text stays.
  if (!FSend || !FSend(text)) {
    show("전송에 실패하였습니다.");
    return;
  }
  show("전송하였습니다.");
  // Cleared only after success, and the dialog stays open for another notice.
  mmMsg->clear();
}

void TfrmBroadCastMsg::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    // Ends with result 2, where the close button's reject() gives 0, so a caller of exec() can
    // tell the two apart.
    done(2);
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

// ------------------------------------------------------------ tab

TfmMore::TfmMore(const THomeTabContext& aContext) : TfmMore(aContext.Parent) {
  SetOwnerForm(aContext.OwnerForm);
  SetTalkMgr(aContext.TalkMgr);
}

TfmMore::TfmMore(QWidget* aParent) : THomeTabBase(aParent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 18, 0, 15);
  lbPluginList = new QListWidget(this);
  lbPluginList->setFrameShape(QFrame::NoFrame);
  // The rows are entries that act on a click: none stays selected (a
  // selected row of an inactive window was drawn in white on white), the
  // one under the mouse is tinted.
  lbPluginList->setSelectionMode(QAbstractItemView::NoSelection);
  lbPluginList->setStyleSheet(
      "QListWidget::item { padding-left: 10px; padding-right: 10px; color: #333333;"
      " border-bottom: 1px solid #DFDADB; }"
      "QListWidget::item:hover { background: #EEF3F8; }");
  v->addWidget(lbPluginList);
  // Constructing the item with the list appends it, so the order of the calls below is the order
  // on screen.
  const auto row = [this](const char* aText, int aHeight) {
    auto* item = new QListWidgetItem(QString::fromUtf8(aText), lbPluginList);
    item->setSizeHint(QSize(0, aHeight));
    return item;
  };
  ListBoxItem1 = row("전체 메세지 전송", 47);
  liP2PVChat = row("1:1 화상채팅 생성", 47);
  liIntPhone = row("전 화", 47);
  ListBoxItem2 = row("파일 저장 폴더 열기", 47);
  ListBoxItem3 = row("설정", 47);
  ListBoxItem5 = row("조직도 설정", 47);
  ListBoxItem6 = row("도메인 사용자 관리", 47);
  ListBoxItem4 = row("프로그램 정보", 47);
  liRDCCreate = row("원격 제어", 46);
  liRDCJoin = row("원격 지원 요청", 46);
  liP2PVChat->setHidden(true);
  // Hidden until TabChanged gets a phone model from InetPhoneModel.
  liIntPhone->setHidden(true);
  connect(lbPluginList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* aItem) { onRowClick(aItem); });
}

// Fills only the callbacks that are still empty, so one set beforehand takes precedence. The
// lambdas keep the plain pointer they captured, so that manager must live as long as they can be
// called.
void TfmMore::SetTalkMgr(TTalkMgr* aTalkMgr) {
  FTalkMgr = aTalkMgr;
  if (!aTalkMgr) return;
  TTalkMgr* mgr = aTalkMgr;
  TMoreTabEnv& e = FEnv;
  if (!e.FileStorePath) e.FileStorePath = [mgr] { return mgr->GetFileStorePath(); };
  if (!e.OpenFolder)
    e.OpenFolder = [this](const std::string& aFolder) {
      // The answer may come after the tab is gone; the QPointer is null by then and no box is
      // opened. The folder is captured by value because the reference ends with this call.
      QPointer<TfmMore> self(this);
      vorel::ShellFileOpen(aFolder, "", [self, aFolder](bool aOpened) {
        if (!aOpened && self)
          QMessageBox::information(self->window(), QString(),
                                   QString::fromStdString(vorel::NothingOpenedText(aFolder, true)));
      });
    };
  if (!e.InetPhoneModel)
    e.InetPhoneModel = []() -> std::optional<std::string> {
      auto info = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patInetPhone);
      if (!info) return std::nullopt;
      return info->SvcName;
    };
  if (!e.ExecDialer)
    e.ExecDialer = [](const std::string& aModel) { TVorelDialerCallIntf::ExecDialer(aModel); };
  if (!e.Exec) e.Exec = [](QDialog& aDialog) { return aDialog.exec(); };
  // Looks the name up at the time of the call, so a buddy list loaded or changed later is taken
  // into account. Without an own buddy the name is empty.
  const auto myName = [mgr] {
    TBuddy* me = mgr->BuddyMgr() ? mgr->BuddyMgr()->MyBuddy() : nullptr;
    return me ? me->getUserName() : std::string();
  };
  // Without the add-on (or when it does not start) the user is told so.
  if (!e.MakeRDCRoom)
    e.MakeRDCRoom = [this, myName] {
      if (!vorel::MakeRDCRoom(vorel::kMainWindowClassName, myName(), false, ""))
        ShowMessage(vorel::kRemoteControlNotStartedText);
    };
  if (!e.JoinRDCRoom)
    e.JoinRDCRoom = [this, myName] {
      if (!vorel::JoinRDCRoomByIDInput(myName())) ShowMessage(vorel::kRemoteControlNotStartedText);
    };
  if (!e.IsCustomOrgChart)
    e.IsCustomOrgChart = [mgr] {
      return mgr->OrgChartMgr() && mgr->OrgChartMgr()->IsCustomOrgChart();
    };
  if (!e.IsDomainManager)
    e.IsDomainManager = [mgr] {
      TTalkClientSetting* s = mgr->ClientSetting();
      if (!s) return false;
      // This client serves one request and is freed on return. The error text is dropped, so a
      // failed request gives the same false as a user without the role.
      std::unique_ptr<TAgentRestClient> client;
      std::string err;
      return TTalkEXOptionRestClient::doUserManage(*s, umtCheck, client, err, s->getUserId());
    };
  if (!e.SendBroadCastMsg)
    e.SendBroadCastMsg = [mgr](const std::string& aText) { return mgr->doSendBroadCastMsg(aText); };
  if (!e.InitOrgChartManager)
    e.InitOrgChartManager = [mgr](TfrmOrgChartManager& aDialog) { aDialog.init(mgr); };
  if (!e.InitDomainUserManager)
    e.InitDomainUserManager = [mgr](TfrmDomainUserManager& aDialog) { aDialog.init(mgr); };
}

void TfmMore::init() {
  onOrgChartOptionChangeEvent();
}

void TfmMore::onOrgChartOptionChangeEvent() {
  // The row shows only if the callback exists and answers true; a missing one counts as no.
  ListBoxItem5->setHidden(!(FEnv.IsCustomOrgChart && FEnv.IsCustomOrgChart()));
}

void TfmMore::TabChanged(bool aActive) {
  THomeTabBase::TabChanged(aActive);
  // Asked on each activation, so the row follows an add-on that came or went since the last time.
  // Leaving the tab changes nothing.
  if (aActive && FEnv.InetPhoneModel) liIntPhone->setHidden(!FEnv.InetPhoneModel().has_value());
}

void TfmMore::updateBuddyProfile(TBuddy* aBuddy) {
  // The pointer is set only while OpenOrgChartManager runs. Updates can arrive then because the
  // modal dialog has its own event loop.
  if (FOrgChartManager && aBuddy) FOrgChartManager->updateBuddyProfile(*aBuddy);
}

int TfmMore::Exec(QDialog& aDialog) {
  // All three dialogs are run through here, so replacing FEnv.Exec is enough to take over how they
  // are shown.
  return FEnv.Exec ? FEnv.Exec(aDialog) : aDialog.exec();
}

void TfmMore::ShowMessage(const std::string& aText) {
  if (FEnv.ShowMessage)
    FEnv.ShowMessage(aText);
  else
    QMessageBox::information(this, QString(), QtMoreText(aText));
}

void TfmMore::onRowClick(QListWidgetItem* aItem) {
  // Qt does not support exceptions that leave a slot through its event loop, so whatever a
  // callback throws is caught and logged here.
  try {
    if (aItem == ListBoxItem1) {
      OpenBroadCast();
    } else if (aItem == liIntPhone) {
      // The model is asked for again at the click, since the answer from the last tab change may
      // be out of date; without one nothing is dialled.
      if (auto model = FEnv.InetPhoneModel ? FEnv.InetPhoneModel() : std::nullopt;
          model && FEnv.ExecDialer)
        FEnv.ExecDialer(*model);
    } else if (aItem == ListBoxItem2) {
      if (FEnv.OpenFolder && FEnv.FileStorePath) FEnv.OpenFolder(FEnv.FileStorePath());
    } else if (aItem == ListBoxItem3) {
      // Settings and the about box get no default in SetTalkMgr: until their callbacks are set,
      // these rows do nothing.
      if (FEnv.ShowSetting) FEnv.ShowSetting();
    } else if (aItem == ListBoxItem5) {
      OpenOrgChartManager();
    } else if (aItem == ListBoxItem6) {
      OpenDomainUserManager();
    } else if (aItem == ListBoxItem4) {
      if (FEnv.ShowAbout) FEnv.ShowAbout();
    } else if (aItem == liRDCCreate) {
      if (FEnv.MakeRDCRoom) FEnv.MakeRDCRoom();
    } else if (aItem == liRDCJoin) {
      if (FEnv.JoinRDCRoom) FEnv.JoinRDCRoom();
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TfmMore.onRowClick / Exception : ") + e.what());
  }
}

void TfmMore::OpenBroadCast() {
  TfrmBroadCastMsg dlg;
  // AskYesNo and ShowMessage may be passed on empty, as the composer has its own boxes for that
  // case.
  dlg.init(FEnv.SendBroadCastMsg, FEnv.AskYesNo, FEnv.ShowMessage);
  // Left edge half the tab's width left of the mouse, kept wholly on the
  // window's screen.
  const QPoint mouse = QCursor::pos();
  // With a tab 300 wide and the mouse at x = 500, the wanted left edge is 500 - 150 = 350. The
  // dialog has no parent, so the tab is passed to tell which screen is meant.
  vorel::PlaceOnParentScreen(dlg, QPoint(qRound(mouse.x() - width() / 2.0), mouse.y()), this);
  Exec(dlg);
}

void TfmMore::OpenOrgChartManager() {
  TfrmOrgChartManager dlg(OwnerForm());
  // Set before init and reset after Exec, because dlg is destroyed on return and
  // updateBuddyProfile would otherwise follow a dangling pointer.
  FOrgChartManager = &dlg;
  if (FEnv.InitOrgChartManager) FEnv.InitOrgChartManager(dlg);
  if (OwnerForm()) dlg.move(OwnerForm()->geometry().center() - dlg.rect().center());
  Exec(dlg);
  FOrgChartManager = nullptr;
}

void TfmMore::OpenDomainUserManager() {
  // The role is checked at each opening and before the dialog is built, so a user without it
  // causes no list requests.
  if (!(FEnv.IsDomainManager && FEnv.IsDomainManager())) {
    ShowMessage("도메인 관리자가 아닙니다.");
    return;
  }
  TfrmDomainUserManager dlg(OwnerForm());
  FDomainUserManager = &dlg;
  // init fetches both lists before it returns, so the dialog appears already filled.
  if (FEnv.InitDomainUserManager) FEnv.InitDomainUserManager(dlg);
  // Puts centre on centre: for the 410 x 460 dialog, rect().center() is (204, 229), so an owner
  // centred at (500, 400) gives a top left corner of (296, 171).
  if (OwnerForm()) dlg.move(OwnerForm()->geometry().center() - dlg.rect().center());
  Exec(dlg);
  FDomainUserManager = nullptr;
}

}  // namespace talk
