// The sync and publish agents without a server: request records and page
// queries byte for byte, the position and baseline files, the profile page
// parser and the upload result queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "comm/agents/sync_profile_parser.h"
#include "foundation/text/ini_file.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

// A temporary folder per test, deleted with its contents at the end. Path() ends with a slash, so
// file names can be appended directly, and the agents get it in the same form.
class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-sync-XXXXXX").string();
    // mkdtemp fills in the X's in place, hence the writable buffer.
    FPath = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string Path() const { return FPath + "/"; }
  std::string Ini(const std::string& aName, const std::string& aSection, const std::string& aKey) {
    return vorel::TIniFile(Path() + aName).ReadString(aSection, aKey, "<none>");
  }
  void Set(const std::string& aName, const std::string& aSection, const std::string& aKey,
           const std::string& aValue) {
    vorel::TIniFile(Path() + aName).WriteString(aSection, aKey, aValue);
  }

 private:
  std::string FPath;
};

// Returns an agent that is neither active nor loaded; tests that need the file's positions call
// loadLastSeq themselves, and those that need immediate writes call SetActive(true).
std::unique_ptr<TClientMsgSyncAgent> MsgAgent(const Folder& aDir, bool aPubDev = false) {
  // Nothing listens on port 9 of this address: these tests never post.
  auto a = std::make_unique<TClientMsgSyncAgent>("127.0.0.1", 9, "/talkex/requestmsgsync");
  a->FTalkID = "T1";
  a->FUserID = "kim@x.com";
  a->FIsPubDev = aPubDev;
  a->setSettingFilePath(aDir.Path());
  return a;
}

TEST(MsgSyncAgent, RequestRecordsAndQueriesAreExact) {
  Folder dir;
  auto a = MsgAgent(dir);
  // Two different positions show which one a table uses: "im" takes the private one, 41, and "al"
  // the common one, 7.
  a->SetLastPrivSeq(41);
  a->SetLastCommSeq(7);
  auto im = a->MakeSyncRequest("im");
  ASSERT_TRUE(im);
  // The text is compared whole, so the order of the members counts too. The record holds seq as a
  // string, while the query built from it below sends a number.
  EXPECT_EQ(im->FRequestJson.dump(), R"({"notitype":"im","talkid":"T1","tbl":"im","seq":"41"})");
  EXPECT_FALSE(im->FAllowDuplication);
  // Duplicates are not allowed, and the table name is what marks two requests as the same.
  EXPECT_EQ(im->FDuplicationType, "im");
  EXPECT_TRUE(im->FIsIMSyncReq);
  auto al = a->MakeSyncRequest("al");
  EXPECT_EQ(al->FRequestJson.dump(), R"({"notitype":"al","talkid":"T1","tbl":"al","seq":"7"})");
  EXPECT_FALSE(al->FIsIMSyncReq);
  // This agent makes no request for "pa", the table that the profile agent uses; the result is
  // null.
  EXPECT_FALSE(a->MakeSyncRequest("pa"));

  EXPECT_EQ(a->MakeSyncQry(im->FRequestJson, false)->dump(),
            R"({"talkid":"T1","tbl":"im","seq":41,"ver":2})");
  // The second argument alone adds "restore":1; the position stays the same.
  EXPECT_EQ(a->MakeSyncQry(im->FRequestJson, true)->dump(),
            R"({"talkid":"T1","tbl":"im","seq":41,"restore":1,"ver":2})");
  EXPECT_EQ(a->MakeSyncQry(al->FRequestJson, false)->dump(),
            R"({"talkid":"T1","tbl":"al","seq":7,"ver":2})");
  // A record without talkid and seq gives no query at all.
  EXPECT_FALSE(a->MakeSyncQry(TJson{{"tbl", "im"}}, false));
}

