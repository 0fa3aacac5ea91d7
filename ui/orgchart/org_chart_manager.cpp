/*
 * Lets the user build a custom organisation chart from the contact list and publish it. The nodes
 * live in the tree of FFrameOrgChart, while FChart, the editor's own copy of the chart, holds the
 * domain, version and position titles; Publish joins the two into a file and passes it to
 * SendOrgChart. The position dialog works on that same copy, either rewriting its "poslist" or
 * returning one title. Call init before the editor is used, because the button handlers rely on
 * the environment and the tree it sets up.
 */
#include "ui/orgchart/org_chart_manager.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/session/talk_mgr.h"
#include "foundation/app/app_option.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "ui/chrome/window_chrome.h"
#include "ui/home/home_tabs.h"
#include "ui/home/list_rows.h"
#include "ui/home/user_list.h"
#include "ui/orgchart/org_chart_actions.h"

namespace talk {

namespace {

QString QtMgrText(const std::string& s) {
  return QString::fromStdString(s);
}

// Without a focus policy of its own, a click leaves the keyboard focus where it was, for example
// in the tree.
QPushButton* SmallButton(const char* aText, QWidget* aParent) {
  auto* b = new QPushButton(QString::fromUtf8(aText), aParent);
  b->setFocusPolicy(Qt::NoFocus);
  b->setFixedWidth(36);
  return b;
}

}  // namespace

// Fills only what is unset, so hooks a caller has put in beforehand stay. The lambdas keep a plain
// pointer to the session, which therefore has to outlive the environment.
void FillOrgChartEditorEnv(TOrgChartEditorEnv& e, TTalkMgr& aTalkMgr) {
  FillOrgChartViewEnv(e.View, aTalkMgr);
  TTalkMgr* mgr = &aTalkMgr;
  if (e.MyUserId.empty() && mgr->ClientSetting()) e.MyUserId = mgr->ClientSetting()->getUserId();
  if (!e.SendOrgChart)
    e.SendOrgChart = [mgr](const std::string& aPath, int aVer) {
      return mgr->sendOrgChart(aPath, aVer);
    };
  if (!e.BuddyProfileChanged)
    e.BuddyProfileChanged = [mgr](TBuddy* aBuddy) {
      // The handler is looked up at each call, so one installed after this point is still reached.
      if (mgr->OnBuddyProfileEvent) mgr->OnBuddyProfileEvent(aBuddy, true);
    };
  if (!e.RunPosManager) e.RunPosManager = &RunPosManagerDialog;
}

// aPicked is set even when the dialog was cancelled, so callers have to go by the returned value.
// In make mode the dialog changes aChart itself.
bool RunPosManagerDialog(QWidget* aParent, bool aMakeMode, TJson& aChart, std::string& aPicked,
                         const std::function<void(const std::string&)>& aShowMessage) {
  TfrmPosManager dlg(aParent);
  dlg.ShowMessage = aShowMessage;
  dlg.init(&aChart, aMakeMode);
  const bool ok = dlg.exec() == QDialog::Accepted;
  aPicked = dlg.SelectPosName();
  return ok;
}

// ------------------------------------------------------------ positions

TfrmPosManager::TfrmPosManager(QWidget* aParent) : QDialog(aParent) {
  setObjectName("frmPosManager");
  resize(360, 460);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Chrome = new TFrameFormSubDefault(this);
  Chrome->init(this, false, "직급 관리자", false);
  outer->addWidget(Chrome);
  connect(Chrome->btnFormClose, &QAbstractButton::clicked, this, [this] { reject(); });
  // The cast is unchecked: the frame's content area must have a QVBoxLayout.
  auto* root = static_cast<QVBoxLayout*>(Chrome->ContentArea()->layout());

  auto* entry = new QWidget(this);
  // init looks the entry row up by this name to hide it when a title is only being picked.
  entry->setObjectName("lyEntry");
  auto* h = new QHBoxLayout(entry);
  h->setContentsMargins(10, 6, 10, 6);
  edtPosName = new QLineEdit(entry);
  h->addWidget(edtPosName, 1);
  btnAdd = new QPushButton(QStringLiteral("추가"), entry);
  h->addWidget(btnAdd);
  root->addWidget(entry);
  ListBox1 = new QListWidget(this);
  root->addWidget(ListBox1, 1);
  btnBottom = new QPushButton(QStringLiteral("저장"), this);
  root->addWidget(btnBottom);
  Timer1 = new QTimer(this);
  Timer1->setInterval(10);
  Timer1->setSingleShot(true);

  connect(btnAdd, &QPushButton::clicked, this, [this] { AddEntry(); });
  connect(edtPosName, &QLineEdit::returnPressed, this, [this] { AddEntry(); });
  connect(btnBottom, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int aRow) {
    // Clearing the list reports row -1; the title chosen last is kept then.
    if (aRow >= 0 && aRow < ListBox1->count())
      FSelectPosName = ListBox1->item(aRow)->data(Qt::UserRole).toString().toStdString();
  });
  connect(Timer1, &QTimer::timeout, this, [this] {
    Timer1->stop();
    const int row = ListBox1->currentRow();
    // takeItem hands the item over to the caller, so it has to be deleted here.
    if (row >= 0) delete ListBox1->takeItem(row);
  });
}

