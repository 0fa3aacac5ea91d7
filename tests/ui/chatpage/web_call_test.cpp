// What the page sends back, without an engine: command words into their
// messages, the splitting rule, callbacks, plain links and the log form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include <string>
#include <vector>

#include "tests/ui/chatpage/chat_page_support.h"
#include "ui/chatpage/web_call.h"

namespace talk {
namespace {

// One address with the fields it must produce; an empty string means that the field has to stay
// empty, not that it goes unchecked.
struct CommandCase {
  const char* url;
  TWebCallCmdType type;
  const char* talkId;
  const char* msgId;
  const char* writer;
  const char* info;
  const char* option;
};

TEST(ChatPageWebCall, EveryWordFillsItsFields) {
  // The same position can land in different fields: filedn puts its first value in WriterTalkId,
  // fileopenstore and msgretry drop theirs, and scroll uses TalkID, MsgID and Option for its three
  // values. Surplus values are ignored, as with "extra,more". In the last row the quotes keep 1,5
  // together and the doubled quote becomes a single one.
  const CommandCase cases[] = {
      {"webcall:filesel,t1,m1", wccFileOpen, "t1", "m1", "", "", ""},
      {"webcall:fileopen,t1,m1,extra,more", wccFileOpen, "t1", "m1", "", "", ""},
      {"webcall:filedn,w1,m1", wccFileDown, "", "m1", "w1", "", ""},
      {"webcall:msgdel,t1,m1", wccMsgMangePopup, "t1", "m1", "", "", ""},
      {"webcall:msgcontextmenu,t1,m1", wccMsgMangePopup, "t1", "m1", "", "", ""},
      {"webcall:loadprev", wccLoadPrevMsg, "", "", "", "", ""},
      {"webcall:fileopenstore,t1,m1", wccOpenStore, "", "m1", "", "", ""},
      {"webcall:msgretry,t1,m1", wccMsgRetry, "", "m1", "", "", ""},
      {"webcall:contextmenu", wccContextMenu, "", "", "", "", ""},
      {"webcall:gwlink,http://gw/x?a=1", wccGWLink, "", "", "", "http://gw/x?a=1", ""},
      {"webcall:profileclick,t1", wccProfileClick, "t1", "", "", "", ""},
      {"webcall:scroll,120,4000,N", wccScroll, "120", "4000", "", "", "N"},
      {"webcall:cancelEmoticonSending", wccCancelEmoticonSending, "", "", "", "", ""},
      {"webcall:confirmEmoticonSending", wccConfirmEmoticonSending, "", "", "", "", ""},
      {"webcall:IEESCKeypressed", wccIEESCKeypressed, "", "", "", "", ""},
      {"webcall:IECopyKeypressed", wccIECopyKeypressed, "", "", "", "", ""},
      {"webcall:stopScrollHold", wccStopScrollHold, "", "", "", "", ""},
      {"webcall:loadallmsg", wccLoadAllMsg, "", "", "", "", ""},
      {"webcall:inczoomlevel", wccIncZoomLevel, "", "", "", "", ""},
      {"webcall:deczoomlevel", wccDecZoomLevel, "", "", "", "", ""},
      {"webcall:scroll,\"1,5\",\"a\"\"b\",Y", wccScroll, "1,5", "a\"b", "", "", "Y"},
  };
  for (const CommandCase& c : cases) {
    const auto msg = ParseWebCallCommand(c.url);
    // ASSERT rather than EXPECT, since the lines below dereference msg; the streamed address tells
    // which row failed.
    ASSERT_NE(msg, nullptr) << c.url;
    EXPECT_EQ(msg->CmdType, c.type) << c.url;
    EXPECT_EQ(msg->TalkID, c.talkId) << c.url;
    EXPECT_EQ(msg->MsgID, c.msgId) << c.url;
    EXPECT_EQ(msg->WriterTalkId, c.writer) << c.url;
    EXPECT_EQ(msg->InfoMsg, c.info) << c.url;
    EXPECT_EQ(msg->Option, c.option) << c.url;
    EXPECT_EQ(msg->FileName, "") << c.url;
    EXPECT_EQ(msg->DLUrl, "") << c.url;
  }
}

// Null is the answer for words that yield no message as well as for broken text. Words are
// case-sensitive: "LoadPrev" fails where "loadprev" is accepted.
TEST(ChatPageWebCall, WordsWithoutATypeAndMalformedTextGiveNothing) {
  for (const char* url : {"webcall:debug,x", "webcall:getselection,abc", "webcall:LoadPrev",
                          "webcall:unknown,1,2", "webcall:", "webcall", "", "webcall:,t1"})
    EXPECT_EQ(ParseWebCallCommand(url), nullptr) << url;
}

TEST(ChatPageWebCall, SplittingRule) {
  using V = std::vector<std::string>;
  // Two commas in a row give an empty field, so later values keep their positions.
  EXPECT_EQ(SplitPageFields("a,b,,c"), (V{"a", "b", "", "c"}));
  // Spaces are kept as part of the field.
  EXPECT_EQ(SplitPageFields(" a , b"), (V{" a ", " b"}));
  EXPECT_EQ(SplitPageFields("\"x,y\",z"), (V{"x,y", "z"}));
  // The outer quotes open and close the field, and each doubled quote inside gives one: "say
  // ""hi""" becomes say "hi".
  EXPECT_EQ(SplitPageFields("\"say \"\"hi\"\"\""), (V{"say \"hi\""}));
  // A quote that is never closed runs to the end of the text instead of failing.
  EXPECT_EQ(SplitPageFields("\"open"), (V{"open"}));
  // Empty text gives no fields at all, whereas a trailing comma, as below, adds an empty last one.
  EXPECT_EQ(SplitPageFields(""), V{});
  EXPECT_EQ(SplitPageFields("a,"), (V{"a", ""}));
}

TEST(ChatPageWebCall, OnlyTheExactSchemeMakesACommand) {
  EXPECT_EQ(ClassifyPageAddress("webcall:loadprev"), TPageAddressKind::Command);
  EXPECT_EQ(ClassifyPageAddress("callback:findtext,a,1"), TPageAddressKind::Callback);
  // The scheme counts only at the very start: inside a query, after other text or as the tail of a
  // longer word, the address remains a link.
  for (const char* url : {"https://evil.example/?q=webcall:filedn,a,b", "x webcall:loadprev",
                          "https://x/callback:findtext,a,1", "WEBCALLX:loadprev",
                          "mywebcall:loadprev", "about:blank"})
    EXPECT_EQ(ClassifyPageAddress(url), TPageAddressKind::Link) << url;
}

TEST(ChatPageWebCall, FindTextCallback) {
  test::TRecordingBrowser b;
  std::vector<std::pair<int, int>> seen;
  b.OnWebSearch = [&](int aCount, int aOrdinal) { seen.emplace_back(aCount, aOrdinal); };
  b.ParseCallback("callback:findtext,사과,7");
  b.ParseCallback("callback:findtext,사과");
  b.ParseCallback("callback:findtext,사과,seven");
  b.ParseCallback("callback:other,a,3");
  b.ParseCallback("no colon here");
  // Five calls leave two reports. The count 7 arrives as (7, 1), the ordinal being 1 although the
  // callback carries none; of the other four calls only one reports, as (0, 1).
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{7, 1}, {0, 1}}));
}

