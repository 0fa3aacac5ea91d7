// Under the private Xvfb: the monitors (two, set with xrandr --setmonitor)
// and top-level windows that the share menus list, and remote pointer and
// keys replayed through XTest into a real window that records what it gets.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <string>
#include <vector>

#include "meeting/remote/key_map.h"
#include "meeting/remote/remote_control.h"
#include "meeting/remote/x11_input.h"
#include "platform/x11/desktop_enum.h"
#include "tests/ui/qt_test_env.h"

// POSIX leaves this declaration to the program. Run passes it on, so that xrandr gets the DISPLAY
// which the test environment has set.
extern char** environ;

namespace talk::meet {
namespace {

using talk::testing::PumpUntil;

// Starts aArgs[0], looked up in PATH, waits for it to end and gives its exit code. The result is
// -1 both when it cannot start and when a signal ends it, so a check for 0 catches either.
int Run(std::vector<std::string> aArgs) {
  std::vector<char*> argv;
  // argv takes mutable char pointers into the strings, which is why aArgs is a copy: it owns them
  // until the child has ended.
  for (auto& a : aArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two monitors side by side, 1280 x 1024 each; the first takes the screen's
// own output, so the server lists exactly these two.
void MakeTwoMonitors() {
  // The state is read from the server, not kept in a flag: the scaled-down picture test deletes
  // both monitors, and the next caller then has to set them again.
  const auto now = vorel::ListMonitors();
  if (now.size() == 2 && now[0].Name == "VOREL-1") return;  // set by an earlier test
  // The geometry is width in pixels/millimetres, x, height likewise, then the offset. The second
  // monitor starts at +1280, where the first one ends, and "none" ties it to no output.
  ASSERT_EQ(Run({"xrandr", "--setmonitor", "VOREL-1", "1280/338x1024/270+0+0", "screen"}), 0);
  ASSERT_EQ(Run({"xrandr", "--setmonitor", "VOREL-2", "1280/338x1024/270+1280+0", "none"}), 0);
}

TEST(X11Desktop, ListsTheMonitorsSetWithXrandr) {
  MakeTwoMonitors();
  const std::vector<vorel::TMonitorInfo> monitors = vorel::ListMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].Name, "VOREL-1");
  EXPECT_EQ(monitors[0].Bounds, (vorel::TDesktopRect{0, 0, 1280, 1024}));
  EXPECT_EQ(monitors[1].Name, "VOREL-2");
  EXPECT_EQ(monitors[1].Bounds, (vorel::TDesktopRect{1280, 0, 1280, 1024}));
  TX11ShareArea area;
  // Indexes count from 0, so 1 is the monitor whose left edge is at 1280. With two monitors, 2 and
  // -1 are both outside the list and must give no rectangle.
  const auto second = area.MonitorRect(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->X, 1280);
  EXPECT_FALSE(area.MonitorRect(2));
  EXPECT_FALSE(area.MonitorRect(-1));
}

// A window as another program and its window manager would make it: a frame
// without a class holding the program's window, which has class and title.
class RawWindows {
 public:
  // A connection of its own makes these windows another client's as far as Qt's connection is
  // concerned.
  RawWindows() : c_(xcb_connect(nullptr, nullptr)) {
    // The first screen of the setup data. The connection owns that data, so the pointer is good
    // until the disconnect.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  // Only top-level windows are destroyed by hand, since the server destroys children with their
  // parent. Sync comes before the disconnect so that the requests are sent and carried out, and
  // the next test does not find these windows.
  ~RawWindows() {
    for (auto w : made_) xcb_destroy_window(c_, w);
    Sync();
    xcb_disconnect(c_);
  }
  // Makes a window under parent, or under the root when parent is 0. Without a title it gets no
  // class either, like a window manager's frame. With map false it exists but is not shown. On
  // return the server has handled it all, so other connections see the window.
  xcb_window_t Make(xcb_window_t parent, int x, int y, int w, int h, const char* title,
                    bool map = true, int border = 0) {
    const xcb_window_t win = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, parent ? parent : screen_->root,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h), static_cast<uint16_t>(border),
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    if (title) {
      // WM_CLASS is two strings, instance and class, each with its closing zero. sizeof counts
      // both zeros: 5 + 1 + 5 + 1 = 12 bytes.
      const char cls[] = "other\0Other";
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          sizeof cls, cls);
      // Unlike the class, the title goes without its closing zero, hence strlen.
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(std::strlen(title)), title);
    }
    if (map) xcb_map_window(c_, win);
    // Children are left out, as they go with their parent.
    if (!parent) made_.push_back(win);
    Sync();
    return win;
  }
  // A round trip: the server answers a connection's requests in order, so once this reply is here,
  // everything sent before it has been done. The reply is malloc'ed by xcb and is the caller's to
  // free.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  // Windows made directly under the root, for the destructor.
  std::vector<xcb_window_t> made_;
};

