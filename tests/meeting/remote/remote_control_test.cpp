// Remote control: the messages the controlling side sends, the input-mode
// schedule, the key maps, and the presenting side's replay with its checks
// (mouse owner, a live share, the shared area), against a recording input.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "meeting/remote/key_map.h"
#include "meeting/remote/remote_control.h"
#include "tests/meeting/video/video_test_util.h"
#include "tests/support/manual_clock.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;

// Turns each injected call into one line of text in the order it came, so a test can compare the
// whole list and catch wrong values, wrong order and extra calls at once.
struct RecordingInput : IRemoteInput {
  std::vector<std::string> Events;
  void MoveTo(int aX, int aY) override {
    Events.push_back("move " + std::to_string(aX) + "," + std::to_string(aY));
  }
  void Button(EMouseButton aButton, bool aDown) override {
    // Anything but mbLeft is written as "right", so a middle button that got through would show up
    // as an extra "right" line.
    Events.push_back(std::string(aButton == mbLeft ? "left" : "right") + (aDown ? " down" : " up"));
  }
  void Key(uint32_t aKeysym, bool aDown) override {
    char buf[32];
    // The # flag adds the 0x prefix for nonzero values. The longest result, "key 0xffffffff down",
    // fits the buffer with room to spare.
    std::snprintf(buf, sizeof buf, "key %#x %s", aKeysym, aDown ? "down" : "up");
    Events.emplace_back(buf);
  }
};

// Stands in for the desktop's geometry. Rectangles are left, top, width, height, and nullopt is
// the answer for a window or display that does not exist. A test makes a window "gone" by sharing
// an id that is not in the map.
struct FakeArea : IShareArea {
  std::map<uint64_t, TRemoteRect> Windows;
  // The second display starts where the first ends and has another size, so a wrong display index
  // or a forgotten offset changes the result.
  std::vector<TRemoteRect> Monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  std::optional<TRemoteRect> WindowRect(uint64_t aWindow) override {
    auto it = Windows.find(aWindow);
    if (it == Windows.end()) return std::nullopt;
    return it->second;
  }
  std::optional<TRemoteRect> MonitorRect(int aIndex) override {
    // The sign is tested before the cast to size_t, where -1 would become a huge index.
    if (aIndex < 0 || aIndex >= static_cast<int>(Monitors.size())) return std::nullopt;
    return Monitors[static_cast<size_t>(aIndex)];
  }
};

class RemoteControl : public ::testing::Test, public IRemoteControlHost {
 public:
  const TAttendMeetUser& MyAttendInfo() const override { return me_; }
  int PresenterID() const override { return 7; }
  TPresentingInfo PresentingInfo() const override { return share_; }
  void SendRoomMsg(const TJsonValue& j) override { sent_.push_back(j.Dump()); }
  // The old DesktopIdx is carried over here and in StopSharing, so it can name a display that is
  // no longer shared. The window handle and the display number in the second field say what is
  // live.
  void ShareWindow(TWindowHandle aWindow) { share_ = {aWindow, -1, share_.DesktopIdx}; }
  void ShareDesktop(int aNum) { share_ = {0, aNum, static_cast<uint16_t>(aNum)}; }
  void StopSharing() { share_ = {0, -1, share_.DesktopIdx}; }

  RemoteControl() : scope_(clock_) {
    me_._UName = "Kim";
    me_._UEmail = "kim@vorel.test";
    me_._MeetID = 4711;
    me_._STID = 3;
    owner_._UName = "Lee";
    owner_._UEmail = "lee@vorel.test";
    owner_._STID = 5;
    area_.Windows[0x400001] = {300, 200, 640, 480};
    // The owner is looked up through a function that reads ownerSet_ and owner_ at the moment of
    // the call, so a test can take the mouse away without building remote_ again.
    remote_ = std::make_unique<TRemoteControl>(*this, input_, area_,
                                               [this]() -> std::optional<TAttendMeetUser> {
                                                 if (ownerSet_) return owner_;
                                                 return std::nullopt;
                                               });
  }

