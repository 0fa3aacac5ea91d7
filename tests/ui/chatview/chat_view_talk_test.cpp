// The talk view over a real room (scratch database, recording collaborators):
// with the real chat page, a room's stored messages come up in the page,
// paging back loads older ones at the top, read marks lower the read counts,
// a typed text is sent and shown at once and its sent flag follows the
// publish result, and the chat commands are consumed; with a recording
// bridge, the checks that need no engine (secret-room input, commands that
// act on the room, file checks, which messages flash the window).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "core/export/export_work.h"
#include "core/rooms/emoticon.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/rooms/room_buddies.h"
#include "core/settings/macro_mgr.h"
#include "foundation/app/addon_launcher.h"
#include "foundation/app/app_option.h"
#include "foundation/app/proj_def.h"
#include "foundation/crypto/base64.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_util.h"
#include "platform/qt/popup_accessibility.h"
#include "tests/core/export/export_test_util.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/support/encoded_picture.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_pictures.h"
#include "tests/ui/chatpage/chat_page_support.h"
#include "tests/ui/chatpage/page_eval.h"
#include "tests/ui/modal_watch.h"
#include "tests/ui/widget_find.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/drop_invite.h"
#include "ui/chat/msg_input.h"
#include "ui/chat/room_dialogs.h"
#include "ui/chatpage/search_obj.h"
#include "ui/chatpage/web_browser.h"
#include "ui/chatview/chat_view_talk.h"
#include "ui/chatview/talk_view_logic.h"
#include "ui/profile/user_profile_detail.h"
#include "ui/settings/macro_frame.h"

namespace talk::testing {
namespace {

using test::PumpFor;
using test::TRecordingBrowser;
using test::WaitUntil;

constexpr const char* kGroupId = "RM$AB1220241214";
constexpr const char* kSecretId = "SM$AB1220241214";

// The view in a plain window, bound to a room.
class ViewHost {
 public:
  explicit ViewHost(std::unique_ptr<TFrmWebBrowser> aBrowser = nullptr) {
    window_ = std::make_unique<QWidget>();
    window_->resize(420, 640);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new TFrameChatViewTalk(window_.get(), std::move(aBrowser));
    layout->addWidget(view_);
    view_->OnChatViewClose = [this] { ++closes; };
    view_->OnChatViewNewMsg = [this] { ++newMsgs; };
    view_->OnInitComplete = [this] { ++inits; };
    window_->show();
  }
  ~ViewHost() {
    view_->setChatRoom(nullptr);
    view_->Deinit();
    window_.reset();
  }
  TFrameChatViewTalk* operator->() { return view_; }
  TFrameChatViewTalk* View() { return view_; }
  QWidget* Window() { return window_.get(); }

  std::string Eval(const std::string& aScript) {
    auto state = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    EXPECT_TRUE(test::RunInPage(*talk::testing::FindOne<TFrmWebBrowser>(*view_), aScript,
                                [state](const std::string& aResult) {
                                  state->first = true;
                                  state->second = aResult;
                                }));
    EXPECT_TRUE(WaitUntil([&] { return state->first; }, 10000)) << aScript;
    return state->second;
  }
  // The bubbles' texts from top to bottom, each followed by "|".
  std::string Bubbles() {
    return Eval(
        "[...__vtMessageEls()].map(function(e){return e.querySelector('.bubble').textContent + "
        "'|';}).join('')");
  }

  int closes = 0, newMsgs = 0, inits = 0;

 private:
  std::unique_ptr<QWidget> window_;
  TFrameChatViewTalk* view_ = nullptr;
};

class TalkView : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    gTalkViewDesktop() = {};
  }
  void TearDown() override {
    gTalkViewDesktop() = {};
    RoomFixture::TearDown();
  }
  std::shared_ptr<TChatRoom> Group() {
    return mgr->addChatRoom(kGroupId, Users({{kLee, "Lee"}, {kPark, "Park"}}), false, true);
  }
  // n messages a minute apart on 2024-03-01 from 10:00, alternately Lee's
  // and the user's own (to both members).
  void Store(const std::string& aRoomId, int n) {
    for (int i = 0; i < n; ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "2024-03-01 %02d:%02d:00.000", 10 + i / 60, i % 60);
      const bool mine = i % 2 == 1;
      TJson m = Incoming(aRoomId, "M" + std::to_string(i), mine ? kKim : kLee, date);
      m["body"] = "본문 " + std::to_string(i);
      if (mine) {
        m["to"] = std::string(kLee) + ";" + kPark;
        m["rcnt"] = 2;
      }
      dir.db->insertTalkMsg(aRoomId, m, msSendOK);
    }
  }
  std::string Expected(int aFrom, int aTo) {
    std::string s;
    for (int i = aFrom; i <= aTo; ++i) s += "본문 " + std::to_string(i) + "|";
    return s;
  }
};

