// The script texts of the page calls (no engine): the string literal form,
// the message array, the body transforms and the calls that only go out on
// a change. A recording bridge stands in for an engine.
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "foundation/runtime/string_concat_warnings.h"
#include "tests/ui/chatpage/chat_page_support.h"
#include "ui/chatpage/page_script.h"
#include "ui/chatpage/web_browser.h"

namespace talk {
namespace {

// The expected texts fix when "<" is escaped: before "/" or "!", so neither a closing script tag
// nor a comment opener survives, while "a<b" stays readable. U+2028 and U+2029 are written as
// escapes; the neighbouring U+2026, which shares their first two UTF-8 bytes, must pass unchanged.
TEST(ChatPageScript, StringLiteralsEscapeEverythingThatCouldEndThem) {
  struct Case {
    // Held as std::string because one input carries a NUL byte in the middle, which would end a C
    // string early.
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain 한글", "\"plain 한글\""},
      {"a\\", "\"a\\\\\""},
      {"\"]);x", "\"\\\"]);x\""},
      {"it's", "\"it's\""},  // inside double quotes
      {"a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b\x7f", "\"\\x1B\\x7F\""},
      {"</script><!--", "\"\\x3C/script>\\x3C!--\""},
      {"a<b", "\"a<b\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", "\"\\u2028|\\u2029\""},
      {"\xE2\x80\xA6", "\"\xE2\x80\xA6\""},  // "…" stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(JsStringLiteral(c.in), c.out) << c.in;
}

// The separator is a comma alone unless the second constructor argument replaces it. Scripts are
// compared as exact text, so the blank after the comma matters.
TEST(ChatPageScript, CallsSeparateArgumentsAsThePageExpects) {
  EXPECT_EQ(TPageCall("ClearAllMessage").Text(), "ClearAllMessage()");
  EXPECT_EQ(TPageCall("UpdateSentFlag").Str("m1").Num(2).Text(), "UpdateSentFlag(\"m1\",2)");
  EXPECT_EQ(TPageCall("showScrollHoldMsg", ", ").Str("a").Num(1).Text(),
            "showScrollHoldMsg(\"a\", 1)");
}

// The name, body and file name each hold characters that need escaping, and the body has both a CR
// LF and a lone LF. Tests change single fields of this message, so a new value here alters several
// expected scripts.
TTalkMessageArgs TextMessage() {
  TTalkMessageArgs a;
  a.TalkID = "kim";
  a.TalkUserName = "Kim \"K\"";
  a.MsgID = "M1";
  a.MsgType = "TEXT";
  a.DLFlag = "Y";
  a.BodyText = "line1\r\nline2\nback\\slash \"q\"";
  a.Wid = 120;
  a.Hei = 120;
  a.FileName = "a\\b\".txt";
  a.FileKBSize = "1KB";
  a.Date = "2026-12-14 10:00:00.000";
  a.ReadCnt = 3;
  a.ShowWay = swBottom;
  a.MsgStatus = msSendOK;
  a.SubCMD = "wr";
  return a;
}

TEST(ChatPageScript, AddTalkMessageWritesFifteenElementsInOrder) {
  const std::vector<std::string> s = AddTalkMessageScripts(TextMessage(), false);
  ASSERT_EQ(s.size(), 1u);
  // Two escapings show here. Name and body become HTML first: quotes turn into &#34;, the
  // backslash into &#92;, and either kind of line end into one <br>. The file name is only escaped
  // for the string literal, so its backslash is doubled.
  EXPECT_EQ(s[0],
            "AddTalkMessage([0,\"TEXT\",\"M1\",\"kim\",\"Kim &#34;K&#34;\","
            "\"line1<br>line2<br>back&#92;slash &#34;q&#34;\",120,120,"
            "\"2026-12-14 10:00:00.000\",\"Y\",3,1,\"wr\",\"a\\\\b\\\".txt\",\"1KB\"])");
}

// The body is what the page shows, the preview the plain text for the scroll-hold note, so the
// preview stays free of HTML escapes. IMG bodies pass through untouched, BIN drops its body and
// previews the file name, and an unknown type gives two empty strings.
TEST(ChatPageScript, BodiesByType) {
  struct Case {
    const char* type;
    const char* body;
    const char* file;
    const char* wantBody;
    const char* wantPreview;
  };
  const Case cases[] = {
      {"TEXT", "a\r\nb", "", "a<br>b", "a\r\nb"},
      {"VCARD", "card", "", "card 모바일에서 확인하세요", "card"},
      {"RVCARD", "r\\", "", "r&#92; 모바일에서 확인하세요", "r\\"},
      {"GWLINK", "\"g\"", "", "&#34;g&#34;", "\"g\""},
      {"IMG", "iVBOR\\\"", "pic.png", "iVBOR\\\"", "pic.png"},
      {"EMOTICON", "AAAA", "", "AAAA", "이모티콘"},
      {"BIN", "ignored", "f.zip", "", "f.zip"},
      {"OTHER", "x", "f", "", ""},
      {"text", "x", "f", "", ""},  // types compare exactly
  };
  for (const Case& c : cases) {
    TTalkMessageArgs a;
    a.MsgType = c.type;
    a.BodyText = c.body;
    a.FileName = c.file;
    std::string body, preview;
    TalkMessageBodyAndPreview(a, body, preview);
    EXPECT_EQ(body, c.wantBody) << c.type;
    EXPECT_EQ(preview, c.wantPreview) << c.type;
  }
}

VOREL_STRING_CONCAT_WARNINGS_OFF
TEST(ChatPageScript, PreviewKeepsAtMost256Utf16Units) {
  TTalkMessageArgs a = TextMessage();
  // The emoji takes two UTF-16 units, at indexes 255 and 256. A plain cut after 256 units would
  // keep only its first half, so the preview ends one unit earlier, at 255.
  a.BodyText = std::string(255, 'x') + "\xF0\x9F\x98\x80" + "tail";  // a pair at 255..256
  std::string body, preview;
  TalkMessageBodyAndPreview(a, body, preview);
  EXPECT_EQ(preview, std::string(255, 'x'));  // the pair is never split
}
VOREL_STRING_CONCAT_WARNINGS_ON

TEST(ChatPageScript, ScrollHoldNoteOnlyAtTheBottomWhileHolding) {
  TTalkMessageArgs a = TextMessage();
  // The note takes the text up to the first CR LF. Its last argument is 1 when something was cut
  // off, as here, and 0 when the text went whole.
  a.BodyText = "first \"line\"\r\nsecond";
  std::vector<std::string> s = AddTalkMessageScripts(a, true);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], "showScrollHoldMsg(\"kim\", \"Kim &#34;K&#34;\", \"first &#34;line&#34;\", 1)");