// Stacks one Qt window and three raw ones in a known order, then checks the list for order,
// titles, visibility and the frame's absence, and the outer rectangles on their own.
TEST(X11Desktop, ListsTopLevelWindowsTopmostFirstWithTitles) {
  QWidget qtWindow;
  qtWindow.setWindowTitle(QStringLiteral("화상회의 자료"));
  qtWindow.setGeometry(100, 120, 300, 200);
  qtWindow.show();
  // The Qt window must be on the screen before the raw ones are made, because the order checks
  // below count on it being the lowest.
  ASSERT_TRUE(
      PumpUntil([&] { return qtWindow.windowHandle() && qtWindow.windowHandle()->isExposed(); }));
  RawWindows raw;
  // The frame has no title or class; the window inside it, 5 right and 20 down, carries both. The
  // list should give the inner window and leave out the frame.
  const xcb_window_t frame = raw.Make(0, 400, 300, 330, 260, nullptr);
  const xcb_window_t framed = raw.Make(frame, 5, 20, 320, 235, "Framed editor");
  const xcb_window_t hidden = raw.Make(0, 10, 10, 50, 50, "Hidden one", false);
  const xcb_window_t bordered = raw.Make(0, 700, 40, 100, 60, "Bordered", true, 3);

  const std::vector<vorel::TTopWindowInfo> windows = vorel::ListTopLevelWindows();
  // Gives a pointer into windows, or null when the handle is not listed.
  auto find = [&](uint64_t h) -> const vorel::TTopWindowInfo* {
    for (const auto& w : windows)
      if (w.Handle == h) return &w;
    return nullptr;
  };
  // The index in the list, as the distance from its first element. It means something only for a
  // listed handle, so the ASSERT_TRUE on the found pointers has to come before its use.
  auto position = [&](uint64_t h) { return find(h) - windows.data(); };
  const auto* q = find(qtWindow.winId());
  const auto* f = find(framed);
  const auto* hi = find(hidden);
  const auto* b = find(bordered);
  ASSERT_TRUE(q && f && hi && b);
  EXPECT_EQ(q->Title, "화상회의 자료");
  EXPECT_TRUE(q->Visible);
  // The frame's rectangle, the program's window and title.
  EXPECT_EQ(f->Title, "Framed editor");
  // A window that is not mapped is still listed, only marked as not visible.
  EXPECT_FALSE(hi->Visible);
  // Made later, stacked higher: listed earlier.
  EXPECT_LT(position(bordered), position(hidden));
  // The framed window takes its frame's place in the stack. The frame was made after the Qt window
  // and before the hidden one, so the order is bordered, hidden, framed, Qt.
  EXPECT_LT(position(hidden), position(framed));
  EXPECT_LT(position(framed), position(qtWindow.winId()));
  // Nothing but the program's windows: the frame itself is not listed.
  EXPECT_EQ(find(frame), nullptr);

  // The inner window's handle gives the frame's rectangle, 330 x 260 at (400, 300), not its own
  // 320 x 235 at (405, 320).
  EXPECT_EQ(vorel::WindowOuterRect(framed), (vorel::TDesktopRect{400, 300, 330, 260}));
  EXPECT_EQ(vorel::WindowOuterRect(qtWindow.winId()), (vorel::TDesktopRect{100, 120, 300, 200}));
  // An id that no window has, and 0, give no rectangle.
  EXPECT_FALSE(vorel::WindowOuterRect(0x7ffffff0));
  EXPECT_FALSE(vorel::WindowOuterRect(0));
}