// One engine for the whole conversation: bring-up, paging, read counts,
// sending and commands, then a picture of it.
TEST_F(TalkView, ARoomsConversationInTheRealPage) {
  auto room = Group();
  Store(room->RoomId(), 25);
  ViewHost host;
  host->setChatRoom(room);
  // The page's profile is loaded once the room is shown.
  ASSERT_TRUE(WaitUntil([&] { return room->Show(); }, 60000)) << "page never ready";
  EXPECT_EQ(host.inits, 1);
  EXPECT_TRUE(room->Show());

  // The newest 20 at the bottom, in date order, with the button for more.
  EXPECT_EQ(host.Bubbles(), Expected(5, 24));
  EXPECT_EQ(host.Eval("getComputedStyle(document.getElementById('prev')).display"), "block");
  EXPECT_EQ(host->CaptionTitle().empty(), false);

  // Paging back: the page's own command for earlier messages.
  host.Eval("location.href='webcall:loadprev'; 1");
  ASSERT_TRUE(WaitUntil([&] { return host.Eval("__vtMessageCount()") == "25"; }, 15000));
  EXPECT_EQ(host.Bubbles(), Expected(0, 24));
  EXPECT_EQ(host.Eval("getComputedStyle(document.getElementById('prev')).display"), "none");

  // The find bar over the page: "본문 2" is in messages 2 and 20 to 24; the
  // arrows step through them.
  host->imgSearch->click();
  auto* box = host->findChild<QLineEdit*>("edtSearch");
  auto* label = host->findChild<QLabel*>("lbFindResult");
  ASSERT_TRUE(box && label);
  box->setText("본문 2");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(box, &enter);
  auto* prev = host->findChild<QToolButton*>("imgPrev");
  auto* next = host->findChild<QToolButton*>("imgNext");
  struct Step {
    QToolButton* click;  // none: the search itself
    const char* shown;
  };
  for (const Step& st :
       {Step{nullptr, "1 / 6"}, Step{next, "2 / 6"}, Step{next, "3 / 6"}, Step{prev, "2 / 6"}}) {
    if (st.click) st.click->click();
    EXPECT_TRUE(WaitUntil([&] { return label->text() == st.shown; }, 10000))
        << st.shown << " shows " << label->text().toStdString();
  }
  host->imgSearch->click();
  EXPECT_EQ(label->text(), "0 / 0");

  // Read counts: the user's own messages went to two members; Lee, who
  // wrote after each, has read them all. Park's mark at 10:10:30 lowers
  // those up to then to none left.
  auto readCnt = [&](int aIndex) {
    return host.Eval("__vtMessageEls()[" + std::to_string(aIndex) +
                     "].querySelector('.readcnt').textContent");
  };
  EXPECT_EQ(readCnt(1), "1");
  EXPECT_EQ(readCnt(11), "1");
  room->recvNewMsgRead(kPark, RoomDate("2024-03-01 10:10:30.000"), true);
  host.Eval("1");
  EXPECT_EQ(readCnt(1), "");
  EXPECT_EQ(readCnt(9), "");
  EXPECT_EQ(readCnt(11), "1") << "written after the mark";
  room->recvNewMsgRead(kPark, RoomDate("2024-03-01 10:30:00.000"), true);
  host.Eval("1");
  EXPECT_EQ(readCnt(11), "");
  EXPECT_EQ(readCnt(9), "") << "a range is lowered once";

  // A new message of Lee's arrives while the reader is at the end.
  TJson late = Incoming(room->RoomId(), "N1", kLee, "2024-03-01 11:00:00.000");
  late["body"] = "새 소식";
  dir.db->insertTalkMsg(room->RoomId(), late, msSendOK);
  const int flashes = host.newMsgs;
  room->recvNewMsg();
  host.Eval("1");
  EXPECT_EQ(host.Eval("__vtMessageCount()"), "26");
  EXPECT_EQ(host.Eval("__vtMessageEls()[25].querySelector('.bubble').textContent"), "새 소식");
  EXPECT_GT(host.newMsgs, flashes);

  // A picture of Lee's: the page gets its address, and the picture is read
  // from the room's stored message when the page asks for it.
  const QByteArray png = vorel::test::EncodedPicture(120, 90, "PNG", QColor(40, 160, 90));
  ASSERT_FALSE(png.isEmpty());
  TJson pic = Incoming(room->RoomId(), "P1", kLee, "2024-03-01 11:01:00.000");
  pic["type"] = "IMG";
  pic["body"] = png.toBase64().toStdString();
  pic["attach"] = "사진.png";
  pic["attachsz"] = png.size();
  dir.db->insertTalkMsg(room->RoomId(), pic, msSendOK);
  room->recvNewMsg();
  const std::string thumb = "__vtMessageEls()[26].querySelector('img.thumb')";
  EXPECT_TRUE(WaitUntil([&] { return host.Eval(thumb + ".naturalWidth") == "120"; }, 15000));
  EXPECT_EQ(host.Eval(thumb + ".getAttribute('src')").rfind("vorelpic://", 0), 0u);

  // Typed text goes out through the room and shows at once as being sent.
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->mmMsg->setPlainText("안녕하세요 <b>");
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->SendInputTextMsg();
  ASSERT_EQ(published.size(), 1u);
  const std::string sentId = Pub(0).value("id", "");
  host.Eval("1");
  EXPECT_EQ(host.Eval("__vtMessageCount()"), "28");
  EXPECT_EQ(host.Eval("__vtMessageEls()[27].querySelector('.bubble').textContent"),
            "안녕하세요 <b>");
  EXPECT_EQ(host.Eval("__vtMessageEls()[27].querySelector('.status').textContent"), "전송중");
  room->FOnMsgPubCompleteEvent(sentId, RoomDate("2024-03-01 11:05:00.000"), msSendOK);
  host.Eval("1");
  EXPECT_EQ(host.Eval("__vtMessageEls()[27].querySelector('.status').textContent"), "");
  EXPECT_EQ(host.Eval("__vtMessageEls()[27].querySelector('.date').textContent"), "11:05");

  // Chat commands typed into the input are consumed, not sent.
  const uint8_t level = vorel::gLoggerLevel.load();
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->mmMsg->setPlainText(">loglevel 1");
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->SendInputTextMsg();
  EXPECT_EQ(vorel::gLoggerLevel.load(), 1);
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->mmMsg->setPlainText(">loglevel 7");
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->SendInputTextMsg();
  EXPECT_EQ(vorel::gLoggerLevel.load(), 1) << "out of range changes nothing";
  vorel::gLoggerLevel.store(level);
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->mmMsg->setPlainText(">close");
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->SendInputTextMsg();
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(published.size(), 1u);
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->mmMsg->setPlainText(">loglevel");
  talk::testing::FindOne<TFrmMsgInput>(*host.View())->SendInputTextMsg();
  ASSERT_EQ(published.size(), 2u) << "without a parameter it is a message";
  host.Eval("1");
  EXPECT_EQ(host.Eval("__vtMessageEls()[28].querySelector('.bubble').textContent"), ">loglevel");

  // A picture of the conversation.
  host.View()->doScroll(true, true);
  host.Eval("1");
  PumpFor(1200);
  const QImage shot = host.Window()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  const QString shots = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
  if (!shots.isEmpty()) shot.save(shots + "/chatview-conversation.png");
}

// ---- Without an engine -------------------------------------------------------------

class TalkViewRecorded : public TalkView {
 protected:
  // The note bubble the user reads while it shows, else empty.
  static std::string Note(ViewHost& aHost) {
    return aHost->popNoti->isVisible() ? aHost->txtPopup->text().toStdString() : std::string();
  }
  std::unique_ptr<ViewHost> Host(const std::shared_ptr<TChatRoom>& aRoom) {
    auto browser = std::make_unique<TRecordingBrowser>();
    recorded = browser.get();
    auto host = std::make_unique<ViewHost>(std::move(browser));
    (*host)->setChatRoom(aRoom);
    return host;
  }
  int Count(const std::string& aNeedle) const {
    int n = 0;
    for (const auto& s : recorded->Scripts)
      if (s.find(aNeedle) != std::string::npos) ++n;
    return n;
  }
  // Rebuilds the page's message ids from what the view told it since the
  // last call (appended at the bottom, put above at the top).
  void ApplyToPage(std::vector<std::string>& aPage) {
    for (const std::string& s : recorded->Scripts) {
      const bool top = s.rfind("AddTalkMessageAtTop([", 0) == 0;
      if (!top && s.rfind("AddTalkMessage([", 0) != 0) continue;
      // [0,"TEXT","<id>",...
      const size_t open = s.find(",\"", s.find(",\"") + 1) + 2;
      const std::string id = s.substr(open, s.find('"', open) - open);
      if (top)
        aPage.insert(aPage.begin(), id);
      else
        aPage.push_back(id);
    }
    recorded->Scripts.clear();
  }
  TRecordingBrowser* recorded = nullptr;
};

TEST_F(TalkViewRecorded, ASecretRoomWaitsForItsKeyWithTheInputDisabled) {
  auto room = mgr->addChatRoom(kSecretId, Users({{kLee, "Lee"}}), true, true);
  ASSERT_TRUE(room->SecretKey().empty());
  auto host = Host(room);
  TFrmMsgInput* input = talk::testing::FindOne<TFrmMsgInput>(*(*host).View());
  EXPECT_FALSE(input->mmMsg->isEnabled());
  EXPECT_EQ(input->mmMsg->toPlainText().toStdString(),
            "상대방의 비밀대화 수락을 기다리고 있습니다.");
  EXPECT_FALSE((*host)->miAddUser->isEnabled());

  // A report of a key that is not there leaves the input closed.
  room->FOnChatRoomSecretKeyAssign(true);
  EXPECT_FALSE(input->mmMsg->isEnabled());
  room->FOnChatRoomSecretKeyAssign(false);
  EXPECT_FALSE(input->mmMsg->isEnabled());
  // The room's key arrives: the room reports it and the input opens.
  room->setSecretKey("0123456789abcdef");
  EXPECT_TRUE(input->mmMsg->isEnabled());
  EXPECT_TRUE(input->btSend->isEnabled());
  EXPECT_EQ(input->mmMsg->toPlainText().toStdString(), "");

  // ">초대" does nothing in a secret room and nothing is sent.
  EXPECT_TRUE((*host)->doMarkDown(">초대 EF56;GH78"));
  PumpFor(100);
  EXPECT_TRUE(published.empty());
}

