// The chat page in the real engine (Qt WebEngine, offscreen), through both
// page hosts: the encrypted template loads and becomes ready once, every
// page function changes the page as it should (read back with JavaScript),
// every command the page sends arrives as its message, hostile texts stay
// text, and each host's own behaviour (pool, retries, zoom, find, links).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/crypto/template_encrypter.h"
#include "foundation/runtime/logger.h"
#include "tests/foundation/test_support.h"
#include "tests/support/encoded_picture.h"
#include "tests/support/tcp_listener.h"
#include "tests/ui/chatpage/chat_page_support.h"
#include "tests/ui/chatpage/page_eval.h"
#include "tests/ui/widget_find.h"
#include "ui/chatpage/cef_web_browser.h"
#include "ui/chatpage/engine_env.h"
#include "ui/chatpage/ie_web_browser.h"
#include "ui/chatpage/web_call.h"

namespace talk {
namespace {

using test::PumpFor;
using test::WaitUntil;

// Waits until the page of aBrowser (a host or a browser control) is shown at
// aFactor, read as the page's own pixel ratio.
template <class TBrowser>
bool PageZoomBecomes(TBrowser* aBrowser, double aFactor) {
  std::string last;
  const bool reached = WaitUntil(
      [&] {
        auto state = std::make_shared<std::pair<bool, std::string>>(false, std::string());
        test::RunInPage(*aBrowser, "window.devicePixelRatio", [state](const std::string& aResult) {
          state->first = true;
          state->second = aResult;
        });
        if (!WaitUntil([&] { return state->first; }, 10000)) return false;
        last = state->second;
        return !last.empty() && std::abs(std::stod(last) - aFactor) < 1e-3;
      },
      5000);
  EXPECT_TRUE(reached) << "shown at " << last << ", not " << aFactor;
  return reached;
}

// How often the log files in aDir hold aText so far.
int LogCount(const std::filesystem::path& aDir, const std::string& aText) {
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(aDir))
    all += vorel::test::ReadBytes(f.path());
  int n = 0;
  for (auto at = all.find(aText); at != std::string::npos; at = all.find(aText, at + 1)) ++n;
  return n;
}

// One host in a window, with what it reported.
class PageHost {
 public:
  explicit PageHost(bool aChromium, QSize aSize = QSize(480, 400)) {
    window_ = std::make_unique<QWidget>();
    window_->resize(aSize);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    if (aChromium)
      host_ = new TFrmCEFWebBrowser(window_.get());
    else
      host_ = new TFrmIEWebBrowser(window_.get());
    layout->addWidget(host_);
    host_->OnWebProfileloading = [this] { ++ready; };
    host_->OnWebCmdCall = [this](const std::string& aUrl, bool aIsCmd) {
      calls.emplace_back(aUrl, aIsCmd);
    };
    // The view reads a picture's body from the room's stored messages.
    host_->OnPictureBody = [this](const std::string& aMsgID) {
      const auto it = stored.find(aMsgID);
      return it == stored.end() ? std::string() : it->second;
    };
    window_->show();
    host_->Init();
  }
  ~PageHost() { window_.reset(); }

  TFrmWebBrowser* operator->() { return host_; }
  TFrmWebBrowser* Host() { return host_; }
  QWidget* Window() { return window_.get(); }
  bool WaitReady(int aMs = 30000) {
    return WaitUntil([this] { return ready > 0; }, aMs);
  }

  // Adds a message the room has stored, as the view does.
  void Show(const TTalkMessageArgs& aArgs) {
    stored[aArgs.MsgID] = aArgs.BodyText;
    host_->AddTalkMessage(aArgs);
  }

  // Runs aScript in the page and gives its result as text.
  std::string Eval(const std::string& aScript) {
    auto state = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    EXPECT_TRUE(test::RunInPage(*host_, aScript, [state](const std::string& aResult) {
      state->first = true;
      state->second = aResult;
    }));
    EXPECT_TRUE(WaitUntil([&] { return state->first; }, 10000)) << aScript;
    return state->second;
  }
  // Runs a page call and waits until the page has run it.
  void Sync() { Eval("1"); }
  // Waits until the page is shown at aFactor, as the page itself sees it
  // (one of its pixels is that many of the screen's, whose scale is 1).
  bool ZoomBecomes(double aFactor) { return PageZoomBecomes(host_, aFactor); }

  // The next command the page sends, as the chat view receives it.
  std::unique_ptr<TWMsgWebCallMsg> NextCommand(const std::string& aTrigger) {
    calls.clear();
    Eval(aTrigger);
    if (!WaitUntil([this] { return !calls.empty(); }, 5000)) {
      ADD_FAILURE() << "no command after " << aTrigger;
      return nullptr;
    }
    EXPECT_TRUE(calls.front().second) << calls.front().first;
    return HandleWebCallCommand(calls.front().first);
  }

  int ready = 0;
  std::vector<std::pair<std::string, bool>> calls;
  std::map<std::string, std::string> stored;  // message id -> body

