#include "comm/agents/msg_sync_agent.h"

#include "comm/protocol/client_lib.h"
#include "foundation/text/ini_file.h"
#include "foundation/runtime/logger.h"

namespace talk {

namespace {

void Log(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, aText);
}

constexpr const char* kClassName = "TClientMsgSyncAgent";

// A 64-bit number from a reply field, or nothing.
std::optional<int64_t> SeqOf(const TJson& aJson) {
  auto it = aJson.find("seq");
  if (it == aJson.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

int64_t ParseSeq(const std::string& aText) {
  try {
    size_t used = 0;
    const long long v = std::stoll(aText, &used, 10);
    return used == aText.size() ? v : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

TSyncPage::TOutcome PostSyncPage(TAgentRestClient& aClient, std::optional<TJson> aQry,
                                 const std::string& aWorkerName, TSyncPage& aPage) {
  aPage.Qry = std::move(aQry);
  if (!aPage.Qry) {
    Log(vorel::lolWarn, "MakeSyncQry failure");
    return TSyncPage::spNoQuery;
  }
  aPage.Reply = aClient.Request(*aPage.Qry);
  if (!aPage.Reply) {
    Log(vorel::lolInfo, aWorkerName + ".ProcessQ failure.");
    return TSyncPage::spNoReply;
  }
  const TJson& reply = *aPage.Reply;
  auto res = reply.is_object() ? reply.find("result") : reply.end();
  if (!reply.is_object() || res == reply.end()) {
    Log(vorel::lolError, aWorkerName + ".ProcessQ / Invalid Return JSON");
    return TSyncPage::spInvalid;
  }
  aPage.Result = res->is_number_integer() ? res->get<int>() : -1;
  auto more = reply.find("moremsg");
  aPage.MoreMsg = more != reply.end() && more->is_boolean() && more->get<bool>();
  return TSyncPage::spReply;
}

class TMsgSyncThread : public TAgentWorkThread {
 public:
  explicit TMsgSyncThread(TClientMsgSyncAgent& aOwner) : TAgentWorkThread(aOwner), FAgent(aOwner) {}
  ~TMsgSyncThread() override { Stop(); }

 protected:
  uint8_t ProcessQ() override;

 private:
  // Hands the page to its parser, then moves the position; false when the
  // page was not stored (paging stops, the position stays).
  bool doMsgSync(const std::string& aTable, TJson& aSyncJson,
                 std::unique_ptr<TMsgSyncAgtStatus>& aStatusObj, const TAgtReqData& aReq);
  void UpdateSyncNo(const std::string& aTable, const TJson& aSyncJson);
  std::unique_ptr<TMsgSyncAgtStatus> NewStatus(const TAgtReqData& aReq) const;

  TClientMsgSyncAgent& FAgent;
};

std::unique_ptr<TMsgSyncAgtStatus> TMsgSyncThread::NewStatus(const TAgtReqData& aReq) const {
  auto s = std::make_unique<TMsgSyncAgtStatus>(&aReq);
  s->LastPrivSeq = FAgent.LastPrivSeq();
  s->LastCommSeq = FAgent.LastCommSeq();
  s->IsRestoreSyncMode = aReq.FIsSyncModeForRestore;
  return s;
}

uint8_t TMsgSyncThread::ProcessQ() {
  std::unique_ptr<TAgtReqData> req = FpReqMsgQ.Pop();
  if (!req) return 0;
  uint8_t answer = 2;
  std::unique_ptr<TMsgSyncAgtStatus> status;
  try {
    bool more = true;
    while (more && !Exiting()) {
      more = false;
      TSyncPage page;
      const auto outcome = PostSyncPage(
          FpRestClient, FAgent.MakeSyncQry(req->FRequestJson, req->FIsSyncModeForRestore),
          "TMsgSyncThread", page);
      if (outcome == TSyncPage::spNoReply)
        answer = 2;
      else if (outcome != TSyncPage::spNoQuery)
        answer = 1;
      if (outcome != TSyncPage::spReply) break;
      TJson* reply = &*page.Reply;
      const int result = page.Result;
      const bool moreMsg = page.MoreMsg;
      const std::string table = (*page.Qry)["tbl"].get<std::string>();
      if (result == 0) {
        if (!doMsgSync(table, *reply, status, *req)) {
          answer = 2;
          break;
        }
        more = moreMsg;
      } else {
        // The status is made before a "result" 2 moves the position: it
        // carries the positions of the last page committed, never the
        // server's skip ahead.
        if (!status) status = NewStatus(*req);
        status->FWorkErrCode = result;
        if (result == 2) UpdateSyncNo(table, *reply);
      }
    }
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string("TMsgSyncThread.ProcessQ / Exception : ") + e.what());
  }
  // No status when no page carried a message list and no error code arose:
  // the carrier goes without one.
  SendEvtMsg(std::make_unique<TSyncAgentMessage>(std::move(status), req->FIsIMSyncReq));
  return answer;
}

bool TMsgSyncThread::doMsgSync(const std::string& aTable, TJson& aSyncJson,
                               std::unique_ptr<TMsgSyncAgtStatus>& aStatusObj,
                               const TAgtReqData& aReq) {
  auto list = aSyncJson.find("msglist");
  const bool hasList = list != aSyncJson.end() && list->is_array();
  if (aTable == "im" && hasList) {
    FAgent.decSecretMsgs(*list);
    if (!aStatusObj) aStatusObj = NewStatus(aReq);
    if (!FAgent.DoIMParse(*aStatusObj, *list)) {
      Log(vorel::lolError, "TMsgSyncThread.doMsgSync / page not stored; position kept");
      return false;
    }
  } else if (aTable == "al" && hasList) {
    if (!FAgent.DoALParse(*list)) return false;
  }
  UpdateSyncNo(aTable, aSyncJson);
  // The page is committed: the status follows the positions it reached.
  if (aStatusObj) {
    aStatusObj->LastPrivSeq = FAgent.LastPrivSeq();
    aStatusObj->LastCommSeq = FAgent.LastCommSeq();
  }
  return true;
}

void TMsgSyncThread::UpdateSyncNo(const std::string& aTable, const TJson& aSyncJson) {
  const std::optional<int64_t> seq = SeqOf(aSyncJson);
  if (!seq) return;
  if (aTable == "im")
    FAgent.SetLastPrivSeq(*seq);
  else if (aTable == "al")
    FAgent.SetLastCommSeq(*seq);
}

// ---------------------------------------------------------------------------

TClientMsgSyncAgent::TClientMsgSyncAgent(const std::string& aHostAddr, int aHostPort,
                                         const std::string& aUri)
    : TClientBaseAgent(aHostAddr, aHostPort, aUri) {}

TClientMsgSyncAgent::~TClientMsgSyncAgent() {
  SetActive(false);
  storeLastSeq();
}

std::unique_ptr<TAgentWorkThread> TClientMsgSyncAgent::CreateWorkThread() {
  return std::make_unique<TMsgSyncThread>(*this);
}

void TClientMsgSyncAgent::requestSync(const std::string& aTableType) {
  if (auto req = MakeSyncRequest(aTableType)) RequestMsg(std::move(req));
}

std::unique_ptr<TAgtReqData> TClientMsgSyncAgent::MakeSyncRequest(const std::string& aTableType) {
  int64_t seq;
  if (aTableType == "im")
    seq = FLastPrivSeq;
  else if (aTableType == "al")
    seq = FLastCommSeq;
  else
    return nullptr;
  TJson j;
  j["notitype"] = aTableType;
  j["talkid"] = FTalkID;
  j["tbl"] = aTableType;
  j["seq"] = std::to_string(seq);
  auto req = std::make_unique<TAgtReqData>(std::move(j));
  req->FAllowDuplication = false;
  req->FDuplicationType = aTableType;
  req->FIsIMSyncReq = aTableType == "im";
  if (aTableType == "im" && FIsRestoreMode) {
    Log(vorel::lolInfo, "TClientMsgSyncAgent.requestSync / Request RestoreMode");
    FIsRestoreMode = false;
    req->FIsSyncModeForRestore = true;
  }
  return req;
}

std::optional<TJson> TClientMsgSyncAgent::MakeSyncQry(const TJson& aJson,
                                                      bool aIsIMRestoreSync) const {
  auto noti = aJson.find("notitype");
  if (noti == aJson.end() || !noti->is_string()) return std::nullopt;
  const std::string table = noti->get<std::string>();
  TJson q;
  q["talkid"] = FTalkID;
  q["tbl"] = table;
  if (table == "im")
    q["seq"] = FLastPrivSeq.load();
  else if (table == "al")
    q["seq"] = FLastCommSeq.load();
  if (aIsIMRestoreSync) q["restore"] = 1;
  q["ver"] = 2;
  return q;
}

void TClientMsgSyncAgent::decSecretMsgs(TJson& aJsonArray) const {
  if (!aJsonArray.is_array()) return;
  for (size_t i = aJsonArray.size(); i-- > 0;) {
    const TJson& m = aJsonArray[i];
    if (!m.is_object()) continue;
    auto scmd = m.find("scmd"), rmid = m.find("rmid"), from = m.find("from");
    if (scmd == m.end() || rmid == m.end() || from == m.end()) continue;
    if (!scmd->is_string() || !rmid->is_string() || !from->is_string()) continue;
    // The talk id part compared exactly, never by substring.
    if (*scmd == "wr" && getRoomType(rmid->get<std::string>()) == rtSecret &&
        getTalkIdByTalkNUserID(from->get<std::string>()) == FTalkID)
      aJsonArray.erase(i);
  }
}

bool TClientMsgSyncAgent::DoIMParse(TMsgSyncAgtStatus& aStatusObj, TJson& aJsonArr) {
  return FOnSyncIMMsgParse ? FOnSyncIMMsgParse(aStatusObj, aJsonArr) : true;
}

bool TClientMsgSyncAgent::DoALParse(TJson& aJsonArr) {
  if (!FOnSyncALMsgParse) return true;
  if (!vorel::HasMainThread() || !FWorkThread) return false;
  return vorel::MainThread().Call([&] { FOnSyncALMsgParse(aJsonArr); }, FWorkThread->CancelToken());
}

void TClientMsgSyncAgent::WriteSeq(const char* aKey, int64_t aValue, const char* aOperation) {
  // Before activation a position is the login's floor, kept in memory: the
  // file keeps what the pages stored (and a restore's rewind) until loaded.
  if (FIsPubDev || FSettingFilePath.empty() || !Active()) return;
  std::lock_guard lock(FSettingFileLock);
  try {
    vorel::TIniFile(FSettingFilePath).WriteInt64(kSection, aKey, aValue);
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + aOperation + " / Exception : " + e.what() +
                             " / filepath : " + FSettingFilePath);
  }
}

void TClientMsgSyncAgent::SetLastPrivSeq(int64_t Value) {
  int64_t cur = FLastPrivSeq;
  if (Value <= cur) return;
  FLastPrivSeq = Value;
  WriteSeq("LastPrivSeq", Value, ".SetLastPrivSeq");
}

void TClientMsgSyncAgent::SetLastCommSeq(int64_t Value) {
  int64_t cur = FLastCommSeq;
  if (Value <= cur) return;
  FLastCommSeq = Value;
  WriteSeq("LastCommSeq", Value, ".SetLastCommSeq");
}

void TClientMsgSyncAgent::loadLastSeq() {
  if (FIsPubDev || FSettingFilePath.empty()) return;
  std::lock_guard lock(FSettingFileLock);
  try {
    vorel::TIniFile ini(FSettingFilePath);
    const int64_t priv = ParseSeq(ini.ReadString(kSection, "LastPrivSeq", "-1"));
    const int64_t comm = ParseSeq(ini.ReadString(kSection, "LastCommSeq", "-1"));
    if (ini.ReadBool(kSection, "RestoreMode", false)) {
      // A restored backup: its positions replace the login's, so that what
      // came after the backup is fetched again. Used once.
      FIsRestoreMode = true;
      FLastPrivSeq = priv;
      FLastCommSeq = comm;
      ini.WriteBool(kSection, "RestoreMode", false);
    } else {
      // The login's positions (from the account) never move back.
      if (priv > FLastPrivSeq) FLastPrivSeq = priv;
      if (comm > FLastCommSeq) FLastCommSeq = comm;
    }
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + ".loadLastSeq / Exception : " + e.what() +
                             " / filepath : " + FSettingFilePath);
  }
}

void TClientMsgSyncAgent::storeLastSeq() {
  if (FIsPubDev || FSettingFilePath.empty()) return;
  std::lock_guard lock(FSettingFileLock);
  try {
    vorel::TIniFile ini(FSettingFilePath);
    ini.WriteInt64(kSection, "LastCommSeq", FLastCommSeq);
    ini.WriteInt64(kSection, "LastPrivSeq", FLastPrivSeq);
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + ".storeLastSeq / Exception : " + e.what() +
                             " / filepath : " + FSettingFilePath);
  }
}

}  // namespace talk
