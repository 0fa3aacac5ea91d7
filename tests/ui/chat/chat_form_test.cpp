// The chat window with a recording chat view, driven by a room of the real
// registry over a scratch database: "chatroom.ini" geometry, zoom, always on
// top, the forward queue kept until the view is ready, the close on the
// view's request, and keys typed into the message input.
#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/app/app_option.h"
#include "foundation/text/ini_file.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/ui/qt_test_env.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/msg_input.h"
#include "ui/chrome/window_chrome.h"

namespace talk::testing {
namespace {

// A chat view that records what the window hands it; it holds a message
// input and zooms on "+" and "-" as the talk view's key table says.
class RecordingChatView : public TFrameChatView {
 public:
  // The input is parented to this view, so Qt destroys it together with the view, and the raw
  // Input pointer stays good for as long as the view lives.
  explicit RecordingChatView(QWidget* aOwner) : TFrameChatView(aOwner) {
    auto* lay = new QVBoxLayout(this);
    Input = new TFrmMsgInput(this);
    lay->addWidget(Input);
  }
  // Texts, attachments and emoticons go into one list, told apart by prefix, so a single
  // comparison of Sent checks both the kind and the order across kinds. The third argument is
  // ignored.
  void doMsgSend(const std::string& aText, bool aFileAttach, const std::string&) override {
    Sent.push_back((aFileAttach ? "file:" : "text:") + aText);
  }
  void doEmoticonSend(const std::string& aEmoticonId) override {
    Sent.push_back("emo:" + aEmoticonId);
  }
  // The cast is unchecked, so this view may only be owned by a TfrmChat. "+" and "-" are matched
  // on the event's text, Esc on its key code, so a synthetic event must carry the right one. The
  // form's level is copied to the input after every key, even one that changes nothing.
  void FrameKeyDown(QKeyEvent* aEvent) override {
    auto* form = static_cast<TfrmChat*>(OwnerForm);
    if (aEvent->text() == "+") form->IncZoomLevel();
    if (aEvent->text() == "-") form->DecZoomLevel();
    if (aEvent->key() == Qt::Key_Escape && OnChatViewClose) OnChatViewClose();
    Input->SetZoomLevel(form->ZoomLevel());
  }
  void ActivateByNotiClicked() override { ++NotiClicks; }
  // IChatViewEvents
  void onChatRoomNewMsgEvent(TDbMsgList&, EShowWay) override {}
  void onChatRoomMsgReadEvent(const std::string&, TDateTime, TDateTime) override {}
  void onChatRoomMsgPubComplete(const std::string&, TDateTime, EMsgStatus) override {}
  void onChatRoomFileUploadStatusEvent(const TRoomFileStatus&) override {}
  void onChatRoomFileDownloadStatusEvent(const TRoomFileStatus&) override {}
  void onChatRoomMoreUnreadMsgEvent(bool) override {}
  void onChatRoomAssignSecretKey(bool) override {}
  void OnChatRoomAddManualMsgEvent(const TJson&, EShowWay) override {}
  void onChatRoomTalkUserInOutEvent(const std::string&, bool) override {}
  void OnChatRoomUpdateBudyProfile(const TRoomBuddy&) override {}
  void OnChatRoomTitleUpdateEvent(TChatRoom&) override { ++Titles; }

  TFrmMsgInput* Input = nullptr;
  std::vector<std::string> Sent;
  int NotiClicks = 0, Titles = 0;
};

// The window reaches its screen sizes, its view and its options through process-wide globals. The
// fixture points them at test objects for each test and puts them back afterwards.
class ChatWindow : public RoomFixture {
 protected:
  // The base fixture goes first because env.AppSettingPath is used right after it. The folder must
  // exist before a test can write its ini file there.
  void SetUp() override {
    RoomFixture::SetUp();
    QDir().mkpath(QString::fromStdString(env.AppSettingPath));
    // The lambda reads the screen member at each call, so a test can assign new sizes between two
    // windows.
    gChatFormScreen = [this] { return screen; };
    gChatViewFactory = [](ERoomType, QWidget* aOwner) { return new RecordingChatView(aOwner); };
    vorel::gAppOption = std::make_unique<vorel::TAppOption>(env.AppSettingPath + "option.ini");
  }
  // The hooks go before the fixture does: the screen lambda holds this fixture's address and would
  // dangle if a later test called it.
  void TearDown() override {
    vorel::gAppOption.reset();
    gChatViewFactory = nullptr;
    gChatFormScreen = [] {
      return TChatFormScreen{QSize(1920, 1080), QSize(1920, 1040), QSize(1920, 1080)};
    };
    RoomFixture::TearDown();
  }
  std::string Ini() const { return env.AppSettingPath + "chatroom.ini"; }
  // The unchecked cast holds because the factory installed in SetUp makes every view a
  // RecordingChatView, whatever the room type.
  RecordingChatView* View(TfrmChat& f) {
    return static_cast<RecordingChatView*>(f.FrameChatView());
  }
  // A window of the room as the registry makes it.
  std::unique_ptr<TfrmChat> Window(const std::string& aRoomId, bool aPosSave = true) {
    // A room the registry already knows is used again, which lets a test open several windows of
    // "RM$c1" one after the other. Only an unknown id is added, with Lee as its user.
    auto room = mgr->getChatRoom(aRoomId);
    if (!room) room = mgr->addChatRoom(aRoomId, Users({{kLee, "Lee"}}), false, true);
    auto f = std::make_unique<TfrmChat>(nullptr, getRoomType(aRoomId), aRoomId);
    f->AppSettingPath = env.AppSettingPath;
    // The user's choice in the process's option store, as the settings
    // dialog writes it.
    vorel::gAppOption->setOption(vorel::aotChatRoomPosSave, aPosSave);
    // The setting path and the save option have to be in place before the room is handed over: the
    // geometry test reads position and size straight after this call, without showing the window.
    f->setChatRoom(room);
    return f;
  }

