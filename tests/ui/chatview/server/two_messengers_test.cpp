// Two messengers against the loopback talk server (offscreen, or under a
// private Xvfb with VOREL_CHAT_VIEW_XVFB=1): a@x.com signs
// in here and opens a chat window (the real window, talk view and chat
// page); b@x.com is the session driver, another process. A text typed into
// A's window reaches B, and once B reads it, its read count on A's page
// falls to none. A picture pasted into A's window reaches B as a
// message whose body is the picture's thumbnail.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>

#include <chrono>
#include <memory>
#include <string>

#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "tests/core/integration/talk_mgr_session.h"
#include "tests/foundation/test_support.h"
#include "tests/support/peer_process.h"
#include "tests/support/session_driver/driver_protocol.h"
#include "tests/ui/chatpage/page_eval.h"
#include "tests/ui/widget_find.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/msg_input.h"
#include "ui/chatpage/web_browser.h"
#include "ui/chatview/chat_view_talk.h"

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

// The main window as the session sees it: chat windows are the real ones.
class ChatMainWindow : public FakeMainWindow {
 public:
  TChatFormFactory ChatFormFactory() override { return &MakeChatForm; }
};

std::string Tail(const std::vector<std::string>& aLines) {
  std::string out;
  for (size_t i = aLines.size() > 12 ? aLines.size() - 12 : 0; i < aLines.size(); ++i)
    out += aLines[i] + "\n";
  return out;
}