 private:
  std::unique_ptr<QWidget> window_;
  TFrmWebBrowser* host_ = nullptr;
};

TTalkMessageArgs Msg(const std::string& aId, const std::string& aType, const std::string& aBody,
                     const std::string& aTalkId = "kim") {
  TTalkMessageArgs a;
  a.TalkID = aTalkId;
  a.TalkUserName = "김철수";
  a.MsgID = aId;
  a.MsgType = aType;
  a.DLFlag = "Y";
  a.BodyText = aBody;
  a.Wid = 120;
  a.Hei = 120;
  a.FileName = "보고서.pdf";
  a.FileKBSize = "2KB";
  a.Date = "2026-12-14 10:00:00.000";
  a.ReadCnt = 0;
  a.ShowWay = swBottom;
  a.MsgStatus = msSendOK;
  a.SubCMD = "wr";
  return a;
}

class ChatPage : public ::testing::TestWithParam<bool> {
 protected:
  bool Chromium() const { return GetParam(); }
};

TEST_P(ChatPage, TheEncryptedTemplateBecomesReadyExactlyOnce) {
  PageHost page(Chromium());
  ASSERT_TRUE(page.WaitReady());
  PumpFor(800);
  EXPECT_EQ(page.ready, 1);
  EXPECT_EQ(page->WebInitializedStep(), wisTempleteReady);
  EXPECT_EQ(page.Eval("document.documentElement.lang"), "ko");
  // Every function the program calls is there.
  for (const char* fn : {"InitMyTalkID",
                         "SetUseUrlSummary",
                         "AddTalkMessage",
                         "AddTalkMessageAtTop",
                         "DelTalkMessage",
                         "DecBulkReadCount",
                         "insertUserProfileCSS",
                         "deleteUserProfileCSS",
                         "ScrollIntoViewTop",
                         "ScrollIntoViewBottom",
                         "ScrollIntoViewAt",
                         "UpdateFileDLFlag",
                         "UpdateFileProgressBar",
                         "UpdateMsgDate",
                         "UpdateSentFlag",
                         "hideScrollHoldMsg",
                         "showScrollHoldMsg",
                         "ShowPrevLoadButton",
                         "HidePrevLoadButton",
                         "showEmoticonPreview",
                         "hideEmoticonPreview",
                         "ActiveScrollEvent",
                         "ActiveScrollEventForNoneIE",
                         "ActiveIEKeyEventListener",
                         "UseBitmapFont",
                         "iefindit",
                         "iefindprev",
                         "ieresetfind"})
    EXPECT_EQ(page.Eval(std::string("typeof ") + fn), "function") << fn;
}

std::string Text(PageHost& aPage, const std::string& aExpr) {
  return aPage.Eval(aExpr);
}

constexpr const char* kMsgs = "document.getElementById('msgs')";
// The shown messages in page order.
constexpr const char* kAll = "__vtMessageEls()";

TEST_P(ChatPage, MessagesAreAddedAtTheBottomAndAtTheTopAndShownAsText) {
  PageHost page(Chromium());
  ASSERT_TRUE(page.WaitReady());
  page->InitScript("me");
  page->AddTalkMessage(Msg("M1", "TEXT", "첫째 줄\r\n둘째 <b>줄</b> & \"따옴표\" \\ 끝"));
  TTalkMessageArgs top = Msg("M0", "TEXT", "맨 위");
  top.ShowWay = swTop;
  page->AddTalkMessage(top);
  page->AddTalkMessage(Msg("M2", "TEXT", "내 글", "me"));
  page.Sync();
  EXPECT_EQ(Text(page, std::string(kAll) + ".length"), "3");
  EXPECT_EQ(Text(page, std::string(kAll) + "[0].querySelector('.bubble').textContent"), "맨 위");
  // The body: the line end is a <br>, the rest is text exactly as written.
  EXPECT_EQ(Text(page, std::string(kAll) + "[1].querySelector('.bubble').innerText"),
            "첫째 줄\n둘째 <b>줄</b> & \"따옴표\" \\ 끝");
  EXPECT_EQ(Text(page, std::string(kAll) + "[1].querySelectorAll('.bubble b').length"), "0");
  EXPECT_EQ(Text(page, std::string(kAll) + "[1].querySelector('.name').textContent"), "김철수");
  EXPECT_EQ(Text(page, std::string(kAll) + "[2].classList.contains('mine')"), "true");
  EXPECT_EQ(Text(page, std::string(kAll) + "[1].classList.contains('mine')"), "false");

  // Many more, at both ends, keep their order.
  for (const char* id : {"M0", "M1", "M2"}) page->DelTalkMessage(id);
  for (int i = 0; i < 230; ++i)
    page->AddTalkMessage(Msg("B" + std::to_string(i), "TEXT", std::to_string(i)));
  for (int i = 1; i <= 120; ++i) {
    TTalkMessageArgs a = Msg("T" + std::to_string(i), "TEXT", std::to_string(-i));
    a.ShowWay = swTop;
    page->AddTalkMessage(a);
  }
  page->DelTalkMessage("B5");
  page.Sync();
  std::string want;
  for (int i = 120; i >= 1; --i) want += std::to_string(-i) + " ";
  for (int i = 0; i < 230; ++i)
    if (i != 5) want += std::to_string(i) + " ";
  EXPECT_EQ(page.Eval("[...__vtMessageEls()].map(function(e){return e.querySelector('.bubble')"
                      ".textContent + ' ';}).join('')"),
            want);
  EXPECT_EQ(page.Eval("__vtMessageCount()"), "349");

  // A burst of page calls gives the heap back once, after the page has been
  // quiet a while, and not again while it stays quiet.
  // The program's log tells each time.
  const TChatPageTimes saved = ChatPageTimes();
  ChatPageTimes().HeapTrimQuiet = std::chrono::milliseconds(200);
  vorel::test::TestDir logs("chat_page_trim_log");
  vorel::InitLogger(logs.path().string() + "/", 10, 0, 0, vorel::lolDebug);
  const auto trims = [&] { return LogCount(logs.path(), "the heap was given back"); };
  const int before = trims();
  for (int i = 0; i < 50; ++i)
    page->AddTalkMessage(Msg("Q" + std::to_string(i), "TEXT", std::to_string(i)));
  EXPECT_TRUE(WaitUntil([&] { return trims() > before; }, 10000));
  PumpFor(800);
  EXPECT_EQ(trims(), before + 1);
  vorel::DeinitLogger();
  ChatPageTimes() = saved;
}

TEST_P(ChatPage, EveryPageFunctionChangesThePage) {
  PageHost page(Chromium());
  ASSERT_TRUE(page.WaitReady());
  page->InitScript("me");
  TTalkMessageArgs bin = Msg("F1", "BIN", "");
  bin.ReadCnt = 3;
  bin.Date = "2026-12-14 10:00:00.000";
  page->AddTalkMessage(bin);
  TTalkMessageArgs late = Msg("F2", "TEXT", "later");
  late.ReadCnt = 3;
  late.Date = "2026-12-15 10:00:00.000";
  page->AddTalkMessage(late);
  TTalkMessageArgs mine = Msg("S1", "TEXT", "sending", "me");
  mine.MsgStatus = msTrySend;
  page->AddTalkMessage(mine);
  page.Sync();
  auto q = [&](const std::string& aExpr) { return page.Eval(aExpr); };
  auto msg = [](int aIndex, const std::string& aSel) {
    return std::string(kAll) + "[" + std::to_string(aIndex) + "].querySelector('" + aSel + "')";
  };

  EXPECT_EQ(q(msg(0, ".fname") + ".textContent"), "보고서.pdf");
  EXPECT_EQ(q(msg(0, ".fsize") + ".textContent"), "2KB");
  EXPECT_EQ(q(msg(0, ".readcnt") + ".textContent"), "3");

  page->DecBulkReadCount("2026-12-14 00:00:00.000", "2026-12-14 23:59:59.999");
  page.Sync();
  EXPECT_EQ(q(msg(0, ".readcnt") + ".textContent"), "2");
  EXPECT_EQ(q(msg(1, ".readcnt") + ".textContent"), "3") << "outside the range";

  // Read by all: no count; a further read changes nothing.
  for (int i = 0; i < 3; ++i)
    page->DecBulkReadCount("2026-12-14 00:00:00.000", "2026-12-14 23:59:59.999");
  page.Sync();
  EXPECT_EQ(q(msg(0, ".readcnt") + ".textContent"), "");
  EXPECT_EQ(q(msg(1, ".readcnt") + ".textContent"), "3");

  page->UpdateMsgDate("F1", "2026-12-14 11:22:33.000");
  page.Sync();
  EXPECT_EQ(q(msg(0, ".date") + ".textContent"), "11:22");

  EXPECT_EQ(q(msg(2, ".status") + ".textContent"), "전송중");
  page->UpdateSentFlag("S1", msSendFail);
  page.Sync();
  EXPECT_EQ(q(msg(2, ".status button.retry") + ".textContent"), "재전송");
  page->UpdateSentFlag("S1", msSendOK);
  page.Sync();
  EXPECT_EQ(q(msg(2, ".status") + ".textContent"), "");

  page->UpdateFileDLFlag("F1", "N");
  page.Sync();
  EXPECT_EQ(q(msg(0, ".file") + ".classList.contains('downloading')"), "true");
  page->UpdateFileProgressBar("F1", 40);
  page.Sync();
  EXPECT_EQ(q(msg(0, ".prog div") + ".style.width"), "40%");
  page->UpdateFileProgressBar("F1", 100);  // also marks it downloaded
  page.Sync();
  EXPECT_EQ(q(msg(0, ".file") + ".classList.contains('downloading')"), "false");

  page->insertUserProfileCSS("kim", "div.pickim {background-color: rgb(1, 2, 3);}");
  page.Sync();
  EXPECT_EQ(q("getComputedStyle(" + msg(0, ".pic") + ").backgroundColor"), "rgb(1, 2, 3)");
  page->deleteUserProfileCSS("kim");
  page.Sync();
  EXPECT_NE(q("getComputedStyle(" + msg(0, ".pic") + ").backgroundColor"), "rgb(1, 2, 3)");

  page->setIsMoreMsg(true);
  page.Sync();
  EXPECT_EQ(q("getComputedStyle(document.getElementById('prev')).display"), "block");
  page->setIsMoreMsg(false);
  page.Sync();
  EXPECT_EQ(q("getComputedStyle(document.getElementById('prev')).display"), "none");

  page->SetIsScrollHolding(true);
  page->AddTalkMessage(Msg("H1", "TEXT", "새 \"메시지\"\r\n둘째 줄"));
  page.Sync();
  EXPECT_EQ(q("getComputedStyle(document.getElementById('hold')).display"), "block");
  EXPECT_EQ(q("document.querySelector('#hold .htext').textContent"), "새 \"메시지\"");
  EXPECT_EQ(q("document.querySelector('#hold .hname').textContent"), "김철수");
  page->SetIsScrollHolding(false);  // hides the note
  page.Sync();
  EXPECT_EQ(q("getComputedStyle(document.getElementById('hold')).display"), "none");

  QImage emo(100, 50, QImage::Format_ARGB32);
  emo.fill(Qt::blue);
  page->ShowEmoticonPreview(emo);
  page.Sync();
  EXPECT_EQ(q("getComputedStyle(document.getElementById('emopv')).display"), "block");
  EXPECT_EQ(q("document.querySelector('#emopv .img').style.width"), "148px");
  EXPECT_EQ(q("document.querySelector('#emopv .img').style.height"), "74px");
  EXPECT_NE(q("document.querySelector('#emopv .img').style.backgroundImage").find("data:image/png"),
            std::string::npos);
  page->HideEmoticonPreview();
  page.Sync();
  EXPECT_EQ(q("getComputedStyle(document.getElementById('emopv')).display"), "none");

  page->setUseUrlSummary(1);
  page->AddTalkMessage(Msg("U1", "TEXT", "보세요 https://example.com/docs/a"));
  page.Sync();
  EXPECT_EQ(q("[...__vtMessageEls()].pop().querySelector('.summary').firstChild.textContent"),
            "example.com");
  EXPECT_EQ(q("[...__vtMessageEls()].pop().querySelector('a').getAttribute('href')"),
            "https://example.com/docs/a");
  page->setUseUrlSummary(0);
  page->AddTalkMessage(Msg("U2", "TEXT", "보세요 https://example.com/docs/b"));
  page.Sync();
  EXPECT_EQ(q("[...__vtMessageEls()].pop().querySelectorAll('.summary').length"), "0");

  // Both hosts: the same engine draws both pages.
  page->setUseBitmapFont();
  page.Sync();
  EXPECT_EQ(q("document.body.classList.contains('bitmapfont')"), "true");

  page->DelTalkMessage("F2");
  page.Sync();
  EXPECT_EQ(q("__vtMessageCount()"), "5");
  for (const char* id : {"F1", "S1", "H1", "U1", "U2"}) page->DelTalkMessage(id);
  page.Sync();
  EXPECT_EQ(q(std::string(kMsgs) + ".children.length"), "0") << "chunks go with their messages";
  EXPECT_EQ(q("__vtMessageCount()"), "0");
}

TEST_P(ChatPage, ScrollingCallsMoveThePage) {
  PageHost page(Chromium(), QSize(400, 300));
  ASSERT_TRUE(page.WaitReady());
  for (int i = 0; i < 60; ++i)
    page->AddTalkMessage(Msg("M" + std::to_string(i), "TEXT", "줄 " + std::to_string(i)));
  page->ScrollIntoViewBottom();
  page.Sync();
  const int height = std::stoi(page.Eval("document.scrollingElement.scrollHeight"));
  const int view = std::stoi(page.Eval("window.innerHeight"));
  ASSERT_GT(height, view * 2);
  EXPECT_EQ(std::stoi(page.Eval("document.scrollingElement.scrollTop")), height - view);
  page->ScrollIntoViewTop();
  page.Sync();
  EXPECT_EQ(page.Eval("document.scrollingElement.scrollTop"), "0");
  // Earlier messages arrived above: the reader stays where the old content
  // began.
  page->ScrollIntoViewAt(height - 500);
  page.Sync();
  EXPECT_NEAR(std::stoi(page.Eval("document.scrollingElement.scrollTop")), 500, 1);
}

struct PageCommandCase {
  const char* name;
  std::string trigger;  // JavaScript that makes the page send it
  TWebCallCmdType type;
  const char* talkId;
  const char* msgId;
  const char* writer;
  const char* info;
};

TEST_P(ChatPage, EveryCommandWordRoundTripsIntoItsMessage) {
  PageHost page(Chromium(), QSize(400, 300));
  ASSERT_TRUE(page.WaitReady());
  page->InitScript("me");
  TTalkMessageArgs img = Msg("I1", "IMG", std::string(40, 'A'));
  page->AddTalkMessage(img);
  page->AddTalkMessage(Msg("B1", "BIN", ""));
  TTalkMessageArgs failed = Msg("S1", "TEXT", "실패", "me");
  failed.MsgStatus = msSendFail;
  page->AddTalkMessage(failed);
  TTalkMessageArgs gw = Msg("G1", "GWLINK", "결재 요청");
  gw.FileName = "결재";
  gw.FileKBSize = "http://gw.example/app?id=7,8";
  page->AddTalkMessage(gw);
  page->setIsMoreMsg(true);
  page->SetIsScrollHolding(true);
  page->AddTalkMessage(Msg("H1", "TEXT", "hold"));
  QImage emo(20, 20, QImage::Format_ARGB32);
  emo.fill(Qt::green);
  page->ShowEmoticonPreview(emo);
  page->ActiveIEKeyEventListener();
  page.Eval("ActiveIEKeyEventListener()");  // both hosts: the key listener on
  page.Sync();

  const std::string m = "[...__vtMessageEls()]";
  const PageCommandCase cases[] = {
      {"filesel", "document.querySelector('img.thumb').click()", wccFileOpen, "kim", "I1", "", ""},
      {"fileopen", m + "[1].querySelector('.open').click()", wccFileOpen, "kim", "B1", "", ""},
      {"fileopenstore", m + "[1].querySelector('.save').click()", wccOpenStore, "", "B1", "", ""},
      {"msgdel", m + "[2].querySelector('.del').click()", wccMsgMangePopup, "me", "S1", "", ""},
      {"msgcontextmenu", m + "[1].dispatchEvent(new MouseEvent('contextmenu',{bubbles:true}))",
       wccMsgMangePopup, "kim", "B1", "", ""},
      {"msgretry", m + "[2].querySelector('.retry').click()", wccMsgRetry, "", "S1", "", ""},
      {"loadprev", "document.getElementById('prevbtn').click()", wccLoadPrevMsg, "", "", "", ""},
      {"loadallmsg", "document.getElementById('allbtn').click()", wccLoadAllMsg, "", "", "", ""},
      {"contextmenu",
       "document.getElementById('msgs').dispatchEvent(new "
       "MouseEvent('contextmenu',{bubbles:true}))",
       wccContextMenu, "", "", "", ""},
      {"gwlink", "document.querySelector('.summary a').click()", wccGWLink, "", "", "",
       "http://gw.example/app?id=7%2C8"},
      {"profileclick", "document.querySelector('.pic').click()", wccProfileClick, "kim", "", "",
       ""},
      {"stopScrollHold", "document.getElementById('hold').click()", wccStopScrollHold, "", "", "",
       ""},
      {"confirmEmoticonSending", "document.getElementById('emosend').click()",
       wccConfirmEmoticonSending, "", "", "", ""},
      {"cancelEmoticonSending", "document.getElementById('emocancel').click()",
       wccCancelEmoticonSending, "", "", "", ""},
      {"IEESCKeypressed",
       "document.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape',bubbles:true}))",
       wccIEESCKeypressed, "", "", "", ""},
      {"IECopyKeypressed",
       "document.dispatchEvent(new KeyboardEvent('keydown',{key:'c',ctrlKey:true,bubbles:true}))",
       wccIECopyKeypressed, "", "", "", ""},
      {"inczoomlevel",
       "window.dispatchEvent(new WheelEvent('wheel',{deltaY:-100,ctrlKey:true,cancelable:true}))",
       wccIncZoomLevel, "", "", "", ""},
      {"deczoomlevel",
       "window.dispatchEvent(new WheelEvent('wheel',{deltaY:100,ctrlKey:true,cancelable:true}))",
       wccDecZoomLevel, "", "", "", ""},
  };
  for (const PageCommandCase& c : cases) {
    const std::string& trigger = c.trigger;
    SCOPED_TRACE(c.name);
    const auto msg = page.NextCommand(trigger);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(page.calls.front().first.rfind(std::string("webcall:") + c.name, 0), 0u)
        << page.calls.front().first;
    EXPECT_EQ(msg->CmdType, c.type);
    EXPECT_EQ(msg->TalkID, c.talkId);
    EXPECT_EQ(msg->MsgID, c.msgId);
    EXPECT_EQ(msg->WriterTalkId, c.writer);
    EXPECT_EQ(msg->InfoMsg, c.info);
  }

  // The scroll report: top, content height and the end flag.
  page.Eval("ActiveScrollEventForNoneIE(); ActiveScrollEvent(); window.scrollTo(0, 0)");
  page.calls.clear();
  page.Eval("window.scrollTo(0, 40)");
  ASSERT_TRUE(WaitUntil([&] { return !page.calls.empty(); }, 5000));
  const auto scroll = HandleWebCallCommand(page.calls.back().first);
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->CmdType, wccScroll);
  EXPECT_EQ(scroll->TalkID, page.Eval("String(Math.round(document.scrollingElement.scrollTop))"));
  EXPECT_EQ(scroll->MsgID, page.Eval("String(document.scrollingElement.scrollHeight)"));
  EXPECT_EQ(scroll->Option, "N");