// A negative aAt appends. The title itself is stored in Qt::UserRole, and Titles and the selection
// read it from there, because the label shows a prompt instead when the title is empty.
void TfrmPosManager::AddRow(const std::string& aTitle, int aAt) {
  auto* item = new QListWidgetItem();
  item->setData(Qt::UserRole, QtMgrText(aTitle));
  item->setSizeHint(QSize(0, 40));
  ListBox1->insertItem(aAt < 0 ? ListBox1->count() : aAt, item);
  auto* row = new QWidget();
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(10, 4, 10, 4);
  h->addWidget(
      new QLabel(aTitle.empty() ? QStringLiteral("직급을 입력하세요.") : QtMgrText(aTitle)), 1);
  if (FIsMakeMode) {
    // The row is looked up at the time of the click, since inserting, moving and deleting shift
    // the rows after the buttons were made.
    const auto rowOf = [this, item] { return ListBox1->row(item); };
    auto* up = SmallButton("\xE2\x88\xA7", row);  // ∧
    auto* dn = SmallButton("\xE2\x88\xA8", row);  // ∨
    auto* del = SmallButton("-", row);
    for (QPushButton* b : {up, dn, del}) {
      b->setFixedWidth(20);
      h->addWidget(b);
    }
    connect(up, &QPushButton::clicked, this, [this, rowOf] { MoveItem(rowOf(), -1); });
    connect(dn, &QPushButton::clicked, this, [this, rowOf] { MoveItem(rowOf(), +1); });
    connect(del, &QPushButton::clicked, this, [this, rowOf] { DeleteItem(rowOf()); });
  }
  // Works only for an item already in the list, hence after insertItem. The list then owns the row
  // widget.
  ListBox1->setItemWidget(item, row);
}

// Keeps the pointer to aChart, which Confirm writes through, so the chart has to outlive the
// dialog's use.
void TfrmPosManager::init(TJson* aChart, bool aIsMakeMode) {
  FChart = aChart;
  FIsMakeMode = aIsMakeMode;
  if (aIsMakeMode) {
    btnBottom->setText(QStringLiteral("저장"));
  } else {
    findChild<QWidget*>("lyEntry")->hide();
    edtPosName->setEnabled(false);
    btnBottom->setText(QStringLiteral("선택"));
  }
  std::vector<std::string> titles = PositionTitles(aChart);
  // Default titles are only displayed at this point; they enter the chart when Confirm runs in
  // make mode.
  if (titles.empty()) titles = DefaultPositionTitles();
  ListBox1->clear();
  for (const auto& t : titles) AddRow(t, -1);
}

std::vector<std::string> TfrmPosManager::Titles() const {
  std::vector<std::string> v;
  v.reserve(static_cast<size_t>(ListBox1->count()));
  for (int i = 0; i < ListBox1->count(); ++i)
    v.push_back(ListBox1->item(i)->data(Qt::UserRole).toString().toStdString());
  return v;
}

