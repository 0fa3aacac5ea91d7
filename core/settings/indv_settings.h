// The user's personal settings, kept per user by the talk server under
// "/talkex/indvsetting" and mirrored in four local tables. The one category
// is "rmtitles": the private titles the user gives rooms, the same on every
// device of the user.
//
// Every change: change the category in memory while an undo log records it,
// send the whole category to the server synchronously, then write the logged
// changes to the tables in one SQL transaction (accepted) or undo them in
// memory (refused, or the local write failed). Main thread only; the
// asynchronous agent delivers its answers on the main thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/agents/http_async_agent.h"
#include "comm/transport/json.h"

namespace talk {

class TDbMgr;
class TDbQuery;
class TTalkClientSetting;
class TIndvSettings;

inline constexpr const char* kIndvCatRoomTitles = "rmtitles";

struct TIndvSettingsConsts {
  int Port = 7088;
  std::string Path = "/talkex/indvsetting";
  // The update request blocks the main thread for at most these two.
  std::chrono::milliseconds ConnectTimeout{10000};
  std::chrono::milliseconds ReadTimeout{10000};
  THttpAsyncWaits AgentWaits;
};

class TRoomTitleObj {
 public:
  explicit TRoomTitleObj(std::string aRmID, std::string aTitle = {})
      : FRMID(std::move(aRmID)), FTitle(std::move(aTitle)) {}
  // Null when "rmid" or "title" is missing or no text.
  static std::unique_ptr<TRoomTitleObj> CreateFromJSON(const TJson& aJson);
  TJson ToJSON() const { return TJson{{"rmid", FRMID}, {"title", FTitle}}; }
  void Assign(const TRoomTitleObj& aObj) {
    FRMID = aObj.FRMID;
    FTitle = aObj.FTitle;
  }
  void UpdateDB(TDbQuery& aQry) const;
  void DeleteDB(TDbQuery& aQry) const;
  std::string FRMID;
  std::string FTitle;
};

enum ETransLogType { tltRemoved = 0, tltAdded = 1 };

struct TIndvTransLogObj {
  ETransLogType LogType;
  std::unique_ptr<TRoomTitleObj> TagObj;  // a copy of what was removed or added
};

// The undo log of one category's change.
struct TIndvTransObj {
  std::string FUpdTag;  // the tag before the change
  std::vector<TIndvTransLogObj> FStackObj;
};

// A category's change message; subscribers get it synchronously.
struct TIndvCateMsg {
  std::string CatID;
};
struct TIndvCateRoomTitleMsg : TIndvCateMsg {};

class TIndvCatetory {
 public:
  TIndvCatetory(TIndvSettings* aOwner, std::string aCatID);
  virtual ~TIndvCatetory() = default;
  TIndvCatetory(const TIndvCatetory&) = delete;
  TIndvCatetory& operator=(const TIndvCatetory&) = delete;

  virtual void load() {}
  // Remembers the tag, makes a new one, empties the log.
  virtual void BeginTrans();
  // Writes the logged change, the tag and the owner's mark in one SQL
  // transaction; false (rolled back) when it failed.
  virtual bool CommitTrans(bool /*aClearAll*/) { return true; }
  virtual void RollbackTrans();
  // Takes a server element: its tag and, for room titles, its items.
  virtual void UpdateFromServer(const TJson& aJson);
  virtual TJson ToJSON() const;

  const std::string& CatID() const { return FCatID; }
  const std::string& UpdTag() const { return FUpdTag; }
  void SetUpdTag(const std::string& aTag) { FUpdTag = aTag; }

  // The tag of a change: local "yyyymmdd" and a random 100000000..999999998.
  static std::string NewUpdTag();

 protected:
  TIndvSettings* FOwner;
  TDbMgr* FDBMgr;
  std::string FCatID;
  std::string FUpdTag;
  TIndvTransObj FTransObj;
};

class TIndvCateRmTitles : public TIndvCatetory {
 public:
  explicit TIndvCateRmTitles(TIndvSettings* aOwner);
  void load() override;
  void BeginTrans() override;
  bool CommitTrans(bool aClearAll) override;
  void RollbackTrans() override;
  void UpdateFromServer(const TJson& aJson) override;
  TJson ToJSON() const override;