  // A script error of the page: "debug", which makes no message.
  page.calls.clear();
  page.Eval("setTimeout(function(){ undefinedFunctionOfThePage(); }, 0)");
  ASSERT_TRUE(WaitUntil([&] { return !page.calls.empty(); }, 5000));
  EXPECT_EQ(page.calls.front().first.rfind("webcall:debug,", 0), 0u);
  EXPECT_EQ(HandleWebCallCommand(page.calls.front().first), nullptr);
}

// The Internet Explorer host copies through the engine instead
// ("IECopyKeypressed").
TEST(ChatPageChromium, CopyingASelectionPutsItOnTheClipboard) {
  PageHost page(true);
  ASSERT_TRUE(page.WaitReady());
  page->AddTalkMessage(Msg("M1", "TEXT", "복사할 글, 쉼표"));
  page.Sync();
  page.calls.clear();
  page.Eval(
      "var r=document.createRange();r.selectNodeContents(document.querySelector('.bubble'));"
      "getSelection().removeAllRanges();getSelection().addRange(r);"
      "document.dispatchEvent(new KeyboardEvent('keydown',{key:'c',ctrlKey:true,bubbles:true}))");
  ASSERT_TRUE(WaitUntil([&] { return !page.calls.empty(); }, 5000));
  EXPECT_EQ(HandleWebCallCommand(page.calls.front().first), nullptr);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "복사할 글, 쉼표");
}

