// A whole session against the loopback talk server on the sync's rare
// paths: a page far larger than any reply the client holds, a message
// larger than the bound of one message, and a page whose first reply cannot
// be read (its resend must get past a server that takes each authenticator
// once).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm/account/client_login_obj.h"
#include "comm/agents/agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "core/db/db_mgr.h"
#include "core/session/talk_mgr.h"
#include "core/sync/msg_summarys.h"
#include "core/sync/sync_msg_parser.h"
#include "foundation/runtime/logger.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/integration/talk_mgr_session.h"
#include "tests/core/support/session_log.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

class SyncPageSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A login starts from the boxes' current positions, so that what the
    // server stores later is what the next sync returns.
    ASSERT_TRUE(StartSessionServer(server, {"--login-box-now"})) << "talk server did not start";
    MakeMgr();
  }
  void MakeMgr(const std::function<void(TTalkMgrEnv&)>& aAdjust = {}) {
    chainsBefore = appLog.Count(kSignInChainLine);
    TTalkMgrEnv env = HeadlessEnv(dir.path().string(), server.Address(), &window);
    if (aAdjust) aAdjust(env);
    mgr = std::make_unique<TTalkMgr>(std::move(env));
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& l : Peer().Lines())
        std::cerr << "server: " << l.substr(0, 300) << "\n";
    mgr.reset();
    mainThread.PumpAll();
  }
  vorel::test::PeerProcess& Peer() { return server.Process(); }
  bool Pump(const std::function<bool()>& aUntil, std::chrono::milliseconds aTimeout = 10s) {
    return mainThread.PumpUntil(aUntil, aTimeout);
  }
  void LoginAndSync() {
    ASSERT_EQ(DeviceLogin(*mgr, Peer(), kKimEmail), 0);
    ASSERT_TRUE(Pump([&] { return mgr->Active(); })) << "channel never connected";
    ASSERT_TRUE(Pump([&] { return ChainDone(); }));
  }
  // The manager made last ran its sign-in chain's last link (its log says).
  bool ChainDone() const { return appLog.Count(kSignInChainLine) > chainsBefore; }
  // A request to the server's scripting side.
  void Control(const char* aPath, const TJson& aBody) {
    TAgentRestClient control(server.Address(), cTalkHttpPort, aPath);
    // The server may be writing a page of 100 MB meanwhile.
    control.SetResponseTimeOut(30000);
    ASSERT_TRUE(control.Request(aBody)) << aPath;
  }
  // aCount messages from lee to kim, "<prefix><n>"; aBodyBytes: a body of
  // that many letters instead of a short text.
  void Fill(const std::string& aPrefix, int aCount, size_t aBodyBytes = 0, int aFirst = 1) {
    TJson fill{{"from", kLeeTalkUserId},
               {"to", kKimTalkUserId},
               {"count", aCount},
               {"prefix", aPrefix},
               {"first", aFirst}};
    if (aBodyBytes > 0) fill["bodybytes"] = aBodyBytes;
    Control("/test/fill", fill);
  }
  // The session's database, read under its lock (the sync worker writes).
  int64_t Rows(const std::string& aWhere) {
    TDbMgr& db = *mgr->DBMgr();
    db.SqlLockAcquire();
    const int64_t n = CountRows(db, "select count(*) as n from talkmsg where " + aWhere);
    db.SqlLockRelease();
    return n;
  }
  TJson StoredMsg(const std::string& aId) {
    std::optional<TJson> m = mgr->DBMgr()->getMsgByMsgId(aId);
    return m ? *m : TJson();
  }
  size_t ReplayRefusals() { return CountLines(Peer(), "REJECT envelope authenticator replayed"); }

  vorel::test::TestDir dir{"sync_page_session"};
  TSessionLog appLog{"sync_page_session_log"};
  size_t chainsBefore = 0;
  talk::test::TalkServerPeer server;
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  std::unique_ptr<TTalkMgr> mgr;
};