TEST_F(TalkViewRecorded, CommandsActOnTheRoomAndOthersAreSent) {
  auto room = Group();
  auto host = Host(room);
  // ">초대" with two talk ids invites both in a group room.
  EXPECT_TRUE((*host)->doMarkDown(">초대 GH78;0001"));
  ASSERT_TRUE(WaitUntil([&] { return !published.empty(); }, 5000));
  EXPECT_EQ(Pub(0).value("scmd", ""), "iv");
  EXPECT_TRUE(room->getTalkUser("GH78"));
  const size_t afterInvite = published.size();
  // ">c" with a word closes; ">x" and "> close" are messages.
  EXPECT_TRUE((*host)->doMarkDown(">c now"));
  EXPECT_EQ(host->closes, 1);
  (*host)->OnInpugBoxMsgWrited(">x", false, false);
  (*host)->OnInpugBoxMsgWrited("> close", false, false);
  ASSERT_EQ(published.size(), afterInvite + 2);
  EXPECT_EQ(host->closes, 1);
  // ">e" asks first; No keeps the room.
  std::vector<std::string> asked;
  gTalkViewDesktop().AskYesNo = [&](QWidget*, const std::string& aText) {
    asked.push_back(aText);
    return false;
  };
  EXPECT_TRUE((*host)->doMarkDown(">나가기"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            "대화방에서 나가면 해당 대화방의 메시지가 삭제됩니다. 대화방에서 나가시겠습니까?");
  EXPECT_EQ(published.size(), afterInvite + 2);
  // ">f" sends the chosen file, then the typed text.
  const std::string file = dir.Path() + "보고서.txt";
  std::ofstream(file) << "hello";
  gTalkViewDesktop().ChooseFile = [&](QWidget*) { return file; };
  talk::testing::FindOne<TFrmMsgInput>(*(*host).View())->mmMsg->setPlainText("첨부합니다");
  EXPECT_TRUE((*host)->doMarkDown(">file"));
  ASSERT_EQ(published.size(), afterInvite + 4);
  EXPECT_EQ(published[afterInvite + 2]->FRequestJson.value("type", ""), "BIN");
  EXPECT_EQ(published[afterInvite + 3]->FRequestJson.value("type", ""), "TEXT");
}

TEST_F(TalkViewRecorded, AGroupwareLinkOpensThroughTheChartsSignIn) {
  std::vector<std::string> opened;
  env.OpenGWWebPage = [&](const std::string& aUrl, const std::string& aParam,
                          const std::string& aMethod, bool aReqDir, const std::string& aTmp) {
    opened.push_back(aUrl + "|" + aParam + "|" + aMethod + "|" + (aReqDir ? "dir" : "") + "|" +
                     aTmp);
  };
  auto host = Host(Group());
  (*host)->onWebCmdCall("webcall:gwlink,http://gw.example/approval/7", true);
  ASSERT_TRUE(WaitUntil([&] { return !opened.empty(); }, 5000));
  EXPECT_EQ(opened, std::vector<std::string>{
                        "http://gw.example/approval/7||get|dir|86Q494VCK9R46VD6QG.uoyd"});
}

TEST_F(TalkViewRecorded, ADroppedListRowInvitesItsTalkIdAndOtherObjectsAreFiles) {
  // The platform's drag sources, as the program installs them.
  gTalkViewDesktop().DroppedInviteTalkIds = PlatformTalkViewDesktop().DroppedInviteTalkIds;
  auto room = Group();
  auto host = Host(room);
  QListWidget list;
  auto* row = new QListWidgetItem("Choi", &list);
  row->setData(kDropTalkIdRole, QString("GH78"));
  list.setCurrentItem(row);
  ASSERT_TRUE(room->getTalkUser("GH78") == nullptr);
  // Dropped on the page (the bridge's drop event) and on the input.
  ASSERT_TRUE(
      talk::testing::FindOne<TFrmWebBrowser>(*(*host).View())->OnObjectInputComplete(&list));
  ASSERT_TRUE(WaitUntil([&] { return !published.empty(); }, 5000));
  EXPECT_EQ(Pub(0).value("scmd", ""), "iv");
  EXPECT_TRUE(room->getTalkUser("GH78"));
  // A row without a talk id is taken and invites no one.
  list.setCurrentItem(new QListWidgetItem("nobody", &list));
  EXPECT_TRUE(talk::testing::FindOne<TFrmMsgInput>(*(*host).View())->OnObjectInputComplete(&list));
  QLabel other;
  EXPECT_FALSE(talk::testing::FindOne<TFrmMsgInput>(*(*host).View())->OnObjectInputComplete(&other))
      << "a file drop, then";
  PumpFor(100);
  EXPECT_EQ(published.size(), 1u);
}

TEST_F(TalkViewRecorded, FilesAreCheckedBeforeAnythingIsSent) {
  auto room = Group();
  env.FileUploadLimitBytes = [] { return int64_t{1} << 20; };
  mgr = std::make_unique<TChatRoomMgr>(env);
  room = Group();
  auto host = Host(room);
  const std::string empty = dir.Path() + "empty.bin";
  std::ofstream(empty).close();
  const std::string big = dir.Path() + "big.bin";
  std::ofstream(big) << std::string((1 << 20) + 1, 'x');
  const std::string fits = dir.Path() + "fits.bin";
  std::ofstream(fits) << std::string(1 << 20, 'x');

  (*host)->doMsgSend(empty, true, "");
  EXPECT_EQ(Note(*host), "해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. ");
  (*host)->doMsgSend(dir.Path() + "missing.bin", true, "");
  EXPECT_EQ(Note(*host).rfind("해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. ", 0),
            0u);
  (*host)->doMsgSend(big, true, "");
  EXPECT_EQ(Note(*host), "파일은 최대 1MB까지 전송 할 수 있습니다.");
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(Count("AddTalkMessage"), 0);

  (*host)->doMsgSend("", true, fits);  // the path in the second argument
  ASSERT_EQ(published.size(), 0u) << "the room needs a name to send";
  (*host)->doMsgSend("fits.bin", true, fits);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Count("AddTalkMessage"), 1);
}

TEST_F(TalkViewRecorded, APictureThatCannotBeSavedIsReportedAndNotSent) {
  auto room = Group();
  auto host = Host(room);
  QImage picture(40, 30, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  EXPECT_TRUE((*host)->SendPictureAsFile(picture, "이미지_"));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Pub(0).value("type", ""), "IMG");
  EXPECT_EQ(Pub(0).value("attach", "").rfind("이미지_", 0), 0u);

  // The file store is a file, not a folder: nothing can be saved there.
  std::filesystem::remove_all(env.FileStorePath);
  std::ofstream(env.FileStorePath.substr(0, env.FileStorePath.size() - 1)) << "x";
  room->TalkMgr()->FileStorePath = env.FileStorePath;
  EXPECT_FALSE((*host)->SendPictureAsFile(picture, "스크린_"));
  EXPECT_EQ(Note(*host), "이미지를 저장하지 못했습니다.");
  EXPECT_EQ(published.size(), 1u);
}

