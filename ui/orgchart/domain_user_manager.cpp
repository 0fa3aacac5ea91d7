/*
 * Shows the domain's users in a frameless dialog and sends register, role and remove requests for
 * the addresses typed into it. init fetches the managers before the users, because a row's role
 * text is looked up in FManagerList while the row is being made. A successful action clears the
 * address field, reloads the list and then reports in a callout that a timer hides. Each row
 * carries its id, fetched date, shown detail and role text as item data, which the painting, the
 * name mapping and the row click read back.
 */
#include "ui/orgchart/domain_user_manager.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/account/client_setting.h"
#include "comm/account/talk_ex_option_rest_client.h"
#include "comm/agents/agent.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/session/talk_mgr.h"
#include "ui/chrome/window_chrome.h"
#include "ui/orgchart/org_chart_actions.h"

namespace talk {

namespace {

QString QtDomText(const std::string& s) {
  return QString::fromStdString(s);
}

constexpr int kUserIdRole = Qt::UserRole + 1;
// Keeps the fetched date while kDetailRole shows a name, so that switching the name mapping off
// can put it back without a new request.
constexpr int kDateRole = Qt::UserRole + 2;
constexpr int kButtonRole = Qt::UserRole + 3;

constexpr int kDetailRole = Qt::UserRole + 4;

// The row's text (also what tests and accessibility read): user id, detail
// and button text.
std::string RowText(const std::string& aUserId, const std::string& aDetail,
                    const std::string& aButton) {
  return aUserId + "\n" + aDetail + "\t" + aButton;
}

// A row: the user id in bold, the detail below it, the button text at the
// right.
class TDomainUserRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // paint relies on this height: 44 less the 4-pixel margins leaves 36, so the id and the detail
    // get 18 pixels each.
    return QSize(200, 44);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    // The view uses the same painter for the other rows, so font, pen and brush must be put back
    // afterwards.
    p->save();
    if (o.state & QStyle::State_Selected) p->fillRect(o.rect, QColor(0xE8, 0xF1, 0xFB));
    const QRect r = o.rect.adjusted(10, 4, -10, -4);
    QFont bold = o.font;
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(QColor(0x33, 0x33, 0x33));
    // The text lines stop 60 pixels short of the right margin, which keeps them clear of the
    // 50-pixel button drawn there.
    p->drawText(QRect(r.left(), r.top(), r.width() - 60, r.height() / 2),
                Qt::AlignLeft | Qt::AlignVCenter, i.data(kUserIdRole).toString());
    p->setFont(o.font);
    p->setPen(QColor(0x88, 0x88, 0x88));
    p->drawText(QRect(r.left(), r.top() + r.height() / 2, r.width() - 60, r.height() / 2),
                Qt::AlignLeft | Qt::AlignVCenter, i.data(kDetailRole).toString());
    // The button is only a picture. A click on it reaches the dialog as a click on the row and
    // fills the entry fields.
    const QRect b(r.right() - 50, r.center().y() - 11, 50, 22);
    p->setPen(QColor(0xBB, 0xBB, 0xBB));
    p->setBrush(QColor(0xF7, 0xF7, 0xF7));
    p->drawRoundedRect(b, 3, 3);
    p->setPen(QColor(0x44, 0x44, 0x44));
    p->drawText(b, Qt::AlignCenter, i.data(kButtonRole).toString());
    p->setPen(QColor(0xDF, 0xDA, 0xDB));
    p->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
    p->restore();
  }
};

}  // namespace

