/*
 * Queues sync requests and works them off on a background thread, page by page, until the server
 * reports no more. Each page goes from MakeSyncQry through RequestStreamed into a
 * TProfilePageSink, then to ReadSyncReply and doProfileSync, which stores the page's date as the
 * new baseline and passes its list to FOnSyncProfileParse. The next query is built from that
 * stored baseline, so storing must come before the next round. One status object collects the
 * pages of a request and is sent as a single message at the end. The baselines are shared between
 * threads under FDateLock, and the ini file is guarded by FSettingFileLock.
 */
#include "comm/agents/profile_sync_agent.h"

#include <cmath>
#include <memory>
#include <string_view>

#include "comm/transport/json_list_reader.h"
#include "comm/transport/json_reader.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "foundation/text/ini_file.h"
#include "foundation/time/date_time.h"

namespace talk {

namespace {

void Log(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, aText);
}

constexpr const char* kClassName = "TClientProfileSyncAgent";

}  // namespace

TProfilePageSink::TProfilePageSink() = default;
TProfilePageSink::~TProfilePageSink() = default;

// Must run before Piece or End, because FReader is null until it is built here. It also gives
// FList a fresh array, which End may have moved away, so one sink can take a new reply from the
// start.
void TProfilePageSink::Reset() {
  TJsonListReader::TLimits limits;
  // The state page's list is one text beside the members: the page's bound.
  limits.RestBytes = static_cast<size_t>(TRestClient::cSyncPageReplyBytes);
  limits.ItemBytes = static_cast<size_t>(TRestClient::cSyncPageReplyBytes);
  FReader = std::make_unique<TJsonListReader>(
      "msglist", limits, [this](std::string_view aText) { return OnItem(aText); },
      [this](TJson, uint64_t aBytes) {
        // Skipped entries are counted too, so the number in the log is the entry's one-based
        // position in the list.
        ++FEntries;
        Log(vorel::lolWarn, "TProfileSyncThread / entry " + std::to_string(FEntries) + " (" +
                                std::to_string(aBytes) + " bytes) is above the bound: skipped");
        return true;
      });
  FList = TJson::array();
  FEntries = 0;
  FSkipped = 0;
  FReply.reset();
}

bool TProfilePageSink::Piece(std::string_view aPlain) {
  return FReader->Feed(aPlain);
}

// Returns false when the reader cannot finish the reply, and FReply then stays empty as Reset left
// it. On success the plain members and the separately collected entries are joined into one
// object.
bool TProfilePageSink::End() {
  if (!FReader->Finish()) {
    Log(vorel::lolDebug, "TProfileSyncThread / sync reply unreadable: " + FReader->Error());
    return false;
  }
  FReply = FReader->Members();
  // FList is put in only when the reader counted a list. Otherwise the members stay as read, so a
  // state page keeps its text "msglist" and a page without a list is not given an empty array that
  // doProfileSync would hand on.
  if (FReader->ListCount() > 0) FReply->operator[]("msglist") = std::move(FList);
  return true;
}

// Returns true for unreadable entries as well, since one bad entry must not stop the page.
bool TProfilePageSink::OnItem(std::string_view aText) {
  ++FEntries;
  TJson entry = ReadJson(aText);
  if (entry.is_discarded()) {
    // One entry that does not read (invalid text, nested past the bound)
    // does not keep the page's others from being applied.
    ++FSkipped;
    Log(vorel::lolWarn, "TProfileSyncThread / entry " + std::to_string(FEntries) + " (" +
                            std::to_string(aText.size()) + " bytes) cannot be read: skipped");
    return true;
  }
  FList.push_back(std::move(entry));
  return true;
}

class TProfileSyncThread : public TAgentWorkThread {
 public:
  explicit TProfileSyncThread(TClientProfileSyncAgent& aOwner)
      : TAgentWorkThread(aOwner), FAgent(aOwner) {}
  // Stop has to be called here and not left to the base class: once this destructor is done, the
  // ProcessQ override and FAgent are gone, and a thread still running would use them.
  ~TProfileSyncThread() override { Stop(); }

 protected:
  uint8_t ProcessQ() override;

 private:
  void doProfileSync(const std::string& aTable, const TJson& aSyncJson,
                     std::unique_ptr<TProfileSyncAgtStatus>& aStatusObj, const TAgtReqData& aReq);

  TClientProfileSyncAgent& FAgent;
};