  // A message as the mouse owner's client writes it.
  TJsonValue FromOwner(int aSub, int aX = 0, int aY = 0, int aButton = -1) {
    TJsonValue j = TJsonValue::Object();
    TCmdJsonObj::put(j, fdCmd, 300);
    TCmdJsonObj::put(j, fdSubCMD, aSub);
    TCmdJsonObj::put(j, fdSTID, int32_t{owner_._STID});
    // 3 is the _STID of me_, so these messages are addressed to this client. The sender's STID,
    // name and e-mail come from owner_, and the refusal test alters the STID or the e-mail.
    TCmdJsonObj::put(j, fdDestSTID, 3);
    TCmdJsonObj::put(j, fdUserName, owner_._UName);
    TCmdJsonObj::put(j, fdUserEmail, owner_._UEmail);
    TCmdJsonObj::put(j, fdMeetID, 4711);
    // A key message carries no position, which is why the replay of keys does not depend on the
    // shared area.
    if (aSub != scmdKeyBoardDown) {
      TCmdJsonObj::put(j, fdMousePointX, double(aX));
      TCmdJsonObj::put(j, fdMousePointY, double(aY));
    }
    // The default of -1 leaves the field out, as in a plain move. The test is >= 0 so that a
    // button numbered 0 is still written.
    if (aButton >= 0) TCmdJsonObj::put(j, fdMouseDown, aButton);
    return j;
  }
  TJsonValue Key(int aKey, const std::string& aChar, int aMode) {
    // Starts from the owner's message so that the identity fields are the same as for the pointer.
    // KeyShift stays 0 because Shift arrives as a key message of its own.
    TJsonValue j = FromOwner(scmdKeyBoardDown);
    TCmdJsonObj::put(j, fdKeyboard, aKey);
    TCmdJsonObj::put(j, fdKeyboardChar, aChar);
    TCmdJsonObj::put(j, fdKeyMode, aMode);
    TCmdJsonObj::put(j, fdKeyShift, 0);
    return j;
  }

  // Declared before scope_, which is built from it; members are constructed in this order and
  // destroyed in reverse.
  vorel::ManualClock clock_{std::chrono::system_clock::time_point{} + 1000h};
  vorel::ScopedClock scope_;
  TAttendMeetUser me_, owner_;
  TPresentingInfo share_;
  bool ownerSet_ = true;
  RecordingInput input_;
  FakeArea area_;
  std::vector<std::string> sent_;
  // Declared last so that it is destroyed first, while input_, area_ and the owner fields it was
  // built on still exist.
  std::unique_ptr<TRemoteControl> remote_;
};

// Pins the exact JSON text, so the order of the fields counts as well as their values. The
// direction of a button is told by SubCMD, 6 for down and 7 for up, while MouseDown carries the
// button number in both: 1 for mbRight.
TEST_F(RemoteControl, SendsPointerAndKeyMessagesKeyByKeyToThePresenter) {
  remote_->notifyMouseMoveEvent(0, 10, 20);
  remote_->notifyMouseBtnEvent(mbRight, ssRight, 640, 7, true);
  remote_->notifyMouseBtnEvent(mbRight, 0, 640, 7, false);
  // The two shift flags arrive combined as "KeyShift":5. The mouse calls also take a shift state,
  // but their messages have no field for it.
  remote_->notifyKeyboardEvent(0x41, u'a', CST_KEYMODE_DOWN, ssShift | ssCtrl);
  remote_->notifyKeyboardEvent(0x10, 0, CST_KEYMODE_UP, 0);
  // Virtual key 0 with a character is text that has no key of its own, so the character travels as
  // UTF-8 in KeyboardChar. The key-up above it shows the reverse: character 0 becomes an empty
  // string.
  remote_->notifyKeyboardEvent(0, u'가', CST_KEYMODE_DOWN, 0);
  const std::string head =
      R"("STID":3,"DestSTID":7,"UName":"Kim","UEmail":"kim@vorel.test","MeetID":4711,)";
  EXPECT_EQ(sent_, (std::vector<std::string>{
                       R"({"CMD":300,"SubCMD":5,)" + head + R"("MousePointX":10,"MousePointY":20})",
                       R"({"CMD":300,"SubCMD":6,)" + head +
                           R"("MousePointX":640,"MousePointY":7,"MouseDown":1})",
                       R"({"CMD":300,"SubCMD":7,)" + head +
                           R"("MousePointX":640,"MousePointY":7,"MouseDown":1})",
                       R"({"CMD":300,"SubCMD":8,)" + head +
                           R"("Keyboard":65,"KeyboardChar":"a","KeyMode":0,"KeyShift":5})",
                       R"({"CMD":300,"SubCMD":8,)" + head +
                           R"("Keyboard":16,"KeyboardChar":"","KeyMode":2,"KeyShift":0})",
                       R"({"CMD":300,"SubCMD":8,)" + head +
                           R"("Keyboard":0,"KeyboardChar":"가","KeyMode":0,"KeyShift":0})",
                   }));
}