void TfrmPosManager::AddEntry() {
  const std::string text = edtPosName->text().toStdString();
  if (text.empty()) return;
  // Inserts before the current row: with row 2 selected the new title becomes row 2 and the old
  // one row 3. With no selection the row is -1, which appends.
  AddRow(text, ListBox1->currentRow());
  edtPosName->clear();
}

// Swaps two titles and builds all rows again, because a row's widget does not travel with an item
// taken out of the list. Moving row 2 of A, B, C up gives A, C, B with row 1 current. A move past
// either end does nothing.
void TfrmPosManager::MoveItem(int aRow, int aDelta) {
  const int to = aRow + aDelta;
  if (aRow < 0 || to < 0 || to >= ListBox1->count()) return;
  std::vector<std::string> titles = Titles();
  std::swap(titles[static_cast<size_t>(aRow)], titles[static_cast<size_t>(to)]);
  ListBox1->clear();
  for (const auto& t : titles) AddRow(t, -1);
  ListBox1->setCurrentRow(to);
}

// Only marks the row; Timer1 removes it 10 ms later. The call comes from a button sitting on that
// very row, so the removal is kept out of the button's own click handler.
void TfrmPosManager::DeleteItem(int aRow) {
  ListBox1->setCurrentRow(aRow);
  Timer1->start();
}

// Make mode replaces the chart's "poslist" with the rows as shown, renumbered from 0. When
// picking, the chart stays untouched and the title travels through FSelectPosName.
void TfrmPosManager::Confirm() {
  if (FIsMakeMode && FChart) {
    // Erasing by key needs an object, hence the check.
    if (FChart->is_object()) FChart->erase("poslist");
    (*FChart)["poslist"] = MakePosList(Titles());
    if (ShowMessage)
      ShowMessage("저장하였습니다.");
    else
      QMessageBox::information(this, QString(), QStringLiteral("저장하였습니다."));
  }
  accept();
}

// ------------------------------------------------------------ editor