// Texts that would end a string literal, a call or the script element if
// they were pasted in raw.
TEST_P(ChatPage, InjectionPayloadsStayText) {
  PageHost page(Chromium());
  ASSERT_TRUE(page.WaitReady());
  page.Eval("window.__pwned = undefined; 1");
  const std::string evilFile = "x\"]);window.__pwned=1;//.txt";
  const std::string evilName = "이름\\";
  const std::string evilBody =
      "</script><script>window.__pwned=2</script><img src=x onerror=\"window.__pwned=3\">";
  TTalkMessageArgs a = Msg("E1\"]);window.__pwned=4;//", "BIN", "");
  a.FileName = evilFile;
  a.TalkUserName = evilName;
  a.FileKBSize = "\\";
  a.Date = "\xE2\x80\xA8window.__pwned=5";
  a.SubCMD = "');window.__pwned=6;('";
  page->AddTalkMessage(a);
  page->AddTalkMessage(Msg("E2", "TEXT", evilBody));
  TTalkMessageArgs held = Msg("E3", "TEXT", "\"]);window.__pwned=7;//");
  held.TalkUserName = evilName;
  page->SetIsScrollHolding(true);
  page->AddTalkMessage(held);
  page->insertUserProfileCSS("kim\\\"", "</style><script>window.__pwned=8</script>");
  page->UpdateMsgDate("E2\\", "\"]);window.__pwned=9;//");
  page->DelTalkMessage("x\");window.__pwned=10;//");
  page->InitScript("</script><script>window.__pwned=11</script>");
  page.Sync();
  PumpFor(300);  // a late onerror would have run by now
  EXPECT_EQ(page.Eval("typeof window.__pwned"), "undefined");
  EXPECT_EQ(page.Eval("document.querySelector('.fname').textContent"), evilFile);
  EXPECT_EQ(page.Eval("document.querySelector('.name').textContent"), evilName);
  EXPECT_EQ(page.Eval("document.querySelector('.fsize').textContent"), "\\");
  EXPECT_EQ(page.Eval("__vtMessageEls()[1].querySelector('.bubble').textContent"), evilBody);
  EXPECT_EQ(page.Eval("document.querySelectorAll('#msgs img, #msgs script').length"), "0");
  EXPECT_EQ(page.Eval("document.querySelector('#hold .htext').textContent"),
            "\"]);window.__pwned=7;//");
  EXPECT_EQ(page.Eval("__vtMessageCount()"), "3");
}

TEST_P(ChatPage, AfterReadyAnAddressIsALinkNotALoad) {
  PageHost page(Chromium());
  ASSERT_TRUE(page.WaitReady());
  page->AddTalkMessage(Msg("M1", "TEXT", "still here"));
  page.Sync();
  page.calls.clear();
  page.Eval("location.href = 'https://example.invalid/a?q=webcall:filedn,a,b'; 1");
  ASSERT_TRUE(WaitUntil([&] { return !page.calls.empty(); }, 5000));
  EXPECT_EQ(page.calls.front(),
            std::make_pair(std::string("https://example.invalid/a?q=webcall:filedn,a,b"), false));
  PumpFor(300);
  EXPECT_EQ(page.Eval("document.querySelector('.bubble').textContent"), "still here");
  EXPECT_EQ(page->WebInitializedStep(), wisTempleteReady);
  // A command address navigated to is caught and parsed, never loaded.
  page.calls.clear();
  page.Eval("location.href='webcall:loadprev'; 1");
  ASSERT_TRUE(WaitUntil([&] { return !page.calls.empty(); }, 5000));
  EXPECT_EQ(page.calls.front(), std::make_pair(std::string("webcall:loadprev"), true));
  EXPECT_EQ(page.Eval("document.querySelector('.bubble').textContent"), "still here");
}

// The drop handling is the bridge's own, the same for both hosts.
TEST(ChatPageChromium, FilesDroppedOnThePageGoToTheView) {
  PageHost page(true);
  ASSERT_TRUE(page.WaitReady());
  std::vector<std::string> files;
  int ends = 0;
  page->OnFileInputComplete = [&](const std::string& aText, bool aAttach, const std::string&) {
    EXPECT_TRUE(aAttach);
    files.push_back(aText);
  };
  page->OnFileInputCompleteEnd = [&](QObject*) { ++ends; };
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/나.png"),
                QUrl::fromLocalFile("/tmp/c.zip")});
  page->_wbDragDrop(&data, nullptr, QPointF(10, 10));
  EXPECT_EQ(files, (std::vector<std::string>{"/tmp/a.txt", "/tmp/나.png", "/tmp/c.zip"}));
  EXPECT_EQ(ends, 1);
  // An object from inside the program that the view takes: no files.
  QObject item;
  page->OnObjectInputComplete = [&](QObject* aSource) { return aSource == &item; };
  files.clear();
  page->_wbDragDrop(&data, &item, QPointF(10, 10));
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(page->_wbDragOver(&data, QPointF(1, 1)), Qt::LinkAction);
}

INSTANTIATE_TEST_SUITE_P(Engines, ChatPage, ::testing::Values(true, false),
                         [](const auto& aInfo) { return aInfo.param ? "Chromium" : "IE"; });

// ---- the Chromium host

TEST(ChatPageChromium, ConsoleCommandsAreTheSameAsRequests) {
  PageHost page(true);
  ASSERT_TRUE(page.WaitReady());
  page.calls.clear();
  page.Eval("console.log('webcall:loadprev'); console.log('see webcall:filedn,a,b'); 1");
  ASSERT_TRUE(WaitUntil([&] { return !page.calls.empty(); }, 5000));
  PumpFor(200);
  ASSERT_EQ(page.calls.size(), 1u) << "only an exact scheme is a command";
  const auto msg = HandleWebCallCommand(page.calls.front().first);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->CmdType, wccLoadPrevMsg);
  std::vector<std::pair<int, int>> found;
  page->OnWebSearch = [&](int aCount, int aOrdinal) { found.emplace_back(aCount, aOrdinal); };
  page.Eval("console.log('callback:findtext,abc,4'); 1");
  ASSERT_TRUE(WaitUntil([&] { return !found.empty(); }, 5000));
  EXPECT_EQ(found.front(), std::make_pair(4, 1));
}

