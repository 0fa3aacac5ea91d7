/*
 * Builds the rows of the chat room list and keeps them up to date. The source adapter reads rooms
 * from the room manager as plain infos, the presenter turns these into display rows, and the model
 * hands the rows to the view by role. A reload throws all rows away and builds them again, while
 * smaller events change single rows in place. Bursts of reload requests are merged by the
 * coalescer when a timer is given. The unread total is summed from the source over the rooms that
 * have a row, so rows must be loaded before it is told.
 */
#include "ui/home/chat_room_list.h"

#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "foundation/time/date_util.h"
#include "ui/home/list_rows.h"

namespace talk {

namespace {

// Title takes the return value; caption is only there for the call and is dropped. The picture is
// left out, because it is fetched separately through Picture.
TRoomListInfo RoomInfoOf(const TChatRoom& aRoom) {
  TRoomListInfo i;
  i.RoomId = aRoom.RoomId();
  std::string caption;
  i.Title = aRoom.getChatRoomTitle(caption);
  i.RecentMsg = aRoom.RecentMsg();
  i.RecentDate = aRoom.RecentDate();
  i.UnreadCnt = aRoom.MsgUnreadCnt();
  i.MemberIds = aRoom.TalkUserIdList();
  return i;
}

// Asks FMgr for the manager on each call and keeps no pointer, so the manager may be missing or
// replaced between calls. Without one the list is empty, a room is nullopt and a picture is a null
// image.
class TChatRoomMgrSource final : public IRoomListSource {
 public:
  explicit TChatRoomMgrSource(std::function<TChatRoomMgr*()> aMgr) : FMgr(std::move(aMgr)) {}
  std::vector<TRoomListInfo> Rooms() const override {
    std::vector<TRoomListInfo> out;
    TChatRoomMgr* mgr = FMgr ? FMgr() : nullptr;
    if (!mgr) return out;
    std::vector<TChatRoomMgr::TRoomPtr> rooms;
    mgr->getChatRoomList(rooms, nullptr);
    out.reserve(rooms.size());
    for (const auto& r : rooms) out.push_back(RoomInfoOf(*r));
    return out;
  }
  std::optional<TRoomListInfo> Room(const std::string& aRoomId) const override {
    TChatRoomMgr* mgr = FMgr ? FMgr() : nullptr;
    if (!mgr) return std::nullopt;
    auto room = mgr->getChatRoom(aRoomId);
    if (!room) return std::nullopt;
    return RoomInfoOf(*room);
  }
  QImage Picture(const std::string& aRoomId) const override {
    QImage img;
    TChatRoomMgr* mgr = FMgr ? FMgr() : nullptr;
    if (auto room = mgr ? mgr->getChatRoom(aRoomId) : nullptr) room->getChatRoomImage(img);
    return img;
  }