// A hundred messages of 1 MB in one page, three times the largest reply the
// client once took whole: every one is stored whole, and the next ordinary
// message arrives after them. How soon is a figure, not a check: a release
// build takes it in a few seconds, a sanitizer build on two busy cores took
// more than a minute; the bound below only ends a box that stays blocked.
TEST_F(SyncPageSession, APageOfAHundredMegabytesGoesByAndTheNextMessageFollows) {
  LoginAndSync();
  constexpr size_t kBody = 1000 * 1000;
  Fill("BIG", 100, kBody);
  ASSERT_TRUE(Peer().WaitFor(
      [](const std::vector<std::string>& l) { return InOrder(l, {"MSG STORED BIG100 1001"}); }));
  const auto sent = std::chrono::steady_clock::now();
  Fill("AFTER", 1);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'AFTER1'") == 1; }, 300s))
      << "the message after the large page never arrived";
  RecordProperty("after_large_page_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - sent)
                                      .count()));
  EXPECT_EQ(Rows("tm_msgid like 'BIG%'"), 100);
  for (const char* id : {"BIG1", "BIG50", "BIG100"}) {
    const TJson m = StoredMsg(id);
    ASSERT_TRUE(m.is_object()) << id;
    EXPECT_EQ(JsonFieldText(m, "body").size(), kBody) << id;
  }
  // Nothing too large here: no note, no notice.
  EXPECT_TRUE(window.Notices.empty());
}

// A message above the bound of one message (32 MiB) stands in its room as a
// note that says it was too large, between its neighbours, which arrive
// whole; the user is told once, also when another such message follows.
TEST_F(SyncPageSession, AMessageAboveTheBoundIsANoteInItsRoomAndTheUserIsToldOnce) {
  LoginAndSync();
  const size_t huge = TMsgSyncLimits{}.MsgBytes + 1;
  Fill("M", 1);
  Fill("M", 1, huge, 2);
  Fill("M", 1, 0, 3);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid like 'M%'") == 3; }, 300s));
  const TJson note = StoredMsg("M2");
  EXPECT_EQ(JsonFieldText(note, "body"), kTooLargeMsgBody);
  EXPECT_EQ(JsonFieldText(note, "type"), "TEXT");
  EXPECT_EQ(JsonFieldText(note, "from"), kLeeTalkUserId);
  EXPECT_EQ(Rows("tm_msgid = 'M2' and tr_roomid = '" + std::string(kLeeTalkUserId) + "'"), 1);
  EXPECT_EQ(JsonFieldText(StoredMsg("M3"), "body"), "waiting message 3");
  ASSERT_TRUE(Pump([&] { return !window.Notices.empty(); }));
  EXPECT_EQ(window.Notices, std::vector<std::string>{TTalkMgr::kTooLargeMsgText});

  Fill("M", 1, huge, 4);
  Fill("M", 1, 0, 5);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'M5'") == 1; }, 60s));
  EXPECT_EQ(JsonFieldText(StoredMsg("M4"), "body"), kTooLargeMsgBody);
  mainThread.PumpAll();
  EXPECT_EQ(window.Notices.size(), 1u);
}

// A message as lee's client publishes it, stamped as the server stores it,
// with aBodyJson as its body and aExtra's members after it.
std::string MsgText(const std::string& aId, const std::string& aBodyJson = "\"ordinary\"",
                    const std::string& aExtra = "") {
  return std::string(R"({"mcmd":"imsg","id":")") + aId + R"(","from":")" + kLeeTalkUserId +
         R"(","fromn":"Lee","stid":"S-raw","to":")" + kKimTalkUserId +
         R"(","ton":"Kim","ver":2,"scmd":"wr","type":"TEXT","body":)" + aBodyJson + aExtra +
         R"(,"rcnt":1,"rmid":")" + kLeeTalkUserId + R"(","date":"2026-12-17 10:00:00.000"})";
}

std::string Deep(size_t aDepth) {
  return std::string(aDepth, '[') + std::string(aDepth, ']');
}

