// The meeting list: a model of the meeting rooms (ids beginning "VM"), the
// latest added on top, each row telling whether its meeting is in progress
// or how long it lasted, its start, title, owner and the number of others,
// and its presenter (no widgets): loading (announcing the exit from
// meetings this device was still hosting), adding, showing a changed room,
// removing, and joining the meeting of a row. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comm/transport/json.h"
#include "foundation/time/date_time.h"

namespace talk {

class TChatRoom;

// What a row shows of a meeting room.
struct TVARow {
  std::string RoomId;
  std::string MeetId;
  int VAState = 0;  // 1: in progress
  // Whole minutes from start to end; none while in progress or when the
  // dates give no sensible duration.
  std::optional<int> MeetElapseMin;
  vorel::TDateTime MeetStartTime = 0;
  std::string MeetTitle;
  std::string MeetOwnerName;
  std::string MeetOwnerTalkId;
  int MeetJoinUserCnt = 0;  // the other participants, never negative
};

// A room's meeting fields as the row reads them.
struct TVARoomFields {
  std::string RoomId, MeetId, HostSTID;
  int VAState = 0;
  vorel::TDateTime StartDate = 0, EndDate = 0;
  TJson VAInfo, VAJoinList;
};
TVARoomFields VAFieldsOf(const TChatRoom& aRoom);
TVARow MakeVARow(const TVARoomFields& aRoom);

// Whole minutes between two dates; none when either is 0 or the end lies
// before the start.
std::optional<int> ElapsedMinutes(vorel::TDateTime aStart, vorel::TDateTime aEnd);

// The row's texts.
QString VAStateText(const TVARow& aRow);  // "진행중", "(59m)" or empty
QString VATitleText(const TVARow& aRow);  // "방 제목 : ..."
QString VAOwnerText(const TVARow& aRow);  // "방장 : ... 외 2명"
QString VAStartText(const TVARow& aRow);  // "yyyy-mm-dd hh:nn"

enum EVARole { vrRow = Qt::UserRole + 40 };

class TVAChatRoomListModel : public QAbstractListModel {
 public:
  explicit TVAChatRoomListModel(QObject* aParent = nullptr) : QAbstractListModel(aParent) {}
  int rowCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;
  const TVARow& Row(int aRow) const { return FRows[aRow]; }
  int FindRoom(const std::string& aRoomId) const;
  // Puts a new row on top; nothing when the room has a row.
  bool AddTop(TVARow aRow);
  void Replace(int aRow, TVARow aValue);
  void Remove(int aRow);

 private:
  std::vector<TVARow> FRows;
};

struct TVAListEnv {
  // Every meeting room's fields, oldest recent message first.
  std::function<std::vector<TVARoomFields>()> Rooms;
  // This device's current STID.
  std::function<std::string()> LastSTID;
  // Announces the user's exit from a room's meeting.
  std::function<void(const std::string& aRoomId)> ExitMeeting;
  // The session manager's join; false with a message for the user.
  std::function<bool(const std::string& aRoomId, const std::string& aMeetId, std::string& aErrMsg)>
      JoinMeeting;
  // Shows a message next to a row.
  std::function<void(int aRow, const std::string& aText)> ShowPopup;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("Rooms", Rooms);
    aVisit("LastSTID", LastSTID);
    aVisit("ExitMeeting", ExitMeeting);
    aVisit("JoinMeeting", JoinMeeting);
    aVisit("ShowPopup", ShowPopup);
  }
};

class TVAChatRoomListPresenter {
 public:
  explicit TVAChatRoomListPresenter(TVAListEnv aEnv) : FEnv(std::move(aEnv)) {}
  TVAChatRoomListModel& Model() { return FModel; }
  TVAListEnv& Env() { return FEnv; }

  void init();
  void onChatRoomAddEvent(const TVARoomFields& aRoom);
  void onChatRoomModEvent(const TVARoomFields& aRoom);
  void onChatRoomDelEvent(const std::string& aRoomId);
  // Joins the meeting of row aRow (a double click on it, or its own enter
  // button).
  void JoinRow(int aRow);

 private:
  TVAListEnv FEnv;
  TVAChatRoomListModel FModel;
};

}  // namespace talk