TEST_F(TalkViewRecorded, BatchesKeepTheirOrderAndOnlyWrittenMessagesFlash) {
  auto room = Group();
  auto host = Host(room);
  TDbMsgList batch;
  auto add = [&](const char* aId, const char* aDate, const char* aScmd) {
    batch.emplace_back(aDate, Incoming(room->RoomId(), aId, kLee, aDate, aScmd));
  };
  add("B3", "2024-03-01 10:03:00.000", "wr");
  add("B1", "2024-03-01 10:01:00.000", "iv");
  add("B2", "2024-03-01 10:02:00.000", "rd");
  add("B4", "2024-03-01 10:04:00.000", "ex");
  // A sub-command that is not text is not shown and does not end the load.
  add("B5", "2024-03-01 10:05:00.000", "wr");
  batch.back().second["scmd"] = 5;
  recorded->Scripts.clear();
  const int before = host->newMsgs;
  TStoredMsgPage page{std::move(batch)};
  room->FOnNewMsgEvent(page, swTop);
  // At the top, the newest first, so that each lands above the previous.
  std::vector<std::string> ids;
  for (const auto& s : recorded->Scripts)
    for (const char* id : {"\"B1\"", "\"B2\"", "\"B3\"", "\"B4\""})
      if (s.find("AddTalkMessage") != std::string::npos && s.find(id) != std::string::npos)
        ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"\"B4\"", "\"B3\"", "\"B1\""}));
  EXPECT_EQ(host->newMsgs, before + 1) << "only the written message flashes";

  // A one-to-one room shows written messages only.
  auto one = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  auto oneHost = Host(one);
  TDbMsgList oneBatch;
  oneBatch.emplace_back("2024-03-01 10:01:00.000",
                        Incoming(one->RoomId(), "O1", kLee, "2024-03-01 10:01:00.000", "iv"));
  oneBatch.emplace_back("2024-03-01 10:02:00.000",
                        Incoming(one->RoomId(), "O2", kLee, "2024-03-01 10:02:00.000", "wr"));
  recorded->Scripts.clear();
  TStoredMsgPage onePage{std::move(oneBatch)};
  one->FOnNewMsgEvent(onePage, swBottom);
  EXPECT_EQ(Count("AddTalkMessage"), 1);
  EXPECT_EQ(Count("\"O2\""), 1);
}

// A burst shares its millisecond: every page the view shows, in every
// direction, runs by date and, within one date, in the order the messages
// were stored, and a burst stored in two parts shows both as they arrive.
// The page is rebuilt from what the view told it (appended at the bottom,
// put above at the top).
TEST_F(TalkViewRecorded, ABurstInOneMillisecondShowsInTheOrderItWasStored) {
  auto room = Group();
  auto storeBurst = [&](int aFrom, int aTo, const char* aDate) {
    for (int i = aFrom; i <= aTo; ++i)
      dir.db->insertTalkMsg(
          room->RoomId(), Incoming(room->RoomId(), "W" + std::to_string(i), kLee, aDate), msSendOK);
  };
  // W1 to W5 a millisecond before the burst of W6 to W45; later W46 to W60
  // arrive in one more millisecond.
  storeBurst(1, 5, "2024-03-01 09:59:59.999");
  storeBurst(6, 45, "2024-03-01 10:00:00.000");
  std::vector<std::string> page;
  auto ids = [](int aFrom, int aTo) {
    std::vector<std::string> out;
    for (int i = aFrom; i <= aTo; ++i) out.push_back("W" + std::to_string(i));
    return out;
  };
  std::unique_ptr<ViewHost> host;
  auto open = [&] {
    host.reset();
    page.clear();
    host = Host(room);
    recorded->Scripts.clear();
    room->setShow(true);
    room->init();
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> shown;
  };
  const Step steps[] = {
      {"first open", open, ids(26, 45)},
      {"paging back", [&] { room->showOldMsg(); }, ids(6, 45)},
      {"paging back to the first", [&] { room->showOldMsg(); }, ids(1, 45)},
      {"live arrival",
       [&] {
         storeBurst(46, 60, "2024-03-01 10:00:00.001");
         room->recvNewMsg();
       },
       ids(1, 60)},
      // The rest of that millisecond, stored by the next sync.
      {"live arrival in the same millisecond",
       [&] {
         storeBurst(61, 65, "2024-03-01 10:00:00.001");
         room->recvNewMsg();
       },
       ids(1, 65)},
      {"reopen", open, ids(46, 65)},
      {"paging back after reopening", [&] { room->showOldMsg(); }, ids(26, 65)},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.act();
    ApplyToPage(page);
    EXPECT_EQ(page, st.shown);
  }
  host.reset();
}

// What the user reads of a room is in one order wherever it is read: the
// export of a room holding a burst of 200 messages in one millisecond writes
// them in the order the chat page shows them, 1 to 200.
TEST_F(TalkViewRecorded, TheExportWritesABurstInTheOrderThePageShowsIt) {
  auto room = Group();
  std::vector<std::string> burst;
  for (int i = 1; i <= 200; ++i) {
    burst.push_back("W" + std::to_string(i));
    dir.db->insertTalkMsg(room->RoomId(),
                          Incoming(room->RoomId(), burst.back(), kLee, "2024-03-01 10:00:00.000"),
                          msSendOK);
  }
  // The page, rebuilt from what the view told it: the room opened, then
  // its whole history shown.
  auto host = Host(room);
  recorded->Scripts.clear();
  room->setShow(true);
  room->init();
  bool limit = false;
  room->showAllMsg(limit);
  ASSERT_FALSE(limit);
  std::vector<std::string> page;
  ApplyToPage(page);
  EXPECT_EQ(page, burst);

  // The room's export, as its dialog runs it.
  TExportEnv env;
  env.Db = dir.db.get();
  env.MyUserID = "kim@x.com";
  env.MyTalkUserID = "AB12#kim@x.com";
  env.RoomTitle = [](const std::string&) { return std::string(); };
  talk::testing::RecordingExportMsg progress;
  TExportEvtObj job;
  job.ExportIntf = &progress;
  const std::string out = dir.Path() + "export";
  std::filesystem::create_directories(out);
  ExportOneRoomProc(env, room->RoomId(), out, "burst.html", job);
  ASSERT_FALSE(progress.Calls().empty());
  EXPECT_EQ(progress.Calls().back(), "success");
  const std::string html = talk::testing::ReadWholeFile(out + "/burst.html");
  std::vector<std::string> exported;
  const std::regex body("hi (W[0-9]+)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), body); it != std::sregex_iterator();
       ++it)
    exported.push_back((*it)[1].str());
  EXPECT_EQ(exported, page);
  host.reset();
}

// The room hands its loads to the view as stored texts, read in place: the
// page receives exactly the text that the parsed objects of the same rows
// give, for every kind of message, a secret room's, and edge characters.
TEST_F(TalkViewRecorded, StoredTextsGiveThePageTheTextOfTheParsedMessages) {
  // The session's emoticon list, fetched from the loopback talk server as a
  // session fetches it; without the peers the rooms have no emoticons.
  std::string inlineSmile;
#ifdef TALK_SERVER_PATH
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [](const std::string& aAddr) {
        return std::vector<std::string>{"--address", aAddr, "--emoticons", EMOTICON_DIR};
      },
      addr);
  ASSERT_TRUE(server);
  TEmoticonList emoticons(addr, dir.Path() + "emoticons/");
  emoticons.doEmoticonSync();
  env.Emoticons = &emoticons;
  struct Unset {
    TChatRoomEnv& Env;
    ~Unset() { Env.Emoticons = nullptr; }
  } unset{env};
  inlineSmile = emoticons.getEmoticonBase64("basicsmile.png");
  ASSERT_FALSE(inlineSmile.empty());
