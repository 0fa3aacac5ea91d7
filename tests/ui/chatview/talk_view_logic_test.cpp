// The talk view's decisions without widgets: page values of each message
// kind, the sub-commands a room shows, the chat-command table (with the
// logging level it changes) and the checks on a file before it is sent.
#include <gtest/gtest.h>

#include "core/rooms/msg_body_crypto.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_util.h"
#include "ui/chatview/talk_view_logic.h"

namespace talk {
namespace {

// Builds the message that the cases start from; each case then erases or overrides single fields.
// The body holds markup characters so that escaping shows in the result, and "from" joins the talk
// id CD34 and an address with '#', of which the page gets only the part before the '#'.
TJson Written(const char* aType) {
  return {{"id", "M1"},     {"from", "CD34#lee@x.com"},
          {"fromn", "Lee"}, {"scmd", "wr"},
          {"type", aType},  {"body", "a<b>"},
          {"rcnt", 2},      {"date", "2026-12-14 10:00:00.000"}};
}

TEST(TalkMessageArgs, EachKindGetsItsPageValues) {
  // A fixed clock keeps the result repeatable: a message without a date takes this time, written
  // without its milliseconds.
  const vorel::TDateTime now = vorel::TVorelDateUtil::FullStrToDateTime("2026-12-15 08:09:10.000");
  TTalkMsgRoom room;
  // The lookup key is the emoticon's "dir" and "name" joined as they stand, so "basic/" must bring
  // its own slash. An unknown key gives an empty string.
  room.EmoticonBase64 = [](const std::string& aKey) {
    return aKey == "basic/smile.png" ? std::string("data:image/png;base64,QUJD") : std::string();
  };
  struct Case {
    const char* Name;
    TJson Msg;
    EMsgStatus Status;
    bool Bot;
    // Expected
    std::string Body, UserName, DLFlag, FileName, Size, Date;
    // Wid also serves as the expected Hei, since the box is square in each case.
    int Wid, ReadCnt;
  };
  TJson text = Written("TEXT");
  TJson noType = Written("TEXT");
  noType.erase("type");
  noType.erase("date");
  // "readcnt" overrides "rcnt" only when it is a number: 1 wins over 2 here, while the "x" below
  // falls back to 2.
  TJson readcnt = Written("TEXT");
  readcnt["readcnt"] = 1;
  TJson badReadcnt = Written("TEXT");
  badReadcnt["readcnt"] = "x";
  TJson img = Written("IMG");
  img["attach"] = "사진.png";
  img["attachsz"] = 1;
  TJson bin = Written("BIN");
  bin["attach"] = "a.zip";
  // Sizes round up to whole kilobytes: 1536 bytes is 1.5KB and shows as 2KB, just as 1 byte shows
  // as 1KB.
  bin["attachsz"] = 1536;
  TJson big = Written("BIN");
  big["attach"] = "b.iso";
  // One byte past 1,048,576KB, so rounding up gives 1,048,577KB; the row also covers the thousands
  // separators.
  big["attachsz"] = 1048576LL * 1024 + 1;
  TJson noSize = Written("IMG");
  noSize["attach"] = "c.png";
  TJson gw = Written("GWLINK");
  gw["writer"] = "결재봇";
  // For a GWLINK the file fields are reused: FileName carries the title, or a fixed text when
  // there is none, and FileKBSize carries the url.
  gw["url"] = "https://gw/x";
  TJson gwTitled = Written("GWLINK");
  // With neither "writer" nor "fromn" left, the name falls back to the whole "from" value, address
  // included.
  gwTitled.erase("fromn");
  gwTitled["title"] = "결재 요청";
  TJson emo = Written("EMOTICON");
  emo["emoticon"] = {{"dir", "basic/"}, {"name", "smile.png"}};
  TJson emoBad = Written("EMOTICON");
  // The field's presence, not a found picture, makes the box 60: this string still gives 60 with
  // the body "none", while the message lacking the field gives "none" at 120.
  emoBad["emoticon"] = "smile";
  TJson emoNone = Written("EMOTICON");
  const Case cases[] = {
      {"text", text, msSendOK, false, "a&lt;b&gt;", "Lee", "Y", "", "", "2026-12-14 10:00:00.000",
       120, 2},
      {"no type, no date", noType, msSendOK, false, "a&lt;b&gt;", "Lee", "Y", "", "",
       "2026-12-15 08:09:10", 120, 2},
      {"readcnt wins", readcnt, msSendOK, false, "a&lt;b&gt;", "Lee", "Y", "", "",
       "2026-12-14 10:00:00.000", 120, 1},
      {"readcnt not a number", badReadcnt, msSendOK, false, "a&lt;b&gt;", "Lee", "Y", "", "",
       "2026-12-14 10:00:00.000", 120, 2},
      {"bot room", text, msSendOK, true, "a&lt;b&gt;", "Lee", "Y", "", "",
       "2026-12-14 10:00:00.000", 120, 0},
      {"img of 1 byte, sending", img, msTrySend, false, "a&lt;b&gt;", "Lee", "N", "사진.png", "1KB",
       "2026-12-14 10:00:00.000", 120, 2},
      {"bin 1536 bytes", bin, msSendOK, false, "a&lt;b&gt;", "Lee", "Y", "a.zip", "2KB",
       "2026-12-14 10:00:00.000", 120, 2},
      {"bin over a gigabyte", big, msSendOK, false, "a&lt;b&gt;", "Lee", "Y", "b.iso",
       "1,048,577KB", "2026-12-14 10:00:00.000", 120, 2},
      {"img without size", noSize, msSendOK, false, "a&lt;b&gt;", "Lee", "Y", "c.png", "0KB",
       "2026-12-14 10:00:00.000", 120, 2},
      {"gwlink prefers writer", gw, msSendOK, false, "a&lt;b&gt;", "결재봇", "Y", "로반티 알림",
       "https://gw/x", "2026-12-14 10:00:00.000", 120, 2},
      {"gwlink title, from", gwTitled, msSendOK, false, "a&lt;b&gt;", "CD34#lee@x.com", "Y",
       "결재 요청", "", "2026-12-14 10:00:00.000", 120, 2},
      {"emoticon", emo, msSendOK, false, "data:image/png;base64,QUJD", "Lee", "Y", "", "",
       "2026-12-14 10:00:00.000", 60, 2},
      {"emoticon not an object", emoBad, msSendOK, false, "none", "Lee", "Y", "", "",
       "2026-12-14 10:00:00.000", 60, 2},
      {"emoticon missing", emoNone, msSendOK, false, "none", "Lee", "Y", "", "",
       "2026-12-14 10:00:00.000", 120, 2},
  };
  for (const Case& c : cases) {
    // The room is shared by all cases, so the flag is set on each pass; otherwise the bot row's
    // zero read count would carry over into the rows after it.
    room.IsBotRoom = c.Bot;
    auto a = TalkMessageArgsOf(c.Msg, c.Status, swTop, room, now);
    // Stops the test here because the lines below dereference the result.
    ASSERT_TRUE(a) << c.Name;
    EXPECT_EQ(a->BodyText, c.Body) << c.Name;
    EXPECT_EQ(a->TalkUserName, c.UserName) << c.Name;
    EXPECT_EQ(a->DLFlag, c.DLFlag) << c.Name;
    EXPECT_EQ(a->FileName, c.FileName) << c.Name;
    EXPECT_EQ(a->FileKBSize, c.Size) << c.Name;
    EXPECT_EQ(a->Date, c.Date) << c.Name;
    EXPECT_EQ(a->Wid, c.Wid) << c.Name;
    EXPECT_EQ(a->Hei, c.Wid) << c.Name;
    EXPECT_EQ(a->ReadCnt, c.ReadCnt) << c.Name;
    EXPECT_EQ(a->TalkID, "CD34") << c.Name;
    EXPECT_EQ(a->ShowWay, swTop) << c.Name;
    EXPECT_EQ(a->MsgStatus, c.Status) << c.Name;
    EXPECT_EQ(a->MsgType, c.Msg.contains("type") ? c.Msg["type"].get<std::string>() : "TEXT");
  }
  TJson noBody = Written("TEXT");
  // A message without a body yields no page values at all, which the caller sees as an empty
  // result.
  noBody.erase("body");
  EXPECT_FALSE(TalkMessageArgsOf(noBody, msSendOK, swBottom, room, now));
}

TEST(TalkMessageArgs, ASecretRoomsBodyIsDecryptedWithItsKey) {
  TJson msg = Written("TEXT");
  msg["body"] = "비밀 <내용>";
  // Encrypts the body in place, so the message must be given its text first. The expected text
  // shows that escaping follows decryption, as the angle brackets come out as entities.
  EncryptJsonBodyField(msg, "0123456789abcdef");
  TTalkMsgRoom room;
  room.SecretKey = "0123456789abcdef";
  auto a = TalkMessageArgsOf(msg, msSendOK, swBottom, room, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->BodyText, "비밀 &lt;내용&gt;");
}

// The second argument is true for a one-to-one room. There only "wr" shows; other rooms add "iv"
// and "ex", and an empty sub-command is hidden in both.
TEST(TalkMessageArgs, OneToOneRoomsShowOnlyWrittenMessages) {
  for (const char* s : {"wr", "iv", "ex", "rd", "fx", "va", ""}) {
    const std::string scmd = s;
    EXPECT_EQ(SubCommandShown(scmd, true), scmd == "wr") << s;
    EXPECT_EQ(SubCommandShown(scmd, false), scmd == "wr" || scmd == "iv" || scmd == "ex") << s;
  }
}

// The word up to the first space must match a table entry exactly, case included, so ">closed" and
// ">Close" are plain messages. One space is consumed as separator and the rest kept: ">close" plus
// two spaces leaves a parameter of one space. ">loglevel" needs a parameter, but its range is not
// checked here, so 7 still parses.
TEST(ChatCommands, TheTableDecidesWhatIsACommand) {
  using C = EChatCommand;
  struct Case {
    const char* Text;
    C Cmd;
    const char* Param;
  } cases[] = {
      {">i", C::ccInvite, ""},
      {">ㅑ CD34;EF56", C::ccInvite, "CD34;EF56"},
      {">초대 CD34", C::ccInvite, "CD34"},
      {">c", C::ccClose, ""},
      {">ㅊ", C::ccClose, ""},
      {">close", C::ccClose, ""},
      {">닫기", C::ccClose, ""},
      {">c whatever", C::ccClose, "whatever"},
      {">close  ", C::ccClose, " "},
      {">e", C::ccExit, ""},
      {">ㄷ", C::ccExit, ""},
      {">exit", C::ccExit, ""},
      {">나가기", C::ccExit, ""},
      {">f", C::ccFile, ""},
      {">ㄹ", C::ccFile, ""},
      {">file", C::ccFile, ""},
      {">파일전송", C::ccFile, ""},
      {">파일", C::ccFile, ""},
      {">info", C::ccInfo, ""},
      {">정보", C::ccInfo, ""},
      {">캡쳐", C::ccCapture, ""},
      {">디버그", C::ccDebug, ""},
      {">loglevel 2", C::ccLogLevel, "2"},
      {">loglevel 7", C::ccLogLevel, "7"},
      // Not commands: sent as messages.
      {">loglevel", C::ccNone, ""},
      {">loglevel ", C::ccNone, ""},
      {">x", C::ccNone, ""},
      {"> close", C::ccNone, "close"},
      {">", C::ccNone, ""},
      {"close", C::ccNone, ""},
      {" >close", C::ccNone, ""},
      {">Close", C::ccNone, ""},
      {">closed", C::ccNone, ""},
      {"", C::ccNone, ""},
  };
  for (const Case& c : cases) {
    const TChatCommand got = ParseChatCommand(c.Text);
    EXPECT_EQ(got.Cmd, c.Cmd) << c.Text;
    // For text that is no command the parameter is not compared, so the Param column has no effect
    // in those rows.
    if (c.Cmd != C::ccNone) {
      EXPECT_EQ(got.Param, c.Param) << c.Text;
    }
  }
}

// The rows depend on their order, because the level is global and a refused value leaves the
// previous one: after "1" is accepted, "7" to "2x" all keep 1. Spaces around the number are
// tolerated, so " 2 " sets 2.
TEST(ChatCommands, LogLevelTakesZeroToThreeOnly) {
  const uint8_t before = vorel::gLoggerLevel.load();
  struct Case {
    const char* Param;
    bool Changed;
    int Level;  // after the call
  } cases[] = {{"0", true, 0},  {"3", true, 3},   {"1", true, 1},
               {"7", false, 1}, {"-1", false, 1}, {"4", false, 1},
               {"x", false, 1}, {"2x", false, 1}, {" 2 ", true, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(ChangeLogLevel(c.Param), c.Changed) << c.Param;
    EXPECT_EQ(vorel::gLoggerLevel.load(), c.Level) << c.Param;
  }
  // Puts the global level back for the tests that run later in this process.
  vorel::gLoggerLevel.store(before);
}

TEST(FileSendChecks, EmptyUnreadableAndOversizedFilesAreRefused) {
  // 30 shifted left by 20 is 31,457,280 bytes. The limit itself is accepted and one byte more is
  // refused.
  const int64_t limit = 30LL << 20;
  // An empty file and a negative size get the same refusal, with the error text appended; an empty
  // error leaves the trailing space. An empty return value means the file may be sent.
  EXPECT_EQ(FileSendRefusal(0, "", limit),
            "해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. ");
  EXPECT_EQ(FileSendRefusal(-1, "No such file", limit),
            "해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. No such file");
  EXPECT_EQ(FileSendRefusal(limit + 1, "", limit), "파일은 최대 30MB까지 전송 할 수 있습니다.");
  EXPECT_EQ(FileSendRefusal(limit, "", limit), "");
  EXPECT_EQ(FileSendRefusal(1, "", limit), "");
  // A limit that is not whole megabytes shows the whole megabytes below it.
  EXPECT_EQ(FileSendRefusal(20 << 20, "", (15 << 20) + 5),
            "파일은 최대 15MB까지 전송 할 수 있습니다.");
}

}  // namespace
}  // namespace talk