// Each level's factor as the page sees it; a step from an unchanged level
// shows what the level was.
TEST(ChatPageChromium, ZoomLevelsAreChromiumLevels) {
  const auto factor = [](int aLevel) { return std::pow(1.2, CST_CEFFMX_ZOOM_LEVEL[aLevel]); };
  {
    // Before its browser runs, a control only takes the initial level.
    TVorelChromiumFMX idle, set;
    for (TVorelChromiumFMX* wb : {&idle, &set}) {
      wb->DefaultUrl = "about:blank";
      wb->SetCurZoomLevel(4);
    }
    set.InitZoomLevel(4);
    for (TVorelChromiumFMX* wb : {&idle, &set}) {
      wb->Initialize();
      wb->IncZoomLevel();
    }
    EXPECT_TRUE(PageZoomBecomes(&idle, factor(1)));
    EXPECT_TRUE(PageZoomBecomes(&set, factor(5)));
  }
  PageHost page(true);
  ASSERT_TRUE(page.WaitReady());
  page->InitZoomLevel(5);
  EXPECT_TRUE(page.ZoomBecomes(std::pow(1.2, 2.0)));
  page->InitZoomLevel(10);  // ignored
  page->IncZoomLevel();
  EXPECT_TRUE(page.ZoomBecomes(factor(6))) << "from 5";
  page->InitZoomLevel(9);
  EXPECT_TRUE(page.ZoomBecomes(std::pow(1.2, 7.0)));
  page->IncZoomLevel();  // stays at 9
  page->DecZoomLevel();
  EXPECT_TRUE(page.ZoomBecomes(factor(8))) << "from 9";
  page->InitZoomLevel(0);
  page->DecZoomLevel();  // stays at 0
  page->IncZoomLevel();
  EXPECT_TRUE(page.ZoomBecomes(std::pow(1.2, 0.3))) << "from 0";
  page->DecZoomLevel();
  EXPECT_TRUE(page.ZoomBecomes(1.0));
}

TEST(ChatPageChromium, FindReportsCountAndActiveMatch) {
  PageHost page(true);
  ASSERT_TRUE(page.WaitReady());
  for (const char* body : {"사과 하나", "배와 사과", "사과!"})
    page->AddTalkMessage(Msg(std::string("M") + body, "TEXT", body));
  page.Sync();
  std::vector<std::pair<int, int>> found;
  page->OnWebSearch = [&](int aCount, int aOrdinal) { found.emplace_back(aCount, aOrdinal); };
  page->SearchText("사과", true, false);
  ASSERT_TRUE(WaitUntil([&] { return !found.empty() && found.back().first == 3; }, 5000));
  EXPECT_EQ(found.back().second, 1);
  page->SearchText("사과", true, true);
  ASSERT_TRUE(WaitUntil([&] { return found.back().second == 2; }, 5000));
  page->SearchText("사과", false, true);
  ASSERT_TRUE(WaitUntil([&] { return found.back().second == 1; }, 5000));
  page->StopSearch();
}

// A picture of aW x aH as a data address of its aFormat encoding.
std::string PictureAddress(int aW, int aH, const char* aFormat, const char* aMime) {
  const QByteArray bytes = vorel::test::EncodedPicture(aW, aH, aFormat, QColor(200, 60, 40));
  EXPECT_FALSE(bytes.isEmpty()) << aFormat;
  return std::string("data:image/") + aMime + ";base64," + bytes.toBase64().toStdString();
}

// Pictures are decoded only within a view height of the visible part, in
// boxes that have their final size before they load: the page's height never
// changes as they come and go, wherever the reader scrolls.
TEST(ChatPageChromium, PicturesLoadNearTheViewInBoxesOfTheirSize) {
  PageHost page(true, QSize(400, 300));
  ASSERT_TRUE(page.WaitReady());
  constexpr int kFar = 40;
  for (int i = 0; i < kFar; ++i)
    page.Show(Msg("P" + std::to_string(i), "IMG", PictureAddress(120, 90, "PNG", "png")));
  struct Case {
    const char* name;
    std::string body;
    int width, height;  // of its box; 0 when the header can't be read
  };
  const Case cases[] = {
      {"png", PictureAddress(120, 90, "PNG", "png"), 120, 90},
      {"jpeg", PictureAddress(100, 60, "JPG", "jpg"), 100, 60},
      {"wide bmp", PictureAddress(300, 150, "BMP", "bmp"), 240, 120},
      {"unreadable", std::string(40, 'A'), 0, 0},
  };
  for (const Case& c : cases) page.Show(Msg(c.name, "IMG", c.body));
  page->ScrollIntoViewBottom();
  page.Sync();
  const std::string img = "document.querySelectorAll('img.thumb')";
  auto at = [&](int aIndex, const std::string& aExpr) {
    return page.Eval(img + "[" + std::to_string(aIndex) + "]." + aExpr);
  };
  const std::string loaded =
      "[..." + img + "].filter(function(i){return i.hasAttribute('src');}).length";
  const std::string height = "document.scrollingElement.scrollHeight";
  // The unreadable one loads at once, and its box takes the engine's size
  // for a picture that fails once the program's answer has come.
  EXPECT_TRUE(WaitUntil([&] { return at(kFar + 3, "complete") == "true"; }, 10000));
  const std::string pageHeight = page.Eval(height);

  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    const int n = kFar + i;
    if (c.width == 0) {
      EXPECT_EQ(at(n, "hasAttribute('src')"), "true") << c.name;  // as ever, at once
      continue;
    }
    EXPECT_EQ(at(n, "offsetWidth"), std::to_string(c.width)) << c.name;
    EXPECT_EQ(at(n, "offsetHeight"), std::to_string(c.height)) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return at(n, "naturalWidth > 0") == "true"; }, 10000))
        << c.name << " is shown";
  }
  EXPECT_EQ(at(0, "hasAttribute('src')"), "false");
  const int nearEnd = std::stoi(page.Eval(loaded));
  EXPECT_GE(nearEnd, 4);
  EXPECT_LE(nearEnd, 15);

  // At the top the first pictures come and the last go, in their places.
  page->ScrollIntoViewTop();
  EXPECT_TRUE(WaitUntil([&] { return at(0, "naturalWidth") == "120"; }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return at(kFar, "hasAttribute('src')") == "false"; }, 10000));
  EXPECT_EQ(at(0, "offsetHeight"), "90");
  EXPECT_LE(std::stoi(page.Eval(loaded)), 15);
  EXPECT_EQ(page.Eval(height), pageHeight);

  // A removed picture is no longer watched; removing them all drops them all.
  for (int i = 0; i < kFar; ++i) page->DelTalkMessage("P" + std::to_string(i));
  for (const Case& c : cases) page->DelTalkMessage(c.name);
  page.Show(Msg("again", "IMG", cases[0].body));
  page->ScrollIntoViewBottom();
  EXPECT_TRUE(WaitUntil([&] { return at(0, "naturalWidth") == "120"; }, 10000));
}

// The browser controls of the process: a control of a closed window waits
// in the pool as a hidden window of its own, the rest sit in their pages.
std::vector<TVorelChromiumFMX*> BrowserControls(bool aPooled) {
  std::vector<TVorelChromiumFMX*> found;
  for (QWidget* w : aPooled ? QApplication::topLevelWidgets() : QApplication::allWidgets())
    if (auto* wb = dynamic_cast<TVorelChromiumFMX*>(w)) found.push_back(wb);
  return found;
}