// A window that records the input it receives.
class RecorderWindow : public QWidget {
 public:
  // One string per event in order of arrival, such as "press left 1390,110" or "key 0x41 'A'".
  // Tests compare the whole list, so a second round in one test has to clear it first.
  std::vector<std::string> Got;

 protected:
  void mousePressEvent(QMouseEvent* e) override { Record("press", e); }
  void mouseReleaseEvent(QMouseEvent* e) override { Record("release", e); }
  void keyPressEvent(QKeyEvent* e) override { RecordKey("key", e); }
  // Releases that Qt marks as auto-repeat are skipped, so "keyup" stands for a key really let go.
  void keyReleaseEvent(QKeyEvent* e) override {
    if (!e->isAutoRepeat()) RecordKey("keyup", e);
  }

 private:
  void Record(const char* what, QMouseEvent* e) {
    // Screen coordinates, so a test can compare them with the shared area's offset plus the
    // position it sent.
    const QPoint g = e->globalPosition().toPoint();
    Got.push_back(std::string(what) +
                  (e->button() == Qt::LeftButton    ? " left "
                   : e->button() == Qt::RightButton ? " right "
                                                    : " other ") +
                  std::to_string(g.x()) + "," + std::to_string(g.y()));
  }
  void RecordKey(const char* what, QKeyEvent* e) {
    char key[16];
    // The # flag adds the 0x, so Qt::Key_A is written as 0x41. Two characters, at most eight
    // digits and the closing zero fit the 16 bytes.
    std::snprintf(key, sizeof key, "%#x", e->key());
    Got.push_back(std::string(what) + " " + key + " '" + e->text().toStdString() + "'");
  }
};

// Plays the presenter's side of the meeting. Msg, Pointer and Key build what the controlling user
// would send, remote_ replays it into the X server, and the server delivers it to window_, whose
// record the tests compare.
class RemoteReplay : public ::testing::Test, public IRemoteControlHost {
 public:
  const TAttendMeetUser& MyAttendInfo() const override { return me_; }
  // The same id as MyAttendInfo, so this side is the presenter.
  int PresenterID() const override { return me_._STID; }
  TPresentingInfo PresentingInfo() const override { return share_; }
  void SendRoomMsg(const TJsonValue&) override {}

 protected:
  void SetUp() override {
    MakeTwoMonitors();
    // The ids tell the two sides apart: 3 is the presenter, who receives, and 5 the user who holds
    // the control and sends.
    me_._STID = 3;
    owner_._STID = 5;
    owner_._UEmail = "lee@vorel.test";
    // The presenter shares the second display.
    share_ = {0, 1, 1};
    window_.setWindowTitle(QStringLiteral("Presenter's document"));
    window_.setGeometry(1380, 100, 400, 300);
    window_.show();
    window_.activateWindow();
    // The X server sends keys to the window with the focus, so nothing may be replayed before the
    // window is active.
    ASSERT_TRUE(PumpUntil([&] { return window_.isActiveWindow(); }, 5000));
    // input_ serves only to ask whether the server has XTest; the replay itself goes through
    // remote_.
    ASSERT_TRUE(input_.Ok()) << "no XTest";
  }