std::string Hex(const std::string& aBytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : aBytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A peer's message nested 30,000 and 100,000 levels deep, in an extra field
// and in its body (what once crashed the program at every start): the
// program stays up, a note stands in its room, the next ordinary message
// arrives, and the position moves past it, so that a restart does not fetch
// it again. The restart is the stored login's, which hands out no position:
// the program asks from the position it kept, and the server's record of
// the queries tells whether that lies past every deep element.
TEST_F(SyncPageSession, AMessageNestedDeepIsANoteAndTheBoxGoesOnAcrossARestart) {
  LoginAndSync();
  struct TCase {
    const char* Id;
    size_t Depth;
    bool InBody;
  };
  const TCase cases[] = {{"DEEP1", 30000, false},
                         {"DEEP2", 30000, true},
                         {"DEEP3", 100000, false},
                         {"DEEP4", 100000, true}};
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    const std::string text = c.InBody ? MsgText(c.Id, Deep(c.Depth))
                                      : MsgText(c.Id, "\"deep\"", ",\"x\":" + Deep(c.Depth));
    Control("/test/rawmsg", TJson{{"to", kKimTalkUserId}, {"elements", {{{"text", text}}}}});
    Fill("AFTER", 1, 0, ++n);
    ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'AFTER" + std::to_string(n) + "'") == 1; }, 60s))
        << "the message after the deep one never arrived";
    EXPECT_EQ(JsonFieldText(StoredMsg(c.Id), "body"), kUnreadableMsgBody);
    EXPECT_EQ(Rows("tm_msgid = '" + std::string(c.Id) + "' and tr_roomid = '" +
                   std::string(kLeeTalkUserId) + "'"),
              1);
  }
  ASSERT_TRUE(Pump([&] { return !window.Notices.empty(); }));
  mainThread.PumpAll();
  EXPECT_EQ(window.Notices, std::vector<std::string>{TTalkMgr::kUnreadableMsgText});

  // Where the server stored the deep elements ("MSG RAW <talk id> im <seq>
  // <bytes>"): the last of them.
  const std::string raw = std::string("MSG RAW ") + kKimTalkId + " im ";
  int64_t deepest = -1;
  for (const std::string& l : Peer().Lines())
    if (l.rfind(raw, 0) == 0)
      deepest = std::max<int64_t>(deepest, std::stoll(l.substr(raw.size())));
  ASSERT_GT(deepest, 0);

  // The program quits and starts again by its stored login.
  const std::string head = std::string("SYNC im ") + kKimTalkId + " ";
  const size_t syncsBefore = CountLines(Peer(), head);
  mgr.reset();
  mainThread.PumpAll();
  MakeMgr();
  ASSERT_TRUE(mgr->StartWithDevAuthInfo(kKimEmail));
  ASSERT_TRUE(Pump([&] { return mgr->Active() && ChainDone(); }, 30s));
  Fill("AFTER", 1, 0, ++n);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'AFTER" + std::to_string(n) + "'") == 1; }, 60s));
  // Every query of the restarted program starts past the deep elements: a
  // query from below one would fetch it again.
  // (The query's "seq" as the program wrote it: a number or a text.)
  size_t seen = 0;
  for (const std::string& l : Peer().Lines()) {
    if (l.rfind(head, 0) != 0 || ++seen <= syncsBefore) continue;
    const std::string from = l.substr(head.size() + (l[head.size()] == '"' ? 1 : 0));
    EXPECT_GE(std::strtoll(from.c_str(), nullptr, 10), deepest) << l;
  }
  EXPECT_GT(seen, syncsBefore);
  for (const TCase& c : cases) EXPECT_EQ(Rows("tm_msgid = '" + std::string(c.Id) + "'"), 1);
}