TEST(ChatPageChromium, AClosedWindowsBrowserIsReused) {
  TFrmCEFWebBrowser::DeinitClassVar();  // an empty pool to start with
  ASSERT_TRUE(BrowserControls(false).empty());
  TVorelChromiumFMX* control = nullptr;
  {
    PageHost first(true);
    ASSERT_TRUE(first.WaitReady());
    ASSERT_EQ(BrowserControls(false).size(), 1u);
    control = talk::testing::FindOne<TVorelChromiumFMX>(*first.Host());
    ASSERT_NE(control, nullptr);
  }
  EXPECT_EQ(BrowserControls(true), std::vector<TVorelChromiumFMX*>{control});
  EXPECT_FALSE(control->isVisible());
  {
    PageHost second(true);
    EXPECT_TRUE(BrowserControls(true).empty());
    ASSERT_TRUE(second.WaitReady());
    EXPECT_EQ(talk::testing::FindOne<TVorelChromiumFMX>(*second.Host()), control)
        << "reused, not created";
    EXPECT_EQ(BrowserControls(false).size(), 1u);
    EXPECT_EQ(second.ready, 1);
    second->AddTalkMessage(Msg("M1", "TEXT", "again"));
    EXPECT_EQ(second.Eval("document.querySelector('.bubble').textContent"), "again");
  }
  {
    PageHost a(true), b(true);
    ASSERT_TRUE(a.WaitReady());
    ASSERT_TRUE(b.WaitReady());
    EXPECT_EQ(BrowserControls(false).size(), 2u);
    // Both pages live in one renderer process.
    const auto renderer = [](PageHost& aHost) {
      return aHost.Host()->findChild<QWebEngineView*>()->page()->renderProcessPid();
    };
    EXPECT_GT(renderer(a), 0);
    EXPECT_EQ(renderer(a), renderer(b));
  }
  EXPECT_EQ(BrowserControls(true).size(), 2u);
}

TEST(ChatPageEngineFlags, TheSharedRendererSwitchesJoinThoseGiven) {
  const std::string ours = "--process-per-site --renderer-process-limit=1 --no-unsandboxed-zygote";
  const struct {
    std::string Given;
    bool Software;
    std::string Expected;
  } cases[] = {
      {"", false, ours},
      {"", true, ours + " --disable-gpu"},
      {"--disable-gpu", false, "--disable-gpu " + ours},
      {"--disable-gpu", true, "--disable-gpu " + ours},
      // A switch given with its own value stays as given.
      {"--renderer-process-limit=4", true,
       "--renderer-process-limit=4 --process-per-site --no-unsandboxed-zygote --disable-gpu"},
      // A zygote switch of the user's stands beside ours.
      {"--no-zygote --no-sandbox", false, "--no-zygote --no-sandbox " + ours},
      {ours, false, ours},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChatPageEngineFlags(c.Given, c.Software), c.Expected) << c.Given << c.Software;
}

// The process's pages are composed in software (Qt Quick's backend, chosen
// before the application object unless the variable names another), and the
// engine's GPU side is off exactly then, with no OpenGL driver to load.
TEST(ChatPageEngineFlags, PagesDrawnInSoftwareTurnTheEnginesGpuSideOff) {
  const char* backend = std::getenv("QT_QUICK_BACKEND");
  ASSERT_NE(backend, nullptr);
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(ChatPageDrawsInSoftware(), std::string(backend) == "software");
  EXPECT_EQ(std::string(flags).find("--disable-gpu") != std::string::npos,
            ChatPageDrawsInSoftware())
      << flags;
  EXPECT_NE(std::string(flags).find("--process-per-site"), std::string::npos) << flags;
  EXPECT_NE(std::string(flags).find("--no-unsandboxed-zygote"), std::string::npos) << flags;
  // Nor does the window system's OpenGL side load (a choice given stays).
  if (ChatPageDrawsInSoftware()) {
    EXPECT_NE(std::getenv("QT_XCB_GL_INTEGRATION"), nullptr);
  }
}

// A template of a test's own, encrypted as the build does it.
class OwnTemplate {
 public:
  explicit OwnTemplate(const std::string& aHtml) : dir_("chat_page_own") {
    const std::string plain = dir_.path().string() + "/page.html";
    std::ofstream(plain) << aHtml;
    vorel::TTemplateEncrypter::doEncryptFile(vorel::TTemplateEncrypter::TemplateKeyText(), plain,
                                             dir_.path().string() + "/talkv5.html.enc");
    std::filesystem::remove(plain);
    TFrmCEFWebBrowser::RemoveTemplateWinFile();
    SetChatPageTemplateDir(dir_.path().string());
  }
  ~OwnTemplate() {
    SetChatPageTemplateDir("");
    TFrmCEFWebBrowser::RemoveTemplateWinFile();
  }

 private:
  vorel::test::TestDir dir_;
};

// A stylesheet server on loopback for the page's template: while it stalls
// it holds each request unanswered (the page's load then never ends, as a
// template load that hangs); told to, it answers the requests that come
// after that with an empty stylesheet.
class TStylesheetServer {
 public:
  TStylesheetServer() {
    FListener.Listen("127.0.0.1", 0);
    FThread = std::thread([this] { Run(); });
  }
  ~TStylesheetServer() {
    FStop = true;
    FThread.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(FListener.Port()) + "/page.css";
  }
  void AnswerFromNow() { FAnswer = true; }

 private:
  void Run() {
    std::vector<vorel::TTcpSocket> held;
    while (!FStop) {
      vorel::TTcpSocket s = FListener.Accept(std::chrono::milliseconds(20));
      if (!s.IsOpen()) continue;
      if (!FAnswer) {
        held.push_back(std::move(s));
        continue;
      }
      try {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const size_t n = s.Recv(buf, sizeof buf, std::chrono::milliseconds(2000));
          if (n == 0) break;
          request.append(buf, n);
        }
        s.SendAll(
            "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
            std::chrono::milliseconds(2000));
      } catch (const std::exception&) {
        // A connection opened ahead of need and closed unused.
      }
    }
  }

  vorel::test::TTcpListener FListener;
  std::atomic<bool> FStop{false}, FAnswer{false};
  std::thread FThread;
};

// The host's retries as its log tells them: each wait that ended without
// the template, the last one giving up.
class ChatPageRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ChatPageTimes();
    ChatPageTimes().TemplateRetry = std::chrono::milliseconds(300);
    vorel::InitLogger(logs_.path().string() + "/", 10, 0, 0, vorel::lolWarn);
  }
  void TearDown() override {
    vorel::DeinitLogger();
    ChatPageTimes() = saved_;
  }
  int Retries() const { return LogCount(logs_.path(), "retry loading Template"); }
  int GaveUp() const { return LogCount(logs_.path(), "loading Template failure"); }

  vorel::test::TestDir logs_{"chat_page_retry_log"};
  TChatPageTimes saved_;
  // The template holds a stylesheet of the server: its load ends only once
  // the server answers.
  TStylesheetServer css_;
  OwnTemplate template_{"<!DOCTYPE html><html><head><link rel=stylesheet href=\"" + css_.Url() +
                        "\"></head><body>own</body></html>"};
};

TEST_F(ChatPageRetry, ATemplateThatNeverLoadsIsTriedFiveMoreTimes) {
  PageHost page(true);
  ASSERT_TRUE(WaitUntil([&] { return GaveUp() == 1; }, 20000));
  PumpFor(900);
  EXPECT_EQ(Retries(), 6) << "gave up after five retries";
  EXPECT_EQ(GaveUp(), 1);
  EXPECT_EQ(page->WebInitializedStep(), wisOpenTemplate);
  EXPECT_EQ(page.ready, 0);
  // The count is never reset: the template is not asked for again, and a
  // request now would be answered.
  css_.AnswerFromNow();
  PumpFor(900);
  EXPECT_EQ(page.ready, 0);
}

TEST_F(ChatPageRetry, ARetryThatSucceedsMakesThePageReady) {
  // Long enough for a cold renderer to load the page once it is served.
  ChatPageTimes().TemplateRetry = std::chrono::milliseconds(2000);
  PageHost page(true);
  ASSERT_TRUE(WaitUntil([&] { return Retries() == 1; }, 10000));
  css_.AnswerFromNow();
  ASSERT_TRUE(page.WaitReady());
  EXPECT_GE(Retries(), 1);
  EXPECT_LE(Retries(), 5);
  EXPECT_EQ(GaveUp(), 0);
  EXPECT_EQ(page.ready, 1);
}