  // The fields that pointer and key messages share: from owner_ to STID 3, which is me_.
  TJsonValue Msg(int aSub) {
    TJsonValue j = TJsonValue::Object();
    TCmdJsonObj::put(j, fdCmd, 300);
    TCmdJsonObj::put(j, fdSubCMD, aSub);
    TCmdJsonObj::put(j, fdSTID, int32_t{owner_._STID});
    TCmdJsonObj::put(j, fdDestSTID, 3);
    TCmdJsonObj::put(j, fdUserName, "Lee");
    TCmdJsonObj::put(j, fdUserEmail, owner_._UEmail);
    TCmdJsonObj::put(j, fdMeetID, 1);
    return j;
  }
  // x and y count from the corner of what is shared, not of the screen. A plain move leaves
  // aButton at -1, and the message then has no button field.
  TJsonValue Pointer(int aSub, int x, int y, int aButton = -1) {
    TJsonValue j = Msg(aSub);
    TCmdJsonObj::put(j, fdMousePointX, double(x));
    TCmdJsonObj::put(j, fdMousePointY, double(y));
    if (aButton >= 0) TCmdJsonObj::put(j, fdMouseDown, aButton);
    return j;
  }
  // aKey is the virtual key, or 0 for a character without one, which then travels in aChar. The
  // shift state is sent as 0, so a test that wants Shift has to send its key (0x10) as a message
  // too.
  TJsonValue Key(int aKey, const char* aChar, int aMode) {
    TJsonValue j = Msg(scmdKeyBoardDown);
    TCmdJsonObj::put(j, fdKeyboard, aKey);
    TCmdJsonObj::put(j, fdKeyboardChar, std::string(aChar));
    TCmdJsonObj::put(j, fdKeyMode, aMode);
    TCmdJsonObj::put(j, fdKeyShift, 0);
    return j;
  }
  // Waits until as many events have come as expected, then compares them all. Too few by the
  // deadline, another order or a surplus event already there gives false.
  bool WaitFor(const std::vector<std::string>& aExpected) {
    return PumpUntil([&] { return window_.Got.size() >= aExpected.size(); }, 5000) &&
           window_.Got == aExpected;
  }

  TAttendMeetUser me_, owner_;
  // PresentingInfo gives out the present value, so a test changes what is shared by assigning
  // this.
  TPresentingInfo share_;
  RecorderWindow window_;
  TXTestInput input_;
  // Declared last and so destroyed first, while the window and the users it refers to are still
  // there. The callback reads owner_ at each call.
  std::unique_ptr<IRemoteControl> remote_ =
      MakeX11RemoteControl(*this, [this] { return std::optional(owner_); });
};

TEST_F(RemoteReplay, PointerLandsRelativeToTheSharedDisplayAndIsClampedToIt) {
  // The window sits at (1380, 100), that is (100, 100) on the second display.
  remote_->OnRecv_scmdMouseMove(Pointer(scmdMouseMove, 110, 110));
  // The second display starts at x 1280, so (110, 110) is (1390, 110) on the screen, and (200,
  // 150) below is (1480, 150).
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseDown, 110, 110, mbLeft), true);
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseUp, 110, 110, mbLeft), false);
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseDown, 200, 150, mbRight), true);
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseUp, 200, 150, mbRight), false);
  // The middle button only moves the pointer.
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseDown, 150, 160, mbMiddle), true);
  EXPECT_TRUE(WaitFor({"press left 1390,110", "release left 1390,110", "press right 1480,150",
                       "release right 1480,150"}))
      << ::testing::PrintToString(window_.Got);
  // The middle button's move reaches the server after the clicks before it.
  EXPECT_TRUE(PumpUntil([] { return QCursor::pos() == QPoint(1430, 160); }))
      << QCursor::pos().x() << "," << QCursor::pos().y();
  // Beyond the display's right and bottom edges: its last pixel.
  remote_->OnRecv_scmdMouseMove(Pointer(scmdMouseMove, 5000, 5000));
  // The display spans x 1280 to 2559 and y 0 to 1023: 1280 + 5000 = 6280 is held at 2559, and 5000
  // at 1023.
  EXPECT_TRUE(PumpUntil([] { return QCursor::pos() == QPoint(2559, 1023); }))
      << QCursor::pos().x() << "," << QCursor::pos().y();
  // From someone without the right: nothing moves.
  TJsonValue other = Pointer(scmdMouseMove, 0, 0);
  TJsonValue forged = TJsonValue::Object();
  // Copies the owner's message with only the sender's STID changed to 6. Name and address still
  // match, so it must be the id that gets it refused.
  for (const auto& [k, v] : other.Members()) forged.Add(k, k == "STID" ? TJsonValue::Int(6) : v);
  remote_->OnRecv_scmdMouseMove(forged);
  QApplication::processEvents();
  // Had the message been obeyed, the pointer would be at (1280, 0).
  EXPECT_EQ(QCursor::pos(), QPoint(2559, 1023));

  // Sharing the window itself: positions are the window's own.
  window_.Got.clear();
  // A window handle in place of 0, and no display (-1). The window's corner is at (1380, 100), so
  // (10, 20) becomes (1390, 120).
  share_ = {static_cast<TWindowHandle>(window_.winId()), -1, 1};
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseDown, 10, 20, mbLeft), true);
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseUp, 10, 20, mbLeft), false);
  EXPECT_TRUE(WaitFor({"press left 1390,120", "release left 1390,120"}))
      << ::testing::PrintToString(window_.Got);
}