  // Cutting at index 0 would leave an empty note, so the text stays whole and the flag is 0. The
  // line end is then escaped for the literal instead of becoming <br>.
  a.BodyText = "\r\nstarts with a line end";  // a CR LF at the start is kept
  s = AddTalkMessageScripts(a, true);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1],
            "showScrollHoldMsg(\"kim\", \"Kim &#34;K&#34;\", \"\\r\\nstarts with a line end\", 0)");

  // A message added at the top uses another page function and sends no note, even while holding.
  a.ShowWay = swTop;
  s = AddTalkMessageScripts(a, true);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].rfind("AddTalkMessageAtTop([0,", 0), 0u);
}

TEST(ChatPageScript, EmoticonPreviewIs74High) {
  // The width follows the height scaled to 74: 100 * 74 / 50 = 148.
  EXPECT_EQ(ShowEmoticonPreviewScript("QUJD", 100, 50),
            "showEmoticonPreview(\"url('data:image/png;base64,QUJD')\", 148, 74)");
  // 10 * 74 / 3 is 246.67, and the fraction is dropped.
  EXPECT_EQ(ShowEmoticonPreviewScript("QUJD", 10, 3),
            "showEmoticonPreview(\"url('data:image/png;base64,QUJD')\", 246, 74)");
  // A height of zero has no ratio to scale by, so the script is empty.
  EXPECT_EQ(ShowEmoticonPreviewScript("QUJD", 10, 0), "");
}

TEST(ChatPageBridgeCalls, TheTableOfPageCalls) {
  test::TRecordingBrowser b;
  b.InitScript("me\"");
  b.setUseUrlSummary(1);
  b.DelTalkMessage("M1");
  b.DecBulkReadCount("2026-01-01 00:00:00.000", "2026-01-02 00:00:00.000");
  b.insertUserProfileCSS("kim", "div.pickim {}");
  b.deleteUserProfileCSS("kim");
  b.ScrollIntoViewTop();
  b.ScrollIntoViewBottom();
  // The position goes out as a quoted string, unlike the plain number in UpdateSentFlag.
  b.ScrollIntoViewAt(1200);
  b.UpdateFileDLFlag("M1", "N");
  b.UpdateMsgDate("M1", "2026-12-14 10:00:00");
  b.UpdateSentFlag("M1", 2);
  b.HideScrollHoldMsg();
  b.HideEmoticonPreview();
  const std::vector<std::string> want = {
      "InitMyTalkID(\"me\\\"\")",
      "SetUseUrlSummary(1)",
      "DelTalkMessage(\"M1\")",
      "DecBulkReadCount(\"2026-01-01 00:00:00.000\",\"2026-01-02 00:00:00.000\")",
      "insertUserProfileCSS(\"kim\",\"div.pickim {}\")",
      "deleteUserProfileCSS(\"kim\")",
      "ScrollIntoViewTop()",
      "ScrollIntoViewBottom()",
      "ScrollIntoViewAt(\"1200\")",
      "UpdateFileDLFlag(\"M1\",\"N\")",
      "UpdateMsgDate(\"M1\",\"2026-12-14 10:00:00\")",
      "UpdateSentFlag(\"M1\",2)",
      "hideScrollHoldMsg()",
      "hideEmoticonPreview()",
  };
  // Comparing the whole list also checks the order and that no call sent a second script.
  EXPECT_EQ(b.Scripts, want);
}