// Handles one queued request and returns 0 if there was none. Otherwise the result follows the
// last page that had a query: 2 for no reply, 1 for any other outcome. If page one is answered and
// page two gets no reply, the result is 2; if no query could ever be built, it stays 2.
uint8_t TProfileSyncThread::ProcessQ() {
  std::unique_ptr<TAgtReqData> req = FpReqMsgQ.Pop();
  if (!req) return 0;
  uint8_t answer = 2;
  std::unique_ptr<TProfileSyncAgtStatus> status;
  try {
    bool more = true;
    while (more && !Exiting()) {
      more = false;
      // The page is read entry by entry as it arrives: an entry that does
      // not read is skipped, not the page.
      TSyncPage page;
      // Built anew for each page, because doProfileSync may have moved the baseline that serves as
      // the query's date.
      page.Qry = FAgent.MakeSyncQry(req->FRequestJson);
      TSyncPage::TOutcome outcome = TSyncPage::spNoQuery;
      if (!page.Qry) {
        Log(vorel::lolWarn, "MakeSyncQry failure");
      } else {
        TProfilePageSink sink;
        switch (FpRestClient.RequestStreamed(*page.Qry, sink)) {
          case TAgentRestClient::TStreamedResult::srReply:
            page.Reply = std::move(sink.Reply());
            break;
          case TAgentRestClient::TStreamedResult::srUnauthorized:
            // A refused login is turned into an ordinary reply with a result code, so it passes
            // through ReadSyncReply and the result checks below like a code sent by the server.
            page.Reply = TJson{{"result", TAgentRestClient::cUnauthorizedResult}};
            break;
          case TAgentRestClient::TStreamedResult::srNoReply:
            break;
        }
        outcome = ReadSyncReply("TProfileSyncThread", page);
      }
      if (outcome == TSyncPage::spNoReply)
        answer = 2;
      else if (outcome != TSyncPage::spNoQuery)
        answer = 1;
      // Past this line page.Reply is dereferenced, so every outcome other than spReply has to
      // leave the loop here.
      if (outcome != TSyncPage::spReply) break;
      const TJson& reply = *page.Reply;
      const int result = page.Result;
      const bool moreMsg = page.MoreMsg;
      if (result == 0) {
        doProfileSync((*page.Qry)["tbl"].get<std::string>(), reply, status, *req);
        more = moreMsg;
      } else if (result == 97 || result == 99) {
        // These two codes end the paging, as more stays false. A status from earlier pages is kept
        // and only gains the error code.
        if (!status) status = std::make_unique<TProfileSyncAgtStatus>(req.get());
        status->FWorkErrCode = result;
      } else {
        more = moreMsg;
      }
    }
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string("TProfileSyncThread.ProcessQ / Exception : ") + e.what());
  }
  // Reached without a status when no page brought a list or one of the two error codes, or when an
  // exception came first. A status is still made, so each popped request is answered by one
  // message.
  if (!status) {
    status = std::make_unique<TProfileSyncAgtStatus>(req.get());
    status->IsEmptyResult = true;
  }
  SendEvtMsg(std::make_unique<TSyncAgentMessage>(std::move(status), false));
  return answer;
}

void TProfileSyncThread::doProfileSync(const std::string& aTable, const TJson& aSyncJson,
                                       std::unique_ptr<TProfileSyncAgtStatus>& aStatusObj,
                                       const TAgtReqData& aReq) {
  auto dateIt = aSyncJson.find("date");
  const std::string date =
      dateIt != aSyncJson.end() && dateIt->is_string() ? dateIt->get<std::string>() : "";
  auto typeIt = aSyncJson.find("synctype");
  int syncType = typeIt != aSyncJson.end() && typeIt->is_number_integer() ? typeIt->get<int>() : 0;
  // A value outside 0 to 2 counts as 0, for example 5 becomes 0, which keeps the cast to ESyncType
  // below within that range.
  if (syncType < 0 || syncType > 2) syncType = 0;
  if (aTable != "pa") return;
  // The baseline is stored before the list is looked up, so a page without "msglist" still moves
  // it forward. Other sync types leave both baselines alone.
  if (syncType == stProfileOnly)
    FAgent.SetLastDomProfDate(date);
  else if (syncType == stStateOnly)
    FAgent.SetLastDomStaDate(date);
  auto list = aSyncJson.find("msglist");
  if (list == aSyncJson.end()) return;
  // Created by the first page with a list and reused for later ones, so what the handler keeps in
  // it lasts across the whole request.
  if (!aStatusObj) {
    aStatusObj = std::make_unique<TProfileSyncAgtStatus>(&aReq);
    aStatusObj->LastSyncType = static_cast<ESyncType>(syncType);
    aStatusObj->LastSyncDate = date;
  }
  // A state list travels as one string, other lists as JSON. The JSON pointer refers into the
  // page's reply, which is gone after this round of the loop, so the handler must not keep it.
  if (syncType == stStateOnly)
    FAgent.DoProfileParse(*aStatusObj, nullptr, list->is_string() ? list->get<std::string>() : "");
  else
    FAgent.DoProfileParse(*aStatusObj, &*list, "");
}