// A display wider than the screen encoder takes is shared scaled down: the
// 2560 x 1024 display as a 1936 x 772 picture. A click on the picture lands
// on the screen where that picture pixel shows it; the picture's last pixel
// is the display's last one.
TEST_F(RemoteReplay, PointerOnAScaledDownPictureLandsWhereItShowsTheScreen) {
  // One monitor over the whole screen; the next test sets the two again.
  for (const char* name : {"VOREL-2", "VOREL-1"})
    ASSERT_EQ(meet::Run({"xrandr", "--delmonitor", name}), 0);
  // Removes the wide monitor however the test ends, a failed ASSERT included, so that
  // MakeTwoMonitors can set its two for the next test.
  struct TRestore {
    ~TRestore() { meet::Run({"xrandr", "--delmonitor", "VOREL-WIDE"}); }
  } restore;
  ASSERT_EQ(meet::Run({"xrandr", "--setmonitor", "VOREL-WIDE", "2560/676x1024/270+0+0", "screen"}),
            0);
  // The share below names display 0, which has to be the wide one.
  ASSERT_EQ(vorel::ListMonitors().size(), 1u);
  share_ = {0, 0, 0};
  // The window's (100, 50), at (1480, 150) on the screen, shows at
  // (1119, 113) in the picture; its top-left corner at (1044, 75).
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseDown, 1119, 113, mbLeft), true);
  // By the picture's scale, 1119 * 2560 / 1936 = 1479.7 and 113 * 1024 / 772 = 149.9, which round
  // to (1480, 150).
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseUp, 1119, 113, mbLeft), false);
  // One picture pixel in from the window's corner: 1045 gives 1381.8 and 76 gives 100.8, so (1382,
  // 101), just inside the window at (1380, 100).
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseDown, 1045, 76, mbRight), true);
  remote_->OnRecv_scmdMouseBtnEvent(Pointer(scmdMouseUp, 1045, 76, mbRight), false);
  EXPECT_TRUE(WaitFor({"press left 1480,150", "release left 1480,150", "press right 1382,101",
                       "release right 1382,101"}))
      << ::testing::PrintToString(window_.Got);
  // Scaling alone gives 2558.7 and 1022.7 here. Cutting the fraction off would miss the display's
  // last pixel.
  remote_->OnRecv_scmdMouseMove(Pointer(scmdMouseMove, 1935, 771));
  EXPECT_TRUE(PumpUntil([] { return QCursor::pos() == QPoint(2559, 1023); }))
      << QCursor::pos().x() << "," << QCursor::pos().y();
  remote_->OnRecv_scmdMouseMove(Pointer(scmdMouseMove, 0, 0));
  EXPECT_TRUE(PumpUntil([] { return QCursor::pos() == QPoint(0, 0); }))
      << QCursor::pos().x() << "," << QCursor::pos().y();
}