 private:
  std::function<TChatRoomMgr*()> FMgr;
};

}  // namespace

std::unique_ptr<IRoomListSource> MakeChatRoomMgrSource(std::function<TChatRoomMgr*()> aMgr) {
  return std::make_unique<TChatRoomMgrSource>(std::move(aMgr));
}

// Zero and negative counts give an empty text, 99 gives "99" and 100 gives "99+".
QString UnreadText(int aCount) {
  if (aCount <= 0) return {};
  if (aCount >= 100) return QStringLiteral("99+");
  return QString::number(aCount);
}

// ------------------------------------------------------------ TChatRoomListModel

int TChatRoomListModel::rowCount(const QModelIndex& aParent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return aParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TChatRoomListModel::data(const QModelIndex& aIndex, int aRole) const {
  if (!aIndex.isValid() || aIndex.row() >= rowCount()) return {};
  const TRoomRow& r = FRows[aIndex.row()];
  switch (aRole) {
    case rrText:
      return r.Text;
    case rrImage:
      // A row without a picture yields an empty variant instead of a null picture.
      return r.Picture.isNull() ? QVariant() : QVariant(r.Picture);
    case rrTextBottom:
      return r.Bottom;
    case rrTextRight:
      return r.Right;
    case rrTextRightBottom:
    case Qt::AccessibleDescriptionRole:  // the unread count, for screen readers
      return r.RightBottom;
    case rrRImage:
      return r.RImage;
    case rrKey:
      return QString::fromStdString(r.RoomId);
    case rrRecentDate:
      return r.RecentDate;
    default:
      return {};
  }
}

void TChatRoomListModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

void TChatRoomListModel::Insert(int aRow, TRoomRow aItem) {
  // Qt must be told the exact position before the vector changes, so the row is clamped first:
  // with 3 rows, 7 becomes 3, which appends.
  aRow = std::clamp(aRow, 0, rowCount());
  beginInsertRows({}, aRow, aRow);
  FRows.insert(FRows.begin() + aRow, std::move(aItem));
  endInsertRows();
}

// Edits made through MutableRow do not reach the view by themselves; each caller here follows them
// with this call.
void TChatRoomListModel::RowChanged(int aRow) {
  emit dataChanged(index(aRow), index(aRow));
}

int TChatRoomListModel::FindRoom(const std::string& aRoomId) const {
  for (int i = 0; i < rowCount(); ++i)
    if (FRows[i].RoomId == aRoomId) return i;
  return -1;
}

// ------------------------------------------------------------ TReloadCoalescer

void TReloadCoalescer::Request() {
  // The first request waits the full interval. Each further one while the timer runs shortens the
  // wait by kStepMs, so the third uses kFirstMs minus two steps. A steady stream of requests
  // therefore cannot hold the reload off at full length each time. At kFloorMs or below the
  // interval shrinks no more.
  if (FTimer.Active() && FTimer.Interval() > kFloorMs) {
    FTimer.Stop();
    FTimer.SetInterval(FTimer.Interval() - kStepMs);
  }
  FTimer.Start();
}

void TReloadCoalescer::Fired() {
  FTimer.Stop();
  // Undoes the shortening, so the next burst begins with the full wait again.
  FTimer.SetInterval(kFirstMs);
}

// ------------------------------------------------------------ TChatRoomListPresenter

TChatRoomListPresenter::TChatRoomListPresenter(TChatRoomListEnv aEnv) : FEnv(std::move(aEnv)) {
  // Without a timer FCoalescer stays null and each update request reloads at once, inside the
  // call.
  if (FEnv.ReloadTimer) {
    FEnv.ReloadTimer->SetInterval(TReloadCoalescer::kFirstMs);
    FCoalescer = std::make_unique<TReloadCoalescer>(*FEnv.ReloadTimer);
  }
}

TChatRoomListPresenter::~TChatRoomListPresenter() = default;

void TChatRoomListPresenter::init() {
  loadChatRoomList();
  RaiseTotal();
}

void TChatRoomListPresenter::loadChatRoomList() {
  FModel.Clear();
  if (!FEnv.Source) return;
  for (const TRoomListInfo& r : FEnv.Source->Rooms())
    if (getRoomType(r.RoomId) != rtVM) addChatRoomItem(r);
}

void TChatRoomListPresenter::addChatRoomItem(const TRoomListInfo& aRoom) {
  // Keeps room ids unique in the model; FindRoom stops at the first match and the updates rely on
  // that being the only one.
  if (FModel.FindRoom(aRoom.RoomId) >= 0) return;
  // Newest first: before the first row that is not newer. A room without a
  // message goes to the top; as rooms arrive oldest first, a full load ends
  // with those rooms last.
  int at = 0;
  if (aRoom.RecentDate != 0) {
    at = FModel.rowCount();
    for (int i = 0; i < FModel.rowCount(); ++i) {
      // Equal dates count as not newer: with rows dated 50, 30 and 10, another 30 goes in at index
      // 1, ahead of the older entry.
      if (!(FModel.Row(i).RecentDate > aRoom.RecentDate)) {
        at = i;
        break;
      }
    }
  }
  TRoomRow row;
  row.RoomId = aRoom.RoomId;
  row.RecentDate = aRoom.RecentDate;
  row.Text = QString::fromStdString(aRoom.Title);
  row.Bottom = QString::fromStdString(aRoom.RecentMsg);
  row.Right = QString::fromStdString(aRoom.RecentDate != 0 ? vorel::getTimeToStr(aRoom.RecentDate)
                                                           : std::string("생성됨"));
  if (aRoom.UnreadCnt > 0) {
    row.RImage = 1;
    row.RightBottom = UnreadText(aRoom.UnreadCnt);
  }
  FModel.Insert(at, std::move(row));
}

void TChatRoomListPresenter::doRequestChatRoomListUpdate() {
  if (FCoalescer)
    FCoalescer->Request();
  else
    ReloadFired();
}

void TChatRoomListPresenter::ReloadFired() {
  // Reset before loading, so that a request made during the load starts a fresh wait instead of
  // being stopped here afterwards.
  if (FCoalescer) FCoalescer->Fired();
  loadChatRoomList();
  // A new room's unread count can arrive before its row: the total is told
  // again with the rows the reload made.
  RaiseTotal();
}

void TChatRoomListPresenter::OnMsgUnreadCntEvent(const std::string& aRoomId, int aCount) {
  // The badge takes the count from the event and the row keeps its position. For a room without a
  // row only the total is told.
  const int row = FModel.FindRoom(aRoomId);
  if (row >= 0) {
    TRoomRow& r = FModel.MutableRow(row);
    r.RImage = aCount > 0 ? 1 : 0;
    r.RightBottom = UnreadText(aCount);
    FModel.RowChanged(row);
  }
  RaiseTotal();
}

int TChatRoomListPresenter::getUnreadMsgTotalCnt() const {
  if (!FEnv.Source) return 0;
  int total = 0;
  // Counts come from the source because the rows hold only display text, where 120 reads "99+".
  // Negative counts add nothing, and neither does a room the source no longer has: 120, -1 and 3
  // make 123.
  for (int i = 0; i < FModel.rowCount(); ++i)
    if (auto room = FEnv.Source->Room(FModel.Row(i).RoomId)) total += std::max(room->UnreadCnt, 0);
  return total;
}

void TChatRoomListPresenter::RaiseTotal() {
  if (FMsgUnreadTotalCntEvent) FMsgUnreadTotalCntEvent(getUnreadMsgTotalCnt());
}

void TChatRoomListPresenter::updateChatRoomTitle(const std::string& aRoomId) {
  const int row = FModel.FindRoom(aRoomId);
  if (row < 0 || !FEnv.Source) return;
  // When the source no longer knows the room, the old title stays.
  if (auto room = FEnv.Source->Room(aRoomId)) {
    FModel.MutableRow(row).Text = QString::fromStdString(room->Title);
    FModel.RowChanged(row);
  }
}

void TChatRoomListPresenter::updateRoomTitles() {
  for (int i = 0; i < FModel.rowCount(); ++i)
    if (!FModel.Row(i).RoomId.empty()) updateChatRoomTitle(FModel.Row(i).RoomId);
}

void TChatRoomListPresenter::updateBuddy(const std::string& aTalkId) {
  // An empty id must stop here, since find would report it in every member list and refresh all
  // rows.
  if (!FEnv.Source || aTalkId.empty()) return;
  for (int i = 0; i < FModel.rowCount(); ++i) {
    auto room = FEnv.Source->Room(FModel.Row(i).RoomId);
    if (!room || room->MemberIds.find(aTalkId) == std::string::npos) continue;
    TRoomRow& r = FModel.MutableRow(i);
    r.Text = QString::fromStdString(room->Title);
    // Replaces the picture even if one is loaded, unlike LoadPictures, which fills only missing
    // ones.
    r.Picture = FEnv.Source->Picture(r.RoomId);
    FModel.RowChanged(i);
  }
}

void TChatRoomListPresenter::refreshTimes() {
  for (int i = 0; i < FModel.rowCount(); ++i) {
    FModel.MutableRow(i).Right =
        QString::fromStdString(vorel::getTimeToStr(FModel.Row(i).RecentDate));
    FModel.RowChanged(i);
  }
}

void TChatRoomListPresenter::LoadPictures(int aFirst, int aLast) {
  if (!FEnv.Source) return;
  aFirst = std::max(aFirst, 0);
  // For an empty list aLast becomes -1 and the loop does not run. With 5 rows, a range of -2 to 9
  // becomes 0 to 4.
  aLast = std::min(aLast, FModel.rowCount() - 1);
  for (int i = aFirst; i <= aLast; ++i) {
    // Loaded pictures are kept, so repeated calls for the same range are cheap. A room whose
    // picture came back null is asked again next time.
    if (!FModel.Row(i).Picture.isNull()) continue;
    FModel.MutableRow(i).Picture = FEnv.Source->Picture(FModel.Row(i).RoomId);
    FModel.RowChanged(i);
  }
}

}  // namespace talk