TfrmDomainUserManager::TfrmDomainUserManager(QWidget* aParent) : QDialog(aParent) {
  setObjectName("frmDomainUserManager");
  resize(410, 460);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Chrome = new TFrameFormSubDefault(this);
  Chrome->init(this, false, "도메인 사용자 관리", true);
  outer->addWidget(Chrome);
  connect(Chrome->btnFormClose, &QAbstractButton::clicked, this, [this] { reject(); });
  // Relies on the chrome having given its content area a QVBoxLayout, as static_cast does not
  // check it.
  auto* root = static_cast<QVBoxLayout*>(Chrome->ContentArea()->layout());

  auto* entry = new QHBoxLayout();
  entry->setContentsMargins(10, 8, 10, 0);
  entry->addWidget(new QLabel(QStringLiteral("이메일"), this));
  edtUserId = new QLineEdit(this);
  edtUserId->setClearButtonEnabled(true);
  entry->addWidget(edtUserId, 1);
  chkManager = new QCheckBox(QStringLiteral("관리자"), this);
  entry->addWidget(chkManager);
  root->addLayout(entry);
  popError = new QLabel(this);
  popError->setWordWrap(true);
  popError->setContentsMargins(10, 2, 10, 2);
  popError->hide();
  root->addWidget(popError);

  auto* caption = new QHBoxLayout();
  caption->setContentsMargins(10, 6, 10, 0);
  txtRegUserCaption = new QLabel(this);
  caption->addWidget(txtRegUserCaption, 1);
  imgRefresh = new QPushButton(QStringLiteral("\u21BB"), this);
  imgRefresh->setFixedWidth(24);
  imgRefresh->setFocusPolicy(Qt::NoFocus);
  caption->addWidget(imgRefresh);
  chkNameMatch = new QCheckBox(QStringLiteral("이름매핑"), this);
  caption->addWidget(chkNameMatch);
  root->addLayout(caption);
  lvUserList = new QListWidget(this);
  // setItemDelegate does not take ownership, so the list is made the delegate's parent to have it
  // freed.
  lvUserList->setItemDelegate(new TDomainUserRowDelegate(lvUserList));
  root->addWidget(lvUserList, 1);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(10, 6, 10, 8);
  btnRegister = new QPushButton(QStringLiteral("등록"), this);
  btnChange = new QPushButton(QStringLiteral("변경"), this);
  btnRemove = new QPushButton(QStringLiteral("제거"), this);
  buttons->addWidget(btnRegister);
  buttons->addWidget(btnChange);
  buttons->addWidget(btnRemove);
  root->addLayout(buttons);
  tmPopTimer = new QTimer(this);
  tmPopTimer->setSingleShot(true);

  connect(tmPopTimer, &QTimer::timeout, this, [this] {
    tmPopTimer->stop();
    popError->hide();
  });
  // Clearing the field from code lands here too and hides the callout. The actions therefore clear
  // the field first and show their result last.
  connect(edtUserId, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (t.isEmpty()) popError->hide();
  });
  connect(btnRegister, &QPushButton::clicked, this, [this] { onRegister(); });
  connect(btnChange, &QPushButton::clicked, this, [this] { onChange(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { onRemove(); });
  // toggled also fires when code changes the box, so the reset in getDomainUserList runs
  // onNameMatchChanged as well.
  connect(chkNameMatch, &QCheckBox::toggled, this, [this] { onNameMatchChanged(); });
  connect(imgRefresh, &QPushButton::clicked, this, [this] {
    getDomainUserList();
    if (lvUserList->count() > 0) lvUserList->scrollToTop();
  });
  connect(lvUserList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* aItem) { onRowClicked(lvUserList->row(aItem)); });
  // Lets eventFilter hide an old callout as soon as the user returns to the address field; the
  // event itself still goes on to the field.
  edtUserId->installEventFilter(this);
}

// The header only forward-declares TAgentRestClient, and the unique_ptr member needs the full type
// to delete it, so the destructor has to be defined in this file.
TfrmDomainUserManager::~TfrmDomainUserManager() {
  tmPopTimer->stop();
}

bool TfrmDomainUserManager::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == edtUserId && aEvent->type() == QEvent::FocusIn) popError->hide();
  return QDialog::eventFilter(aWatched, aEvent);
}

TDomainUserEnv SessionDomainUserEnv(TTalkMgr* aTalkMgr) {
  TDomainUserEnv env;
  if (aTalkMgr) {
    env.Setting = aTalkMgr->ClientSetting();
    env.BuddyMgr = aTalkMgr->BuddyMgr();
  }
  return env;
}

void TfrmDomainUserManager::init(TTalkMgr* aTalkMgr) {
  FTalkMgr = aTalkMgr;
  init(SessionDomainUserEnv(aTalkMgr));
}

void TfrmDomainUserManager::init(TDomainUserEnv aEnv) {
  // The environment holds plain pointers that the dialog does not own: the session's objects must
  // outlive it.
  FEnv = aEnv;
  getManagerList();
  getDomainUserList();
  FInited = true;
}

std::string TfrmDomainUserManager::CalloutText() const {
  // isHidden tells only whether the label itself was hidden, so the text can be read even while
  // the dialog is not on screen.
  return popError->isHidden() ? std::string() : popError->text().toStdString();
}

void TfrmDomainUserManager::ShowCallout(const std::string& aText, bool aError) {
  FCalloutError = aError;
  popError->setText(QtDomText(aText));
  popError->setStyleSheet(aError ? "color: #FF0000;" : "color: #0000CD;");
  popError->show();
  // Starting a running timer restarts it, so a callout that replaces another gets its full time:
  // 5000 ms for an error, 2000 ms otherwise.
  tmPopTimer->start(aError ? kErrorMs : kNormalMs);
}