// ---------------------------------------------------------------------------

TClientProfileSyncAgent::TClientProfileSyncAgent(const std::string& aHostAddr, int aHostPort,
                                                 const std::string& aUri)
    : TClientBaseAgent(aHostAddr, aHostPort, aUri) {
  // A page's reply has a limit of its own, above the small replies'.
  RestClient().SetMaxReplyBytes(TRestClient::cSyncPageReplyBytes);
}

// Deactivates while this class's members still exist, since the worker thread reads and writes the
// baselines through its reference to the agent.
TClientProfileSyncAgent::~TClientProfileSyncAgent() {
  SetActive(false);
}

std::unique_ptr<TAgentWorkThread> TClientProfileSyncAgent::CreateWorkThread() {
  return std::make_unique<TProfileSyncThread>(*this);
}

void TClientProfileSyncAgent::requestSync(const std::string& aTableType, ESyncType aSyncType,
                                          const std::string& aManualDate) {
  RequestMsg(MakeSyncRequest(aTableType, aSyncType, aManualDate));
}

std::unique_ptr<TAgtReqData> TClientProfileSyncAgent::MakeSyncRequest(
    const std::string& aTableType, ESyncType aSyncType, const std::string& aManualDate) const {
  TJson j;
  j["notitype"] = aTableType;
  j["talkid"] = FTalkID;
  j["tbl"] = aTableType;
  j["synctype"] = static_cast<int>(aSyncType);
  j["manualdate"] = aManualDate;
  auto req = std::make_unique<TAgtReqData>(std::move(j));
  req->FAllowDuplication = false;
  // The key holds only the sync type: a type of value 2 gives "ProfileSync2" whatever the table or
  // manual date, so a request with a manual date shares its key with a plain one.
  req->FDuplicationType = "ProfileSync" + std::to_string(static_cast<int>(aSyncType));
  return req;
}

void TClientProfileSyncAgent::requestSyncManual(int64_t aSyncInterval) {
  const TDateTime now = vorel::Now();
  // The difference is in days, hence the factor 86400. The small addition keeps rounding error
  // from turning an exact 60 seconds into 59, while 59.9 still floors to 59 and is refused for an
  // interval of 60. The absolute value lets a clock set back count as elapsed time.
  const double secs = std::floor(std::fabs(now - FLastProfileManualSyncDate) * 86400.0 + 1e-6);
  if (secs < static_cast<double>(aSyncInterval)) return;
  requestSync("pa", stStateOnly, "");
  FLastProfileManualSyncDate = now;
}

// Returns nothing only when "notitype" is missing or not a string. A manual date takes precedence
// over the baseline, one made of spaces counts as absent, and for types other than profile or
// state no "date" is sent unless a manual one is given.
std::optional<TJson> TClientProfileSyncAgent::MakeSyncQry(const TJson& aJson) const {
  auto noti = aJson.find("notitype");
  if (noti == aJson.end() || !noti->is_string()) return std::nullopt;
  auto typeIt = aJson.find("synctype");
  const int syncType =
      typeIt != aJson.end() && typeIt->is_number_integer() ? typeIt->get<int>() : 0;
  auto manualIt = aJson.find("manualdate");
  const std::string manual =
      manualIt != aJson.end() && manualIt->is_string() ? manualIt->get<std::string>() : "";
  TJson q;
  q["talkid"] = FTalkID;
  q["tbl"] = noti->get<std::string>();
  q["synctype"] = syncType;
  if (manual.find_first_not_of(' ') != std::string::npos)
    q["date"] = manual;
  else if (syncType == stProfileOnly)
    q["date"] = LastDomProfDate();
  else if (syncType == stStateOnly)
    q["date"] = LastDomStaDate();
  q["ver"] = 2;
  return q;
}