  TChatFormScreen screen{QSize(1920, 1080), QSize(1920, 1040), QSize(1920, 1080)};
};

// Default positions work out as centred in the second screen size and then moved by 40: for 800
// high, (1422-340)/2+40 = 581 and (760-610)/2+40 = 115. A window past the right or bottom edge is
// pulled back to 10 pixels inside it: 1920-400-10 = 1510 and 1080-720-10 = 350. A negative
// coordinate becomes 10.
TEST_F(ChatWindow, IniGeometryTable) {
  struct Case {
    const char* Name;
    int ScreenH;
    const char* Room;
    // Section, key and value of each entry written to the ini file before the window opens; an
    // empty list stands for a first opening.
    std::vector<std::tuple<const char*, const char*, const char*>> Stored;
    bool PosSave;
    QRect Expect;
    int Zoom;
  } cases[] = {
      {"first opening, 1080 high", 1080, "RM$a1", {}, true, QRect(800, 200, 400, 720), 0},
      {"800 high", 800, "RM$a2", {}, true, QRect(581, 115, 340, 610), 0},
      {"768 high", 768, "RM$a3", {}, true, QRect(560, 134, 325, 540), 0},
      {"right edge beyond the desktop",
       1080,
       "RM$a4",
       {{"RM$a4", "PosX", "1800"}, {"RM$a4", "PosY", "-5"}},
       true,
       QRect(1510, 10, 400, 720),
       0},
      {"bottom beyond",
       1080,
       "RM$a5",
       {{"RM$a5", "PosX", "-1"}, {"RM$a5", "PosY", "500"}},
       true,
       QRect(10, 350, 400, 720),
       0},
      {"stored size",
       1080,
       "RM$a6",
       {{"RM$a6", "PosX", "100"},
        {"RM$a6", "PosY", "50"},
        {"RM$a6", "FormWid", "500"},
        {"RM$a6", "FormHei", "700"}},
       true,
       QRect(100, 50, 500, 700),
       0},
      {"width 324 is too narrow",
       1080,
       "RM$a7",
       {{"RM$a7", "PosX", "100"},
        {"RM$a7", "PosY", "50"},
        {"RM$a7", "FormWid", "324"},
        {"RM$a7", "FormHei", "700"}},
       true,
       QRect(100, 50, 400, 720),
       0},
      {"height 539 is too low",
       1080,
       "RM$a8",
       {{"RM$a8", "PosX", "100"},
        {"RM$a8", "PosY", "50"},
        {"RM$a8", "FormWid", "500"},
        {"RM$a8", "FormHei", "539"}},
       true,
       QRect(100, 50, 400, 720),
       0},
      {"position saving off",
       1080,
       "RM$a9",
       {{"RM$a9", "PosX", "100"}, {"RM$a9", "PosY", "50"}},
       false,
       QRect(800, 200, 400, 720),
       0},
      {"zoom above 9 is kept in range",
       1080,
       "RM$b1",
       {{"Zoom", "Level", "15"}},
       true,
       QRect(800, 200, 400, 720),
       9},
      {"negative zoom is kept in range",
       1080,
       "RM$b2",
       {{"Zoom", "Level", "-3"}},
       true,
       QRect(800, 200, 400, 720),
       0},
      {"zoom in range",
       1080,
       "RM$b3",
       {{"Zoom", "Level", "4"}},
       true,
       QRect(800, 200, 400, 720),
       4},
  };
  for (const Case& c : cases) {
    // A window saves when it is destroyed, and the zoom section is shared by all rooms. Without
    // the removal, the 9 saved by the "RM$b1" case would still be there for the cases after it.
    std::remove(Ini().c_str());
    {
      // WriteString changes only the copy in memory; UpdateFile puts it on disk, which must happen
      // before the window reads the file.
      vorel::TMemIniFile ini(Ini());
      for (const auto& [sec, key, val] : c.Stored) ini.WriteString(sec, key, val);
      ini.UpdateFile();
    }
    // Integer division gives 1920, 1422 and 1365 for heights of 1080, 800 and 768, and the
    // expected x positions depend on that rounding.
    const int w = c.ScreenH * 16 / 9;
    screen = {QSize(w, c.ScreenH), QSize(w, c.ScreenH - 40), QSize(1920, 1080)};
    auto f = Window(c.Room, c.PosSave);
    EXPECT_EQ(QRect(f->pos(), f->size()), c.Expect) << c.Name;
    EXPECT_EQ(f->ZoomLevel(), c.Zoom) << c.Name;
  }
}

// Each block ends by destroying its window, which is what triggers the save, so the ini file is
// checked only after the closing brace. The "RM$c1" blocks build on one another's stored values
// and must stay in this order.
TEST_F(ChatWindow, SavingWritesOnlyWhatTheStateAllows) {
  {
    auto f = Window("RM$c1");
    f->move(120, 80);
    f->resize(500, 700);
    f->IncZoomLevel();
    f->IncZoomLevel();
  }  // destroyed: saved
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "PosX"), "120");
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "PosY"), "80");
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "Monitor"), "0");
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "FormWid"), "500");
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "FormHei"), "700");
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "FormAlwaysOnTop"), "0");
  EXPECT_EQ(IniValue(Ini(), "Zoom", "Level"), "2");
  {
    // Maximised: only the zoom and always-on-top are written.
    auto f = Window("RM$c1");
    f->setWindowState(Qt::WindowMaximized);
    f->setFormAlwaysOnTop(true);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
  }
  // Still the values of the first block: the maximised window left the normal position and size
  // alone, so a later opening can restore them.
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "PosX"), "120");
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "FormWid"), "500");
  EXPECT_EQ(IniValue(Ini(), "RM$c1", "FormAlwaysOnTop"), "1");
  {
    auto f = Window("RM$c1");
    EXPECT_TRUE(f->FormAlwaysOnTop());
  }
  {
    // Without position saving no position is written.
    auto f = Window("RM$c2", false);
    f->move(1, 1);
  }
  // Size and position are saved independently: with position saving off the key is absent, yet the
  // default width of 400 is written.
  EXPECT_EQ(IniValue(Ini(), "RM$c2", "PosX"), "<none>");
  EXPECT_EQ(IniValue(Ini(), "RM$c2", "FormWid"), "400");
}