#endif
  const std::string key = "0123456789abcdef";
  auto group = Group();
  auto secret = mgr->addChatRoom(kSecretId, Users({{kLee, "Lee"}}), true, true);
  secret->setSecretKey(key);
  int n = 0;
  // A message of Lee's with aMsg's members put over it, less aDrop.
  auto store = [&](const std::shared_ptr<TChatRoom>& aRoom, TJson aMsg, EMsgStatus aStatus,
                   const char* aDrop = nullptr) {
    char date[32];
    std::snprintf(date, sizeof date, "2024-03-01 10:%02d:00.000", n);
    TJson m = Incoming(aRoom->RoomId(), "T" + std::to_string(n++), kLee, date);
    for (auto& [k, v] : aMsg.items()) m[k] = v;
    if (aDrop) m.erase(aDrop);
    if (aRoom == secret) EncryptJsonBodyField(m, key);
    dir.db->insertTalkMsg(aRoom->RoomId(), m, aStatus);
  };
  const std::string edge = "\"q\" \\ </script> \u2028 &amp; <b>\r\n\t한글 😀 \x01 end\\";
  for (const auto& room : {group, secret}) {
    store(room, {{"body", edge}, {"fromn", "Lee \"L\" \\"}}, msSendOK);
    store(room, {{"body", "보냄"}, {"from", kKim}, {"fromn", "Kim"}}, msTrySend);
    store(room, {{"type", "IMG"}, {"attach", "사진 \"1\".png"}, {"attachsz", 1}}, msTrySend);
    store(room, {{"type", "BIN"}, {"attach", "a\\b.zip"}, {"attachsz", " 2048 "}}, msSendOK);
    store(room, {{"type", "BIN"}, {"attach", "c.iso"}, {"attachsz", 1536.7}}, msSendFail);
    store(room, {{"type", "EMOTICON"}, {"emoticon", {{"dir", "basic"}, {"name", "smile.png"}}}},
          msSendOK);
    store(room, {{"type", "EMOTICON"}, {"emoticon", "smile"}}, msSendOK);
    store(room, {{"type", "EMOTICON"}}, msSendOK);
    store(room, {{"type", "GWLINK"}, {"writer", "결재봇"}, {"url", "https://gw/x?a=1&b=2"}},
          msSendOK);
    store(room, {{"type", "GWLINK"}, {"title", "결재 요청"}}, msSendOK);
    store(room, {{"rcnt", "3"}}, msSendOK, "type");
    store(room, {{"scmd", "iv"}, {"bcrp", "1"}}, msSendOK);
    store(room, {{"scmd", "ex"}, {"readcnt", 9}}, msSendOK);
    store(room, {{"scmd", "rd"}}, msSendOK);
    store(room, {{"ton", "Kim"}}, msSendOK, "body");
  }
  for (const auto& room : {group, secret}) {
    SCOPED_TRACE(room->RoomId());
    room->FPaging.FirstPage = 8;
    room->FPaging.OldPage = 8;
    auto host = Host(room);
    auto pageScripts = [&] {
      std::vector<std::string> out;
      for (const std::string& s : recorded->Scripts)
        if (s.rfind("AddTalkMessage", 0) == 0) out.push_back(s);
      recorded->Scripts.clear();
      return out;
    };
    // What the view made of the parsed objects of the same rows.
    auto parsed = [&](TDbMsgList aList, EShowWay aWay) {
      std::stable_sort(aList.begin(), aList.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      if (aWay == swTop) std::reverse(aList.begin(), aList.end());
      TTalkMsgRoom spec;
      spec.SecretKey = room->SecretKey();
      spec.EmoticonBase64 = [&](const std::string& aKey) { return mgr->getEmoticonBase64(aKey); };
      std::vector<std::string> out;
      for (const auto& [date, m] : aList) {
        if (!SubCommandShown(m.value("scmd", std::string()), false)) continue;
        auto args = TalkMessageArgsOf(m, static_cast<EMsgStatus>(m["msgstate"].get<int>()), aWay,
                                      spec, vorel::Now());
        if (!args) continue;
        for (const std::string& s : AddTalkMessageScripts(*args, false))
          if (s.rfind("AddTalkMessage", 0) == 0) out.push_back(s);
      }
      return out;
    };
    TDbMsgList first;
    bool more = false;
    dir.db->getMsgListLimit(room->RoomId(), 8, first, more);
    recorded->Scripts.clear();
    room->setShow(true);
    room->init();
    const std::vector<std::string> shown = pageScripts();
    EXPECT_EQ(shown, parsed(first, swBottom));
    EXPECT_GE(shown.size(), 5u);

    // The page before: older than the shown page's oldest date, past the
    // messages of that date it showed.
    const std::string oldest =
        std::min_element(first.begin(), first.end(), [](const auto& a, const auto& b) {
          return a.first < b.first;
        })->first;
    const int atOldest = static_cast<int>(std::count_if(
        first.begin(), first.end(), [&](const auto& m) { return m.first == oldest; }));
    TDbMsgList older;
    dir.db->getOldMsgListLimit(room->RoomId(), vorel::TVorelDateUtil::FullStrToDateTime(oldest),
                               atOldest, 8, older, more);
    room->showOldMsg();
    const std::vector<std::string> top = pageScripts();
    EXPECT_EQ(top, parsed(older, swTop));
    EXPECT_GE(top.size(), 5u);
    // Both rooms' bodies come up readable (the secret room's were stored
    // encrypted), edge characters included.
    int readable = 0;
    for (const auto* scripts : {&shown, &top})
      for (const std::string& s : *scripts)
        readable +=
            s.find("보냄") != std::string::npos || s.find("&lt;/script&gt;") != std::string::npos;
    EXPECT_EQ(readable, 2);
    // The emoticon shows with its picture from the session's list.
    if (!inlineSmile.empty()) {
      int pictured = 0;
      for (const auto* scripts : {&shown, &top})
        for (const std::string& s : *scripts) pictured += s.find(inlineSmile) != std::string::npos;
      EXPECT_EQ(pictured, 1);
    }
  }
}

// ---- Settings, the find bar, the room menu's dialogs --------------------------------

// The program's option store in a scratch file for one test.
class ScopedOptions {
 public:
  explicit ScopedOptions(const std::string& aPath) {
    vorel::gAppOption = std::make_unique<vorel::TAppOption>(aPath);
  }
  ~ScopedOptions() { vorel::gAppOption.reset(); }
  void Set(vorel::EAppOptionType aType, const char* aStored) {
    vorel::gAppOption->setOption(aType, std::string(aStored ? aStored : ""));
  }
};

