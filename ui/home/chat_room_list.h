// The chat-room list: a model of the session's rooms (meeting rooms aside),
// newest conversation first and rooms without any message last, with the
// unread badges, and its presenter (no widgets): loading from the room
// registry, coalescing bursts of room events into one reload, the badge of
// one room and the total unread count for the home screen, titles, times and
// contact changes. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/protocol/cmd.h"
#include "foundation/time/date_time.h"

namespace talk {

class IHomeTimer;
class TChatRoomMgr;

// What the list reads of a room.
struct TRoomListInfo {
  std::string RoomId;
  std::string Title;
  std::string RecentMsg;
  vorel::TDateTime RecentDate = 0;
  int UnreadCnt = 0;
  std::string MemberIds;  // the cached ";" list of talk user ids
};

// Where the rooms come from: the room registry in the program, a fake in
// tests.
class IRoomListSource {
 public:
  virtual ~IRoomListSource() = default;
  // Every room, oldest recent message first.
  virtual std::vector<TRoomListInfo> Rooms() const = 0;
  virtual std::optional<TRoomListInfo> Room(const std::string& aRoomId) const = 0;
  virtual QImage Picture(const std::string& aRoomId) const = 0;
};

// The room registry of a session as a source (none while it has none).
std::unique_ptr<IRoomListSource> MakeChatRoomMgrSource(std::function<TChatRoomMgr*()> aMgr);

// One row.
struct TRoomRow {
  std::string RoomId;
  vorel::TDateTime RecentDate = 0;
  QString Text;         // the title
  QString Bottom;       // the recent message
  QString Right;        // the time text
  int RImage = 0;       // 1: the badge picture
  QString RightBottom;  // the count, "99+" or empty
  QImage Picture;
};

class TChatRoomListModel : public QAbstractListModel {
 public:
  explicit TChatRoomListModel(QObject* aParent = nullptr) : QAbstractListModel(aParent) {}
  int rowCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;

  const TRoomRow& Row(int aRow) const { return FRows[aRow]; }
  TRoomRow& MutableRow(int aRow) { return FRows[aRow]; }
  void Clear();
  void Insert(int aRow, TRoomRow aItem);
  void RowChanged(int aRow);
  // The first row with this room id, -1 when none.
  int FindRoom(const std::string& aRoomId) const;

 private:
  std::vector<TRoomRow> FRows;
};

// A badge's count text: empty for 0 or less, "99+" from 100.
QString UnreadText(int aCount);

// Coalescing of reload requests: each request while the timer runs
// postpones the reload by 10 ms less, down to 30 ms; from then on requests
// no longer postpone it. After the reload the interval is 200 ms again.
class TReloadCoalescer {
 public:
  static constexpr int kFirstMs = 200, kStepMs = 10, kFloorMs = 30;
  explicit TReloadCoalescer(IHomeTimer& aTimer) : FTimer(aTimer) {}
  void Request();
  // The timer fired: stops it and resets the interval; the caller reloads.
  void Fired();

 private:
  IHomeTimer& FTimer;
};

struct TChatRoomListEnv {
  std::unique_ptr<IRoomListSource> Source;
  // Made by the frame (a QTimer) or by a test.
  std::unique_ptr<IHomeTimer> ReloadTimer;
  // Opens a room's window (the room id; secret for rtSecret).
  std::function<void(const std::string& aRoomId)> ShowChatRoom;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("ShowChatRoom", ShowChatRoom);
  }
};

class TChatRoomListPresenter {
 public:
  explicit TChatRoomListPresenter(TChatRoomListEnv aEnv);
  ~TChatRoomListPresenter();
  const TChatRoomListEnv& Env() const { return FEnv; }
  TChatRoomListModel& Model() { return FModel; }
  IRoomListSource& Source() { return *FEnv.Source; }

  // The home screen's total-unread handler.
  std::function<void(int aCnt)> FMsgUnreadTotalCntEvent;

  // First load, then the total.
  void init();
  void loadChatRoomList();
  // Adds a row at its place (see the model's order); skips a known room.
  void addChatRoomItem(const TRoomListInfo& aRoom);
  // A room was added, changed or deleted: one reload after the burst.
  void doRequestChatRoomListUpdate();
  // The reload timer fired.
  void ReloadFired();
  // One room's badge, then the total.
  void OnMsgUnreadCntEvent(const std::string& aRoomId, int aCount);
  int getUnreadMsgTotalCnt() const;
  void updateChatRoomTitle(const std::string& aRoomId);
  void updateRoomTitles();
  // Rooms whose members hold the talk id get their title and picture again.
  void updateBuddy(const std::string& aTalkId);
  // The time texts again (every 30 minutes).
  void refreshTimes();
  // Pictures for rows aFirst..aLast that have none.
  void LoadPictures(int aFirst, int aLast);

 private:
  void RaiseTotal();

  TChatRoomListEnv FEnv;
  TChatRoomListModel FModel;
  std::unique_ptr<TReloadCoalescer> FCoalescer;
};

}  // namespace talk