// Replaces the list only after a complete answer. With no reply, a result other than 0 (a missing
// one counts as -1) or a body that is no array, the managers known so far stay.
void TfrmDomainUserManager::getManagerList() {
  if (!FEnv.Setting) return;
  auto reply = TTalkEXOptionRestClient::getDomainManagerList(*FEnv.Setting, "");
  if (!reply || !reply->is_object()) return;
  auto body = reply->find("body");
  if (reply->value("result", -1) != 0 || body == reply->end() || !body->is_array()) return;
  FManagerList.clear();
  for (const TJson& id : *body)
    if (id.is_string()) FManagerList.push_back(id.get<std::string>());
}

bool TfrmDomainUserManager::IsManager(const std::string& aUserId) const {
  return std::find(FManagerList.begin(), FManagerList.end(), aUserId) != FManagerList.end();
}

void TfrmDomainUserManager::getDomainUserList() {
  // If the box was checked, this puts the dates back into the old rows through onNameMatchChanged.
  // New rows start with dates, so the box must be clear to match them.
  chkNameMatch->setChecked(false);
  chkNameMatch->setEnabled(false);
  std::string err;
  std::optional<TJson> body;
  if (FEnv.Setting) body = TTalkEXOptionRestClient::doUserSelect(*FEnv.Setting, 0, err, 2000);
  // A failed request changes only the caption; the rows of the last successful load stay.
  if (!body) {
    txtRegUserCaption->setText(QStringLiteral("로딩 실패!!!"));
  } else if (!body->is_object() || !body->contains("items") || !(*body)["items"].is_array()) {
    txtRegUserCaption->setText(QStringLiteral("가입자 없음"));
  } else {
    lvUserList->clear();
    for (const TJson& it : (*body)["items"]) {
      // An entry must be an array of at least two values that starts with a string id. Others are
      // skipped, and the caption counts the rows made, not the entries received.
      if (!it.is_array() || it.size() < 2 || !it[0].is_string()) continue;
      const std::string id = it[0].get<std::string>();
      // A value that is not a string is shown as its JSON text, so the number 20 becomes "20".
      const std::string date = it[1].is_string() ? it[1].get<std::string>() : it[1].dump();
      const std::string button = IsManager(id) ? "관리자" : "일반";
      // Passing the list to the constructor appends the row, so the rows keep the order of the
      // reply.
      auto* item = new QListWidgetItem(QtDomText(RowText(id, date, button)), lvUserList);
      item->setData(kUserIdRole, QtDomText(id));
      item->setData(kDateRole, QtDomText(date));
      item->setData(kButtonRole, QtDomText(button));
      item->setData(kDetailRole, QtDomText(date));
      QFont f = item->font();
      f.setBold(true);
      item->setFont(f);
    }
    txtRegUserCaption->setText(QStringLiteral("가입자 수 : ") +
                               QString::number(lvUserList->count()) + QStringLiteral(" 명"));
  }
  chkNameMatch->setEnabled(true);
}

void TfrmDomainUserManager::onNameMatchChanged() {
  const bool names = chkNameMatch->isChecked();
  for (int i = 0; i < lvUserList->count(); ++i) {
    QListWidgetItem* item = lvUserList->item(i);
    const std::string id = item->data(kUserIdRole).toString().toStdString();
    std::string detail = item->data(kDateRole).toString().toStdString();
    if (names) {
      TBuddy* b = FEnv.BuddyMgr ? FEnv.BuddyMgr->getBuddyByUserId(id) : nullptr;
      // With the mapping on, an id that has no buddy gets an empty detail, not its date.
      detail = b ? b->getUserName() : std::string();
    }
    item->setData(kDetailRole, QtDomText(detail));
    // The item text repeats id, detail and role, so it has to be rebuilt whenever the detail
    // changes.
    item->setText(QtDomText(RowText(id, detail, item->data(kButtonRole).toString().toStdString())));
  }
}

void TfrmDomainUserManager::onRowClicked(int aRow) {
  QListWidgetItem* item = lvUserList->item(aRow);
  // item() returns null for a row out of range.
  if (!item) return;
  edtUserId->setText(item->data(kUserIdRole).toString());
  // The role is recognised by its display text, which must stay the same as the one
  // getDomainUserList writes.
  chkManager->setChecked(item->data(kButtonRole).toString() == QStringLiteral("관리자"));
}