TEST_F(RemoteReplay, KeysArriveAsTheWindowWouldGetThemTyped) {
  // Shift+A, then a character without a key of its own (key 0), then the
  // Hangul key's key-up (a press and release of the Hangul key).
  remote_->OnRecv_scmdKeyBoardEvent(Key(0x10, "", CST_KEYMODE_DOWN));
  // The Shift key from the message before is still down, so the window gets the text 'A' and not
  // 'a'.
  remote_->OnRecv_scmdKeyBoardEvent(Key('A', "A", CST_KEYMODE_DOWN));
  remote_->OnRecv_scmdKeyBoardEvent(Key('A', "A", CST_KEYMODE_UP));
  remote_->OnRecv_scmdKeyBoardEvent(Key(0x10, "", CST_KEYMODE_UP));
  remote_->OnRecv_scmdKeyBoardEvent(Key(0x0D, "\r", CST_KEYMODE_DOWN));
  remote_->OnRecv_scmdKeyBoardEvent(Key(0x0D, "\r", CST_KEYMODE_UP));
  // With key 0 only the character says what to type. The window must still see a normal press and
  // release, with Qt's key 0xc9 for é.
  remote_->OnRecv_scmdKeyBoardEvent(Key(0, "é", CST_KEYMODE_DOWN));
  remote_->OnRecv_scmdKeyBoardEvent(Key(0, "é", CST_KEYMODE_UP));
  remote_->OnRecv_scmdKeyBoardEvent(Key(CST_VK_HANGUL, "", CST_KEYMODE_UP));
  char shift[16], hangul[16];
  // The same format as RecordKey, so the strings can be compared directly.
  std::snprintf(shift, sizeof shift, "%#x", int(Qt::Key_Shift));
  std::snprintf(hangul, sizeof hangul, "%#x", int(Qt::Key_Hangul));
  EXPECT_TRUE(
      WaitFor({"key " + std::string(shift) + " ''", "key 0x41 'A'", "keyup 0x41 'A'",
               "keyup " + std::string(shift) + " ''", "key 0x1000004 '\r'", "keyup 0x1000004 '\r'",
               "key 0xc9 'é'", "keyup 0xc9 'é'", "key " + std::string(hangul) + " ''",
               "keyup " + std::string(hangul) + " ''"}))
      << ::testing::PrintToString(window_.Got);
}

TEST(RemoteKeyMapQt, QtModifiersToTheShiftState) {
  // The bits add up: Shift 1, Alt 2, Control 4, Meta 512. Keypad and GroupSwitch have none, so
  // Shift + Control + Keypad is 1 + 4 = 5.
  const std::pair<Qt::KeyboardModifiers, uint32_t> rows[] = {
      {Qt::NoModifier, 0},
      {Qt::ShiftModifier, 1},
      {Qt::AltModifier, 2},
      {Qt::ControlModifier, 4},
      {Qt::MetaModifier, 512},
      {Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier, 5},
      {Qt::GroupSwitchModifier, 0},
  };
  for (const auto& [mods, state] : rows) EXPECT_EQ(QtModifiersToShiftState(int(mods)), state);
  // The keypad flag is asked for separately because the shift state does not carry it.
  EXPECT_TRUE(QtModifiersHaveKeypad(int(Qt::KeypadModifier | Qt::ShiftModifier)));
  EXPECT_FALSE(QtModifiersHaveKeypad(int(Qt::ShiftModifier)));
}