TEST(ChatPageBridgeCalls, CallsSentOnlyOnAChange) {
  test::TRecordingBrowser b;
  // Seven calls leave three scripts: repeats send nothing, and turning the hold on is silent too.
  // Only its change back to false hides the note.
  b.setIsMoreMsg(true);
  b.setIsMoreMsg(true);
  b.setIsMoreMsg(false);
  b.SetIsScrollHolding(false);  // already false: nothing
  b.SetIsScrollHolding(true);
  b.SetIsScrollHolding(true);
  b.SetIsScrollHolding(false);
  EXPECT_EQ(b.Scripts, (std::vector<std::string>{"ShowPrevLoadButton()", "HidePrevLoadButton()",
                                                 "hideScrollHoldMsg()"}));
}

TEST(ChatPageBridgeCalls, ProgressAtOneHundredAlsoMarksTheFileDone) {
  test::TRecordingBrowser b;
  b.UpdateFileProgressBar("M1", 99);
  EXPECT_EQ(b.Scripts, std::vector<std::string>{"UpdateFileProgressBar(\"M1\",99)"});
  // Cleared so that the next check sees the scripts of the second call alone.
  b.Scripts.clear();
  b.UpdateFileProgressBar("M1", 100);
  EXPECT_EQ(b.Scripts, (std::vector<std::string>{"UpdateFileProgressBar(\"M1\",100)",
                                                 "UpdateFileDLFlag(\"M1\",\"Y\")"}));
}

TEST(ChatPageBridgeCalls, EmoticonPreviewOfAnEmptyPictureSendsNothing) {
  test::TRecordingBrowser b;
  b.ShowEmoticonPreview(QImage());
  // A width of 0 makes this image null as well, despite its height of 10.
  b.ShowEmoticonPreview(QImage(0, 10, QImage::Format_ARGB32));
  EXPECT_TRUE(b.Scripts.empty());
  QImage pic(100, 50, QImage::Format_ARGB32);
  // A new QImage has uninitialised pixels, so it is filled before being encoded.
  pic.fill(Qt::red);
  b.ShowEmoticonPreview(pic);
  ASSERT_EQ(b.Scripts.size(), 1u);
  // Only the start and the end of the script are checked, since the encoded data between them
  // depends on the PNG writer.
  EXPECT_EQ(b.Scripts[0].rfind("showEmoticonPreview(\"url('data:image/png;base64,iVBOR", 0), 0u);
  EXPECT_NE(b.Scripts[0].find("')\", 148, 74)"), std::string::npos);
}

TEST(ChatPageBridgeCalls, AddTalkMessageWithTheScrollHold) {
  test::TRecordingBrowser b;
  // Designated initialisers must follow the order in which the struct declares its fields.
  TTalkMessageArgs file{.TalkID = "kim",
                        .TalkUserName = "Kim",
                        .MsgID = "M1",
                        .MsgType = "BIN",
                        .DLFlag = "N",
                        .BodyText = "body",
                        .Wid = 120,
                        .Hei = 120,
                        .FileName = "f.zip",
                        .FileKBSize = "2KB",
                        .Date = "2026-12-14 10:00:00",
                        .ReadCnt = 0,
                        .ShowWay = swBottom,
                        .MsgStatus = msTrySend,
                        .SubCMD = "wr"};
  b.AddTalkMessage(file);
  ASSERT_EQ(b.Scripts.size(), 1u);
  EXPECT_NE(b.Scripts[0].find("[0,\"BIN\",\"M1\",\"kim\",\"Kim\",\"\",120,120,"),
            std::string::npos);
  // The hold must be on before the next message is added, as it decides whether a note follows the
  // message script.
  b.SetIsScrollHolding(true);
  b.Scripts.clear();
  file.MsgID = "M2";
  // With no body left, the note can only get its text from the file name.
  file.BodyText.clear();
  b.AddTalkMessage(file);
  ASSERT_EQ(b.Scripts.size(), 2u);
  EXPECT_EQ(b.Scripts[1], "showScrollHoldMsg(\"kim\", \"Kim\", \"f.zip\", 0)");
}

}  // namespace
}  // namespace talk