// Without the page's own content policy, what the page fetches by itself
// after it is ready reaches the host: it is cancelled, never opened as a
// link, while a command sent the same way still arrives.
TEST_P(ChatPage, SubResourcesAfterReadyAreNotLinks) {
  OwnTemplate own("<!DOCTYPE html><html><body><p id=x>own</p></body></html>");
  PageHost page(Chromium());
  ASSERT_TRUE(page.WaitReady());
  ASSERT_EQ(page.Eval("document.getElementById('x').textContent"), "own");
  page.calls.clear();
  page.Eval(
      "new Image().src='http://127.0.0.1:9/a.png'; "
      "fetch('http://127.0.0.1:9/b').catch(function(){});"
      "new Image().src='https://127.0.0.1:9/c.png'; 1");
  PumpFor(700);
  EXPECT_TRUE(page.calls.empty()) << page.calls.front().first;
  page.Eval("new Image().src='webcall:loadprev'; 1");
  ASSERT_TRUE(WaitUntil([&] { return !page.calls.empty(); }, 5000));
  EXPECT_EQ(page.calls.front(), std::make_pair(std::string("webcall:loadprev"), true));
}

// A picture reaches the page as its own address, which the program serves;
// a page loads no other page's pictures and no key it was not given, and
// none of these loads is a command or a link.
TEST_P(ChatPage, PicturesComeFromThePagesOwnAddressesOnly) {
  PageHost a(Chromium()), b(Chromium());
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  const std::string png = PictureAddress(120, 90, "PNG", "png");
  a.Show(Msg("P1", "IMG", png));
  b.Show(Msg("Q1", "IMG", png));
  // Set once the page has seen the picture near its view.
  const std::string src = "document.querySelector('img.thumb').getAttribute('src') || ''";
  std::string own, others;
  ASSERT_TRUE(WaitUntil([&] { return !(own = a.Eval(src)).empty(); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return !(others = b.Eval(src)).empty(); }, 10000));
  EXPECT_EQ(own.rfind("vorelpic://", 0), 0u) << own;
  // The page's own address, up to its picture's key.
  const std::string prefix = own.substr(0, own.find('/', 11) + 1);
  EXPECT_TRUE(a->IsOwnPictureAddress(own)) << own;
  EXPECT_FALSE(a->IsOwnPictureAddress(others)) << others;
  EXPECT_TRUE(b->IsOwnPictureAddress(others)) << others;
  EXPECT_TRUE(WaitUntil(
      [&] { return a.Eval("document.querySelector('img.thumb').naturalWidth") == "120"; }, 10000));
  EXPECT_EQ(a.Eval("document.querySelector('img.thumb').offsetHeight"), "90");

  auto load = [](PageHost& aPage, const std::string& aUrl) {
    aPage.Eval(
        "window.__r = ''; var i = new Image(); i.onload = function () { __r = 'load'; };"
        "i.onerror = function () { __r = 'error'; }; i.src = " +
        JsStringLiteral(aUrl) + "; 1");
    std::string r;
    EXPECT_TRUE(WaitUntil([&] { return !(r = aPage.Eval("__r")).empty(); }, 10000)) << aUrl;
    return r;
  };
  a.calls.clear();
  // A live page's picture that no page has loaded yet (a page's renderer
  // may keep what it loaded for others that share it: one address is only
  // ever one picture).
  TPagePictures third([&](const std::string&) { return png; });
  const std::string thirds = third.Add("R1");
  TPagePicture picture;
  ASSERT_TRUE(TPagePictures::Load(QUrl(QString::fromStdString(thirds)), picture));
  EXPECT_EQ(load(a, thirds), "error") << "another page's picture";
  EXPECT_EQ(load(b, others), "load");
  EXPECT_EQ(load(a, prefix + "999"), "error") << "a key the page was not given";
  EXPECT_EQ(load(a, "vorelpic://p999999/1"), "error") << "no such page";
  // A message gone from the room has no picture any more.
  a.Show(Msg("P2", "IMG", png));
  a.stored.erase("P2");
  EXPECT_EQ(load(a, prefix + "2"), "error") << "a message no longer stored";
  PumpFor(300);
  EXPECT_TRUE(a.calls.empty()) << a.calls.front().first;
}

// ---- the Internet Explorer host

TEST(ChatPageIE, TheTemplateIsReadOncePerProcess) {
  // The program's template in a folder of its own, which nothing read yet.
  vorel::test::TestDir own("chat_page_once");
  std::filesystem::copy_file(std::filesystem::path(ChatPageTemplateDir()) / "talkv5.html.enc",
                             own.path() / "talkv5.html.enc");
  SetChatPageTemplateDir(own.path().string());
  {
    PageHost first(false);
    ASSERT_TRUE(first.WaitReady());
  }
  // Gone from the folder: a second read would find nothing.
  std::filesystem::remove(own.path() / "talkv5.html.enc");
  PageHost second(false);
  ASSERT_TRUE(second.WaitReady());
  EXPECT_EQ(second.ready, 1);
  EXPECT_EQ(second.Host()->findChild<QMessageBox*>("templateLoadFailure"), nullptr);
  SetChatPageTemplateDir("");
}

TEST(ChatPageIE, AMissingTemplateIsReportedAndNeverReady) {
  vorel::test::TestDir empty("chat_page_missing");
  SetChatPageTemplateDir(empty.path().string());
  PageHost page(false);
  ASSERT_TRUE(WaitUntil(
      [&] { return page.Host()->findChild<QMessageBox*>("templateLoadFailure") != nullptr; },
      5000));
  EXPECT_EQ(page.Host()->findChild<QMessageBox*>("templateLoadFailure")->text().toStdString(),
            "템플릿파일 로드 실패!!!");
  PumpFor(500);
  EXPECT_EQ(page.ready, 0);
  SetChatPageTemplateDir("");
}

TEST(ChatPageIE, ZoomByPercentages) {
  PageHost page(false);
  ASSERT_TRUE(page.WaitReady());
  TIEWebFrm* frm = talk::testing::FindOne<TIEWebFrm>(*page.Host());
  ASSERT_NE(frm, nullptr);
  // A step from an unchanged level shows what the level was.
  page->InitZoomLevel(9);
  EXPECT_TRUE(page.ZoomBecomes(3.0));
  page->IncZoomLevel();     // stays at 9
  page->InitZoomLevel(10);  // ignored
  page->DecZoomLevel();
  EXPECT_TRUE(page.ZoomBecomes(2.5)) << "from 9";
  page->InitZoomLevel(0);
  page->DecZoomLevel();  // stays at 0
  page->IncZoomLevel();
  EXPECT_TRUE(page.ZoomBecomes(1.05)) << "from 0";
  page->DecZoomLevel();
  EXPECT_TRUE(page.ZoomBecomes(1.0));

  // The frame's dashed border shows only while something is dragged over
  // the page: at rest no black frame surrounds the conversation.
  const auto edge = [frm] {
    const QImage img = frm->grab().toImage();
    return img.pixelColor(0, img.height() / 2);
  };
  EXPECT_GT(edge().lightness(), 150) << "a dark border at rest";
  frm->HandleDragHighlight(true);
  EXPECT_EQ(edge(), QColor(0, 0, 255)) << "no blue border while dragging";
  frm->HandleDragHighlight(false);
  EXPECT_GT(edge().lightness(), 150) << "the border stays after the drag";
}

TEST(ChatPageIE, SearchFamilyCountsAndSteps) {
  PageHost page(false);
  ASSERT_TRUE(page.WaitReady());
  for (const char* body : {"사과 하나", "배와 사과", "사과!"})
    page->AddTalkMessage(Msg(std::string("M") + body, "TEXT", body));
  page.Sync();
  EXPECT_EQ(page->IESearchText2("사과"), 3);
  int cnt = 0, pos = 0;
  EXPECT_FALSE(page->IESearchPrev("", cnt, pos)) << "at position 0";
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(page->IESearchNext("", cnt, pos));
    EXPECT_EQ(pos, i);
    EXPECT_EQ(cnt, 3);
  }
  EXPECT_FALSE(page->IESearchNext("", cnt, pos));
  EXPECT_EQ(pos, 3);
  EXPECT_TRUE(page->IESearchPrev("", cnt, pos));
  EXPECT_EQ(pos, 2);
  EXPECT_TRUE(page->IESearchPrev("", cnt, pos));
  EXPECT_FALSE(page->IESearchPrev("", cnt, pos)) << "at position 1";
  page->IESearchStop();
  EXPECT_EQ(page->IESearchText2("없는말"), 0);

  // The page's own find functions select the match; resetting clears it.
  EXPECT_EQ(page.Eval("iefindit('배와')"), "true");
  EXPECT_EQ(page.Eval("String(getSelection())"), "배와");
  page.Eval("ieresetfind()");
  EXPECT_EQ(page.Eval("String(getSelection())"), "");

  // Copy takes the page's selection to the clipboard.
  QApplication::clipboard()->clear();
  page.Eval(
      "var r=document.createRange();r.selectNodeContents(__vtMessageEls()[1]"
      ".querySelector('.bubble'));getSelection().removeAllRanges();getSelection().addRange(r);1");
  page->IECopyKeyPressed();
  EXPECT_TRUE(WaitUntil(
      [] { return QApplication::clipboard()->text().toStdString() == "배와 사과"; }, 5000))
      << QApplication::clipboard()->text().toStdString();
}

}  // namespace
}  // namespace talk