// On failure the callout already tells the reason, so the callers simply return.
bool TfrmDomainUserManager::Parse(std::vector<std::string>& aList) {
  std::string err;
  const std::string me = FEnv.Setting ? FEnv.Setting->getUserId() : std::string();
  if (ParseEmail(edtUserId->text().toStdString(), me, aList, err)) return true;
  ShowCallout(err, true);
  return false;
}

bool TfrmDomainUserManager::Manage(int aWork, const std::string& aUserId, std::string& aErr) {
  // Without a session no request is made and aErr stays as it was.
  if (!FEnv.Setting) return false;
  return TTalkEXOptionRestClient::doUserManage(*FEnv.Setting, static_cast<TUserManType>(aWork),
                                               FRestClient, aErr, aUserId);
}

void TfrmDomainUserManager::onRegister() {
  std::vector<std::string> list;
  if (!Parse(list)) return;
  for (const std::string& id : list) {
    std::string err;
    // The first failure ends the loop. With three addresses and a failure at the second, the first
    // stays registered, the third is not tried and the field keeps its text.
    if (!Manage(umtAdd, id, err)) {
      ShowCallout("등록 실패 : " + err, true);
      return;
    }
  }
  edtUserId->clear();
  getDomainUserList();
  ShowCallout(std::to_string(list.size()) + " 명을 등록했습니다.", false);
}

void TfrmDomainUserManager::onChange() {
  std::vector<std::string> list;
  if (!Parse(list)) return;
  if (list.size() > 1) {
    ShowCallout("변경/삭제 작업은 1명씩 가능합니다.", true);
    return;
  }
  // Relies on a successful Parse having left at least one address.
  const std::string& id = list.front();
  std::string err;
  // Weighs the role in FManagerList against the checkbox; the first two outcomes return without a
  // request.
  switch (DecideChange(IsManager(id), chkManager->isChecked())) {
    case caAlreadyManager:
      ShowCallout(id + "는 이미 관리자 권한을 가지고 있습니다.", false);
      return;
    case caNotManager:
      ShowCallout(id + "는 관리자가 아닙니다.", true);
      return;
    case caAddOp:
      if (!Manage(umtAddOp, id, err)) {
        ShowCallout("관리자 등록에 실패 하였습니다. 다시 시도해 주세요.", true);
        return;
      }
      ShowCallout("관리자로 등록되었습니다.", false);
      // The reload below fetches users but not managers, so the local list must be updated by hand
      // for the row to show the new role.
      FManagerList.push_back(id);
      break;
    case caRemoveOp:
      if (!Manage(umtRemoveOp, id, err)) {
        ShowCallout("관리자 제거에 실패 하였습니다. 다시 시도해 주세요.", true);
        return;
      }
      ShowCallout("관리자에서 제거되었습니다.", false);
      // id refers into the local list, not into FManagerList, so moving the elements here cannot
      // change the value being compared.
      FManagerList.erase(std::remove(FManagerList.begin(), FManagerList.end(), id),
                         FManagerList.end());
      break;
  }
  // Has to be read before the field is cleared: clearing hides the callout, and CalloutText would
  // then return an empty string. Showing it again after the reload also gives it its full time.
  const std::string shown = CalloutText();
  const bool error = FCalloutError;
  edtUserId->clear();
  getDomainUserList();
  ShowCallout(shown, error);
}

void TfrmDomainUserManager::onRemove() {
  std::vector<std::string> list;
  if (!Parse(list)) return;
  const std::string question = RemoveQuestion(list);
  if (QMessageBox::information(this, QString(), QtDomText(question),
                               QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  size_t ok = 0;
  std::string lastErr;
  // Unlike onRegister, this goes on after a failure and counts the successes. The server's error
  // text is shown only when a single address was given.
  for (const std::string& id : list) {
    std::string err;
    if (Manage(umtRemove, id, err))
      ++ok;
    else
      lastErr = err;
  }
  if (list.size() == 1) {
    if (ok == 1) {
      edtUserId->clear();
      getDomainUserList();
      ShowCallout("삭제되었습니다", false);
    } else {
      ShowCallout("삭제 실패. 오류메시지 : " + lastErr, true);
    }
    return;
  }
  edtUserId->clear();
  getDomainUserList();
  // Anything short of complete success is shown as an error: two removed out of three reads "2 /
  // 3" in red.
  ShowCallout(std::to_string(ok) + " / " + std::to_string(list.size()) + " 명을 삭제했습니다",
              ok != list.size());
}

}  // namespace talk