TEST_F(RemoteControl, InputModeIsForcedAtMostOnceEightSecondsByKeyDownsAndOnEveryHangulKeyUp) {
  // A key held for 20 s repeats every 50 ms: every repeat is sent, the
  // input mode is forced (and logged) at 0 s, 8 s and 16 s.
  const std::string forced = "FixIMEToEnglish / no input-method mode to force on X11";
  {
    test::TLogCapture log("remote_ime_downs");
    // Both ends are included, so 20000 / 50 + 1 = 401 messages go out. The clock moves after each
    // call, which puts the first key-down at 0 s and the last at 20 s, short of a fourth forcing
    // at 24 s.
    for (int ms = 0; ms <= 20000; ms += 50) {
      remote_->notifyKeyboardEvent(0x41, u'a', CST_KEYMODE_DOWN, 0);
      clock_.Advance(50ms);
    }
    EXPECT_EQ(sent_.size(), 401u);
    EXPECT_EQ(test::TLogCapture::Count(log.Text(), forced), 3u);
  }
  // Key-ups never force it, except the Hangul key's, which always does.
  {
    // The clock now stands at 20.05 s, about 4 s after the last forcing at 16 s. The two Hangul
    // key-ups therefore fall inside the eight-second pause, with no time between them, and must
    // both be logged all the same.
    test::TLogCapture log("remote_ime_ups");
    remote_->notifyKeyboardEvent(0x41, u'a', CST_KEYMODE_UP, 0);
    remote_->notifyKeyboardEvent(CST_VK_HANGUL, 0, CST_KEYMODE_UP, 0);
    remote_->notifyKeyboardEvent(CST_VK_HANGUL, 0, CST_KEYMODE_UP, 0);
    EXPECT_EQ(test::TLogCapture::Count(log.Text(), forced), 2u);
  }
  // A key the input method consumed is not sent at all.
  sent_.clear();
  remote_->notifyKeyboardEvent(CST_VK_PROCESSKEY, 0, CST_KEYMODE_DOWN, 0);
  EXPECT_TRUE(sent_.empty());
}