// One page holding, between ordinary messages, a message with a lone
// surrogate escape (a JavaScript client's cut emoji), one with a raw 0xFF
// byte and an element that is no object: every ordinary message is stored,
// the two messages stand as notes in their room, the element is logged with
// where it stood, the user is told once, and the position moves past them.
TEST_F(SyncPageSession, BadElementsOfAPageAreSkippedAndTheRestIsStored) {
  LoginAndSync();
  const int64_t from = LoggedPosition(appLog, "private");
  const TJson elements = {
      {{"text", MsgText("PG1")}}, {{"text", MsgText("BADU", R"("cut \ud800 emoji")")}},
      {{"text", MsgText("PG2")}}, {{"hex", Hex(MsgText("BADF", "\"raw \xff byte\""))}},
      {{"text", MsgText("PG3")}}, {{"text", R"(["no object"])"}},
      {{"text", MsgText("PG4")}},
  };
  Control("/test/rawmsg", TJson{{"to", kKimTalkUserId}, {"elements", elements}});
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid like 'PG%'") == 4; }, 60s));
  EXPECT_EQ(JsonFieldText(StoredMsg("BADU"), "body"), kUnreadableMsgBody);
  EXPECT_EQ(JsonFieldText(StoredMsg("BADF"), "body"), kUnreadableMsgBody);
  EXPECT_EQ(
      Rows("tm_msgid in ('BADU','BADF') and tr_roomid = '" + std::string(kLeeTalkUserId) + "'"), 2);
  ASSERT_TRUE(Pump([&] { return LoggedPosition(appLog, "private") >= from + 7; }));
  ASSERT_TRUE(Pump([&] { return !window.Notices.empty(); }));
  Fill("NEXT", 1);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'NEXT1'") == 1; }, 30s));
  mainThread.PumpAll();
  EXPECT_EQ(window.Notices, std::vector<std::string>{TTalkMgr::kUnreadableMsgText});
  mgr.reset();
  mainThread.PumpAll();
  appLog.Stop();
  const std::string where =
      "element 6 of the page after im " + std::to_string(from) + " is no message: skipped";
  EXPECT_EQ(appLog.Count(where), 1u) << where;
}

// The server answers a sync with bytes that open to no JSON; the client
// sends the query once more at once, in an envelope of its own: a server
// that takes each authenticator once accepts it, and the page arrives.
TEST_F(SyncPageSession, TheResendAfterAnUnreadableReplyIsNoReplay) {
  LoginAndSync();
  const size_t refusedBefore = ReplayRefusals();
  Control("/test/syncunreadable", TJson{{"count", 1}});
  Fill("R", 3);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid like 'R%'") == 3; }, 30s));
  ASSERT_TRUE(Peer().WaitFor(
      [](const std::vector<std::string>& l) { return InOrder(l, {"SYNC UNREADABLE"}); }));
  EXPECT_EQ(ReplayRefusals(), refusedBefore);
}