TEST_F(ChatWindow, ZoomStaysInItsRange) {
  auto f = Window("RM$d1");
  // Twelve steps are more than the range from 0 to 9 holds, so both loops run into their limit and
  // must stop there.
  for (int i = 0; i < 12; ++i) f->IncZoomLevel();
  EXPECT_EQ(f->ZoomLevel(), 9);
  for (int i = 0; i < 12; ++i) f->DecZoomLevel();
  EXPECT_EQ(f->ZoomLevel(), 0);
  // An out-of-range level set directly is ignored, not cut to 9 as a stored one is: the level
  // stays 0.
  f->SetZoomLevel(10);
  EXPECT_EQ(f->ZoomLevel(), 0);
}

TEST_F(ChatWindow, ForwardsWaitForTheViewAndKeepTheirOrder) {
  auto f = Window("RM$e1");
  f->ReserveForwardTextMsg("first");
  f->ReserveForwardAttachMsg("/tmp/b.png");
  // The view receives the whole object as JSON text, not just the value of its "id", as the
  // expected list below shows.
  f->ReserveForwardEmoticonMsg(TJson{{"id", "e1"}});
  f->ReserveForwardEmoticonMsg(TJson());  // no object: skipped with a warning
  f->ReserveForwardTextMsg("last");
  EXPECT_TRUE(View(*f)->Sent.empty());
  EXPECT_FALSE(f->Inited());
  // Stands in for the page reporting that it has loaded; this is what releases the queue.
  View(*f)->DoInitComplete();
  EXPECT_TRUE(f->Inited());
  EXPECT_EQ(View(*f)->Sent, (std::vector<std::string>{"text:first", "file:/tmp/b.png",
                                                      "emo:{\"id\":\"e1\"}", "text:last"}));
  // The page loaded again: the forwarded messages went once.
  View(*f)->DoInitComplete();
  EXPECT_EQ(View(*f)->Sent.size(), 4u);
  EXPECT_TRUE(f->getChatRoom()->FormActivate());
}

