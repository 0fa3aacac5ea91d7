#include "ui/home/va_list.h"

#include <cmath>
#include <cstdio>

#include "core/contacts/buddy.h"
#include "core/rooms/chat_room.h"

namespace talk {

namespace {

std::string JsonTextOf(const TJson& aValue) {
  if (aValue.is_string()) return aValue.get<std::string>();
  if (aValue.is_number_integer()) return std::to_string(aValue.get<long long>());
  return {};
}

}  // namespace

TVARoomFields VAFieldsOf(const TChatRoom& aRoom) {
  TVARoomFields f;
  f.RoomId = aRoom.RoomId();
  f.MeetId = aRoom.VAMeetId();
  f.HostSTID = aRoom.VAHostSTID();
  f.VAState = aRoom.VAState();
  f.StartDate = aRoom.VAStartDate();
  f.EndDate = aRoom.VAEndDate();
  f.VAInfo = aRoom.VAInfo();
  f.VAJoinList = aRoom.VAJoinList();
  return f;
}

std::optional<int> ElapsedMinutes(vorel::TDateTime aStart, vorel::TDateTime aEnd) {
  if (aStart == 0 || aEnd == 0 || !std::isfinite(aStart) || !std::isfinite(aEnd) || aEnd < aStart)
    return std::nullopt;
  // Whole minutes of the millisecond difference, as the dates keep
  // milliseconds (10:00:00 to 10:59:59 is 59).
  const double ms = std::round((aEnd - aStart) * 86400000.0);
  if (ms > 1e15) return std::nullopt;
  return static_cast<int>(static_cast<long long>(ms) / 60000);
}

TVARow MakeVARow(const TVARoomFields& aRoom) {
  TVARow r;
  r.RoomId = aRoom.RoomId;
  r.MeetId = aRoom.MeetId;
  r.MeetStartTime = aRoom.StartDate;
  r.VAState = aRoom.VAState;
  if (r.VAState != 1) r.MeetElapseMin = ElapsedMinutes(aRoom.StartDate, aRoom.EndDate);
  if (aRoom.VAInfo.is_object()) {
    const auto it = aRoom.VAInfo.find("vatitle");
    r.MeetTitle = it != aRoom.VAInfo.end() ? JsonTextOf(*it) : std::string("화상회의");
  }
  if (aRoom.VAJoinList.is_array()) {
    // The others: every entry but one (an empty list has none, not -1).
    r.MeetJoinUserCnt = std::max<int>(0, static_cast<int>(aRoom.VAJoinList.size()) - 1);
    for (const TJson& e : aRoom.VAJoinList) {
      if (!e.is_object() || !e.contains("name")) continue;
      const auto creator = e.find("creator");
      if (creator == e.end() || JsonToInt(*creator) != 1) continue;
      r.MeetOwnerName = JsonTextOf(e["name"]);
      if (e.contains("talkid")) r.MeetOwnerTalkId = JsonTextOf(e["talkid"]);
      break;
    }
  }
  return r;
}

QString VAStateText(const TVARow& aRow) {
  if (aRow.VAState == 1) return QStringLiteral("진행중");
  if (!aRow.MeetElapseMin) return {};
  return QStringLiteral("(%1m)").arg(*aRow.MeetElapseMin);
}

QString VATitleText(const TVARow& aRow) {
  return QStringLiteral("방 제목 : ") + QString::fromStdString(aRow.MeetTitle);
}

QString VAOwnerText(const TVARow& aRow) {
  QString s = QStringLiteral("방장 : ") + QString::fromStdString(aRow.MeetOwnerName);
  if (aRow.MeetJoinUserCnt != 0) s += QStringLiteral(" 외 %1명").arg(aRow.MeetJoinUserCnt);
  return s;
}

QString VAStartText(const TVARow& aRow) {
  if (aRow.MeetStartTime == 0) return {};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  vorel::DecodeDate(aRow.MeetStartTime, y, mo, d);
  vorel::DecodeTime(aRow.MeetStartTime, h, mi, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", y, mo, d, h, mi);
  return QString::fromLatin1(buf);
}

// ------------------------------------------------------------ TVAChatRoomListModel

int TVAChatRoomListModel::rowCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TVAChatRoomListModel::data(const QModelIndex& aIndex, int aRole) const {
  if (!aIndex.isValid() || aIndex.row() >= rowCount()) return {};
  const TVARow& r = FRows[aIndex.row()];
  if (aRole == Qt::DisplayRole) return VATitleText(r);
  // The owner line the row draws under its title, for screen readers.
  if (aRole == Qt::AccessibleDescriptionRole) return VAOwnerText(r);
  if (aRole == Qt::UserRole) return QString::fromStdString(r.RoomId);
  return {};
}

int TVAChatRoomListModel::FindRoom(const std::string& aRoomId) const {
  for (int i = 0; i < rowCount(); ++i)
    if (FRows[i].RoomId == aRoomId) return i;
  return -1;
}

bool TVAChatRoomListModel::AddTop(TVARow aRow) {
  if (FindRoom(aRow.RoomId) >= 0) return false;
  beginInsertRows({}, 0, 0);
  FRows.insert(FRows.begin(), std::move(aRow));
  endInsertRows();
  return true;
}

void TVAChatRoomListModel::Replace(int aRow, TVARow aValue) {
  FRows[aRow] = std::move(aValue);
  emit dataChanged(index(aRow), index(aRow));
}

void TVAChatRoomListModel::Remove(int aRow) {
  if (aRow < 0 || aRow >= rowCount()) return;
  beginRemoveRows({}, aRow, aRow);
  FRows.erase(FRows.begin() + aRow);
  endRemoveRows();
}

// ------------------------------------------------------------ TVAChatRoomListPresenter

void TVAChatRoomListPresenter::init() {
  if (!FEnv.Rooms) return;
  const std::string stid = FEnv.LastSTID ? FEnv.LastSTID() : std::string();
  for (const TVARoomFields& room : FEnv.Rooms()) {
    FModel.AddTop(MakeVARow(room));
    // A meeting this device was hosting when it last ran is still marked in
    // progress: announce the exit (the owner closes it, others leave).
    if (room.VAState == 1 && !stid.empty() && room.HostSTID == stid && FEnv.ExitMeeting)
      FEnv.ExitMeeting(room.RoomId);
  }
}

void TVAChatRoomListPresenter::onChatRoomAddEvent(const TVARoomFields& aRoom) {
  FModel.AddTop(MakeVARow(aRoom));
}

void TVAChatRoomListPresenter::onChatRoomModEvent(const TVARoomFields& aRoom) {
  const int row = FModel.FindRoom(aRoom.RoomId);
  if (row >= 0) FModel.Replace(row, MakeVARow(aRoom));
}

void TVAChatRoomListPresenter::onChatRoomDelEvent(const std::string& aRoomId) {
  FModel.Remove(FModel.FindRoom(aRoomId));
}

void TVAChatRoomListPresenter::JoinRow(int aRow) {
  if (aRow < 0 || aRow >= FModel.rowCount() || !FEnv.JoinMeeting) return;
  const TVARow& r = FModel.Row(aRow);
  std::string err;
  if (!FEnv.JoinMeeting(r.RoomId, r.MeetId, err) && FEnv.ShowPopup) FEnv.ShowPopup(aRow, err);
}

}  // namespace talk