// "클리어타입 폰트사용" off draws the page with the bitmap font, and "메시지
// Url 링크 요약" is handed to the page as stored, when the page comes up.
TEST_F(TalkViewRecorded, TheStoredSettingsShapeThePageWhenItComesUp) {
  ScopedOptions options(dir.Path() + "option.ini");
  struct Row {
    const char* clearType;  // stored values; null: not stored
    const char* urlSummary;
    bool bitmapFont;
    const char* summaryCall;
  };
  for (const Row& r :
       {Row{nullptr, nullptr, false, "SetUseUrlSummary(1)"},
        Row{"0", "0", true, "SetUseUrlSummary(0)"}, Row{"-1", "-1", false, "SetUseUrlSummary(-1)"},
        Row{"0", "-1", true, "SetUseUrlSummary(-1)"}}) {
    SCOPED_TRACE(std::string(r.clearType ? r.clearType : "-") + " " +
                 (r.urlSummary ? r.urlSummary : "-"));
    options.Set(vorel::aotClearFontUse, r.clearType);
    options.Set(vorel::aotUseUrlSummary, r.urlSummary);
    auto room = Group();
    auto host = Host(room);
    recorded->OnWebProfileloading();
    ASSERT_TRUE(WaitUntil([&] { return room->Show(); }, 5000));
    EXPECT_EQ(Count("UseBitmapFont()"), r.bitmapFont ? 1 : 0);
    EXPECT_EQ(Count(r.summaryCall), 1);
    EXPECT_EQ(Count("SetUseUrlSummary("), 1);
  }
}

// The search image and the menu's "찾기" show and hide the find bar; Enter
// searches the page, the arrows step through the matches and the bar shows
// "current / count", with either page host.
TEST_F(TalkViewRecorded, TheFindBarSearchesThePageAndStepsThroughItsMatches) {
  const bool advance = vorel::TProjDef::IsAdvanceMode;
  for (const bool chromium : {true, false}) {
    SCOPED_TRACE(chromium ? "chromium" : "ie");
    vorel::TProjDef::IsAdvanceMode = chromium;
    auto host = Host(Group());
    vorel::TProjDef::IsAdvanceMode = advance;
    TFrameChatViewTalk& view = *host->View();
    auto* box = view.findChild<QLineEdit*>("edtSearch");
    auto* label = view.findChild<QLabel*>("lbFindResult");
    auto* prev = view.findChild<QToolButton*>("imgPrev");
    auto* next = view.findChild<QToolButton*>("imgNext");
    ASSERT_TRUE(box && label && prev && next && view.imgSearch);
    EXPECT_FALSE(box->isVisibleTo(&view));
    host->Window()->activateWindow();
    view.imgSearch->click();
    EXPECT_TRUE(box->isVisibleTo(&view));
    ASSERT_TRUE(WaitUntil([&] { return box->hasFocus(); }, 2000)) << "the box takes the focus";

    box->setText("사과");
    recorded->IECount = 3;
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    if (chromium) {
      EXPECT_EQ(recorded->Searches.back(), "사과|fwd|new");
      recorded->OnWebSearch(3, 1);  // the engine's report
    }
    EXPECT_EQ(label->text(), "1 / 3");
    ASSERT_TRUE(next->isEnabled());
    next->click();
    if (chromium) {
      EXPECT_EQ(recorded->Searches.back(), "사과|fwd|next");
      recorded->OnWebSearch(-1, 2);
      recorded->OnWebSearch(3, 2);
    }
    EXPECT_EQ(label->text(), "2 / 3");
    prev->click();
    if (chromium) {
      EXPECT_EQ(recorded->Searches.back(), "사과|back|next");
      recorded->OnWebSearch(-1, 1);
      recorded->OnWebSearch(3, 1);
    }
    EXPECT_EQ(label->text(), "1 / 3");

    // The room menu's "찾기" hides the bar again and stops the search.
    for (QAction* a : view.pmRoomMenu->actions())
      if (a->text() == "찾기") a->trigger();
    EXPECT_FALSE(box->isVisibleTo(&view));
    EXPECT_EQ(recorded->Searches.back(), chromium ? "stop" : "iestop");
    EXPECT_EQ(label->text(), "0 / 0");
  }
}

// Icon-only buttons of the chat window carry their hint (or what they do)
// as their accessible name, for screen readers and AT-SPI.
TEST_F(TalkViewRecorded, IconButtonsHaveAccessibleNames) {
  auto host = Host(Group());
  const std::pair<const char*, const char*> names[] = {
      {"imgSearch", "문자열 찾기"}, {"imgZoonOut", "축소"},          {"imgZoonIn", "확대"},
      {"btPopupMenu", "메뉴"},      {"retUserImage", "대화방 정보"}, {"btFileTrans", "파일전송"},
      {"btAttach", "첨부"},         {"btEmoticon", "이모티콘"},      {"imgPrev", "이전"},
      {"imgNext", "다음"},          {"btnSearchClear", "지우기"},    {"edtSearch", "찾기"}};
  for (const auto& [object, name] : names) {
    auto* w = host->View()->findChild<QWidget*>(object);
    ASSERT_NE(w, nullptr) << object;
    EXPECT_EQ(w->accessibleName().toStdString(), name) << object;
  }
}

// Dark pixels (the buttons' pictures on the light title bar).
int DarkInk(const QImage& aShot) {
  const QImage img = aShot.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 150;
  return n;
}

// Blue pixels (the pictures under the mouse).
int BlueInk(const QImage& aShot) {
  const QImage img = aShot.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      n += qBlue(p) > qRed(p) + 60 && qGray(p) < 170;
    }
  return n;
}

