// Golden strings of every catalogue builder: the whole document text, so key
// order, value types (numbers versus strings) and fixed texts are all pinned.
// Message ids carry the time and a random digit, so each is checked by form
// and then replaced by "<id>".
#include <gtest/gtest.h>

#include <functional>

#include "comm/protocol/talk_json.h"

namespace talk {
namespace {

const std::string T = "1234";
const std::string U = "kim@corp.kr";
const std::string N = "김철수";
const std::string S = "ST1";
// Two recipients split by a semicolon, so a builder that counts them writes rcnt 2. TON holds
// their names in the same order.
const std::string TO = "2000#lee@corp.kr;3000#park@corp.kr";
const std::string TON = "이;박";
const std::string R = "RM$123420240102030405006";

// The sender and recipients most builders are given; Header(to, ton) the same
// sender to others.
TTalkMsgHeader Header(const std::string& aTo = TO, const std::string& aToN = TON) {
  // The fields are named in the order the struct declares them, as C++ requires. An empty aToN
  // makes the ton key drop out of the document, as the OrgChartSend goldens show; an empty aTo is
  // what the second test relies on.
  return {.TalkID = T, .UserID = U, .FromName = N, .StID = S, .ToStr = aTo, .ToNStr = aToN};
}

// "ID", the talk id, 17 digits of local time and one digit 0 to 8.
bool IsMsgId(const std::string& aId) {
  const std::string head = "ID" + T;
  // With the four characters of T the head is ID1234 and the whole id is 6 + 18 = 24 long.
  if (aId.size() != head.size() + 18 || aId.compare(0, head.size(), head) != 0) return false;
  for (size_t i = head.size(); i < aId.size(); ++i)
    if (aId[i] < '0' || aId[i] > '9') return false;
  return aId.back() != '9';
}

// Turns a builder's result into text that can be compared with a fixed string. A missing document
// becomes a marker text, so refused input fits the same table as the rest.
std::string Golden(const std::optional<TJson>& aJson) {
  if (!aJson) return "<none>";
  TJson j = *aJson;
  // Several documents, such as those of MakeUserState and MakeProfile, have no id. One that lost
  // its id by mistake is still caught, because the placeholder in the golden would then be missing
  // from the result.
  if (j.contains("id")) {
    const std::string id = j["id"].get<std::string>();
    // Builders given a message id keep it.
    if (id != "IDgiven") {
      // EXPECT and not ASSERT: gtest's fatal assertions return without a value and do not compile
      // in a function that returns a string. A malformed id is therefore reported here and the
      // comparison goes on.
      EXPECT_TRUE(IsMsgId(id)) << id;
      // Assigning to a key that is there keeps its place, so the position of id stays part of the
      // check.
      j["id"] = "<id>";
    }
  }
  return j.dump();
}

// One row: the builder call is stored and not run until the loop at the end of the test. The
// lambdas capture nothing, since the inputs above have static storage.
struct Case {
  const char* name;
  std::function<std::optional<TJson>()> build;
  const char* golden;
};

TJson Arr() {
  return TJson::array({"1234#kim@corp.kr"});
}
TJson Obj() {
  return TJson::parse(R"({"host":"10.0.0.1"})");
}

TEST(TalkJsonCatalogue, GoldenStrings) {
  const std::string va = TTalkJsonSpec::MeetingNoticeTalkUserId();
  // The goldens for messages to the notice user spell this id out. Stopping here points at the
  // changed id at once, instead of at several long strings that differ.
  ASSERT_EQ(va, "0009#vameeting@voreltalk.local");
  // The imsg rows keep one order for the opening keys they have: mcmd, id, from, fromn, stid, to,
  // ton, ver, scmd. What follows body differs: Invite writes rcnt before rmid, VAMake rmid before
  // rcnt. The body depends on the command, the invited user for iv and the leaving sender for ex.
  const Case cases[] =
      {
          {"Invite", [] { return TTalkJsonSpec::MakeInviteMsg(Header(), R, "4000#choi@corp.kr"); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"iv","type":"TEXT","body":"4000#choi@corp.kr","rcnt":2,"rmid":"RM$123420240102030405006"})"},
          {"Exit", [] { return TTalkJsonSpec::MakeExitMsg(Header(), R); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"ex","type":"TEXT","body":"1234#kim@corp.kr","rcnt":2,"rmid":"RM$123420240102030405006"})"},
          {"ForceExit",
           [] {
             return TTalkJsonSpec::MakeForceExitMsg(
                 Header(), R, {.TalkID = "2000", .UserID = " lee@corp.kr ", .UserName = "  "});
           },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"fx","type":"TEXT","body":"1234#kim@corp.kr","rcnt":2,"rmid":"RM$123420240102030405006","destfrom":"2000# lee@corp.kr ","destfromn":"lee@corp.kr"})"},
          {"ForceExitNamed",
           [] {
             return TTalkJsonSpec::MakeForceExitMsg(
                 Header(), R, {.TalkID = "2000", .UserID = "lee@corp.kr", .UserName = " 이영희 "});
           },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"fx","type":"TEXT","body":"1234#kim@corp.kr","rcnt":2,"rmid":"RM$123420240102030405006","destfrom":"2000#lee@corp.kr","destfromn":"이영희"})"},
          {"ReadDate",
           [] {
             return TTalkJsonSpec::MakeMsgReadDate(Header("2000#lee@corp.kr", "이"),
                                                   "1234#kim@corp.kr", "2024-01-02 03:04:05.006");
           },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr","ton":"이","ver":2,"scmd":"rd","type":"TEXT","body":"2024-01-02 03:04:05.006","rcnt":1,"rmid":"1234#kim@corp.kr"})"},
          {"BroadCast",
           [] { return TTalkJsonSpec::MakeBroadCastMsg(T, "kim@Corp.KR", N, S, "공지"); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@Corp.KR","fromn":"김철수","stid":"ST1","to":"*@corp.kr","ver":2,"scmd":"bwr","type":"TEXT","body":"공지","rcnt":0})"},
          {"BroadCastNoDomain", [] { return TTalkJsonSpec::MakeBroadCastMsg(T, "kim", N, S, "x"); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim","fromn":"김철수","stid":"ST1","to":"*@","ver":2,"scmd":"bwr","type":"TEXT","body":"x","rcnt":0})"},
          {"VChatInvite",
           [] {
             // The link is sent as rmid, and no rcnt is written. body repeats notitype and msgtype
             // joined by a comma, cm,p2pvm here and cm,p2prdc for the RDC row, so the three values
             // have to change together.
             return TTalkJsonSpec::MakeVChatInviteMsg(Header("2000#lee@corp.kr", "이"),
                                                      "https://vm/join?a=1");
           },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr","ton":"이","ver":2,"scmd":"nt","type":"TEXT","body":"cm,p2pvm","rmid":"https://vm/join?a=1","notitype":"cm","msgtype":"p2pvm"})"},
          {"RDCInvite",
           [] { return TTalkJsonSpec::MakeRDCInviteMsg(Header("2000#lee@corp.kr", "이"), "u"); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr","ton":"이","ver":2,"scmd":"nt","type":"TEXT","body":"cm,p2prdc","rmid":"u","notitype":"cm","msgtype":"p2prdc"})"},
          {"VAMake",
           [] { return TTalkJsonSpec::MakeVAMeetMakeNotiMsg(T, U, N, S, "VM$1", 1, Obj(), Arr()); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"0009#vameeting@voreltalk.local","ver":2,"scmd":"va","type":"TEXT","body":"화상회의 시작됨","rmid":"VM$1","rcnt":1,"vacmd":"mk","vastate":1,"vainfo":{"host":"10.0.0.1"},"vajoinlist":["1234#kim@corp.kr"]})"},
          {"VAInvite",
           [] {
             // The caller's text becomes the body, while the other meeting builders write fixed
             // texts. rcnt is pinned row by row: with the same two recipients, invite, exit and
             // close write 2, but join and remove write 1. Given no recipients, remove and close
             // turn to the notice user.
             return TTalkJsonSpec::MakeVAMeetInviteMsg(Header(), "VM$1", "ivs", 2, Obj(), Arr());
           },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"va","type":"TEXT","body":"ivs","rcnt":2,"rmid":"VM$1","vacmd":"iv","vastate":2,"vainfo":{"host":"10.0.0.1"},"vajoinlist":["1234#kim@corp.kr"]})"},
          {"VAJoin",
           [] { return TTalkJsonSpec::MakeVAMeetJoinNotiMsg(T, U, N, TO, S, "VM$1", 1, Arr()); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ver":2,"scmd":"va","type":"TEXT","body":"회의룸에 입장하였습니다.","rmid":"VM$1","rcnt":1,"vacmd":"jn","vastate":1,"vajoinlist":["1234#kim@corp.kr"]})"},
          {"VAExit", [] { return TTalkJsonSpec::MakeVAMeetExitNotiMsg(T, U, N, S, "VM$1", TO); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ver":2,"scmd":"va","type":"TEXT","body":"화상회의에서 퇴장하였습니다.","rmid":"VM$1","rcnt":2,"vacmd":"ex"})"},
          {"VARemoveToNotice",
           [] { return TTalkJsonSpec::MakeVAMeetRemoveNotiMsg(T, U, N, "", S, "VM$1"); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"0009#vameeting@voreltalk.local","ver":2,"scmd":"va","type":"TEXT","body":"화상회의에서 퇴장하였습니다.","rmid":"VM$1","rcnt":1,"vacmd":"rm"})"},
          {"VARemove",
           [] { return TTalkJsonSpec::MakeVAMeetRemoveNotiMsg(T, U, N, TO, S, "VM$1"); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ver":2,"scmd":"va","type":"TEXT","body":"화상회의에서 퇴장하였습니다.","rmid":"VM$1","rcnt":1,"vacmd":"rm"})"},
          {"VACloseToNotice",
           [] { return TTalkJsonSpec::MakeVAMeetCloseNotiMsg(T, U, N, S, "VM$1", "", 0); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"0009#vameeting@voreltalk.local","ver":2,"scmd":"va","type":"TEXT","body":"화상회의가 종료되었습니다.","rmid":"VM$1","rcnt":1,"vacmd":"cl","vastate":0})"},
          {"VAClose",
           [] { return TTalkJsonSpec::MakeVAMeetCloseNotiMsg(T, U, N, S, "VM$1", TO, 0); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ver":2,"scmd":"va","type":"TEXT","body":"화상회의가 종료되었습니다.","rmid":"VM$1","rcnt":2,"vacmd":"cl","vastate":0})"},
          {"SecretCreate",
           [] { return TTalkJsonSpec::MakeSecretRoomCreateHandShakeMsg(Header(), "SM$1"); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"priq","rmid":"SM$1"})"},
          {"SecretReceive",
           [] { return TTalkJsonSpec::MakeSecretRoomReceiveKeyMsg(Header(), "SM$1"); }, R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"prir","rmid":"SM$1"})"},
          {"SecretRequestAccept",
           [] {
             // true is written as the number 1, not as a JSON boolean. The secret room rows have
             // no type, body or rcnt.
             return TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(Header(), "SM$1", "sg", "pk", true);
           },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"skq","accept":1,"sign":"sg","pubkey":"pk","rmid":"SM$1"})"},
          {"SecretRequestRefuse",
           [] {
             // A refusal changes only accept, to 0; sign and pubkey are still sent as given.
             return TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(Header(), "SM$1", "sg", "pk", false);
           },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"skq","accept":0,"sign":"sg","pubkey":"pk","rmid":"SM$1"})"},
          {"SecretResponse",
           [] { return TTalkJsonSpec::MakeSecretRoomResponseKeyMsg(Header(), "SM$1", "key"); },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"2000#lee@corp.kr;3000#park@corp.kr","ton":"이;박","ver":2,"scmd":"skr","secretkey":"key","rmid":"SM$1"})"},
          {"Profile",
           [] {
             // The values all differ, 3 against 7 for the two versions and distinct links for
             // picture and thumbnail, so a mix-up of two fields shows in the text. The keys come
             // out in their own order, not that of the struct.
             return TTalkJsonSpec::MakeProfile({.UserName = "김",
                                                .UserNick = "철",
                                                .ThumbNailUrl = "http://t",
                                                .UserID = U,
                                                .UserTel = "010",
                                                .PicUrl = "http://p",
                                                .PicVer = 3,
                                                .ProfileVer = 7,
                                                .OfficeTel = "02",
                                                .OfficeExt = "11"});
           },
           R"({"pname":"김","pnicname":"철","ppicurl":"http://p","ptnail":"http://t","ppicver":3,"pver":7,"userid":"kim@corp.kr","telno":"010","poffice":{"tel":"02","ext":"11"}})"},
          {"ProfileHandShake",
           [] {
             // The command is the caller's, and the profile goes in as an object, so body is not
             // quoted. In the JoinBroadCast rows that follow, from is the bare talk id 1234, and
             // an empty domain hash removes the hashdomain key instead of writing an empty string.
             return TTalkJsonSpec::MakeProfileHandShakeMsg(T, U, S, "2000#lee@corp.kr", "prh",
                                                           TJson::parse(R"({"pver":1})"));
           },
           R"({"mcmd":"imsg","id":"<id>","from":"1234#kim@corp.kr","stid":"ST1","to":"2000#lee@corp.kr","ver":2,"scmd":"prh","body":{"pver":1}})"},
          {"JoinBroadCast",
           [] { return TTalkJsonSpec::MakeJoinBroadCastMsg(T, "*@corp.kr", S, "hm", "ht", "hd"); },
           R"({"mcmd":"bmsg","id":"<id>","from":"1234","stid":"ST1","to":"*@corp.kr","ver":2,"scmd":"br","type":"TEXT","hashemail":"hm","hashtelno":"ht","hashdomain":"hd"})"},
          {"JoinBroadCastNoDomain",
           [] { return TTalkJsonSpec::MakeJoinBroadCastMsg(T, "*@corp.kr", S, "hm", "ht", ""); },
           R"({"mcmd":"bmsg","id":"<id>","from":"1234","stid":"ST1","to":"*@corp.kr","ver":2,"scmd":"br","type":"TEXT","hashemail":"hm","hashtelno":"ht"})"},
          {"OrgChartRequest", [] { return TTalkJsonSpec::MakeOrgChartReqeust(T, U, S); },
           R"({"mcmd":"bmsg","id":"<id>","from":"1234#kim@corp.kr","stid":"ST1","to":"0000","ver":2,"scmd":"oc"})"},
          {"OrgChartSend",
           [] {
             // The caller supplies the id, which Golden leaves alone because it is IDgiven. rmid
             // is the talk id part of the recipient, 0000 out of 0000#admin, and attachsz and
             // ocver are numbers.
             return TTalkJsonSpec::MakeOrgChartSendRequest("IDgiven", Header("0000#admin", ""),
                                                           {.ContentType = tbdtBIN,
                                                            .ContentStr = "b",
                                                            .Attach = "oc.json",
                                                            .AttachSize = 2048},
                                                           "http://f/1", 5);
           },
           R"({"mcmd":"bmsg","id":"IDgiven","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"0000#admin","ver":2,"scmd":"ocp","type":"BIN","body":"b","ocver":5,"attach":"oc.json","attachsz":2048,"fileurl":"http://f/1","rcnt":1,"rmid":"0000"})"},
          {"OrgChartSendNoAttach",
           [] {
             // With text content and no attachment, attach, attachsz and fileurl all disappear,
             // even though a link is passed in. The two option rows next have no id; their
             // arguments are gathered in a body object and ver is written last.
             return TTalkJsonSpec::MakeOrgChartSendRequest(
                 "IDgiven", Header("0000#admin", ""), {.ContentType = tbdtText, .ContentStr = "b"},
                 "x", 5);
           },
           R"({"mcmd":"bmsg","id":"IDgiven","from":"1234#kim@corp.kr","fromn":"김철수","stid":"ST1","to":"0000#admin","ver":2,"scmd":"ocp","type":"TEXT","body":"b","ocver":5,"rcnt":1,"rmid":"0000"})"},
          {"OptUserManage",
           [] { return TTalkJsonSpec::MakeOptionMsgUserManage(T, U, S, "removeop", "x@corp.kr"); },
           R"({"mcmd":"options","scmd":"userman","from":"1234#kim@corp.kr","stid":"ST1","body":{"work":"removeop","userid":"x@corp.kr"},"ver":2})"},
          {"OptUserSel", [] { return TTalkJsonSpec::MakeOptionMsgUserSel(T, U, S, 40, 20); },
           R"({"mcmd":"options","scmd":"usersel","from":"1234#kim@corp.kr","stid":"ST1","body":{"userid":"kim@corp.kr","offset":40,"limit":20},"ver":2})"},
          {"PluginUrl",
           [] { return TTalkJsonSpec::MakeRequestPluginUrl(T, U, S, "http://gw/a", "p=1"); },
           R"({"mcmd":"gw","id":"<id>","from":"1234#kim@corp.kr","stid":"ST1","ver":2,"scmd":"geturl","url":"http://gw/a","paramstr":"p=1"})"},
          {"UserState", [] { return TTalkJsonSpec::MakeUserState(T, usBusy); },
           R"({"cmd":"sta","talkid":"1234","ver":2,"body":2})"},
          {"DeviceIdle", [] { return TTalkJsonSpec::MakeDeviceIdleState("1234#kim@corp.kr", 2); },
           R"({"cmd":"pu","from":"1234#kim@corp.kr","body":2,"ver":2})"},
          {"ProfileUpdate",
           [] { return TTalkJsonSpec::MakeProfileUpdate(T, TJson::parse(R"({"pname":"김"})")); },
           R"({"cmd":"pru","talkid":"1234","ver":2,"body":{"pname":"김"}})"},
          {"DomainPolicy",
           [] { return TTalkJsonSpec::MakeRequestDomainPolicy(T, U, S, "corp.kr"); },
           R"({"cmd":"policy","from":"1234#kim@corp.kr","stid":"ST1","ver":2,"domain":"corp.kr"})"},
          {"SelectIndv",
           [] { return TTalkJsonSpec::MakeSelectIndvSetting(T, U, "2024-01-01 00:00:00.000"); },
           R"({"cmd":"sel","from":"1234#kim@corp.kr","update":"2024-01-01 00:00:00.000","ver":2})"},
          {"UpdateIndv",
           [] {
             // The category is a key of its own and the setting an object under body. ver closes
             // this document, whereas UserState writes it before body, so the order cannot be
             // assumed from one builder to the next.
             return TTalkJsonSpec::MakeUpdateIndvSetting(T, U, "notice",
                                                         TJson::parse(R"({"on":1})"));
           },
           R"({"cmd":"upd","from":"1234#kim@corp.kr","category":"notice","body":{"on":1},"ver":2})"},
          {"LegacySign",
           [] {
             // The golden does not follow the argument order: from is passed first but written
             // second, and logout, the last argument, stands before pwd as a number.
             return TTalkJsonSpec::MakeLegacySignRequest("1234#kim@corp.kr", U, "pw",
                                                         "2024-01-02 03:04:05.006", 0);
           },
           R"({"userid":"kim@corp.kr","from":"1234#kim@corp.kr","logout":0,"pwd":"pw","reqdate":"2024-01-02 03:04:05.006","ver":2})"},
          {"ByPass",
           [] {
             return TTalkJsonSpec::MakeHttpApiByPassRequest(
                 T, U, "http://va/x", "POST", TJson::parse(R"({"k":"v"})"), TJson::object());
           },
           R"({"talkid":"1234#kim@corp.kr","url":"http://va/x","method":"POST","head":{"k":"v"},"content":{}})"},
          // The meeting service's call passes no headers: still an object.
          {"ByPassNoHead",
           [] {
             // TJson() is null and would appear as null if it were copied in unchanged. The rows
             // after this one cover MakeVAMeetMakeAuth, which treats a user or key made of blanks
             // alone as missing and gives no document.
             return TTalkJsonSpec::MakeHttpApiByPassRequest(T, U, "http://va/x", "POST", TJson(),
                                                            TJson::parse(R"({"userid":"u"})"));
           },
           R"({"talkid":"1234#kim@corp.kr","url":"http://va/x","method":"POST","head":{},"content":{"userid":"u"}})"},
          {"VAAuth", [] { return TTalkJsonSpec::MakeVAMeetMakeAuth(U, "key"); },
           R"({"userid":"kim@corp.kr","apikey":"key"})"},
          {"VAAuthBlankUser", [] { return TTalkJsonSpec::MakeVAMeetMakeAuth("   ", "key"); },
           "<none>"},
          {"VAAuthBlankKey", [] { return TTalkJsonSpec::MakeVAMeetMakeAuth(U, " "); }, "<none>"},
      };
  // The builders run here, one by one. EXPECT lets the remaining rows go on after a mismatch, and
  // the name tells which row failed, as many goldens look alike.
  for (const Case& c : cases) EXPECT_EQ(Golden(c.build()), c.golden) << c.name;
}

// Builders marked "nothing for an empty recipient list" return nothing and
// make no message id.
TEST(TalkJsonCatalogue, EmptyRecipientsGiveNothing) {
  // Header("") still carries the sender and the recipients' names, so the empty ToStr alone must
  // stop the builder. MakeVAMeetRemoveNotiMsg and MakeVAMeetCloseNotiMsg are not in this list,
  // because an empty recipient there means the notice user, as their rows above show.
  const std::function<std::optional<TJson>()> builders[] = {
      [] { return TTalkJsonSpec::MakeInviteMsg(Header(""), R, "x"); },
      [] { return TTalkJsonSpec::MakeExitMsg(Header(""), R); },
      [] {
        return TTalkJsonSpec::MakeForceExitMsg(Header(""), R,
                                               {.TalkID = "1", .UserID = "a", .UserName = "b"});
      },
      [] { return TTalkJsonSpec::MakeMsgReadDate(Header(""), R, "d"); },
      [] { return TTalkJsonSpec::MakeVChatInviteMsg(Header(""), "u"); },
      [] { return TTalkJsonSpec::MakeRDCInviteMsg(Header(""), "u"); },
      [] { return TTalkJsonSpec::MakeVAMeetInviteMsg(Header(""), R, "x", 0, {}, {}); },
      [] { return TTalkJsonSpec::MakeVAMeetJoinNotiMsg(T, U, N, "", S, R, 0, {}); },
      [] { return TTalkJsonSpec::MakeVAMeetExitNotiMsg(T, U, N, S, R, ""); },
      [] { return TTalkJsonSpec::MakeSecretRoomCreateHandShakeMsg(Header(""), R); },
      [] { return TTalkJsonSpec::MakeSecretRoomReceiveKeyMsg(Header(""), R); },
      [] { return TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(Header(""), R, "s", "p", true); },
      [] { return TTalkJsonSpec::MakeSecretRoomResponseKeyMsg(Header(""), R, "k"); },
      [] { return TTalkJsonSpec::MakeProfileHandShakeMsg(T, U, S, "", "prh", TJson::object()); },
      [] { return TTalkJsonSpec::MakeJoinBroadCastMsg(T, "", S, "a", "b", "c"); },
      [] {
        return TTalkJsonSpec::MakeOrgChartSendRequest(
            "ID", Header(""), {.ContentType = tbdtText, .ContentStr = "b"}, "", 1);
      },
  };
  // The lambdas have no names, so a failure is told by its position counted from 0: builder 6 is
  // MakeVAMeetInviteMsg.
  for (size_t i = 0; i < std::size(builders); ++i) EXPECT_FALSE(builders[i]()) << "builder " << i;
}

}  // namespace
}  // namespace talk