TfrmOrgChartManager::TfrmOrgChartManager(QWidget* aParent) : QDialog(aParent) {
  setObjectName("frmOrgChartManager");
  resize(640, 480);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Chrome = new TFrameFormSubDefault(this);
  Chrome->init(this, false, "조직도 관리자", true);
  outer->addWidget(Chrome);
  connect(Chrome->btnFormClose, &QAbstractButton::clicked, this, [this] { reject(); });
  auto* root = static_cast<QVBoxLayout*>(Chrome->ContentArea()->layout());

  auto* body = new QHBoxLayout();
  FFrameOrgChart = new TfmOrgChart(this);
  body->addWidget(FFrameOrgChart, 1);
  auto* order = new QVBoxLayout();
  btnDown = SmallButton("\xE2\x88\xA8", this);  // ∨
  btnUp = SmallButton("\xE2\x88\xA7", this);    // ∧
  order->addStretch();
  order->addWidget(btnDown);
  order->addWidget(btnUp);
  order->addStretch();
  body->addLayout(order);
  auto* moves = new QVBoxLayout();
  btnAdd = SmallButton("<<", this);
  btnDel = SmallButton(">>", this);
  moves->addStretch();
  moves->addWidget(btnAdd);
  moves->addWidget(btnDel);
  moves->addStretch();
  body->addLayout(moves);
  // The contact list of the home screen in its chart-making mode: search,
  // pictures without presence marks, the user's own contact, no bots, and
  // "직급 변경" as its menu.
  THomeTabContext users;
  users.Parent = this;
  users.OwnerForm = this;
  TUserListEnv usersEnv;
  // Read at each call rather than copied, since the list is made in the constructor, before init
  // has filled FEnv.
  usersEnv.Buddies = [this] { return FEnv.View.BuddyMgr; };
  usersEnv.ShowUserPos = [] {
    return vorel::gAppOption ? vorel::gAppOption->getBoolOption(vorel::aotShowUserPos, false)
                             : false;
  };
  FFrameUserList = new TfmUserList(users, std::move(usersEnv));
  FFrameUserList->setFixedWidth(300 - 40);
  FFrameUserList->ChangePosition = [this](TBuddy* aBuddy) { ChangePosition(aBuddy); };
  body->addWidget(FFrameUserList);
  root->addLayout(body, 1);
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(10, 6, 10, 6);
  btnPos = new QPushButton(QStringLiteral("직급"), this);
  btnPublish = new QPushButton(QStringLiteral("공유"), this);
  bottom->addStretch();
  bottom->addWidget(btnPos);
  bottom->addWidget(btnPublish);
  root->addLayout(bottom);

  connect(btnAdd, &QPushButton::clicked, this, [this] { AddSelectedContact(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { RemoveSelectedNode(); });
  connect(btnDown, &QPushButton::clicked, this, [this] { MoveSelected(true); });
  connect(btnUp, &QPushButton::clicked, this, [this] { MoveSelected(false); });
  connect(btnPos, &QPushButton::clicked, this, [this] { EditPositions(); });
  connect(btnPublish, &QPushButton::clicked, this, [this] { Publish(true); });
}

// The published file stays on disk as long as the editor exists and goes with its folder here. The
// error_code form keeps a failed removal from throwing out of the destructor.
TfrmOrgChartManager::~TfrmOrgChartManager() {
  if (!FPrivateDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(FPrivateDir, ec);
  }
}

// A null session is allowed and gives an editor with empty hooks and an empty chart.
void TfrmOrgChartManager::init(TTalkMgr* aTalkMgr) {
  FTalkMgr = aTalkMgr;
  TOrgChartEditorEnv env;
  if (aTalkMgr) FillOrgChartEditorEnv(env, *aTalkMgr);
  // Has to be asked before env is moved away in the next call.
  const TJson* chart = env.View.CurrentChart ? env.View.CurrentChart() : nullptr;
  init(std::move(env), chart);
}

// The chart is copied, so changes to the positions do not touch the caller's document. Null or
// anything but an object becomes an empty object.
void TfrmOrgChartManager::init(TOrgChartEditorEnv aEnv, const TJson* aCurrentChart) {
  FEnv = std::move(aEnv);
  FChart = aCurrentChart && aCurrentChart->is_object() ? *aCurrentChart : TJson::object();
  FFrameOrgChart->Env() = FEnv.View;
  const TJson* chart = &FChart;
  // Replaces the hook just copied from FEnv.View, so the tree is read from the editor's copy. A
  // chart without "oclist" counts as no chart. The hook has to be in place before the frame's init
  // below.
  FFrameOrgChart->Env().CurrentChart = [this, chart]() -> const TJson* {
    return chart->contains("oclist") ? chart : nullptr;
  };
  FFrameOrgChart->init(tvuMake, ooftDialog);
  FFrameUserList->init(tvuMake);
  // An empty chart gets one placeholder department, because AddSelectedContact needs a department
  // to add to and MakeCustomOrgChartDoc refuses a tree without nodes.
  if (FFrameOrgChart->Tree().Count() == 0)
    FFrameOrgChart->addEmptyDepart(nullptr, "부서명을 입력해 주세요");
  FInited = true;
}

void TfrmOrgChartManager::updateBuddyProfile(TBuddy& aBuddy) {
  FFrameOrgChart->updateUserProfile(aBuddy);
  FFrameUserList->updateBuddyProfile(&aBuddy);
}

// The false asks for picking, not editing. A missing hook counts as cancelled.
bool TfrmOrgChartManager::PickPosition(std::string& aPicked) {
  return FEnv.RunPosManager &&
         FEnv.RunPosManager(this, false, FChart, aPicked, FEnv.View.ShowMessage);
}

// Stores the title in the contact itself, then either reports the change through the hook or,
// without one, refreshes tree and list directly. Contacts without a talk id are left alone.
void TfrmOrgChartManager::ChangePosition(TBuddy* aBuddy) {
  if (!aBuddy || OrgTrim(aBuddy->TalkId()).empty()) return;
  std::string picked;
  if (!PickPosition(picked)) return;
  aBuddy->FOfficePos = picked;
  if (FEnv.BuddyProfileChanged)
    FEnv.BuddyProfileChanged(aBuddy);
  else
    updateBuddyProfile(*aBuddy);
}

void TfrmOrgChartManager::ShowMessage(const std::string& aText) {
  if (FEnv.View.ShowMessage)
    FEnv.View.ShowMessage(aText);
  else
    QMessageBox::information(this, QString(), QtMgrText(aText));
}

// Runs all checks before the tree is touched, each failure ending with its own message, except for
// a selected user without a department, where nothing happens. The new user is placed before the
// department's first sub-department, an order MoveSelected also keeps.
void TfrmOrgChartManager::AddSelectedContact() {
  TOrgNode* sel = FFrameOrgChart->Selected();
  if (!sel) {
    ShowMessage("부서를 선택해 주세요.");
    return;
  }
  const QModelIndex row = FFrameUserList->lvUserList->currentIndex();
  if (!row.isValid()) {
    ShowMessage("사용자를 선택해 주세요.");
    return;
  }
  // A selected user stands for the department it is in.
  TOrgNode* depart = sel->NodeType() == ontDepart ? sel : sel->ParentItem();
  if (!depart) return;
  const std::string talkId = row.data(rrKey).toString().toStdString();
  std::vector<TOrgNode*> same;
  FFrameOrgChart->findAllTreeItemByNodeCode(depart, ftTalkId, same, talkId);
  if (!same.empty()) {
    ShowMessage("같은 사용자가 존재합니다.");
    return;
  }
  TBuddy* b = FEnv.View.BuddyMgr ? FEnv.View.BuddyMgr->getBuddy(talkId) : nullptr;
  if (!b) {
    ShowMessage("사용자를 찾을 수 없습니다.");
    return;
  }
  if (b->IsBot()) {
    ShowMessage("봇 친구는 추가 할 수 없습니다.");
    return;
  }
  // A user needs a position to enter the chart. The picked title is kept in the contact, so adding
  // the same contact elsewhere does not ask again; cancelling drops the whole addition.
  if (OrgTrim(b->FOfficePos).empty()) {
    std::string picked;
    if (!PickPosition(picked)) {
      ShowMessage("직급을 선택하지 않으면 조직도에 추가할 수 없습니다.");
      return;
    }
    b->FOfficePos = picked;
  }
  // Uses the keys MakeCustomOrgChartDoc writes, so parseJsonItem reads a new user like one from a
  // stored chart. Node codes are left out because publishing assigns them.
  TJson el = {{"nt", 1},
              {"nn", b->getUserName()},
              {"userid", b->FUserId},
              {"email", b->FUserId},
              {"mob", b->FUserTel},
              {"tel", b->FOfficeTel},
              {"talkid", b->TalkId()},
              {"pos", b->FOfficePos},
              {"ext", b->FOfficeExt}};
  auto node = std::make_unique<TOrgNode>(&FFrameOrgChart->Tree(), ooftDialog, tvuMake);
  node->BuddyMgr = FEnv.View.BuddyMgr;
  node->parseJsonItem(&el);
  // Taken before the new node is added. With two users followed by a department it is 2, so the
  // new user moves to index 2 and the department follows it. Without a sub-department it stays -1
  // and the node remains where Add put it.
  int firstDept = -1;
  for (const auto& c : depart->Children())
    if (c->NodeType() == ontDepart) {
      firstDept = c->Index();
      break;
    }
  TOrgTree& tree = FFrameOrgChart->Tree();
  tree.BeginUpdate();
  TOrgNode* made = tree.Add(depart, std::move(node));
  if (firstDept >= 0) tree.Move(made, firstDept);
  depart->SetIsExpanded(false);
  // The department ends up open even if it was closed before, so the added user can be seen.
  depart->SetIsExpanded(true);
  tree.EndUpdate();
}

// Once no node is left the chart cannot be published, because MakeCustomOrgChartDoc throws on an
// empty tree.
void TfrmOrgChartManager::RemoveSelectedNode() {
  TOrgNode* sel = FFrameOrgChart->Selected();
  if (!sel) return;
  FFrameOrgChart->Tree().Remove(sel);
}

// Moves the node by one place among its siblings and keeps the users of a department ahead of its
// sub-departments. With children u1, u2, d1, d2, moving u2 down or d1 up does nothing, while d1
// down changes places with d2.
void TfrmOrgChartManager::MoveSelected(bool aDown) {
  TOrgNode* n = FFrameOrgChart->Selected();
  if (!n) return;
  TOrgNode* p = n->ParentItem();
  const auto& siblings = p ? p->Children() : FFrameOrgChart->Tree().Roots();
  const int i = n->Index();
  const int count = static_cast<int>(siblings.size());
  const auto typeAt = [&](int k) { return siblings[static_cast<size_t>(k)]->NodeType(); };
  int to = -1;
  if (aDown) {
    if (i + 1 < count) {
      if (n->NodeType() == ontUser && p && typeAt(i + 1) == ontUser) to = i + 1;
      if (n->NodeType() == ontDepart) to = i + 1;
    }
  } else if (i > 0) {
    if (n->NodeType() == ontUser) to = i - 1;
    if (n->NodeType() == ontDepart && p && typeAt(i - 1) == ontDepart) to = i - 1;
  }
  if (to < 0) return;
  FFrameOrgChart->Tree().Move(n, to);
  // Selects the moved node again, so repeated clicks keep moving the same one.
  FFrameOrgChart->Select(n);
  // The tree is laid out again.
  resize(width() + 1, height());
  resize(width() - 1, height());
}

// Creates the folder on first use and returns the same one afterwards. TempRoot comes first, then
// XDG_RUNTIME_DIR, then the system's temporary folder. If creation fails the result is empty,
// CustomOrgChartFilePath returns no path and Publish fails; the next call tries again.
std::string TfrmOrgChartManager::PrivateDir() {
  if (!FPrivateDir.empty()) return FPrivateDir;
  std::string base = FEnv.TempRoot;
  if (base.empty()) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    base = run && *run ? run : std::filesystem::temp_directory_path().string();
  }
  // mkdtemp replaces the six X in place, so it needs this writable string, which then holds the
  // real name.
  std::string templ = base + "/vorel-orgchart-XXXXXX";
  // mkdtemp makes the folder with mode 0700: only this user reads the file.
  if (::mkdtemp(templ.data())) FPrivateDir = templ;
  return FPrivateDir;
}

// Builds the document, writes it to the private folder and sends it. Exceptions from these steps
// are logged here and turn into false, so callers need no handler of their own.
bool TfrmOrgChartManager::Publish(bool aShowResult) {
  bool ok = false;
  try {
    const TJson doc = MakeCustomOrgChartDoc(FFrameOrgChart->Tree(), &FChart, FEnv.MyUserId);
    const std::string path =
        CustomOrgChartFilePath(PrivateDir(), doc["ocdomain"].get<std::string>());
    if (path.empty()) throw vorel::EVorelError("no file name for the chart's domain");
    std::error_code ec;
    // An earlier publication for the same domain left a file of this name. A failure is ignored
    // here, since opening and writing below are checked.
    std::filesystem::remove(path, ec);
    {
      // The enclosing block closes the stream before SendOrgChart gets the path; otherwise the
      // last bytes could still be in the buffer.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      const std::string bytes = CustomOrgChartBytes(doc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Also catches a failed open, because writing to an unopened stream leaves it in the failed
      // state.
      if (!out) throw vorel::EVorelError("cannot write " + path);
    }
    // Passes the document's raised version, the same number the file holds. Without the hook the
    // result is false.
    ok = FEnv.SendOrgChart && FEnv.SendOrgChart(path, doc["ocver"].get<int>());
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TfrmOrgChartManager.Publish / Exception : ") + e.what());
  }
  if (aShowResult)
    ShowMessage(ok ? "조직도 게시에 성공하였습니다." : "조직도 게시에 실패하였습니다.");
  return ok;
}

// Compares the list's JSON text before and after instead of trusting the dialog's answer, and
// publishes without a message only if it differs. Saving an unchanged list sends nothing, while
// saving the default titles into a chart without "poslist" does count as a change.
void TfrmOrgChartManager::EditPositions() {
  const std::string before = FChart.contains("poslist") ? FChart["poslist"].dump() : std::string();
  std::string picked;
  if (FEnv.RunPosManager) FEnv.RunPosManager(this, true, FChart, picked, FEnv.View.ShowMessage);
  const std::string after = FChart.contains("poslist") ? FChart["poslist"].dump() : std::string();
  if (after != before) Publish(false);
}

}  // namespace talk
