#include "ui/meeting/invite_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

#include "core/rooms/chat_room.h"
#include "foundation/runtime/logger.h"
#include "meeting/session/plugin_va_meeting.h"
#include "ui/chat/drop_invite.h"
#include "ui/chrome/window_chrome.h"
#include "ui/meeting/meet_room_link.h"
#include "ui/meeting/tiles/meet_view_model.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk {

TfrmChatRoomVAInviteUser::TfrmChatRoomVAInviteUser(QWidget* aOwner) : TInviteBaseForm(aOwner) {
  setObjectName("frmChatRoomVAInviteUser");
  resize(400, 540);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, "화상회의 대화상대 추가", false);
  if (FrameFormSubDefault1->btnFormMin) FrameFormSubDefault1->btnFormMin->hide();
  outer->addWidget(FrameFormSubDefault1);
  QObject::connect(FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { reject(); });
  auto* lay = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());
  lay->setContentsMargins(8, 8, 8, 8);

  lbVAState = new QLabel(this);
  lbVAState->setObjectName("lbVAState");
  lay->addWidget(lbVAState);

  TabControl1 = new QTabWidget(this);
  TabControl1->setObjectName("TabControl1");
  tabUser = new QWidget;
  auto* ul = new QVBoxLayout(tabUser);
  auto* search = new QHBoxLayout;
  edtSearch = new QLineEdit(tabUser);
  edtSearch->setObjectName("edtSearch");
  edtSearch->setPlaceholderText(QString::fromUtf8("친구 찾기"));
  btnSearchClear = new QToolButton(tabUser);
  btnSearchClear->setObjectName("btnSearchClear");
  btnSearchClear->setText("x");
  btnSearchClear->setVisible(false);
  search->addWidget(edtSearch);
  search->addWidget(btnSearchClear);
  ul->addLayout(search);
  lvUserList = new QListWidget(tabUser);
  lvUserList->setObjectName("lvUserList");
  lvUserList->setIconSize(QSize(36, 36));
  ul->addWidget(lvUserList, 1);
  tabOrg = new QWidget;
  auto* ol = new QVBoxLayout(tabOrg);
  ol->setContentsMargins(0, 0, 0, 0);
  Rectangle5 = new QFrame(tabOrg);
  Rectangle5->setObjectName("Rectangle5");
  Rectangle5->setFrameShape(QFrame::Box);
  new QVBoxLayout(Rectangle5);
  Rectangle5->layout()->setContentsMargins(1, 1, 1, 1);
  ol->addWidget(Rectangle5);
  TabControl1->addTab(tabUser, QString::fromUtf8("친구"));
  TabControl1->addTab(tabOrg, QString::fromUtf8("조직도"));
  lay->addWidget(TabControl1, 1);

  TMSFMXBitmap1 = new QPushButton(QString::fromUtf8("확인"), this);
  TMSFMXBitmap1->setObjectName("btnOK");
  lay->addWidget(TMSFMXBitmap1, 0, Qt::AlignHCenter);
  QObject::connect(TMSFMXBitmap1, &QPushButton::clicked, this, [this] { btnOKClick(); });

  QObject::connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
    const QString filter = aText.trimmed().toLower();
    btnSearchClear->setVisible(!filter.isEmpty());
    for (int i = 0; i < lvUserList->count(); ++i) {
      QListWidgetItem* it = lvUserList->item(i);
      it->setHidden(!filter.isEmpty() && !it->text().toLower().contains(filter));
    }
  });
  QObject::connect(btnSearchClear, &QToolButton::clicked, edtSearch,
                   [this] { edtSearch->clear(); });
  QObject::connect(TabControl1, &QTabWidget::currentChanged, this, [this](int aIndex) {
    if (aIndex == 0) {
      vorel::AddLog(vorel::lolDebug, "TfrmChatRoomVAInviteUser.TabControl1Change / tabUser active");
    } else {
      OrgChart();
    }
  });

  tmVaCheck = new QTimer(this);
  tmVaCheck->setInterval(2000);
  QObject::connect(tmVaCheck, &QTimer::timeout, this, [this] { CheckVA(); });
  tmVaCheck->start();
  setVAMeetingEnable(false);
  TabControl1->setCurrentIndex(0);
}