// A position is relative to the shared area: 10,20 in the window at 300,200 becomes 310,220, and
// on display 2 it becomes 1930,20. Outside values are pulled to the nearest pixel inside, so x
// 5000 gives 300 + 640 - 1 = 939. The move comes before the button, so the click lands at the
// message's own position.
TEST_F(RemoteControl, ReplaysPointerRelativeToTheSharedWindowOrDisplay) {
  struct Case {
    const char* what;
    TWindowHandle window;
    int desktop;
    int sub, x, y, button;
    std::vector<std::string> expected;
  } cases[] = {
      {"move in a shared window", 0x400001, -1, scmdMouseMove, 10, 20, -1, {"move 310,220"}},
      {"left down on display 2",
       0,
       1,
       scmdMouseDown,
       10,
       20,
       mbLeft,
       {"move 1930,20", "left down"}},
      {"right up on display 1", 0, 0, scmdMouseUp, 5, 6, mbRight, {"move 5,6", "right up"}},
      {"middle clicks nothing", 0, 0, scmdMouseDown, 5, 6, mbMiddle, {"move 5,6"}},
      {"clamped to the window", 0x400001, -1, scmdMouseMove, 5000, -40, -1, {"move 939,200"}},
      {"clamped to display 2",
       0,
       1,
       scmdMouseDown,
       -1,
       1024,
       mbLeft,
       {"move 1920,1023", "left down"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // input_ belongs to the fixture and would otherwise still hold the previous case's events.
    input_.Events.clear();
    if (c.window)
      ShareWindow(c.window);
    else
      ShareDesktop(c.desktop);
    const TJsonValue j = FromOwner(c.sub, c.x, c.y, c.button);
    // The button handler is told the direction by its second argument, so it is derived from the
    // same sub-command the message carries.
    if (c.sub == scmdMouseMove)
      remote_->OnRecv_scmdMouseMove(j);
    else
      remote_->OnRecv_scmdMouseBtnEvent(j, c.sub == scmdMouseDown);
    EXPECT_EQ(input_.Events, c.expected);
  }
}

// Each case spoils one condition and then sends a move, a button press and a key. Comparing the
// full list at the end proves that nothing was injected, not even the move that precedes a click.
TEST_F(RemoteControl, RefusesInputFromOthersWhenNotSharingOrWhenTheAreaIsGone) {
  struct Case {
    const char* what;
    // Called once for each of the three messages, so an arrangement that changes the fixture must
    // give the same state when repeated.
    std::function<void(RemoteControl&, TJsonValue&)> arrange;
  } cases[] = {
      {"another participant's STID",
       [](RemoteControl&, TJsonValue& j) {
         // The object is rebuilt member by member with one value exchanged, so the other fields
         // and their order stay as the owner's client writes them.
         TJsonValue k = TJsonValue::Object();
         for (auto& [key, v] : j.Members()) k.Add(key, key == "STID" ? TJsonValue::Int(6) : v);
         j = k;
       }},
      {"the owner's STID with another e-mail",
       [](RemoteControl&, TJsonValue& j) {
         // The changed address begins with the owner's full address, so a comparison of the
         // beginning alone would let it pass.
         TJsonValue k = TJsonValue::Object();
         for (auto& [key, v] : j.Members())
           k.Add(key, key == "UEmail" ? TJsonValue::String("lee@vorel.test.evil") : v);
         j = k;
       }},
      {"nobody holds the mouse", [](RemoteControl& t, TJsonValue&) { t.ownerSet_ = false; }},
      {"nothing is shared", [](RemoteControl& t, TJsonValue&) { t.StopSharing(); }},
      {"the shared window is gone", [](RemoteControl& t, TJsonValue&) { t.ShareWindow(0x400002); }},
      {"no such display", [](RemoteControl& t, TJsonValue&) { t.ShareDesktop(5); }},
      {"a failed result", [](RemoteControl&, TJsonValue& j) { TCmdJsonObj::put(j, fdResult, 1); }},
      {"a text where a number belongs",
       [](RemoteControl&, TJsonValue& j) {
         // The text "1" reads as the same number the pointer messages held, so the refusal must
         // come from the JSON type and not from the value.
         TJsonValue k = TJsonValue::Object();
         for (auto& [key, v] : j.Members())
           k.Add(key, key == "MousePointX" || key == "Keyboard" ? TJsonValue::String("1") : v);
         j = k;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input_.Events.clear();
    // The arrangements act on the fixture itself, so the owner and the share are put back before
    // every case.
    ownerSet_ = true;
    ShareDesktop(0);
    // Built before arrange runs, because some cases edit the message and others the fixture.
    TJsonValue move = FromOwner(scmdMouseMove, 1, 1);
    TJsonValue down = FromOwner(scmdMouseDown, 1, 1, mbLeft);
    TJsonValue key = Key(0x41, "a", CST_KEYMODE_DOWN);
    c.arrange(*this, move);
    c.arrange(*this, down);
    c.arrange(*this, key);
    remote_->OnRecv_scmdMouseMove(move);
    remote_->OnRecv_scmdMouseBtnEvent(down, true);
    // Keys have no area: a gone window or display does not stop them.
    const bool keyAreaOnly = std::string(c.what).find("gone") != std::string::npos ||
                             std::string(c.what).find("display") != std::string::npos;
    remote_->OnRecv_scmdKeyBoardEvent(key);
    // keyAreaOnly is read from the words "gone" and "display" in the case's label, so rewording a
    // label can change what is expected. "nothing is shared" has neither word: without a share the
    // key is refused too.
    EXPECT_EQ(input_.Events,
              keyAreaOnly ? std::vector<std::string>{"key 0x61 down"} : std::vector<std::string>{});
  }
}

TEST_F(RemoteControl, WithoutAnOwnerToCheckTheHostsWordIsTakenButSharingAndAreaStillCount) {
  // The empty function in the last place means there is no owner to ask, so the sender's identity
  // is not compared.
  TRemoteControl trusting(*this, input_, area_, {});
  // On display 2 the x of 70000 is clamped to 1920 + 1280 - 1 = 3199.
  const TJsonValue fromOwner = FromOwner(scmdMouseMove, 70000, 5);
  TJsonValue j = TJsonValue::Object();
  for (auto& [key, v] : fromOwner.Members()) j.Add(key, key == "STID" ? TJsonValue::Int(6) : v);
  ShareDesktop(1);
  trusting.OnRecv_scmdMouseMove(j);
  // DesktopIdx still says 1 after this, yet the second move must add no event: a leftover index
  // does not count as a share.
  StopSharing();
  trusting.OnRecv_scmdMouseMove(j);
  EXPECT_EQ(input_.Events, (std::vector<std::string>{"move 3199,5"}));
}

// A virtual key, when given, decides the keysym, and the character is used for key 0. Characters
// below 0x100 are their own keysym, and others are 0x1000000 plus the code point, so U+AC00 gives
// 0x100ac00. The Hangul key's up is replayed as a full press and release.
TEST_F(RemoteControl, ReplaysKeysByVirtualKeyOrCharacterAndTogglesHangulOnItsKeyUp) {
  ShareDesktop(0);
  struct Case {
    int key;
    const char* ch;
    // 0 is a key-down and 2 a key-up, the values the sending test shows in KeyMode.
    int mode;
    std::vector<std::string> expected;
  } cases[] = {
      {0x41, "A", 0, {"key 0x61 down"}},  // the A key, not the character
      {0x41, "A", 2, {"key 0x61 up"}},
      {0x10, "", 0, {"key 0xffe1 down"}},    // Shift
      {0x0D, "\r", 0, {"key 0xff0d down"}},  // Return
      {0x61, "1", 0, {"key 0xffb1 down"}},   // keypad 1
      {0, "é", 0, {"key 0xe9 down"}},        // key 0: from the character
      {0, "가", 2, {"key 0x100ac00 up"}},
      {0, "😀", 0, {"key 0x101f600 down"}},          // beyond UTF-16's first plane
      {CST_VK_HANGUL, "", 0, {"key 0xff31 down"}},  // its key-down is a plain press
      {CST_VK_HANGUL, "", 2, {"key 0xff31 down", "key 0xff31 up"}},
      {0, "", 0, {}},     // nothing to replay
      {0xE8, "", 0, {}},  // an unassigned virtual key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " " + c.ch);
    input_.Events.clear();
    remote_->OnRecv_scmdKeyBoardEvent(Key(c.key, c.ch, c.mode));
    EXPECT_EQ(input_.Events, c.expected);
  }
}

// The table takes the ends of each run, where an offset error shows: 0x70 to 0x87 map to 0xffbe to
// 0xffd5, the same distance of 0x17 on both sides. Letters give the lower-case keysym, and 0 means
// there is no key to press.
TEST(RemoteKeyMap, VirtualKeysToKeysyms) {
  const std::pair<uint16_t, uint32_t> table[] = {
      {'0', '0'},     {'9', '9'},     {'A', 'a'},     {'Z', 'z'},     {0x08, 0xff08},
      {0x09, 0xff09}, {0x1B, 0xff1b}, {0x20, ' '},    {0x25, 0xff51}, {0x28, 0xff54},
      {0x2E, 0xffff}, {0x60, 0xffb0}, {0x69, 0xffb9}, {0x6A, 0xffaa}, {0x6F, 0xffaf},
      {0x70, 0xffbe}, {0x7B, 0xffc9}, {0x87, 0xffd5}, {0x11, 0xffe3}, {0x12, 0xffe9},
      {0xA5, 0xffea}, {0x15, 0xff31}, {0x19, 0xff34}, {0xBA, ';'},    {0xBB, '='},
      {0xBC, ','},    {0xBD, '-'},    {0xBE, '.'},    {0xBF, '/'},    {0xC0, '`'},
      {0xDB, '['},    {0xDC, '\\'},   {0xDD, ']'},    {0xDE, '\''},   {0x5B, 0xffeb},
      {0x00, 0},      {0x07, 0},      {0xFF, 0},
  };
  for (const auto& [vk, keysym] : table) EXPECT_EQ(VirtualKeyToKeysym(vk), keysym) << vk;
}

// Printable Latin-1 maps to itself and the rest to 0x1000000 plus the code point, so U+20AC gives
// 0x10020ac. Control characters, a lone surrogate and values past 0x10FFFF give 0.
TEST(RemoteKeyMap, CharactersToKeysyms) {
  const std::pair<char32_t, uint32_t> table[] = {
      {U'a', 'a'},       {U'~', '~'},          {U' ', ' '},   {U'ÿ', 0xff}, {U'가', 0x100ac00},
      {U'€', 0x10020ac}, {0x1F600, 0x101f600}, {0, 0},        {U'\t', 0},   {0x7f, 0},
      {0x85, 0},         {0xd800, 0},          {0x110000, 0},
  };
  for (const auto& [ch, keysym] : table)
    EXPECT_EQ(CharToKeysym(ch), keysym) << static_cast<uint32_t>(ch);
}

}  // namespace
}  // namespace talk::meet