  // Replaces the room's title (logged as a removal and an addition).
  void UpdateRMTitle(const std::string& aRMID, const std::string& aTitle);
  void UpdateRMTitle(std::unique_ptr<TRoomTitleObj> aObj);
  // False when the room had no title.
  bool DeleteRMTitle(const std::string& aRMID);
  // False when there were no titles.
  bool ClearAllTitle();
  std::string GetRMTitle(const std::string& aRMID) const;
  bool HasRMTitle(const std::string& aRMID) const { return FItems.count(aRMID) > 0; }
  std::size_t Count() const { return FItems.size(); }

  // Writes the whole category (every title, its tag) and the owner's mark,
  // replacing what the tables held; false when it failed (rolled back).
  bool StoreAll();

 private:
  void AddItem(std::unique_ptr<TRoomTitleObj> aObj);
  void RemoveItem(const std::string& aRMID);
  bool WriteCategoryRows(TDbQuery& aQry);

  std::map<std::string, std::unique_ptr<TRoomTitleObj>> FItems;
  bool FLogOn = true;
};

class TIndvSettings {
 public:
  using TListener = std::function<void(const TIndvCateMsg&)>;

  TIndvSettings(TDbMgr* aDBMgr, TTalkClientSetting* aClientSettings,
                TIndvSettingsConsts aConsts = {});
  ~TIndvSettings();
  TIndvSettings(const TIndvSettings&) = delete;
  TIndvSettings& operator=(const TIndvSettings&) = delete;

  // ---- The process-wide store (do nothing, or answer empty, without it)
  static void Init(TDbMgr* aDBMgr, TTalkClientSetting* aTalkClientSetting,
                   TIndvSettingsConsts aConsts = {});
  static void Deinit();
  static TIndvSettings* Instance();
  static std::string getRoomTitle(const std::string& aRMID);
  static bool UpdateRoomTitle(const std::string& aRMID, const std::string& aRmTitle);
  static bool ClearAllRoomTitle();
  static void RequestASyncForRefresh(const std::string& aUpdateOfServer);
  static int Subscribe(const std::string& aCategory, TListener AListenerMethod);
  static void Unsubscribe(const std::string& aCategory, int aSubID);

  // ---- One store (the process-wide one, or a test's)
  // Creates the tables, queues the legacy titles, loads, sends the first select.
  void Start();
  std::string RoomTitle(const std::string& aRMID) const;
  bool SetRoomTitle(const std::string& aRMID, const std::string& aRmTitle);
  bool ClearAllTitles();
  void RefreshIfNewer(const std::string& aUpdateOfServer);
  int SubscribeCategory(const std::string& aCategory, TListener aListener);
  void UnsubscribeCategory(const std::string& aCategory, int aSubID);

  const std::string& Update() const { return FUpdate; }
  TDbMgr* DBMgr() const { return FDBMgr; }
  // Set while a commit must also empty the legacy title column.
  bool FClearLegacyOnCommit = false;

  // The reply handler of the asynchronous agent (main thread).
  void HttpReqAgentReceive(const std::string& aReqID, const std::string& aRetUpdate,
                           const TJson* aRetBodyJson);

 private:
  void InitSchema();
  void migrateRoomTilte();
  void load();
  void SendSelect(const std::string& aReqID);
  TIndvCateRmTitles& RoomTitles();
  bool RequestSync(TIndvCatetory& aCategory, std::string& aUpdate);
  // Commits the change under the new mark, or undoes it in memory.
  bool Finish(TIndvCatetory& aCategory, bool aAccepted, const std::string& aNewUpdate,
              bool aClearAll);
  void UpdateFromServer(const TJson& aCategories, const std::string& aRetUpdate);
  void ProcessMigration();
  void ClearLegacyTitles();
  void Publish(const TIndvCateMsg& aMsg);

  TDbMgr* FDBMgr;
  TTalkClientSetting* FClientSettings;
  TIndvSettingsConsts FConsts;
  std::map<std::string, std::unique_ptr<TIndvCatetory>> FCategories;
  std::string FUpdate;
  std::deque<std::unique_ptr<TRoomTitleObj>> FMigrateObjList;
  std::map<int, TListener> FSubscribers;
  int FNextSubID = 1;
  std::unique_ptr<THttpAsyncAgent> FHttpReqAgent;
};

}  // namespace talk