TfrmChatRoomVAInviteUser::~TfrmChatRoomVAInviteUser() {
  tmVaCheck->stop();
}

void TfrmChatRoomVAInviteUser::init(std::shared_ptr<TChatRoom> aChatRoom,
                                    std::function<const meet::TPluginVAMeeting*()> aMeeting) {
  FChatRoom = std::move(aChatRoom);
  FMeeting = std::move(aMeeting);
  if (!FChatRoom) return;
  std::vector<TChatRoom::TListRow> rows;
  FChatRoom->GetAddUserList(rows);
  lvUserList->clear();
  for (const auto& r : rows) {
    auto* item = new QListWidgetItem(QString::fromStdString(r.Text), lvUserList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
    auto id = r.Data.find("talkid");
    item->setData(kDropTalkIdRole, QString::fromStdString(id == r.Data.end() ? "" : id->second));
    // The friend's profile picture from the room's contacts.
    QImage pic = r.Picture;
    if (pic.isNull() && id != r.Data.end()) FChatRoom->getUserBMPPic(id->second, pic);
    if (!pic.isNull()) item->setIcon(QIcon(QPixmap::fromImage(pic)));
    item->setSizeHint(QSize(0, 51));
  }
  lvUserList->clearSelection();
  lvUserList->scrollToTop();
  tmUpdList->start();
}

void TfrmChatRoomVAInviteUser::setVAMeetingEnable(bool aValue) {
  FVAMeetingEnable = aValue;
  TMSFMXBitmap1->setEnabled(aValue);
  lbVAState->setText(QString::fromStdString(InviteStateText(aValue, FMeetId, FMemberCnt)));
}

void TfrmChatRoomVAInviteUser::CheckVA() {
  const meet::TPluginVAMeeting* meeting = FMeeting ? FMeeting() : nullptr;
  if (!meeting) return;
  int others = 0;
  if (auto* room = dynamic_cast<const IMeetWindowRoom*>(meeting->RoomMgr()))
    others = static_cast<int>(room->Roster().size());
  FMemberCnt = others + 1;
  FMeetId = meeting->MeetId();
  setVAMeetingEnable(true);
}

TfmOrgChart* TfrmChatRoomVAInviteUser::OrgChart() {
  if (FFrameOrgChart) return FFrameOrgChart;
  FFrameOrgChart = new TfmOrgChart(nullptr);
  FFrameOrgChart->setParent(Rectangle5);
  Rectangle5->layout()->addWidget(FFrameOrgChart);
  if (TalkMgr) FFrameOrgChart->SetTalkMgr(TalkMgr);
  if (OnOrgChartMade) OnOrgChartMade(*FFrameOrgChart);
  FFrameOrgChart->init(tvuEdit, ooftDialog);
  FFrameOrgChart->show();
  return FFrameOrgChart;
}

void TfrmChatRoomVAInviteUser::btnOKClick() {
  std::string list;
  if (FChatRoom) {
    if (TabControl1->currentIndex() == 0) {
      std::vector<std::string> ids;
      for (int i = 0; i < lvUserList->count(); ++i)
        if (lvUserList->item(i)->checkState() == Qt::Checked)
          ids.push_back(lvUserList->item(i)->data(kDropTalkIdRole).toString().toStdString());
      list = JoinTalkIds(ids);
    } else if (FFrameOrgChart) {
      list = FFrameOrgChart->getCheckedTalkIdList();
    }
  }
  if (OnConfirmBtnClickEvent) OnConfirmBtnClickEvent(list);
  accept();
}

}  // namespace talk