namespace talk {
namespace {

// A Korean conversation as the user sees it; checked by sampled pixels (text
// drawn in the bubbles), saved as a picture when VOREL_SCREENSHOT_DIR is set.
TEST(ChatPageShot, AKoreanConversationIsDrawn) {
  PageHost page(true, QSize(520, 560));
  ASSERT_TRUE(page.WaitReady());
  page->InitScript("me");
  page->setUseUrlSummary(1);
  const char* lines[][3] = {
      {"kim", "김철수", "안녕하세요! 오늘 회의는 오후 3시에 시작합니다."},
      {"me", "나", "네, 알겠습니다. 자료는 미리 보내 드릴게요."},
      {"kim", "김철수", "회의실은 7층 대회의실입니다.\r\n지도: https://example.com/map"},
      {"lee", "이영희", "저도 참석하겠습니다 \"확인\""},
      {"me", "나", "감사합니다 🙂"},
      {"kim", "김철수",
       "이것은 줄바꿈 시험입니다. 한국어 문장은 단어 단위로 나뉘어야 합니다. 이번 주 금요일 "
       "오후 세시에 회의실에서 뵙겠습니다."},
  };
  int n = 0;
  for (const auto& l : lines) {
    TTalkMessageArgs a = Msg("K" + std::to_string(n), "TEXT", l[2], l[0]);
    a.TalkUserName = l[1];
    a.Date = "2026-12-14 14:0" + std::to_string(n) + ":00.000";
    a.ReadCnt = n % 2;
    page->AddTalkMessage(a);
    ++n;
  }
  TTalkMessageArgs file = Msg("K9", "BIN", "", "lee");
  file.TalkUserName = "이영희";
  file.FileName = "분기보고서_최종.pdf";
  file.FileKBSize = "1,024KB";
  page->AddTalkMessage(file);
  page->setIsMoreMsg(true);
  page->ScrollIntoViewBottom();
  page.Sync();
  // Text pixels: dark ones inside the page area, once the compositor has
  // drawn the page (a frame or two after the calls have run).
  const auto darkPixels = [](const QImage& aShot) {
    int dark = 0;
    for (int y = 0; y < aShot.height(); y += 2)
      for (int x = 0; x < aShot.width(); x += 2)
        if (qGray(aShot.pixel(x, y)) < 90) ++dark;
    return dark;
  };
  QImage shot;
  EXPECT_TRUE(WaitUntil([&] {
    shot = page.Window()->grab().toImage();
    return !shot.isNull() && darkPixels(shot) > 200;
  })) << "no text drawn: "
      << darkPixels(shot) << " dark pixels";
  ASSERT_FALSE(shot.isNull());
  // The long Korean message takes several lines, each ending at a space:
  // no word is broken inside ("시험입니|다." was).
  const std::string breaks = page.Eval(
      "(() => { const b = __vtMessageEls()[5].querySelector('.bubble'); const t = b.firstChild;"
      " const r = document.createRange(); let top = null, out = [];"
      " for (let i = 0; i < t.length; ++i) { r.setStart(t, i); r.setEnd(t, i + 1);"
      "   const y = Math.round(r.getBoundingClientRect().top);"
      "   if (top !== null && y > top + 2) out.push(t.data[i - 1] === ' ' ? 'space' : "
      "t.data.substr(i - 2, 4));"
      "   top = y; }"
      " return out.join(','); })()");
  EXPECT_NE(breaks, "") << "the message fits one line: nothing checked";
  EXPECT_EQ(breaks.find_first_not_of("space,"), std::string::npos) << breaks;
  const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
  if (!dir.isEmpty()) shot.save(dir + "/chatpage-korean.png");
}

// Pixels of the rectangle whose red, green and blue differ noticeably: on
// a white bubble with dark grey text, the colour fringes of sub-pixel text;
// and pixels dark enough to be the strokes of text.
struct TextPixels {
  int fringes = 0;
  int dark = 0;
};
TextPixels CountTextPixels(const QImage& aShot, const QRect& aRect) {
  TextPixels n;
  const QRect r = aRect.intersected(aShot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = aShot.pixel(x, y);
      const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
      const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
      if (hi - lo > 40) ++n.fringes;
      if (qGray(p) < 120) ++n.dark;
    }
  return n;
}

void CheckBitmapFontPixels(bool aChromium) {
  PageHost page(aChromium, QSize(480, 300));
  ASSERT_TRUE(page.WaitReady());
  page->InitScript("me");
  // More than a window of messages: the page scrolls, the bars stay put.
  for (int i = 0; i < 12; ++i)
    page->AddTalkMessage(Msg("T" + std::to_string(i), "TEXT",
                             "글자 모양을 봅니다 The quick brown fox " + std::to_string(i)));
  page->ScrollIntoViewTop();
  page.Sync();
  const std::string box = page.Eval(
      "(() => { const r = document.querySelector('.bubble').getBoundingClientRect();"
      " return [r.left, r.top, r.width, r.height].map(Math.round).join(' '); })()");
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%d %d %d %d", &x, &y, &w, &h), 4) << box;
  // The bubble less its rounded corners and its shadow, in the view's
  // pixels (no zoom).
  const QRect bubble(x + 4, y + 2, w - 8, h - 4);
  auto* view = page.Window()->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  const auto holdGap = [&] {
    return page.Eval(
        "showScrollHoldMsg('kim', '김철수', '미리보기', 1); "
        "Math.round(innerHeight - document.getElementById('hold')"
        ".getBoundingClientRect().bottom)");
  };
  EXPECT_EQ(holdGap(), "8");

  TextPixels on;
  ASSERT_TRUE(WaitUntil(
      [&] {
        on = CountTextPixels(view->grab().toImage(), bubble);
        return on.fringes > 30;
      },
      15000))
      << "no sub-pixel text with the option on: " << on.fringes << " fringes, " << on.dark
      << " dark";

  page->setUseBitmapFont();
  page.Sync();
  // While the page redraws, a grab can catch a frame without its text:
  // no fringes and no strokes. Wait for a frame with both settled.
  TextPixels off;
  EXPECT_TRUE(WaitUntil(
      [&] {
        off = CountTextPixels(view->grab().toImage(), bubble);
        return off.fringes == 0 && off.dark > on.dark / 2;
      },
      15000))
      << off.fringes << " fringes and " << off.dark << " dark pixels with the option off";
  EXPECT_EQ(off.fringes, 0) << "colour fringes with the option off";
  EXPECT_GT(off.dark, on.dark / 2) << "the text is still drawn";
  EXPECT_EQ(holdGap(), "8") << "the hold bar left the window's bottom";
  const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
  if (!dir.isEmpty())
    view->grab().save(
        dir + (aChromium ? "/chatpage-bitmapfont-chromium.png" : "/chatpage-bitmapfont-ie.png"));
}

// "클리어타입 폰트사용" off: the page's text is drawn without sub-pixel colour
// fringes although the desktop's font settings ask for them (the test
// environment's do), and the bars fixed to the window's bottom stay there;
// in either host.
TEST(ChatPageShot, TheBitmapFontDrawsTextWithoutColourFringes) {
  for (bool chromium : {true, false}) {
    SCOPED_TRACE(chromium ? "Chromium host" : "IE host");
    CheckBitmapFontPixels(chromium);
  }
}

}  // namespace
}  // namespace talk