TEST(TwoMessengers, ATextTypedInAsWindowReachesBAndItsReadCountFalls) {
  vorel::test::TestDir dir("chatview_two_messengers");
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [](const std::string& aAddr) {
        return std::vector<std::string>{"--address",
                                        aAddr,
                                        "--login-box-now",
                                        "--org-chart",
                                        DEMO_ORG_CHART,
                                        "--user",
                                        "talkid=TA;userid=a@x.com;authnum=400001",
                                        "--user",
                                        "talkid=TB;userid=b@x.com;authnum=400002"};
      },
      addr);
  ASSERT_TRUE(server);
  const auto pump = [](const std::function<bool()>& aDone, std::chrono::milliseconds aFor) {
    const auto end = std::chrono::steady_clock::now() + aFor;
    while (!aDone()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  };

  InstallTalkChatView();
  ChatMainWindow window;
  auto mgr = std::make_unique<TTalkMgr>(HeadlessEnv((dir.path() / "a").string(), addr, &window));
  ASSERT_EQ(DeviceLogin(*mgr, *server, "a@x.com"), 0);
  ASSERT_TRUE(pump([&] { return mgr->Active(); }, 20s));

  vorel::test::PeerProcess b;
  ASSERT_TRUE(b.StartWithInput(SESSION_DRIVER_PATH,
                               {"--home", (dir.path() / "b").string(), "--server", addr}, 20s));
  const auto line = [&](const std::string& aLine) {
    return pump([&] { return b.WaitForLine(aLine, 5ms); }, 30s);
  };
  b.Send("login b@x.com 400002");
  ASSERT_TRUE(line("ACTIVE")) << Tail(b.Lines());

  // A opens the room with B: a chat window with the talk view.
  TSimpleUserList users;
  users.push_back(std::make_unique<TSimpleUser>("TB#b@x.com", "B"));
  bool created = false;
  auto form = mgr->ChatRoomMgr()->showChatRoomForm("TB#b@x.com", users, false, created);
  ASSERT_TRUE(form);
  TfrmChat* chat = static_cast<TChatFormRef*>(form.get())->Form();
  ASSERT_NE(chat, nullptr);
  auto* view = dynamic_cast<TFrameChatViewTalk*>(chat->FrameChatView());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pump([&] { return chat->getChatRoom()->Show() && chat->Inited(); }, 60s));
  const auto eval = [&](const std::string& aScript) {
    auto state = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    EXPECT_TRUE(test::RunInPage(*talk::testing::FindOne<TFrmWebBrowser>(*view), aScript,
                                [state](const std::string& aResult) {
                                  state->first = true;
                                  state->second = aResult;
                                }));
    EXPECT_TRUE(pump([&] { return state->first; }, 10s)) << aScript;
    return state->second;
  };

  // Typed in A's window and sent with the input.
  const std::string text = "안녕하세요, 회의 자료 보냈습니다";
  talk::testing::FindOne<TFrmMsgInput>(*view)->mmMsg->setPlainText(QString::fromStdString(text));
  talk::testing::FindOne<TFrmMsgInput>(*view)->SendInputTextMsg();
  ASSERT_EQ(eval("__vtMessageCount()"), "1");
  EXPECT_EQ(eval("__vtMessageEls()[0].querySelector('.bubble').textContent"), text);
  // The server took it: the sent flag clears.
  ASSERT_TRUE(pump(
      [&] { return eval("__vtMessageEls()[0].querySelector('.status').textContent") == ""; }, 30s));
  EXPECT_EQ(eval("__vtMessageEls()[0].querySelector('.readcnt').textContent"), "1");

  // B has it, with the same text.
  ASSERT_TRUE(pump(
      [&] {
        for (const std::string& l : b.Lines()) {
          vorel::test::TStoredLine s;
          if (vorel::test::ParseStored(l, s) && s.Hash == vorel::test::TextHash(text)) return true;
        }
        return false;
      },
      30s))
      << Tail(b.Lines());

  // B reads it: A's page shows no one left to read it.
  // (B's room comes to be once its sync has applied the message: until then
  // the driver answers "ERROR no room", and the read is asked again.)
  const auto readSent = [&] {
    for (const std::string& l : b.Lines())
      if (l.rfind("READ TA#a@x.com ", 0) == 0) return true;
    return false;
  };
  for (int i = 0; i < 60 && !readSent(); ++i) {
    b.Send("read TA#a@x.com");
    pump(readSent, 500ms);
  }
  ASSERT_TRUE(readSent()) << Tail(b.Lines());
  ASSERT_TRUE(pump(
      [&] { return eval("__vtMessageEls()[0].querySelector('.readcnt').textContent") == ""; }, 30s))
      << Tail(b.Lines()) << Tail(server->Lines());

  // "복사" of the message's menu (opened from the page) puts its text on
  // the desktop's clipboard.
  QGuiApplication::clipboard()->setText("before");
  eval("__vtMessageEls()[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true})); 1");
  ASSERT_TRUE(pump([&] { return view->pmMsgMan->isVisible(); }, 10s));
  view->pmMsgMan->hide();
  for (QAction* a : view->pmMsgMan->actions())
    if (a->text() == "복사") a->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);

  // A picture pasted into A's window: the preview is answered OK, the
  // picture is stored and sent with its thumbnail as the body.
  QImage picture(240, 120, QImage::Format_RGB32);
  {
    QPainter p(&picture);
    p.fillRect(0, 0, 120, 120, QColor(220, 30, 30));
    p.fillRect(120, 0, 120, 120, QColor(30, 30, 220));
  }
  QGuiApplication::clipboard()->setImage(picture);
  int previews = 0;
  gTalkViewDesktop().ConfirmPicture = [&](QWidget*, const QImage& aShown) {
    ++previews;
    return aShown.size() == picture.size();
  };
  view->sendClipboardBitmap();
  gTalkViewDesktop().ConfirmPicture = nullptr;
  EXPECT_EQ(previews, 1);
  ASSERT_EQ(eval("__vtMessageCount()"), "2");
  // A's page shows the thumbnail, decoded (120 pixels wide).
  const std::string thumbWidth =
      "(function(){var i=__vtMessageEls()[1].querySelector('img.thumb');"
      "return i ? String(i.naturalWidth) : 'none';})()";
  EXPECT_TRUE(pump([&] { return eval(thumbWidth) == "120"; }, 10s))
      << eval("__vtMessageEls()[1].outerHTML");

  // B stores it; its body is the JPEG thumbnail, 120 pixels wide, red on
  // the left and blue on the right.
  const std::string thumbPrefix = "data:image/jpg;base64,";
  std::string thumbBody;
  const auto findThumb = [&] {
    for (const std::string& l : b.Lines()) {
      const auto w = vorel::test::SplitWords(l);
      if (w.size() == 6 && w[0] == "DUMP" && w[5].rfind(thumbPrefix, 0) == 0) {
        thumbBody = w[5];
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i < 60 && !findThumb(); ++i) {
    b.Send("dump TA#a@x.com");
    pump(findThumb, 500ms);
  }
  ASSERT_TRUE(findThumb()) << Tail(b.Lines()) << Tail(server->Lines());
  const QImage thumb = QImage::fromData(
      QByteArray::fromBase64(QByteArray::fromStdString(thumbBody.substr(thumbPrefix.size()))),
      "JPG");
  ASSERT_FALSE(thumb.isNull());
  EXPECT_EQ(thumb.width(), 120);
  EXPECT_EQ(thumb.height(), 60);
  const QColor left = thumb.pixelColor(20, 30), right = thumb.pixelColor(100, 30);
  EXPECT_GT(left.red(), 180);
  EXPECT_LT(left.blue(), 80);
  EXPECT_GT(right.blue(), 180);
  EXPECT_LT(right.red(), 80);

  // A picture of A's window, for people to look at (the page's own
  // pictures are checked above).
  const QString shots = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    pump([] { return false; }, 1200ms);
    chat->grab().toImage().save(shots + "/chatview-two-messengers.png");
  }

  b.Send("quit");
  b.WaitForLine("BYE", 10s);
  QPointer<TfrmChat> guard(chat);
  chat->close();
  pump([] { return false; }, 100ms);
  delete guard.data();
}

}  // namespace
}  // namespace talk::testing