// The title bar's buttons show their pictures at 1x (the menu button was
// the text "≡", which the program's hinted 12-pixel face paints as
// nothing; "-", "..." and ":)" kept a few faint pixels), the mouse over a
// button shows its "MouseOn" picture, and a 2x screen gets the pictures
// painted for its ratio.
TEST_F(TalkViewRecorded, TheTitleBarButtonsShowTheirPicturesAtEveryRatio) {
  auto host = Host(Group());
  QApplication::processEvents();
  auto* menu = host->View()->findChild<QToolButton*>("btPopupMenu");
  auto* search = host->View()->findChild<QToolButton*>("imgSearch");
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(search, nullptr);
  // Three bars of 12 x 2 pixels.
  const QImage normal = menu->grab().toImage();
  const QString shots = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
  if (!shots.isEmpty()) host->Window()->grab().save(shots + "/talk_title.png");
  EXPECT_GE(DarkInk(normal), 60);
  EXPECT_EQ(BlueInk(normal), 0);
  for (const char* name :
       {"imgSearch", "imgZoonOut", "imgZoonIn", "btFileTrans", "btAttach", "btEmoticon"})
    EXPECT_GE(DarkInk(host->View()->findChild<QToolButton*>(name)->grab().toImage()), 10) << name;
  menu->setAttribute(Qt::WA_UnderMouse, true);
  const QImage over = menu->grab().toImage();
  menu->setAttribute(Qt::WA_UnderMouse, false);
  EXPECT_GE(BlueInk(over), 60);
  // Drawn into a 2x picture: twice the pixels each way, and the magnifier's
  // ring painted anew, not the 1x one doubled.
  for (QToolButton* b : {menu, search}) {
    QPixmap at2(b->size() * 2);
    at2.setDevicePixelRatio(2);
    at2.fill(Qt::white);
    b->render(&at2);
    QPixmap at1(b->size());
    at1.fill(Qt::white);
    b->render(&at1);
    const QImage doubled =
        at1.toImage().scaled(at2.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage shot2 = at2.toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(DarkInk(shot2), 3 * DarkInk(at1.toImage())) << b->objectName().toStdString();
    if (b == search) {
      int differing = 0;
      const QImage d = doubled.convertToFormat(QImage::Format_RGB32);
      for (int y = 0; y < d.height(); ++y)
        for (int x = 0; x < d.width(); ++x)
          differing += std::abs(qGray(d.pixel(x, y)) - qGray(shot2.pixel(x, y))) > 40;
      EXPECT_GT(differing, 20);
      if (!shots.isEmpty()) at2.save(shots + "/talk_search_2x.png");
    }
  }
}

// The room menu's dialogs in the program's chat window (the page stands in
// for the engine): "매크로 추가", "원격 제어", the profile click and "복사".
class TalkViewInChatWindow : public TalkView {
 protected:
  void SetUp() override {
    TalkView::SetUp();
    gChatViewFactory = [this](ERoomType, QWidget* aOwner) -> TFrameChatView* {
      auto browser = std::make_unique<TRecordingBrowser>();
      recorded = browser.get();
      return new TFrameChatViewTalk(aOwner, std::move(browser));
    };
    env.MakeChatForm = &MakeChatForm;
    env.MacroMgr = [this] { return &macros; };
    mgr = std::make_unique<TChatRoomMgr>(env);
  }
  void TearDown() override {
    mgr.reset();
    // The windows the registry released go now, while the rooms' environment
    // they point into still lives: a window left for the next test's event
    // loop took its activation there after this test's environment was gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gChatViewFactory = nullptr;
    TalkView::TearDown();
  }
  // Opens the room's chat window; its talk view.
  TFrameChatViewTalk* Open(const std::string& aRoomId,
                           std::initializer_list<std::pair<const char*, const char*>> aUsers) {
    bool created = false;
    auto form = mgr->showChatRoomForm(aRoomId, Users(aUsers), false, created);
    if (!form) return nullptr;
    TfrmChat* chat = static_cast<TChatFormRef*>(form.get())->Form();
    auto* view = chat ? dynamic_cast<TFrameChatViewTalk*>(chat->FrameChatView()) : nullptr;
    if (view) {
      EXPECT_EQ(view->window(), chat) << "the view lives in the chat window";
    }
    return view;
  }
  static QAction* Item(QMenu* aMenu, const char* aText) {
    for (QAction* a : aMenu->actions())
      if (a->text() == QString::fromUtf8(aText)) return a;
    return nullptr;
  }
  // A contact registry holding the friend Lee, the rooms' from here on.
  std::unique_ptr<TBuddyMgr> ContactsWithLee() {
    TBuddyMgrEnv benv;
    benv.Art = &talk::testing::TestPictures();
    benv.UserId = "kim@x.com";
    benv.LastSTID = [] { return std::string("ST-1"); };
    auto contacts = std::make_unique<TBuddyMgr>(nullptr, "AB12", false, benv);
    contacts->parseProfileList(
        TJson::array({{{"ftalkid", "CD34"},
                       {"ftype", 0},
                       {"fprofile", {{"pver", 1}, {"pname", "Lee"}, {"userid", "lee@x.com"}}}}}));
    env.BuddyMgr = contacts.get();
    mgr = std::make_unique<TChatRoomMgr>(env);
    return contacts;
  }
  // Answers modal dialogs as a user would, once each is up: aAnswer gets
  // the dialog and returns true when it is done with them all.
  void AnswerModals(std::function<bool(QWidget*)> aAnswer) {
    auto* timer = new QTimer(&answers);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, aAnswer] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal && modal->isVisible() && aAnswer(modal)) timer->stop();
    });
    timer->start();
  }

  TMacroMgr macros;
  QObject answers;
  TRecordingBrowser* recorded = nullptr;
};

// While a secret room waits for its key the input takes no text, and the
// keys typed into the window land nowhere: not in the find bar either (the
// window's first button, 문자열 찾기, took the focus, and a typed space
// opened the find bar for the rest of the text).
TEST_F(TalkViewInChatWindow, KeysTypedWhileASecretRoomWaitsReachNoBox) {
  ASSERT_TRUE(mgr->addChatRoom(kSecretId, Users({{kLee, "Lee"}}), true, true));
  TFrameChatViewTalk* view = Open(kSecretId, {{kLee, "Lee"}});
  ASSERT_NE(view, nullptr);
  ASSERT_FALSE(talk::testing::FindOne<TFrmMsgInput>(*view)->mmMsg->isEnabled());
  QWidget* window = view->window();
  window->activateWindow();
  ASSERT_TRUE(WaitUntil(
      [&] { return QApplication::activeWindow() == window && QApplication::focusWidget(); }, 5000));
  const QString memo = talk::testing::FindOne<TFrmMsgInput>(*view)->mmMsg->toPlainText();
  for (const QChar c : QStringLiteral(" hello 안녕")) {
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    const char16_t u = c.toUpper().unicode();
    PressKey(to, u >= 0x20 && u < 0x7F ? static_cast<int>(u) : Qt::Key_unknown, Qt::NoModifier,
             QString(c));
    PumpFor(20);  // the find bar takes the focus 1 ms after it shows
  }
  QWidget* findBar = window->findChild<QWidget*>(QStringLiteral("lySearch"));
  ASSERT_NE(findBar, nullptr);
  EXPECT_FALSE(findBar->isVisible());
  for (QLineEdit* box : window->findChildren<QLineEdit*>())
    EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
  EXPECT_EQ(talk::testing::FindOne<TFrmMsgInput>(*view)->mmMsg->toPlainText(), memo);
}

// On the accessibility bus a room's window is a frame named by its title,
// and its message box has a name.
TEST_F(TalkViewInChatWindow, TheRoomWindowIsANamedFrameWithANamedInput) {
  vorel::InstallWindowAccessibility();  // as the program does once its application exists
  TFrameChatViewTalk* view = Open(kGroupId, {{kLee, "Lee"}, {kPark, "Park"}});
  ASSERT_NE(view, nullptr);
  QWidget* window = view->window();
  ASSERT_FALSE(window->windowTitle().isEmpty());
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->role(), QAccessible::Window);
  EXPECT_EQ(frame->text(QAccessible::Name), window->windowTitle());
  QAccessibleInterface* input =
      QAccessible::queryAccessibleInterface(talk::testing::FindOne<TFrmMsgInput>(*view)->mmMsg);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->role(), QAccessible::EditableText);
  EXPECT_FALSE(input->text(QAccessible::Name).isEmpty());
}

TEST_F(TalkViewInChatWindow, TheMacroItemAddsTheRoomsShortcutOnceAndRefusesItAgain) {
  TFrameChatViewTalk* view = Open(kGroupId, {{kLee, "Lee"}, {kPark, "Park"}});
  ASSERT_NE(view, nullptr);
  std::vector<int> listed;  // the dialog's macros after each click on "추가"
  std::string refusal;
  int clicks = 0;
  AnswerModals([&](QWidget* aModal) {
    if (auto* box = qobject_cast<QMessageBox*>(aModal)) {
      refusal = box->text().toStdString();
      box->accept();
      return false;
    }
    auto* dlg = dynamic_cast<TfrmChatRoomMacro*>(aModal);
    if (!dlg) return false;
    if (clicks > 0) listed.push_back(dlg->TFrameMacro1->Count());
    if (clicks < 2) {
      // Clicked after this answer, so that the refusal's own box can come.
      ++clicks;
      QTimer::singleShot(0, dlg->btnAdd, &QPushButton::click);
      return false;
    }
    dlg->reject();
    return true;
  });
  QAction* item = Item(view->pmRoomMenu, "매크로 추가");
  ASSERT_NE(item, nullptr);
  item->trigger();
  EXPECT_EQ(listed, (std::vector<int>{1, 1}));
  EXPECT_EQ(refusal, "이미 등록된 대화방입니다.");
  ASSERT_EQ(macros.MacroList().size(), 1u);
  const TMacroInfo& m = *macros.MacroList().at("Ctrl+1");
  EXPECT_EQ(m.FRoomId, kGroupId);
  EXPECT_EQ(m.FMacroName, "매크로1");
  EXPECT_NE(m.FToList.find(kLee), std::string::npos);
  EXPECT_NE(m.FToList.find(kPark), std::string::npos);
}