TEST(MsgSyncAgent, PositionsMoveOnlyForwardAndReachTheFile) {
  Folder dir;
  auto a = MsgAgent(dir);
  a->SetLastPrivSeq(100);
  // A lower value is ignored without an error, so a late or repeated position cannot cause
  // messages to be fetched again.
  a->SetLastPrivSeq(90);
  EXPECT_EQ(a->LastPrivSeq(), 100);
  // Inactive: the login's floor stays in memory.
  EXPECT_EQ(dir.Ini("msgsync.ini", "MsgSyncAgent", "LastPrivSeq"), "<none>");
  a->SetActive(true);
  // While the agent is active the setter writes to the file at once; the lower 3 below changes
  // neither memory nor file.
  a->SetLastCommSeq(5);
  EXPECT_EQ(dir.Ini("msgsync.ini", "MsgSyncAgent", "LastCommSeq"), "5");
  a->SetLastCommSeq(3);
  EXPECT_EQ(dir.Ini("msgsync.ini", "MsgSyncAgent", "LastCommSeq"), "5");
  a.reset();  // the destructor writes both
  // 100 was set while the agent was inactive and must be in the file by the time the agent is
  // gone.
  EXPECT_EQ(dir.Ini("msgsync.ini", "MsgSyncAgent", "LastPrivSeq"), "100");
}

// The one move back: a server's position below ours is where its renumbered
// box ends, so the table goes back to its start (-1, no position), written
// at once; one at or above ours, a negative one or another table change
// nothing.
TEST(MsgSyncAgent, OnlyAServerPositionBelowOursRewinds) {
  struct Case {
    const char* Table;
    int64_t Value;
    bool Rewound;
    int64_t Priv, Comm;
    const char* FilePriv;
    const char* FileComm;
  };
  // Both positions start at 40 and 30. For "im", 39 is below 40 and gives -1, while 40 itself
  // changes nothing. "al" is compared with 30 and rewinds only the common position, so one table's
  // rewind never touches the other's.
  for (const Case& c : std::vector<Case>{
           {"im", 0, true, -1, 30, "-1", "30"},
           {"im", 39, true, -1, 30, "-1", "30"},
           {"im", 40, false, 40, 30, "40", "30"},
           {"im", 41, false, 40, 30, "40", "30"},
           {"im", -1, false, 40, 30, "40", "30"},
           {"al", 2, true, 40, -1, "40", "-1"},
           {"pa", 2, false, 40, 30, "40", "30"},
       }) {
    SCOPED_TRACE(std::string(c.Table) + " " + std::to_string(c.Value));
    Folder dir;
    auto a = MsgAgent(dir);
    // Activated before the positions are set, so 40 and 30 are already in the file when the rewind
    // is tried.
    a->SetActive(true);
    a->SetLastPrivSeq(40);
    a->SetLastCommSeq(30);
    EXPECT_EQ(a->RewindLastSeq(c.Table, c.Value), c.Rewound);
    EXPECT_EQ(a->LastPrivSeq(), c.Priv);
    EXPECT_EQ(a->LastCommSeq(), c.Comm);
    EXPECT_EQ(dir.Ini("msgsync.ini", "MsgSyncAgent", "LastPrivSeq"), c.FilePriv);
    EXPECT_EQ(dir.Ini("msgsync.ini", "MsgSyncAgent", "LastCommSeq"), c.FileComm);
    // Forward again from there, as before.
    a->SetLastPrivSeq(c.Priv + 1);
    // After a rewind of "im" this moves from -1 to 0. The old 40 must no longer count, or 0 would
    // be refused as a step back.
    EXPECT_EQ(a->LastPrivSeq(), c.Priv + 1);
  }
}

TEST(MsgSyncAgent, LoadingKeepsTheLoginPositionUnlessRestoring) {
  struct Case {
    const char* FilePriv;
    const char* Restore;
    int64_t LoginPriv;
    int64_t Expected;
    bool RestoreQuery;
  };
  // Without restore mode the higher of login and file wins: 50 against 80 stays 80, and 120
  // against 80 becomes 120. In restore mode the file's 50 is taken although it is lower.
  for (const Case& c : std::vector<Case>{
           {"50", "0", 80, 80, false},  // the file is behind the login: kept
           {"120", "0", 80, 120, false},
           {"abc", "0", -1, -1, false},  // not a number: -1
           {"50", "1", 80, 50, true},    // restore mode rewinds, once
       }) {
    Folder dir;
    dir.Set("msgsync.ini", "MsgSyncAgent", "LastPrivSeq", c.FilePriv);
    dir.Set("msgsync.ini", "MsgSyncAgent", "RestoreMode", c.Restore);
    auto a = MsgAgent(dir);
    // The login's position comes before the load, because loading compares the file's value with
    // the one already held.
    a->SetLastPrivSeq(c.LoginPriv);
    a->loadLastSeq();
    EXPECT_EQ(a->LastPrivSeq(), c.Expected) << c.FilePriv << "/" << c.Restore;
    // The first request carries the restore mark and uses it up, so a second one from the same
    // agent is an ordinary sync.
    auto im = a->MakeSyncRequest("im");
    EXPECT_EQ(im->FIsSyncModeForRestore, c.RestoreQuery);
    EXPECT_FALSE(a->MakeSyncRequest("im")->FIsSyncModeForRestore);  // once only
    // The flag is cleared in the file as well, so the next start does not restore again.
    EXPECT_EQ(dir.Ini("msgsync.ini", "MsgSyncAgent", "RestoreMode"), "0");
  }
}