void TClientProfileSyncAgent::DoProfileParse(TProfileSyncAgtStatus& aStatusObj,
                                             const TJson* aProfileJsonArr,
                                             const std::string& aStatusList) {
  if (FOnSyncProfileParse) FOnSyncProfileParse(aStatusObj, aProfileJsonArr, aStatusList);
}

// Returns a copy, as a reference would outlive the lock while another thread may replace the
// string.
std::string TClientProfileSyncAgent::LastDomProfDate() const {
  std::lock_guard lock(FDateLock);
  return FLastDomProfDate;
}

std::string TClientProfileSyncAgent::LastDomStaDate() const {
  std::lock_guard lock(FDateLock);
  return FLastDomStaDate;
}

// Does nothing for FIsPubDev or before a path is set, so the baselines then live in memory only.
// Exceptions are logged and stop here, which lets a sync go on when the file cannot be written.
void TClientProfileSyncAgent::WriteDate(const char* aKey, const std::string& aValue,
                                        const char* aOperation) {
  if (FIsPubDev || FSettingFilePath.empty()) return;
  std::lock_guard lock(FSettingFileLock);
  try {
    vorel::TIniFile(FSettingFilePath).WriteString(kSection, aKey, aValue);
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + aOperation + " / exception : " + e.what() +
                             " / FSettingFilePath " + FSettingFilePath);
  }
}

// FDateLock is released before WriteDate takes the file lock. loadLastDate takes the file lock
// first and FDateLock inside it, so holding both here in the opposite order could deadlock. An
// unchanged value skips the disk write.
void TClientProfileSyncAgent::SetLastDomProfDate(const std::string& Value) {
  {
    std::lock_guard lock(FDateLock);
    if (Value == FLastDomProfDate) return;
    FLastDomProfDate = Value;
  }
  WriteDate("LastDomProfDate", Value, ".SetLastDomProfDate");
}

// Keeps the same lock order as SetLastDomProfDate.
void TClientProfileSyncAgent::SetLastDomStaDate(const std::string& Value) {
  {
    std::lock_guard lock(FDateLock);
    if (Value == FLastDomStaDate) return;
    FLastDomStaDate = Value;
  }
  WriteDate("LastDomStaDate", Value, ".SetLastDomStaDate");
}

// Loads both baselines when the agent is activated. With FIsPubDev they are set to kDefaultDate
// and the file is not touched; without a path they keep their current values.
VOREL_STRING_CONCAT_WARNINGS_OFF
void TClientProfileSyncAgent::loadLastDate() {
  if (FIsPubDev) {
    std::lock_guard lock(FDateLock);
    FLastDomProfDate = kDefaultDate;
    FLastDomStaDate = kDefaultDate;
    return;
  }
  if (FSettingFilePath.empty()) return;
  std::lock_guard lock(FSettingFileLock);
  try {
    vorel::TIniFile ini(FSettingFilePath);
    std::string prof = ini.ReadString(kSection, "LastDomProfDate", kDefaultDate);
    // Discards the stored profile baseline in memory and in the file, so the next profile sync
    // starts from kDefaultDate. The state baseline is not affected.
    if (FIsNeedDomProfDate) {
      prof = kDefaultDate;
      Log(vorel::lolSysInfo, std::string(kClassName) +
                                 ".loadLastDate / DomProfDate Cleared. Default BaseTick : " + prof);
      ini.WriteString(kSection, "LastDomProfDate", prof);
    } else {
      Log(vorel::lolInfo,
          std::string(kClassName) + ".loadLastDate / DomProfDate loaded. Last BaseTick : " + prof);
    }
    const std::string sta = ini.ReadString(kSection, "LastDomStaDate", kDefaultDate);
    {
      std::lock_guard dl(FDateLock);
      FLastDomProfDate = prof;
      FLastDomStaDate = sta;
    }
    // RestoreMode works once: it is cleared in the file as soon as it is read, and FIsRestoreMode
    // carries it from then on.
    if (ini.ReadBool(kSection, "RestoreMode", false)) {
      FIsRestoreMode = true;
      ini.WriteBool(kSection, "RestoreMode", false);
    }
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + ".loadLastDate / exception : " + e.what());
  }
}
VOREL_STRING_CONCAT_WARNINGS_ON

}  // namespace talk