// What the sync stores of ordinary messages, read as the reply arrives, is
// byte for byte what the whole reply, parsed at once, gives.
TEST_F(SyncPageSession, OrdinaryRowsAreThoseOfTheWholeReply) {
  LoginAndSync();
  const int64_t from = LoggedPosition(appLog, "private");
  const char* bodies[] = {"plain", "\"quoted\" \\ slash / ] } , {", "한글 😀 \u00e9 \t tab",
                          "{\"msglist\":[1,2]}"};
  int n = 0;
  for (const char* body : bodies) {
    ++n;
    Control("/test/fill", TJson{{"from", kLeeTalkUserId},
                                {"to", kKimTalkUserId},
                                {"count", 1},
                                {"prefix", "O"},
                                {"first", n},
                                {"body", body}});
  }
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid like 'O%'") == n; }, 30s));

  // The same page, fetched whole and prepared as the sync prepares it.
  TAgentRestClient whole(server.Address(), cTalkHttpPort, "/talkex/requestmsgsync");
  mgr->ClientSetting()->BindAgentClient(whole);
  const std::optional<TJson> reply =
      whole.Request(TJson{{"talkid", kKimTalkId}, {"tbl", "im"}, {"seq", from}, {"ver", 2}});
  ASSERT_TRUE(reply && reply->contains("msglist"));
  TJson list = reply->at("msglist");
  struct TKim : ISyncChatRoomMgr {
    std::string MyTalkUserId() const override { return kKimTalkUserId; }
    std::string MyUserName() const override { return "kim"; }
  } kim;
  const TSyncMsgPreparer preparer(mgr->ClientSetting()->getLastSTID(), kim);
  const std::unique_ptr<TSyncPreparedPage> page = preparer.preparePage(list, false);
  int compared = 0;
  for (const TSyncPreparedMsg& m : page->Msgs) {
    if (!m.Row || m.Row->Id.rfind("O", 0) != 0) continue;
    SCOPED_TRACE(m.Row->Id);
    TDbMgr& db = *mgr->DBMgr();
    db.SqlLockAcquire();
    TDbQuery q(db.SqlConn());
    q.SetSQL("select tm_jsonmsg from talkmsg where tm_msgid = '" + m.Row->Id + "'");
    q.Open();
    const std::string stored = q.Eof() ? std::string() : q.FieldByName("tm_jsonmsg").AsString();
    q.Close();
    db.SqlLockRelease();
    EXPECT_EQ(stored, m.Row->Json);
    ++compared;
  }
  EXPECT_EQ(compared, n);
}