TEST(MsgSyncAgent, PublicDeviceWritesNoFiles) {
  Folder dir;
  {
    // The inner block destroys both agents before the folder is checked. This matters because the
    // message agent's destructor writes its positions on an ordinary device.
    auto m = MsgAgent(dir, true);
    m->SetLastPrivSeq(10);
    m->loadLastSeq();
    TClientProfileSyncAgent p("127.0.0.1", 9, "/talkex/requestprofsync");
    // Set before the path and the load, so that loading already knows it must leave the folder
    // alone.
    p.FIsPubDev = true;
    p.setSettingFilePath(dir.Path());
    p.loadLastDate();
    // Only these two types are asked, since a query for stAll carries no date. With no file to
    // load, both must start from the default date.
    for (ESyncType t : {stProfileOnly, stStateOnly})
      EXPECT_EQ(p.MakeSyncQry(p.MakeSyncRequest("pa", t, "")->FRequestJson)->value("date", ""),
                TClientProfileSyncAgent::kDefaultDate);
    // On an ordinary device this setter writes profilesync.ini at once; here it must not create
    // the file.
    p.SetLastDomStaDate("2024-01-01 00:00:00.000 00007");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(MsgSyncAgent, OwnSecretRoomWritesAreDropped) {
  Folder dir;
  auto a = MsgAgent(dir);
  // Only the first entry meets all three conditions: scmd "wr", an rmid like "SM9" and the agent's
  // own sender. Each other entry breaks one of them. In the last, "T12" merely begins with "T1",
  // so the ID must be compared as a whole and not as a prefix.
  TJson page = TJson::array({
      {{"id", "1"}, {"scmd", "wr"}, {"rmid", "SM9"}, {"from", "T1#kim@x.com"}},
      {{"id", "2"}, {"scmd", "wr"}, {"rmid", "RM9"}, {"from", "T1#kim@x.com"}},
      {{"id", "3"}, {"scmd", "wr"}, {"rmid", "SM9"}, {"from", "T2#lee@x.com"}},
      {{"id", "4"}, {"scmd", "iv"}, {"rmid", "SM9"}, {"from", "T1#kim@x.com"}},
      {{"id", "5"}, {"scmd", "wr"}, {"rmid", "SM9"}, {"from", "T12#kim@x.com"}},
  });
  // The page is filtered in place, and the entries that remain keep their order.
  a->decSecretMsgs(page);
  std::string ids;
  for (const auto& m : page) ids += m["id"].get<std::string>();
  EXPECT_EQ(ids, "2345");
}

TEST(ProfileSyncAgent, RequestRecordsAndQueries) {
  TClientProfileSyncAgent a("127.0.0.1", 9, "/talkex/requestprofsync");
  a.FTalkID = "T1";
  // The endings 00011 and 00022 show in the queries below which baseline was used.
  a.SetLastDomProfDate("2024-01-01 00:00:00.000 00011");
  a.SetLastDomStaDate("2024-01-02 00:00:00.000 00022");
  auto r = a.MakeSyncRequest("pa", stStateOnly, "");
  EXPECT_EQ(r->FRequestJson.dump(),
            R"({"notitype":"pa","talkid":"T1","tbl":"pa","synctype":2,"manualdate":""})");
  // The duplication type ends with the synctype number, 2 for stStateOnly.
  EXPECT_EQ(r->FDuplicationType, "ProfileSync2");
  EXPECT_FALSE(r->FAllowDuplication);
  struct Case {
    ESyncType Type;
    const char* Manual;
    const char* Query;
  };
  // stAll sends no date and so asks for everything. The other two types send their own baseline,
  // unless the request carries a manual date, which takes its place for that query.
  for (
      const Case& c : std::vector<Case>{
          {stAll, "", R"({"talkid":"T1","tbl":"pa","synctype":0,"ver":2})"},
          {stProfileOnly, "",
           R"({"talkid":"T1","tbl":"pa","synctype":1,"date":"2024-01-01 00:00:00.000 00011","ver":2})"},
          {stStateOnly, "",
           R"({"talkid":"T1","tbl":"pa","synctype":2,"date":"2024-01-02 00:00:00.000 00022","ver":2})"},
          {stStateOnly, "2015-01-01 00:00:00.000 00000",
           R"({"talkid":"T1","tbl":"pa","synctype":2,"date":"2015-01-01 00:00:00.000 00000","ver":2})"},
      })
    EXPECT_EQ(a.MakeSyncQry(a.MakeSyncRequest("pa", c.Type, c.Manual)->FRequestJson)->dump(),
              c.Query);
}

TEST(ProfileSyncAgent, BaselinesFileAndManualInterval) {
  Folder dir;
  // Only the profile date is stored, so the state date must fall back to the default.
  dir.Set("profilesync.ini", "ProfileSyncAgent", "LastDomProfDate",
          "2024-05-05 00:00:00.000 00005");
  dir.Set("profilesync.ini", "ProfileSyncAgent", "RestoreMode", "1");
  {
    TClientProfileSyncAgent a("127.0.0.1", 9, "/talkex/requestprofsync");
    a.setSettingFilePath(dir.Path());
    a.loadLastDate();
    EXPECT_EQ(a.LastDomProfDate(), "2024-05-05 00:00:00.000 00005");
    EXPECT_EQ(a.LastDomStaDate(), TClientProfileSyncAgent::kDefaultDate);
    // Loading moves the flag from the file into memory and resets the file to 0, so the restore is
    // not repeated at the next start.
    EXPECT_TRUE(a.FIsRestoreMode);
    EXPECT_EQ(dir.Ini("profilesync.ini", "ProfileSyncAgent", "RestoreMode"), "0");
    // This agent was never activated, yet the date is written at once; the message agent's setters
    // wait for activation.
    a.SetLastDomStaDate("2024-06-06 00:00:00.000 00006");
    EXPECT_EQ(dir.Ini("profilesync.ini", "ProfileSyncAgent", "LastDomStaDate"),
              "2024-06-06 00:00:00.000 00006");

    // Zero means that no manual sync has been made yet, so the first request is not held back by
    // the interval.
    EXPECT_EQ(a.FLastProfileManualSyncDate, 0);
    a.requestSyncManual(480);
    const TDateTime first = a.FLastProfileManualSyncDate;
    EXPECT_GT(first, 0);
    a.requestSyncManual(480);  // within the interval: nothing
    // An unchanged time shows that the second call was turned away; it also does not extend the
    // waiting time.
    EXPECT_EQ(a.FLastProfileManualSyncDate, first);
  }
  // The first agent is gone by now, so this one can know the dates only from the file.
  TClientProfileSyncAgent b("127.0.0.1", 9, "/talkex/requestprofsync");
  b.setSettingFilePath(dir.Path());
  // Must be set before loading: loadLastDate then replaces the stored profile date with the
  // default, in memory and in the file, while the state date stays as saved.
  b.FIsNeedDomProfDate = true;  // the account's user data are new
  b.loadLastDate();
  EXPECT_EQ(b.LastDomProfDate(), TClientProfileSyncAgent::kDefaultDate);
  EXPECT_EQ(dir.Ini("profilesync.ini", "ProfileSyncAgent", "LastDomProfDate"),
            TClientProfileSyncAgent::kDefaultDate);
  EXPECT_EQ(b.LastDomStaDate(), "2024-06-06 00:00:00.000 00006");
}

TEST(SyncProfileParser, LatestProfileAndStatePerUser) {
  TSyncProfileParser p("T1#kim@x.com", "ST");
  // The number 5 is not an object and the entry with "noid" has no ftalkid; both are skipped
  // without harm to their neighbours.
  TJson page1 = TJson::array({{{"ftalkid", "12"}, {"name", "old"}}, 5, {{"ftalkid", "15"}}});
  TJson page2 = TJson::array({{{"ftalkid", "12"}, {"name", "new"}}, {{"noid", 1}}});
  p.addSyncProfile(&page1, "");
  p.addSyncProfile(&page2, "  ");
  ASSERT_EQ(p.ProfileList.size(), 2u);
  // A newer entry for the same user replaces the old one and moves to the end, so "12" now comes
  // after "15".
  EXPECT_EQ(p.ProfileList[0].first, "15");
  EXPECT_EQ(p.ProfileList[1].second["name"], "new");

  // The expected values fit a number whose lowest bit is the device and whose rest is the user's
  // state: 4 is offline and 2 (busy), 2 is offline and 1 (away), 1 is online and 0. The later 12=2
  // replaces 12=3 and moves behind 15. "x" counts as 0, so user 17 is kept as offline.
  p.addSyncProfile(nullptr, "12=3;15=4;12=2;17=x;18;19=14;20=1;21=-3");
  struct Expect {
    const char* Id;
    TDeviceState Dev;
    TUserStateType User;
  };
  const std::vector<Expect> expected = {
      {"15", dsOffline, usBusy},
      {"12", dsOffline, usAway},
      {"17", dsOffline, usOnLine},
      {"20", dsOnline, usOnLine}};  // 18 has no "="; 19 (presence 7) and 21 are unknown
  // Fatal on a wrong size, because the loop indexes StatusList by the expected count.
  ASSERT_EQ(p.StatusList.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(p.StatusList[i].first, expected[i].Id);
    EXPECT_EQ(p.StatusList[i].second->DeviceState, expected[i].Dev) << expected[i].Id;
    EXPECT_EQ(p.StatusList[i].second->UserState, expected[i].User) << expected[i].Id;
  }
}

TEST(MsgPubAgent, StatusAndUploadResults) {
  TJson msg = {{"mcmd", "imsg"},
               {"id", "M1"},
               {"from", "T1#kim@x.com"},
               {"to", "T2#lee@x.com"},
               {"rmid", "T1#kim@x.com"},
               {"scmd", "wr"},
               {"body", "hi"}};
  TMsgPubAgtReqData req(msg, "/tmp/a.txt", "sess", "");
  TMsgPubAgtStatus st(&req);
  EXPECT_EQ(st.FMsgID, "M1");
  // The message's rmid is the sender's own ID, so the room is taken from "to".
  EXPECT_EQ(st.FRoomID, "T2#lee@x.com");  // the peer of a one-to-one message
  EXPECT_FALSE(st.FWorkResult);

  TFileUploadResultWaitQ q;
  // Results wait in order of arrival. The search for M1 drops the older one in front of it, which
  // leaves the queue empty after one call.
  q.Push({"OLD", "http://f/old", true});
  q.Push({"M1", "http://f/new", true});
  EXPECT_TRUE(q.GetFileDownloadUrl(req));
  EXPECT_EQ(req.FRequestJson["fileurl"], "http://f/new");
  EXPECT_EQ(q.Count(), 0u);
  q.Push({"OLD2", "http://f/x", true});
  EXPECT_FALSE(q.GetFileDownloadUrl(req));  // only a stale result: dropped
  EXPECT_EQ(q.Count(), 0u);

  TClientMsgPubAgent a("10.0.0.1", 7088, "/talkex/publishmsg");
  a.FFileAccessAuthReqHost = "talk.example";
  EXPECT_EQ(a.GetFileAccessAuthReqURL(), "http://talk.example:7088/talkex/requpauth");
  EXPECT_FALSE(a.DoUploadFile(req, "/tmp/a.txt", "k", "u", ""));  // no upload hook
  std::string gotRoom;
  a.FOnFileUploadCallBack = [&](const TFileUploadRequest& aReq) { gotRoom = aReq.RoomID; };
  // True means that the hook was called, not that the upload is done; the result comes later
  // through the queue.
  EXPECT_TRUE(a.DoUploadFile(req, "/tmp/a.txt", "k", "u", ""));
  EXPECT_EQ(gotRoom, "T2#lee@x.com");
}

TEST(MsgPubAgent, OnlyASuccessfulUploadGivesTheFileAddress) {
  struct Case {
    TFileUploadResult Result;
    bool Url;
    bool Failed;
  };
  // The last row differs from a failure: a result for another message is dropped, but says nothing
  // about this one, so failed stays false and M1 can go on waiting.
  for (const Case& c : std::vector<Case>{
           {{"M1", "http://f/1", true}, true, false},
           {{"M1", "", false}, false, true},            // the upload failed
           {{"M1", "http://f/1", false}, false, true},  // reported failed, whatever it names
           {{"M1", "", true}, false, true},             // nothing to download
           {{"M2", "http://f/2", true}, false, false},  // another message's: dropped
       }) {
    SCOPED_TRACE(c.Result.MsgID + " " + c.Result.DownloadUrl);
    TAgtReqData req(TJson{{"id", "M1"}});
    TFileUploadResultWaitQ q;
    q.Push(c.Result);
    // Starts as the opposite of the expected value, so the check passes only if the call sets it,
    // to false as well as to true.
    bool failed = !c.Failed;
    EXPECT_EQ(q.GetFileDownloadUrl(req, &failed), c.Url);
    EXPECT_EQ(failed, c.Failed);
    // The record gets a "fileurl" only on success; after a failure there must be no address left
    // to publish.
    EXPECT_EQ(req.FRequestJson.contains("fileurl"), c.Url);
    EXPECT_EQ(q.Count(), 0u);
  }
}

TEST(MsgPubAgent, AFailedUploadFailsTheMessageAndPublishesNothing) {
  // Declared before the agent, so it is destroyed after it and is still there for whatever the
  // agent hands over while it shuts down.
  vorel::THandPumpedInvoker main;
  // Nothing listens on port 9: a publish would fail with another text.
  TClientMsgPubAgent a("127.0.0.1", 9, "/talkex/publishmsg");
  // The counters are atomic so that the hooks may run on another thread than the test's.
  std::atomic<int> posts{0};
  a.RestClient().FOnHeaderSettingCallBack = [&](TIdHttpClient&) { ++posts; };
  std::atomic<int> updates{0};
  std::atomic<int> uploads{0};
  a.FOnMsgPublishingUpdate = [&](const TJson&) { ++updates; };
  // The hook reports the failure before it returns, so the result is already queued when the agent
  // comes to look for it and must not be lost. It carries the request's MsgID, because a result
  // for another message would be dropped.
  a.FOnFileUploadCallBack = [&](const TFileUploadRequest& aReq) {
    ++uploads;
    a.FileUploadThreadNotify({aReq.MsgID, "", false});
  };
  std::vector<std::string> results;
  a.FOnWorkComplete = [&](TAgtReqStatus& aStatus, bool) {
    results.push_back(aStatus.FWorkResult ? "ok" : aStatus.FWorkErrMsg);
  };
  // Hooks are set before the agent is activated and given work, so none changes while a request is
  // being handled.
  a.SetActive(true);
  a.RequestMsg(std::make_unique<TMsgPubAgtReqData>(TJson{{"mcmd", "imsg"},
                                                         {"id", "F1"},
                                                         {"from", "T1#kim@x.com"},
                                                         {"to", "RM1"},
                                                         {"rmid", "RM1"},
                                                         {"scmd", "wr"},
                                                         {"type", 2},
                                                         {"body", "f.txt"}},
                                                   "/tmp/f.txt", "", ""));
  // 30 seconds is only an upper bound; pumping ends with the first result. The assertion is fatal
  // because without a result the checks below mean nothing.
  ASSERT_TRUE(main.PumpUntil([&] { return !results.empty(); }, std::chrono::seconds(30)));
  // This text shows that the message failed at its upload and not at a refused connection to port
  // 9.
  EXPECT_EQ(results, (std::vector<std::string>{"File upload failed."}));
  EXPECT_EQ(uploads.load(), 1);
  // No request went out and no publishing update was announced, so the failed message leaves no
  // trace of having been sent.
  EXPECT_EQ(posts.load(), 0);
  EXPECT_EQ(updates.load(), 0);
  // The hooks refer to locals declared after the agent, which are destroyed before it; the agent
  // is made inactive while they still exist.
  a.SetActive(false);
}

}  // namespace
}  // namespace talk