// A window the registry lets go (at logout, the registry and the rooms'
// environment go at once) is deleted later, from the event loop: until then
// it is hidden and holds no room, so an event it takes meanwhile reaches
// nothing of the session that ended.
TEST_F(TalkViewInChatWindow, AReleasedWindowHoldsNoRoomUntilItIsDeleted) {
  TFrameChatViewTalk* view = Open(kGroupId, {{kLee, "Lee"}, {kPark, "Park"}});
  ASSERT_NE(view, nullptr);
  QPointer<QWidget> chat = view->window();
  chat->show();
  ASSERT_NE(view->ChatRoom(), nullptr);
  mgr.reset();
  ASSERT_FALSE(chat.isNull()) << "deleted later, not at once";
  EXPECT_FALSE(chat->isVisible());
  EXPECT_EQ(view->ChatRoom(), nullptr);
  QEvent activation(QEvent::ActivationChange);
  QApplication::sendEvent(chat, &activation);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(chat.isNull());
}

// "원격 제어" (one-to-one rooms only) starts the add-on launcher for the
// peer, asking for an answer, and notes the launch with the main window.
TEST_F(TalkViewInChatWindow, RemoteControlStartsTheLauncherForThePeer) {
  const std::string launcherDir = dir.Path() + "addon";
  std::filesystem::create_directories(launcherDir);
  const std::string script = launcherDir + "/" + vorel::kAddonLauncherFileName;
  std::ofstream(script) << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > "
                        << launcherDir << "/argv.tmp && mv " << launcherDir << "/argv.tmp "
                        << launcherDir << "/argv.txt\n";
  ::chmod(script.c_str(), 0755);
  vorel::SetAddonLauncherDir(launcherDir);

  TFrameChatViewTalk* group = Open(kGroupId, {{kLee, "Lee"}, {kPark, "Park"}});
  ASSERT_NE(group, nullptr);
  emit group->pmRoomMenu->aboutToShow();
  EXPECT_FALSE(group->miRemoteControl->isVisible()) << "a group room has no remote control";

  TFrameChatViewTalk* one = Open(kLee, {{kLee, "Lee"}});
  ASSERT_NE(one, nullptr);
  emit one->pmRoomMenu->aboutToShow();
  ASSERT_TRUE(one->miRemoteControl->isVisible());
  std::vector<std::string> noted;  // what the main window will take an answer for
  gTalkViewDesktop().NoteRemoteControlLaunch = [&](const std::string& aCallee) {
    noted.push_back(aCallee);
  };
  one->miRemoteControl->trigger();
  EXPECT_EQ(noted, std::vector<std::string>{kLee});
  const std::string out = launcherDir + "/argv.txt";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(out); }, 10000));
  vorel::ReapAddonLaunchers();
  vorel::SetAddonLauncherDir("");
  std::ifstream in(out);
  std::vector<std::string> argv;
  for (std::string l; std::getline(in, l);) argv.push_back(l);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], "-appid:VorelRDControl");
  ASSERT_EQ(argv[1].rfind("-appparam:", 0), 0u);
  const std::string b64 = argv[1].substr(10);
  const vorel::TBytes raw = vorel::syn_Base64Decode(vorel::TBytes(b64.begin(), b64.end()));
  const std::string text(raw.begin(), raw.end());
  EXPECT_NE(text.find(std::string("\"--vmcallee=") + kLee + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"--vmcallback=1\""), std::string::npos) << text;
  EXPECT_NE(text.find("clientId=Kim&"), std::string::npos) << text;
}

// The room menu's add-members dialog hears of finished thumbnails: a
// friend's row is drawn again with the picture that arrived.
TEST_F(TalkViewInChatWindow, TheAddMembersDialogRedrawsARowWhoseThumbnailArrived) {
  const std::unique_ptr<TBuddyMgr> contacts = ContactsWithLee();
  // The rooms see the registry's contacts as a signed-in session's do.
  TRoomBuddyDirectory directory(*contacts);
  env.Buddies = &directory;
  mgr = std::make_unique<TChatRoomMgr>(env);
  TFrameChatViewTalk* view = Open(kGroupId, {{kPark, "Park"}});
  ASSERT_NE(view, nullptr);
  QImage red(58, 58, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  red.save(&buf, "PNG");
  // Each tick a newer picture arrives, until the friend's row shows one
  // (the dialog lists its rows in view a moment after it shows).
  int arrived = 0;
  bool redrawn = false;
  AnswerModals([&](QWidget* aModal) {
    auto* dlg = dynamic_cast<TfrmChatRoomAddUser*>(aModal);
    if (!dlg) return false;
    QListWidgetItem* lee = dlg->UserRow("CD34");
    if (!lee || lee->icon().isNull()) return false;
    const QImage before = lee->icon().pixmap(36, 36).toImage();
    TProfDLObjList batch;
    batch.push_back(std::make_unique<TProfDLObj>("CD34", 2 + arrived++, "", pdlntNoNoti));
    batch.back()->PicBase64 = png.toBase64().toStdString();
    contacts->ProfThumbnailDownloadComplete(batch);
    redrawn = lee->icon().pixmap(36, 36).toImage() != before;
    if (!redrawn && arrived < 50) return false;
    dlg->reject();
    return true;
  });
  QAction* item = Item(view->pmRoomMenu, "대화상대 추가");
  ASSERT_NE(item, nullptr);
  item->trigger();
  ASSERT_GT(arrived, 0) << "the dialog never showed the friend";
  EXPECT_TRUE(redrawn) << "the row keeps its old picture";
  mgr.reset();
}

// A click on a sender's picture in the page opens that contact's profile
// window; an unknown talk id opens nothing.
TEST_F(TalkViewInChatWindow, AProfileClickInThePageShowsTheContactsProfile) {
  const std::unique_ptr<TBuddyMgr> contacts = ContactsWithLee();
  TFrameChatViewTalk* view = Open(kGroupId, {{kLee, "Lee"}, {kPark, "Park"}});
  ASSERT_NE(view, nullptr);
  std::vector<std::string> shown;
  AnswerModals([&](QWidget* aModal) {
    auto* profile = dynamic_cast<TfrmUserProfileDetail*>(aModal);
    if (!profile) return false;
    shown.push_back(profile->Buddy() ? profile->Buddy()->TalkId() : "none");
    profile->reject();
    return false;
  });
  view->onWebCmdCall("webcall:profileclick,CD34", true);
  ASSERT_TRUE(WaitUntil([&] { return !shown.empty(); }, 5000));
  EXPECT_EQ(shown, std::vector<std::string>{"CD34"});
  // Commands run in their order: once the last one showed its window, the
  // unknown and the blank talk id before it showed none.
  view->onWebCmdCall("webcall:profileclick,ZZ99", true);
  view->onWebCmdCall("webcall:profileclick,%20", true);
  view->onWebCmdCall("webcall:profileclick,CD34", true);
  ASSERT_TRUE(WaitUntil([&] { return shown.size() >= 2; }, 5000));
  EXPECT_EQ(shown, (std::vector<std::string>{"CD34", "CD34"}));
  mgr.reset();
}

}  // namespace
}  // namespace talk::testing
