// The profile sync agent: fetches the organisation's profiles and presence
// states from the profile table "pa" at "/talkex/requestprofsync". Each
// answer carries a date token; the agent keeps the last token of the profile
// sync and of the state sync (its two baselines) in memory and in the
// per-account "profilesync.ini", and asks only for what changed since.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "comm/agents/agent.h"
#include "comm/agents/msg_sync_agent.h"

namespace talk {

class TProfileSyncAgtStatus : public TAgtReqStatus {
 public:
  using TAgtReqStatus::TAgtReqStatus;
  std::unique_ptr<TSyncParserObject> ParserObj;  // the request's TSyncProfileParser
  ESyncType LastSyncType = stAll;
  std::string LastSyncDate;
  // No page carried a list and no error code arose.
  bool IsEmptyResult = false;
};

class TJsonListReader;

// Reads one profile page's reply as it arrives, entry by entry: an entry of
// its list that does not read (invalid text, nested past the bound) is
// logged and skipped, and the page's other entries are applied. A reply
// that opens to no JSON at all is refused (no answer) as before.
class TProfilePageSink : public TReplySink {
 public:
  TProfilePageSink();
  ~TProfilePageSink() override;
  void Reset() override;
  bool Piece(std::string_view aPlain) override;
  bool End() override;
  bool HandedOver() const override { return false; }
  // After End: the reply, its list holding the entries that read.
  std::optional<TJson>& Reply() { return FReply; }
  int Skipped() const { return FSkipped; }

 private:
  bool OnItem(std::string_view aText);

  std::unique_ptr<TJsonListReader> FReader;
  TJson FList = TJson::array();
  int FEntries = 0;
  int FSkipped = 0;
  std::optional<TJson> FReply;
};

class TClientProfileSyncAgent : public TClientBaseAgent {
 public:
  // aProfileJsonArr is null for a state sync, whose list is aStatusList.
  using TSyncProfileParsingNotify =
      std::function<void(TProfileSyncAgtStatus& aStatusObj, const TJson* aProfileJsonArr,
                         const std::string& aStatusList)>;

  static constexpr const char* kSection = "ProfileSyncAgent";
  static constexpr const char* kDefaultDate = "2015-01-01 00:00:00.000 00000";

  TClientProfileSyncAgent(const std::string& aHostAddr, int aHostPort, const std::string& aUri);
  ~TClientProfileSyncAgent() override;

  void setSettingFilePath(const std::string& Value) {
    FSettingFilePath = Value + "profilesync.ini";
  }
  const std::string& SettingFilePath() const { return FSettingFilePath; }

  void requestSync(const std::string& aTableType, ESyncType aSyncType,
                   const std::string& aManualDate);
  std::unique_ptr<TAgtReqData> MakeSyncRequest(const std::string& aTableType, ESyncType aSyncType,
                                               const std::string& aManualDate) const;
  // A state sync of "pa" at most once per aSyncInterval whole seconds.
  void requestSyncManual(int64_t aSyncInterval);
  void RequestMsg(std::unique_ptr<TAgtReqData> aData) { Request(std::move(aData)); }

  void SetLastDomProfDate(const std::string& Value);
  void SetLastDomStaDate(const std::string& Value);
  std::string LastDomProfDate() const;
  std::string LastDomStaDate() const;
  void loadLastDate();

  void DoProfileParse(TProfileSyncAgtStatus& aStatusObj, const TJson* aProfileJsonArr,
                      const std::string& aStatusList);
  std::optional<TJson> MakeSyncQry(const TJson& aJson) const;

  TSyncProfileParsingNotify FOnSyncProfileParse;
  bool FIsPubDev = false;
  bool FIsRestoreMode = false;
  bool FIsNeedDomProfDate = false;
  TDateTime FLastProfileManualSyncDate = 0;

 protected:
  void DoActivate() override { loadLastDate(); }
  std::unique_ptr<TAgentWorkThread> CreateWorkThread() override;

 private:
  void WriteDate(const char* aKey, const std::string& aValue, const char* aOperation);

  mutable std::mutex FDateLock;  // the baselines: worker and main thread
  std::string FLastDomProfDate = kDefaultDate;
  std::string FLastDomStaDate = kDefaultDate;
  std::string FSettingFilePath;
  std::mutex FSettingFileLock;
};

}  // namespace talk