TEST_F(ChatWindow, PlusTypedInTheMessageBoxIsTextAndZoomsOnlyOutsideIt) {
  auto f = Window("RM$f1");
  View(*f)->DoInitComplete();
  f->show();
  TFrmMsgInput* input = View(*f)->Input;
  QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, "+");
  // sendEvent delivers before it returns, so the results can be checked at once. The memo consumes
  // the key, and it never gets to FrameKeyDown.
  QApplication::sendEvent(input->mmMsg, &plus);
  EXPECT_EQ(input->mmMsg->toPlainText(), "+");
  EXPECT_EQ(f->ZoomLevel(), 0);
  // The same key outside the input (the page) reaches the view and zooms.
  QApplication::sendEvent(f.get(), &plus);
  EXPECT_EQ(f->ZoomLevel(), 1);
  // The new level reached the input through the view's FrameKeyDown, and it serves as the index
  // into the font size table.
  EXPECT_EQ(input->mmMsg->font().pointSize(), CST_INPUT_ZOOM_FONT_SIZE[1]);
  // Esc on a non-empty memo clears it; the second reaches the view, which
  // asks the window to close.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(input->mmMsg, &esc);
  EXPECT_TRUE(input->mmMsg->toPlainText().isEmpty());
  EXPECT_FALSE(f->tmClose->isActive());
  QApplication::sendEvent(input->mmMsg, &esc);
  // No event loop runs between the key and this check, so the timer is still pending and the
  // window still exists.
  EXPECT_TRUE(f->tmClose->isActive());
  if (!ScreenshotDir().isEmpty()) {
    View(*f)->setCaptionTitle("Lee");
    input->mmMsg->setPlainText("안녕하세요");
    // The pending close has to be stopped first, or pumping events would let it fire and close the
    // window before the grab.
    f->tmClose->stop();
    // The condition is never true, so this simply runs the event loop for 150 ms to let the window
    // paint.
    PumpUntil([] { return false; }, 150);
    f->grab().save(ScreenshotDir() + "/chatwin-chat-window.png");
  }
}

TEST_F(ChatWindow, TheRegistryOpensRealWindowsThatCloseAndReportOnTheViewsRequest) {
  // The real form factory is set before the registry is built anew from env, so its windows are
  // TfrmChat objects.
  env.MakeChatForm = MakeChatForm;
  mgr = std::make_unique<TChatRoomMgr>(env);
  bool created = false;
  auto form = mgr->showChatRoomForm("RM$AB12g", Users({{kLee, "Lee"}}), false, created);
  ASSERT_TRUE(form && created);
  auto* ref = dynamic_cast<TChatFormRef*>(form.get());
  ASSERT_NE(ref, nullptr);
  // A QPointer turns null when its window is destroyed, which is how the end of the test notices
  // the close without touching a dead object.
  QPointer<TfrmChat> window = ref->Form();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  auto room = form->getChatRoom();
  ASSERT_TRUE(room);
  EXPECT_TRUE(room->FOnNewMsgEvent != nullptr);  // the view bound the room
  // A forward into the new window waits for the view.
  form->ReserveForwardTextMsg("hello");
  View(*window)->DoInitComplete();
  EXPECT_EQ(View(*window)->Sent, (std::vector<std::string>{"text:hello"}));
  // The title reaches the chrome.
  View(*window)->setCaptionTitle("Lee");
  EXPECT_EQ(window->FFrameFormDefault->lbCaption->text().toStdString(), "Lee");
  // A second opening activates the existing window.
  auto again = mgr->showChatRoomForm("RM$AB12g", created);
  // The flag was true from the first opening, so the second call must have cleared it.
  EXPECT_FALSE(created);
  EXPECT_EQ(View(*window)->NotiClicks, 1);
  // The view asks to close: the window goes through its 1 ms timer, unbinds
  // the room and the registry forgets it.
  View(*window)->OnChatViewClose();
  ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
  EXPECT_EQ(mgr->getChatRoomForm("RM$AB12g"), nullptr);
  // The test's own room pointer keeps the room alive past its window, so its unbound state can
  // still be examined.
  EXPECT_TRUE(room->FOnNewMsgEvent == nullptr);
  EXPECT_FALSE(room->Show());
}

}  // namespace
}  // namespace talk::testing
