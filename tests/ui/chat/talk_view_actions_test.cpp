// The talk view's acting half on a room of the real registry: the chat
// commands, the checks before a file is sent, invitations typed or dropped,
// and the chat window's key table.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QTreeView>

#include <fstream>

#include "foundation/runtime/logger.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/ui/orgchart/org_fixture.h"
#include "ui/chat/drop_invite.h"
#include "ui/chat/msg_input.h"
#include "ui/chat/talk_view_actions.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk::testing {
namespace {

// Runs the talk view's actions against rooms of the fixture's manager, with callbacks that append
// a tagged string to one shared list instead of touching a window. The tests compare that list,
// the growth of published and the room's membership after each action. Both lists grow throughout
// a test, so a step that starts afresh clears the first and notes the size of the second. The drop
// test puts an org chart and a message input in front of the same actions, while the key table
// needs no room at all.
class TalkActions : public RoomFixture {
 protected:
  // The callbacks capture the fixture and append in the order they run, which SendChecks relies on
  // when it looks at the first and last entries.
  void Wire(TTalkViewActions& a) {
    a.ShowInputNote = [this](const std::string& t) { calls.push_back("note:" + t); };
    // A missing key is recorded as an empty field through the default given to value; an
    // invitation comes out as "shown:iv:TEXT".
    a.ShowSentMsg = [this](const TJson& m) {
      calls.push_back("shown:" + m.value("scmd", std::string()) + ":" +
                      m.value("type", std::string()));
    };
    a.CloseWindow = [this] { calls.push_back("close"); };
    a.ExitRoom = [this] { calls.push_back("exit"); };
    a.SendFile = [this] { calls.push_back("file"); };
    a.ShowRoomInfo = [this] { calls.push_back("info"); };
    a.CaptureChatRoom = [this] { calls.push_back("capture"); };
    a.OpenAddMembers = [this] { calls.push_back("add-members"); };
    a.FocusInput = [this] { calls.push_back("focus"); };
  }
  std::vector<std::string> calls;
};

// The result and the callbacks are checked apart because a command can be handled without any
// callback: ">loglevel 7" returns true although ChangeLogLevel refuses 7. True therefore means the
// word was recognised, not that it had an effect.
TEST_F(TalkActions, DoMarkDownTable) {
  auto group = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  struct Case {
    const char* Text;
    bool Handled;
    std::vector<std::string> Calls;
  } cases[] = {
      {">close", true, {"close"}},
      {">c anything", true, {"close"}},
      {">ㅊ", true, {"close"}},
      {">닫기", true, {"close"}},
      {">x", false, {}},
      {"> close", false, {}},  // the command word is ">" alone
      {">", false, {}},
      {"close", false, {}},
      {">e", true, {"exit"}},
      {">나가기", true, {"exit"}},
      {">f", true, {"file"}},
      {">파일전송", true, {"file"}},
      {">info", true, {"info"}},
      {">정보", true, {"info"}},
      {">캡쳐", true, {"capture"}},
      {">디버그", true, {}},
      {">i", true, {"add-members"}},
      {">초대", true, {"add-members"}},
      {">loglevel", false, {}},
      {">loglevel 7", true, {}},
      {">CLOSE", false, {}},  // compared exactly
  };
  for (const Case& c : cases) {
    calls.clear();
    // A new object for each case keeps one command's state out of the next; only the room is
    // shared.
    TTalkViewActions a(group);
    Wire(a);
    EXPECT_EQ(a.doMarkDown(c.Text), c.Handled) << c.Text;
    // Comparing the whole list also fails a case in which an extra callback ran.
    EXPECT_EQ(calls, c.Calls) << c.Text;
  }
}

TEST_F(TalkActions, LogLevelChangesOnlyForZeroToThree) {
  // The level is global to the process, so it is put back at the end. The checks are EXPECTs, not
  // ASSERTs, so a failed one still reaches that line.
  const uint8_t before = vorel::gLoggerLevel;
  EXPECT_FALSE(TTalkViewActions::ChangeLogLevel("7"));
  EXPECT_FALSE(TTalkViewActions::ChangeLogLevel("x"));
  EXPECT_EQ(vorel::gLoggerLevel, before);
  EXPECT_TRUE(TTalkViewActions::ChangeLogLevel("3"));
  EXPECT_EQ(vorel::gLoggerLevel, 3);
  EXPECT_TRUE(TTalkViewActions::ChangeLogLevel("0"));
  EXPECT_EQ(vorel::gLoggerLevel, 0);
  vorel::gLoggerLevel = before;
}

TEST_F(TalkActions, TypedInvitationsInviteInGroupRoomsAndNothingInSecretOnes) {
  auto group = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  TTalkViewActions a(group);
  Wire(a);
  const size_t pubBefore = published.size();
  // Two ids separated by a semicolon give two members but a single shown message.
  EXPECT_TRUE(a.doMarkDown(">초대 EF56;GH78"));
  EXPECT_TRUE(group->TalkIDExists("EF56"));
  EXPECT_TRUE(group->TalkIDExists("GH78"));
  EXPECT_GT(published.size(), pubBefore);
  EXPECT_EQ(calls, (std::vector<std::string>{"shown:iv:TEXT"}));

  auto secret = mgr->addChatRoom("SM$AB12s", Users({{kLee, "Lee"}}), true, true);
  TTalkViewActions s(secret);
  Wire(s);
  // The group's invitation is still in the list and would spoil the emptiness check below.
  calls.clear();
  const size_t pubSecret = published.size();
  // In a secret room both forms count as handled, yet nobody joins, nothing is published and ">i"
  // doesn't ask for the add-members window.
  EXPECT_TRUE(s.doMarkDown(">초대 EF56"));
  EXPECT_TRUE(s.doMarkDown(">i"));
  EXPECT_FALSE(secret->TalkIDExists("EF56"));
  EXPECT_EQ(published.size(), pubSecret);
  EXPECT_TRUE(calls.empty());
  // An empty list invites nobody.
  a.doUserInviteProcess("  ");
  EXPECT_EQ(calls.size(), 0u);
}

TEST_F(TalkActions, SendChecks) {
  auto group = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  // 1 << 20 is 1048576 bytes, the 1MB named in the expected note. The files below hold 0, 1048576
  // and 1048577 bytes, so the limit itself must pass and one byte more must not.
  env.FileUploadLimitBytes = 1 << 20;
  const std::string empty = dir.Path() + "empty.bin";
  const std::string fits = dir.Path() + "fits.bin";
  const std::string over = dir.Path() + "over.bin";
  std::ofstream(empty).close();
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // send reads them.
  std::ofstream(fits) << std::string(1 << 20, 'a');
  std::ofstream(over) << std::string((1 << 20) + 1, 'a');
  struct Case {
    const char* Name;
    std::string Text;
    bool File;
    // Third argument of doMsgSend. In the last case the text is a bare "fits.bin" and only this
    // holds the full path.
    std::string Mac;
    bool Sent;
    // Start of the expected refusal note; empty means the message must go out.
    std::string NoteStart;
  } cases[] = {
      {"a text", "hello", false, "", true, ""},
      {"an empty file", empty, true, "", false,
       "해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. "},
      {"a missing file", dir.Path() + "gone.bin", true, "", false,
       "해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. "},
      {"one byte over", over, true, "", false, "파일은 최대 1MB까지 전송 할 수 있습니다."},
      {"exactly the limit", fits, true, "", true, ""},
      {"the second path wins", "fits.bin", true, fits, true, ""},
  };
  for (const Case& c : cases) {
    calls.clear();
    TTalkViewActions a(group);
    Wire(a);
    // Set to false first, so that the true checked below must come from doMsgSend, for refused
    // sends too.
    a.SetScrollEnd(false);
    const size_t pub = published.size();
    a.doMsgSend(c.Text, c.File, c.Mac);
    EXPECT_TRUE(a.IsScrollEnd()) << c.Name;
    EXPECT_EQ(published.size() > pub, c.Sent) << c.Name;
    if (c.NoteStart.empty()) {
      // An ASSERT, because front() on an empty vector is undefined.
      ASSERT_FALSE(calls.empty()) << c.Name;
      // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
      // message type open.
      EXPECT_EQ(calls.front().rfind("shown:wr:", 0), 0u) << c.Name;
      if (c.File) {
        EXPECT_EQ(calls.back(), "focus") << c.Name;
      }
    } else {
      // Exactly one entry: a refused file gives its note, with no shown message and no focus
      // change.
      ASSERT_EQ(calls.size(), 1u) << c.Name;
      EXPECT_EQ(calls[0].rfind("note:" + c.NoteStart, 0), 0u) << c.Name << " " << calls[0];
    }
  }
}

TEST_F(TalkActions, ADroppedChartDepartmentInvitesItsActiveUsers) {
  OrgContacts contacts;
  contacts.Add("EF56", "park@x.com", "Park", true);
  contacts.Add("GH78", "choi@x.com", "Choi", true);
  TfmOrgChart chart;
  chart.Env().BuddyMgr = contacts.Mgr.get();
  chart.Env().MyTalkId = [] { return std::string("ME"); };
  chart.init(tvuView, ooftMain);
  std::string me;
  chart.doOrgChartUpdate(
      Chart({Dept("000001", "", "본사"), User("000002", "000001", "Park", "EF56", "park@x.com"),
             User("000003", "000001", "Choi", "GH78", "choi@x.com")}),
      false, me);
  auto group = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  TTalkViewActions actions(group);
  Wire(actions);
  TFrmMsgInput input;
  // Returns false when the source yields no ids, and true once the drop has been taken as an
  // invitation.
  input.OnObjectInputComplete = [&](QObject* aSource) {
    std::string ids;
    if (!DroppedInviteTalkIds(aSource, ids)) return false;
    actions.doUserInviteProcess(ids);
    return true;
  };
  int files = 0;
  input.OnFileInputComplete = [&](const std::string&, bool, const std::string&) { ++files; };
  // Only the department is selected; its two users must be found beneath it.
  chart.Select(chart.findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000001"));
  QMimeData data;
  // The mime data is empty, so the invited ids can come only from the chart behind the source
  // widget.
  input.DropReceived(chart.tvOrgChart->viewport(), &data);
  EXPECT_TRUE(group->TalkIDExists("EF56"));
  EXPECT_TRUE(group->TalkIDExists("GH78"));
  EXPECT_EQ(calls, (std::vector<std::string>{"shown:iv:TEXT"}));
  EXPECT_EQ(files, 0);
}

// The same key changes meaning with the focus: plus zooms in the page but is left to the input as
// typed text. Escape closes an open emoticon picker before it closes the window.
TEST(TalkKeys, KeyTable) {
  using A = ETalkKeyAction;
  using F = ETalkKeyFocus;
  const auto ctrl = Qt::ControlModifier;
  const auto pad = Qt::KeypadModifier;
  struct Case {
    const char* Name;
    int Key;
    QString Text;
    Qt::KeyboardModifiers Mods;
    F Focus;
    bool Emoticon;
    A Action;
  } cases[] = {
      {"shift backspace in page", Qt::Key_Backspace, "", Qt::ShiftModifier, F::Page, false,
       A::LoadAllMsg},
      {"shift backspace in input", Qt::Key_Backspace, "", Qt::ShiftModifier, F::Input, false,
       A::None},
      {"ctrl home in page", Qt::Key_Home, "", ctrl, F::Page, false, A::LoadAllMsg},
      {"meta home in page", Qt::Key_Home, "", Qt::MetaModifier, F::Page, false, A::LoadAllMsg},
      {"home alone", Qt::Key_Home, "", Qt::NoModifier, F::Page, false, A::None},
      {"esc with picker", Qt::Key_Escape, "", Qt::NoModifier, F::Input, true, A::CloseEmoticon},
      {"esc", Qt::Key_Escape, "", Qt::NoModifier, F::Input, false, A::CloseWindow},
      {"ctrl keypad plus in page", Qt::Key_Plus, "+", ctrl | pad, F::Page, false, A::ZoomIn},
      {"ctrl keypad minus in page", Qt::Key_Minus, "-", ctrl | pad, F::Page, false, A::ZoomOut},
      {"ctrl keypad plus in input", Qt::Key_Plus, "+", ctrl | pad, F::Input, false, A::None},
      {"plus in page", Qt::Key_Plus, "+", Qt::NoModifier, F::Page, false, A::ZoomIn},
      {"minus elsewhere", Qt::Key_Minus, "-", Qt::NoModifier, F::Other, false, A::ZoomOut},
      {"plus typed in the input", Qt::Key_Plus, "+", Qt::NoModifier, F::Input, false, A::None},
      {"minus typed in the input", Qt::Key_Minus, "-", Qt::NoModifier, F::Input, false, A::None},
      {"a letter", Qt::Key_A, "a", Qt::NoModifier, F::Page, false, A::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TalkKeyAction(c.Key, c.Text, c.Mods, c.Focus, c.Emoticon), c.Action) << c.Name;
}

}  // namespace
}  // namespace talk::testing
