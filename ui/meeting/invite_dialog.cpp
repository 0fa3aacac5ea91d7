/*
 * Builds the two-tab picker and keeps its status line in step with the running meeting. init
 * supplies the room and a getter for the meeting; a repeating timer calls that getter and
 * refreshes the meeting id, the attendee count and the confirm button. The chart view is created
 * when its tab first comes to the front. Confirming turns the choice of the front tab into one
 * list of talk ids and hands it to OnConfirmBtnClickEvent.
 */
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
#include "ui/chat/picker_setup.h"
#include "ui/chrome/window_chrome.h"
#include "ui/meeting/meet_room_link.h"
#include "ui/meeting/tiles/meet_view_model.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk {

TfrmChatRoomVAInviteUser::TfrmChatRoomVAInviteUser(QWidget* aOwner) : TInviteBaseForm(aOwner) {
  setObjectName("frmChatRoomVAInviteUser");
  resize(400, 540);
  QVBoxLayout* lay = MakeDialogFrame(this, "화상회의 대화상대 추가", FrameFormSubDefault1);
  if (FrameFormSubDefault1->btnFormMin) FrameFormSubDefault1->btnFormMin->hide();

  lbVAState = new QLabel(this);
  lbVAState->setObjectName("lbVAState");
  lay->addWidget(lbVAState);

  TabControl1 = new QTabWidget(this);
  TabControl1->setObjectName("TabControl1");
  tabUser = MakeFriendsTab(edtSearch, btnSearchClear, lvUserList);
  tabOrg = MakeChartTab("Rectangle5", Rectangle5);
  TabControl1->addTab(tabUser, QString::fromUtf8("친구"));
  TabControl1->addTab(tabOrg, QString::fromUtf8("조직도"));
  lay->addWidget(TabControl1, 1);

  TMSFMXBitmap1 = new QPushButton(QString::fromUtf8("확인"), this);
  TMSFMXBitmap1->setObjectName("btnOK");
  lay->addWidget(TMSFMXBitmap1, 0, Qt::AlignHCenter);
  QObject::connect(TMSFMXBitmap1, &QPushButton::clicked, this, [this] { btnOKClick(); });

  QObject::connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
    ApplySearch(lvUserList, btnSearchClear, aText);
  });
  // Index 0 is the friends tab because it is added first; the other index builds the chart, so the
  // order of the addTab calls above matters.
  QObject::connect(TabControl1, &QTabWidget::currentChanged, this, [this](int aIndex) {
    if (aIndex == 0) {
      vorel::AddLog(vorel::lolDebug, "TfrmChatRoomVAInviteUser.TabControl1Change / tabUser active");
    } else {
      OrgChart();
    }
  });

  // The timer already runs before init has set the getter; CheckVA returns early until then.
  tmVaCheck = new QTimer(this);
  tmVaCheck->setInterval(2000);
  QObject::connect(tmVaCheck, &QTimer::timeout, this, [this] { CheckVA(); });
  tmVaCheck->start();
  // The confirm button starts disabled and is enabled by the first check that finds a meeting, 2
  // seconds after construction at the earliest.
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
  FillUserList(lvUserList, rows, 51, FChatRoom.get());
  tmUpdList->start();
}

void TfrmChatRoomVAInviteUser::setVAMeetingEnable(bool aValue) {
  TMSFMXBitmap1->setEnabled(aValue);
  lbVAState->setText(QString::fromStdString(InviteStateText(aValue, FMeetId, FMemberCnt)));
}

void TfrmChatRoomVAInviteUser::CheckVA() {
  const meet::TPluginVAMeeting* meeting = FMeeting ? FMeeting() : nullptr;
  if (!meeting) return;
  int others = 0;
  if (auto* room = dynamic_cast<const IMeetWindowRoom*>(meeting->RoomMgr()))
    others = static_cast<int>(room->Roster().size());
  // The roster holds the other participants only, so the user is added: 3 others give 4. A room
  // manager without the window's interface gives 1.
  FMemberCnt = others + 1;
  FMeetId = meeting->MeetId();
  setVAMeetingEnable(true);
}

TfmOrgChart* TfrmChatRoomVAInviteUser::OrgChart() {
  // Later visits to the tab reuse the same view, so entries ticked there are not lost by switching
  // tabs.
  if (FFrameOrgChart) return FFrameOrgChart;
  FFrameOrgChart = MakeChartView(Rectangle5, FChatRoom.get());
  FFrameOrgChart->init(tvuEdit, ooftDialog);
  FFrameOrgChart->show();
  return FFrameOrgChart;
}

// Collects talk ids from the front tab only. The handler is called and the dialog accepted even
// when nothing is ticked, so the receiver must cope with an empty list.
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