TEST(RemoteKeyMapQt, QtKeysToVirtualKeys) {
  // A Qt key, whether it came from the keypad, and the Windows virtual key expected. Qt names the
  // character and a virtual key the key itself, so '!' must give '1' and ':' the same 0xBA as ';'.
  struct Row {
    int key;
    // Decides between two keys with one character: Plus is 0xBB on the main block and 0x6B on the
    // keypad. A letter ignores it.
    bool keypad;
    uint16_t vk;
  } rows[] = {
      {Qt::Key_A, false, 'A'},
      {Qt::Key_Z, false, 'Z'},
      {Qt::Key_0, false, '0'},
      {Qt::Key_Exclam, false, '1'},
      {Qt::Key_ParenRight, false, '0'},
      {Qt::Key_Escape, false, 0x1B},
      {Qt::Key_Tab, false, 0x09},
      {Qt::Key_Backtab, false, 0x09},
      {Qt::Key_Backspace, false, 0x08},
      {Qt::Key_Return, false, 0x0D},
      {Qt::Key_Enter, true, 0x0D},
      {Qt::Key_Insert, false, 0x2D},
      {Qt::Key_Delete, false, 0x2E},
      {Qt::Key_Pause, false, 0x13},
      {Qt::Key_Print, false, 0x2C},
      {Qt::Key_Home, false, 0x24},
      {Qt::Key_End, false, 0x23},
      {Qt::Key_Left, false, 0x25},
      {Qt::Key_Up, false, 0x26},
      {Qt::Key_Right, false, 0x27},
      {Qt::Key_Down, false, 0x28},
      {Qt::Key_PageUp, false, 0x21},
      {Qt::Key_PageDown, false, 0x22},
      {Qt::Key_Shift, false, 0x10},
      {Qt::Key_Control, false, 0x11},
      {Qt::Key_Alt, false, 0x12},
      {Qt::Key_AltGr, false, 0xA5},
      {Qt::Key_Meta, false, 0x5B},
      {Qt::Key_CapsLock, false, 0x14},
      {Qt::Key_NumLock, false, 0x90},
      {Qt::Key_ScrollLock, false, 0x91},
      {Qt::Key_F1, false, 0x70},
      {Qt::Key_F12, false, 0x7B},
      {Qt::Key_F24, false, 0x87},
      {Qt::Key_Menu, false, 0x5D},
      {Qt::Key_Space, false, 0x20},
      {Qt::Key_Semicolon, false, 0xBA},
      {Qt::Key_Colon, false, 0xBA},
      {Qt::Key_Equal, false, 0xBB},
      {Qt::Key_Plus, false, 0xBB},
      {Qt::Key_Comma, false, 0xBC},
      {Qt::Key_Minus, false, 0xBD},
      {Qt::Key_Underscore, false, 0xBD},
      {Qt::Key_Period, false, 0xBE},
      {Qt::Key_Slash, false, 0xBF},
      {Qt::Key_Question, false, 0xBF},
      {Qt::Key_QuoteLeft, false, 0xC0},
      {Qt::Key_AsciiTilde, false, 0xC0},
      {Qt::Key_BracketLeft, false, 0xDB},
      {Qt::Key_Backslash, false, 0xDC},
      {Qt::Key_Bar, false, 0xDC},
      {Qt::Key_BracketRight, false, 0xDD},
      {Qt::Key_Apostrophe, false, 0xDE},
      {Qt::Key_QuoteDbl, false, 0xDE},
      {Qt::Key_Hangul, false, 0x15},
      {Qt::Key_Hangul_Hanja, false, 0x19},
      {Qt::Key_5, true, 0x65},
      {Qt::Key_Asterisk, true, 0x6A},
      {Qt::Key_Plus, true, 0x6B},
      {Qt::Key_Minus, true, 0x6D},
      {Qt::Key_Period, true, 0x6E},
      {Qt::Key_Slash, true, 0x6F},
      {Qt::Key_A, true, 'A'},
      // Keys without a virtual key: the character travels instead.
      {Qt::Key_Eacute, false, 0},
      {Qt::Key_unknown, false, 0},
      {Qt::Key_VolumeUp, false, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(QtKeyToVirtualKey(r.key, r.keypad), r.vk)
        << std::hex << r.key << " keypad " << r.keypad;
}

}  // namespace
}  // namespace talk::meet