TEST(ChatPageWebCall, SelectionGoesToTheClipboardDecoded) {
  std::string html;
  // Escapes are decoded as UTF-8 bytes, %ED%95%9C giving 한. The comma travels as %2C, so it does
  // not split the field, and the result is wrapped in a paragraph.
  ASSERT_TRUE(WebCallSelectionHtml("webcall:getselection,%ED%95%9C%EA%B8%80%2C%20ok", html));
  EXPECT_EQ(html, "<p>한글, ok</p>");
  EXPECT_FALSE(WebCallSelectionHtml("webcall:loadprev", html));
  // The selection is dealt with inside the call: the decoded text is on the clipboard when it
  // returns, and null means that there is no message to pass on.
  EXPECT_EQ(HandleWebCallCommand("webcall:getselection,%EC%82%AC%EA%B3%BC"), nullptr);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "사과");
  EXPECT_EQ(UrlDecodeText("100%"), "100%");
  // A percent sign without two hex digits after it is copied as it stands: "zz" is not hex and
  // "%4" is one digit short.
  EXPECT_EQ(UrlDecodeText("%zz%4"), "%zz%4");
}

TEST(ChatPageWebCall, PlainLinksOpenOnlyForWebAndMail) {
  // Refused before anything is started.
  EXPECT_FALSE(OpenPageLink("file:///etc/passwd"));
  EXPECT_FALSE(OpenPageLink("javascript:alert(1)"));
  // A page command handed over as a link is refused too, not run.
  EXPECT_FALSE(OpenPageLink("webcall:loadprev"));
}

TEST(ChatPageWebCall, LogFormLeavesParametersOut) {
  // Everything after the first comma is replaced, so the log names the command without the
  // selected text.
  EXPECT_EQ(RedactPageAddress("webcall:getselection,%EB%B9%84%EB%B0%80"),
            "webcall:getselection,...");
  EXPECT_EQ(RedactPageAddress("webcall:loadprev"), "webcall:loadprev");
  // Both parameters go, the searched text and the count, because the cut is at the first comma.
  EXPECT_EQ(RedactPageAddress("callback:findtext,secret,3"), "callback:findtext,...");
  // A link keeps its scheme alone; host, path and query are all dropped, the token with them.
  EXPECT_EQ(RedactPageAddress("https://host/path?token=1"), "https:...");
}

}  // namespace
}  // namespace talk