// A page of every kind of message the sync meets, with texts in every form
// a server may write (compact, spaced, escaped, odd numbers, a key twice),
// goes through the session; the rows stored are compared byte for byte
// with tests/core/db/golden/sync_page_rows.txt. The messages whose stored
// text is their text as it came and those whose fields or body the sync
// rewrites ("to", "ton", "rmid", invitations, exits, attachments, the note
// of a message too large) must keep their rows as they were when the file
// was written. VOREL_WRITE_GOLDEN=1 writes the file anew.
TEST_F(SyncPageSession, EveryKindOfMessageIsStoredAsTheGoldenRowsSay) {
  // A small bound, so that one message of the page is a note.
  mgr.reset();
  mainThread.PumpAll();
  MakeMgr([](TTalkMgrEnv& aEnv) { aEnv.SyncLimits.MsgBytes = 2048; });
  LoginAndSync();
  const std::string stid = mgr->ClientSetting()->getLastSTID();
  const std::string big(3000, 'x');
  // $K kim, $L lee, $P park, $S this session's stid, $B a 3,000-byte body.
  std::string page =
      R"({"result":0,"moremsg":false,"msglist":[)"
      // A plain text, compact as the server writes it.
      R"({"mcmd":"imsg","id":"G01","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"hello","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.006"},)"
      // Korean, emoji and the escapes a compact text keeps.
      R"({"mcmd":"imsg","id":"G02","from":"$L","fromn":"이","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"한글 😀 \"q\" \\ \n\t\b\f\r \u001f","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.007"},)"
      // Spaced and broken over lines.
      "{ \"mcmd\" : \"imsg\",\n \"id\":\"G03\", "
      "\"from\":\"$L\",\"fromn\":\"lee\",\"stid\":\"S-lee\",\t\"to\":\"$K\",\"ton\":\"kim\","
      "\"ver\":2,\"scmd\":\"wr\",\"type\":\"TEXT\",\"body\":\"spaced\",\"rcnt\":1,\"rmid\":\"$L\","
      "\"date\":\"2026-01-02 03:04:05.008\" } ,"
      // Escapes a compact text would not write.
      R"({"mcmd":"imsg","id":"G04","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"\u00e9\/\u0041\u001F\uD83D\uDE00","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.009"},)"
      // Numbers in forms of their own.
      R"({"mcmd":"imsg","id":"G05","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"numbers","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.010","n":[1.50,-0,1E2,0.1,-7,18446744073709551615,-9223372036854775808,123456789012345678901,true,false,null,{},[]]},)"
      // A key twice.
      R"({"mcmd":"imsg","id":"G06","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"first","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.011","body":"second"},)"
      // A file with its attachment named, and one without.
      R"({"mcmd":"imsg","id":"G07","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"BIN","body":"report.pdf","attach":"report.pdf","attachsz":12345,"fileurl":"https://files/1","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.012"},)"
      R"({"mcmd":"imsg","id":"G08","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"BIN","body":"a/b/file.zip","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.013"},)"
      // A picture with and without its attachment.
      R"({"mcmd":"imsg","id":"G09","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"IMG","body":"data:image/png;base64,iVBORw0KGgo=","attach":"pic.png","attachsz":77,"rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.014"},)"
      R"({"mcmd":"imsg","id":"G10","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"IMG","body":"data:image/png;base64,AAAA","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.015"},)"
      // An emoticon.
      R"({"mcmd":"imsg","id":"G11","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"EMOTICON","body":"emo/01.png","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.016"},)"
      // A notice the parser ignores.
      R"({"mcmd":"imsg","id":"G12","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"nt","type":"TEXT","body":"cm,p2pvm","rmid":"https://join","notitype":"cm","msgtype":"p2pvm","rcnt":1,"date":"2026-01-02 03:04:05.017"},)"
      // An invitation and exits: bodies of their own.
      R"({"mcmd":"imsg","id":"G13","from":"$L","fromn":"lee","stid":"S-lee","to":"$K;$P","ton":"kim;park","ver":2,"scmd":"iv","type":"TEXT","body":"$K;$P;TB#choi@corp.kr","rcnt":2,"rmid":"RM$g1","date":"2026-01-02 03:04:05.018"},)"
      R"({"mcmd":"imsg","id":"G14","from":"$L","fromn":"lee","stid":"S-lee","to":"$K;$P","ton":"kim;park","ver":2,"scmd":"ex","type":"TEXT","body":"$L","rcnt":2,"rmid":"RM$g1","date":"2026-01-02 03:04:05.019"},)"
      R"({"mcmd":"imsg","id":"G15","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"ex","type":"TEXT","body":"$L","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.020"},)"
      // A read mark: summarised only.
      R"({"mcmd":"imsg","id":"G16","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"rd","type":"TEXT","body":"2026-01-02 03:04:05.006","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.021"},)"
      // A secret room: lee's message is stored, kim's own is dropped.
      R"({"mcmd":"imsg","id":"G17","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"c2VjcmV0","bcrp":1,"rcnt":1,"rmid":"SM$s1","date":"2026-01-02 03:04:05.022"},)"
      R"({"mcmd":"imsg","id":"G18","from":"$K","fromn":"kim","stid":"S-other","to":"$L","ton":"lee","ver":2,"scmd":"wr","type":"TEXT","body":"c2VjcmV0","bcrp":1,"rcnt":1,"rmid":"SM$s1","date":"2026-01-02 03:04:05.023"},)"
      // To the whole organisation: "to", "ton" and "rmid" rewritten.
      R"({"mcmd":"imsg","id":"G19","from":"$L","fromn":"lee","stid":"S-lee","to":"*@corp.kr","ton":"all","ver":2,"scmd":"wr","type":"TEXT","body":"to everybody","rcnt":0,"rmid":"*@corp.kr","date":"2026-01-02 03:04:05.024"},)"
      // Above the bound: a note in its place.
      R"({"mcmd":"imsg","id":"G20","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"$B","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.025"},)"
      // The first message's id again: the first stays.
      R"({"mcmd":"imsg","id":"G01","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"again","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.026"},)"
      // Kim's own, from this session (skipped) and from another (stored).
      R"({"mcmd":"imsg","id":"G22","from":"$K","fromn":"kim","stid":"$S","to":"$L","ton":"lee","ver":2,"scmd":"wr","type":"TEXT","body":"mine here","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.027"},)"
      R"({"mcmd":"imsg","id":"G23","from":"$K","fromn":"kim","stid":"S-other","to":"$L","ton":"lee","ver":2,"scmd":"wr","type":"TEXT","body":"mine there","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.028"},)"
      // A handshake and an external link: not stored.
      R"({"mcmd":"imsg","id":"G24","from":"$L","stid":"S-lee","to":"$K","ver":2,"scmd":"prh","body":{"pname":"lee"}},)"
      R"({"mcmd":"imsg","id":"G27","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ver":2,"scmd":"ln","type":"TEXT","body":"https://x","rcnt":1,"date":"2026-01-02 03:04:05.029"},)"
      // Without "rcnt", without "scmd": not stored.
      R"({"mcmd":"imsg","id":"G25","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"no count","rmid":"$L","date":"2026-01-02 03:04:05.030"},)"
      R"({"mcmd":"imsg","id":"G26","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"type":"TEXT","body":"no scmd","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.031"},)"
      // No message at all, and an object without "mcmd".
      R"(5,{"id":"G28"},)"
      // Last: the page is stored once this is.
      R"({"mcmd":"imsg","id":"G99","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"last","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:05.099"}]})";
  // A second page: the first message's id once more, from a later page.
  std::string second =
      R"({"result":0,"msglist":[)"
      R"({"mcmd":"imsg","id":"G01","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"later page","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:06.000"},)"
      R"({"mcmd":"imsg","id":"G98","from":"$L","fromn":"lee","stid":"S-lee","to":"$K","ton":"kim","ver":2,"scmd":"wr","type":"TEXT","body":"second page","rcnt":1,"rmid":"$L","date":"2026-01-02 03:04:06.001"}],"moremsg":false})";
  const auto fill = [&](std::string& aText) {
    const std::pair<const char*, std::string> subs[] = {{"$K", kKimTalkUserId},
                                                        {"$L", kLeeTalkUserId},
                                                        {"$P", "TB#park@corp.kr"},
                                                        {"$S", stid},
                                                        {"$B", big}};
    for (const auto& [from, to] : subs)
      for (size_t at = aText.find(from); at != std::string::npos; at = aText.find(from, at))
        aText.replace(at, 2, to), at += to.size();
  };
  fill(page);
  fill(second);
  // Each scripted page answers the sync that the next message's notification
  // starts.
  Control("/test/syncpage", TJson{{"text", page}});
  Fill("T", 1);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'G99'") == 1; }, 30s));
  Control("/test/syncpage", TJson{{"text", second}});
  Fill("T", 1, 0, 2);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'G98'") == 1; }, 30s));

  TDbMgr& db = *mgr->DBMgr();
  db.SqlLockAcquire();
  std::string rows;
  const auto dump = [&](const char* aSql) {
    TDbQuery q(db.SqlConn());
    q.SetSQL(aSql);
    q.Open();
    const int columns = static_cast<int>(q.FieldNames().size());
    q.OpenEach([&](const TDbRowView& aRow) {
      for (int i = 0; i < columns; ++i) {
        const TDbValue v = aRow.Value(i);
        rows += (i ? " | " : "") + (std::holds_alternative<TDbNull>(v) ? std::string("NULL")
                                                                       : TDbField(&v).AsString());
      }
      rows += "\n";
      return true;
    });
  };
  dump(
      "select tm_msgid, tr_roomid, tm_msgstate, tm_date, tm_msgtype, tm_jsonmsg from talkmsg "
      "where tm_msgid like 'G%' order by rowid");
  dump(
      "select tm_msgid, tms_to, tms_readcnt from talkmsgsub where tm_msgid like 'G%' order by "
      "rowid");
  db.SqlLockRelease();
  const std::string file = std::string(VOREL_TEST_SOURCE_DIR) + "/golden/sync_page_rows.txt";
  if (std::getenv("VOREL_WRITE_GOLDEN")) std::ofstream(file, std::ios::binary) << rows;
  std::ifstream in(file, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(rows, golden.str());
}

}  // namespace
}  // namespace talk
