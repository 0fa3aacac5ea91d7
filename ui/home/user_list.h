// The contact list: a model of the user's friends in name order, filtered by
// the search text, and its presenter (no widgets), which builds the rows
// from the contact registry, keeps them current on profile and presence
// changes, holds back what a running search cannot show and replays it when
// the search ends, and opens rooms. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "comm/protocol/cmd.h"
#include "core/contacts/buddy_mgr.h"

namespace talk {

class TBuddy;
class TBuddyMgr;

// One contact row.
struct TUserRow {
  std::string TalkId;
  QString Text;    // the display name
  QString Lower;   // Text in lower case, what the search compares
  QString Bottom;  // the status message
  QImage Picture;  // empty until the row was in view
};

// The rows in order; only those that pass the filter are the model's rows.
class TUserListModel : public QAbstractListModel {
 public:
  explicit TUserListModel(QObject* aParent = nullptr) : QAbstractListModel(aParent) {}

  int rowCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;

  // ---- All rows (source positions)
  int Count() const { return static_cast<int>(FRows.size()); }
  const TUserRow& Row(int aPos) const { return FRows[aPos]; }
  TUserRow& MutableRow(int aPos) { return FRows[aPos]; }
  void Reset(std::vector<TUserRow> aRows);
  void Insert(int aPos, TUserRow aRow);
  void Remove(int aPos);
  // A row's text or picture changed.
  void RowChanged(int aPos);
  // The first row with this talk id, -1 when none.
  int FindTalkId(const std::string& aTalkId) const;

  // ---- The filter: a row shows when its lower-case text contains aLower
  // (an empty filter shows every row).
  void SetFilter(const QString& aLower);
  const QString& Filter() const { return FFilter; }
  // The shown rows' source positions for a filter, without touching the
  // model (what a keystroke costs before the view redraws).
  std::vector<int> FilterPositions(const QString& aLower) const;
  int SourcePos(int aViewRow) const { return FVisible[aViewRow]; }
  int ViewRow(int aSourcePos) const;

 private:
  void Refilter();
  std::vector<TUserRow> FRows;
  std::vector<int> FVisible;
  QString FFilter;
};

// What the contact list asks of its surroundings; tests fill it.
struct TUserListEnv {
  std::function<TBuddyMgr*()> Buddies;
  // The option "ShowUserPos".
  std::function<bool()> ShowUserPos;
  // Opens a room: the room id (empty: a new room), the member ids and
  // names (";" lists) and the secret flag.
  std::function<void(const std::string& aRoomId, const std::string& aIds, bool aSecret,
                     const std::string& aNames)>
      MakeChatRoom;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("Buddies", Buddies);
    aVisit("ShowUserPos", ShowUserPos);
    aVisit("MakeChatRoom", MakeChatRoom);
  }
};

class TUserListPresenter {
 public:
  explicit TUserListPresenter(TUserListEnv aEnv);
  const TUserListEnv& Env() const { return FEnv; }
  TUserListModel& Model() { return FModel; }
  EUserUIMode Mode() const { return FUserUIMode; }

  // (Re)builds the rows in name order for the mode.
  void init(EUserUIMode aMode);
  // The search text changed: filters the rows; true when rows are shown
  // (the view then selects the first).
  bool doSearch(const QString& aText);
  bool IsSearching() const { return FIsSearching; }
  // Ending a search replays the held-back profile and presence changes.
  void setIsSearching(bool aValue);

  void updateBuddyProfile(TBuddy* aBuddy);
  void updateBuddyState(TBuddy* aBuddy);
  // Inserts a row for the contact before the first row whose text is
  // greater (UTF-16 code units, case-sensitive).
  void AddBuddy(TBuddy* aBuddy);
  // Deletes the first row with this talk id.
  void doDeleteUserItem(const std::string& aTalkId);

  // The text a contact is listed by.
  QString DisplayName(const TBuddy& aBuddy) const;
  // Pictures for the shown rows aFirst..aLast (view rows) that have none.
  void LoadPictures(int aFirst, int aLast);
  // Asks the registry for newer thumbnails of the shown rows aFirst..aLast
  // (it queues only what the server announced as newer).
  void RequestThumbnails(int aFirst, int aLast);
  // The contact of a shown row, or null.
  TBuddy* BuddyAt(int aViewRow) const;
  std::string getUserId(int aViewRow) const;

  TBuddyMgr* Buddies() const { return FEnv.Buddies ? FEnv.Buddies() : nullptr; }
  // Opens the one-to-one room (or a new secret room) of a shown row.
  void MakeNormalChatRoom(int aViewRow);
  void MakeSecretChatRoom(int aViewRow);

 private:
  TUserRow MakeRow(const TBuddy& aBuddy, bool aWithPicture) const;
  QImage Picture(const TBuddy& aBuddy, bool aMarks) const;
  bool IsMe(const TBuddy* aBuddy) const;

  TUserListEnv FEnv;
  TUserListModel FModel;
  EUserUIMode FUserUIMode = tvuView;
  bool FIsSearching = false;
  TPendingTalkIds FNotUpdatedProfileBuddyList;
  TPendingTalkIds FNotUpdatedStateBuddyList;
};

}  // namespace talk
