/*
 * Builds the widgets that contact-picking dialogs have in common, and fills and filters their
 * friends list. The Make functions hand the parts back through reference parameters and leave the
 * list's signals to the host. FillUserList stores the ids as item data, which hosts read back to
 * learn who a row stands for. ApplySearch only hides rows, so a filtered row keeps its check
 * state.
 */
#include "ui/chat/picker_setup.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/rooms/room_env.h"
#include "ui/chat/drop_invite.h"
#include "ui/chrome/window_chrome.h"
#include "ui/home/list_rows.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk {

QVBoxLayout* MakeDialogFrame(QDialog* aForm, const std::string& aTitle,
                             TFrameFormSubDefault*& aFrame) {
  aForm->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Drawn by the frame's caption; the window's own title is what screen
  // readers and the window list name the dialog by.
  aForm->setWindowTitle(QString::fromStdString(aTitle));
  auto* outer = new QVBoxLayout(aForm);
  outer->setContentsMargins(0, 0, 0, 0);
  aFrame = new TFrameFormSubDefault(aForm);
  aFrame->init(aForm, false, aTitle, false);
  outer->addWidget(aFrame);
  QObject::connect(aFrame->btnFormClose, &QAbstractButton::clicked, aForm,
                   [aForm] { aForm->reject(); });
  // The cast is unchecked: it relies on init having given the content area a QVBoxLayout.
  auto* lay = static_cast<QVBoxLayout*>(aFrame->ContentArea()->layout());
  lay->setContentsMargins(8, 8, 8, 8);
  return lay;
}

QWidget* MakeFriendsTab(QLineEdit*& aSearch, QToolButton*& aClear, QListWidget*& aList) {
  auto* tab = new QWidget;
  auto* lay = new QVBoxLayout(tab);
  auto* row = new QHBoxLayout;
  aSearch = new QLineEdit(tab);
  aSearch->setObjectName("edtSearch");
  aSearch->setPlaceholderText(QString::fromUtf8("친구 찾기"));
  // Screen readers name the box by its hint.
  aSearch->setAccessibleName(aSearch->placeholderText());
  aClear = new QToolButton(tab);
  aClear->setObjectName("btnSearchClear");
  aClear->setText("x");
  aClear->setVisible(false);
  row->addWidget(aSearch);
  row->addWidget(aClear);
  lay->addLayout(row);
  // aSearch refers to the host's own pointer, so the lambda captures this local copy instead. The
  // edit is also the connection's context, which ends the connection with it.
  QLineEdit* edit = aSearch;
  QObject::connect(aClear, &QToolButton::clicked, edit, [edit] { edit->clear(); });
  aList = new QListWidget(tab);
  aList->setObjectName("lvUserList");
  aList->setIconSize(QSize(36, 36));
  // The rows in edit mode with check boxes: the name beside the picture,
  // the box at the row's left.
  TRowDesign design;
  design.RowHeight = 51;
  design.ImageSize = 36;
  design.ImageX = 10;
  // setItemDelegate does not take ownership, so the list is made the delegate's parent.
  auto* rows = new TListRowDelegate({rfChatRoomInfo, rvPlain}, design, aList);
  rows->SetEditAppearance(rvShowCheck);
  rows->SetEditMode(true);
  aList->setItemDelegate(rows);
  lay->addWidget(aList, 1);
  return tab;
}

QWidget* MakeChartTab(const char* aHolderName, QFrame*& aHolder) {
  auto* tab = new QWidget;
  auto* lay = new QVBoxLayout(tab);
  lay->setContentsMargins(0, 0, 0, 0);
  aHolder = new QFrame(tab);
  aHolder->setObjectName(aHolderName);
  aHolder->setFrameShape(QFrame::Box);
  // Constructing the layout on the holder installs it; MakeChartView needs it there to add the
  // chart.
  new QVBoxLayout(aHolder);
  aHolder->layout()->setContentsMargins(1, 1, 1, 1);
  lay->addWidget(aHolder);
  return tab;
}

TfmOrgChart* MakeChartView(QFrame* aHolder, const TChatRoom* aRoom) {
  auto* chart = new TfmOrgChart(nullptr);
  chart->setParent(aHolder);
  aHolder->layout()->addWidget(chart);
  // The room or its registry may be missing; the chart is then made without a session.
  TTalkMgr* session = aRoom && aRoom->TalkMgr() ? aRoom->TalkMgr()->Session : nullptr;
  if (session) chart->SetTalkMgr(session);
  return chart;
}

void ApplySearch(QListWidget* aList, QToolButton* aClear, const QString& aText) {
  // Both sides are lower-cased: "  ABC " becomes "abc", and a row "xAbCy" stays visible.
  const QString filter = aText.trimmed().toLower();
  aClear->setVisible(!filter.isEmpty());
  for (int i = 0; i < aList->count(); ++i) {
    QListWidgetItem* it = aList->item(i);
    it->setHidden(!filter.isEmpty() && !it->text().toLower().contains(filter));
  }
}

void FillUserList(QListWidget* aList, const std::vector<TChatRoom::TListRow>& aRows, int aRowH,
                  TChatRoom* aPicturesOf) {
  aList->clear();
  for (const auto& r : aRows) {
    // Constructing the item with the list appends it at once, so the setters below already emit
    // itemChanged. A host connected to that signal has to ignore it during the fill.
    auto* item = new QListWidgetItem(QString::fromStdString(r.Text), aList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
    // A row without one of the ids stores an empty string, so readers of the roles need no
    // separate test.
    auto id = r.Data.find("talkid");
    auto uid = r.Data.find("userid");
    item->setData(kDropTalkIdRole,
                  QString::fromStdString(id == r.Data.end() ? std::string() : id->second));
    item->setData(kDropUserIdRole,
                  QString::fromStdString(uid == r.Data.end() ? std::string() : uid->second));
    // 0 means the host has not drawn the picture yet, even when an icon is set just below.
    item->setData(kPickerTagRole, 0);
    if (aPicturesOf) {
      QImage pic = r.Picture;
      if (pic.isNull() && id != r.Data.end()) aPicturesOf->getUserBMPPic(id->second, pic);
      if (!pic.isNull()) item->setIcon(QIcon(QPixmap::fromImage(pic)));
    }
    item->setSizeHint(QSize(0, aRowH));
  }
  aList->clearSelection();
  aList->scrollToTop();
}

}  // namespace talk
