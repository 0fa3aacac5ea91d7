// The message input's keys, sends, drops and zoom, and the secret-room
// invitation's countdown.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "tests/support/manual_clock.h"
#include "tests/ui/orgchart/org_fixture.h"
#include "tests/ui/qt_test_env.h"
#include "ui/chat/confirm_invite_secret_room.h"
#include "ui/chat/drop_invite.h"
#include "ui/chat/msg_input.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk::testing {
namespace {

// Hooks itself into an input's callbacks and flattens each completed send to one tagged string, so
// a test can compare kind, text and order in a single vector. The callbacks keep this object's
// address: it must not be copied or moved, and nothing may be sent through the input once it is
// gone.
struct InputRecorder {
  explicit InputRecorder(TFrmMsgInput& aInput) {
    aInput.OnInputComplete = [this](const std::string& aText, bool aFile, bool aEmo) {
      // The emoticon flag wins over the file flag. An emoticon sent with no text is recorded as
      // "emo:", the text hi as "text:hi".
      Sent.push_back(std::string(aEmo ? "emo:" : aFile ? "file:" : "text:") + aText);
    };
    // The flags are read when the input asks, not when the recorder is made, so a test may set
    // them after construction.
    aInput.OnMsgInputEmoticonAvailable = [this](QObject*) { return EmoticonWaiting; };
    aInput.OnMsgInputBitmapPaste = [this](QObject*) {
      ++PasteAsks;
      return PictureOnClipboard;
    };
  }
  std::vector<std::string> Sent;
  bool EmoticonWaiting = false;
  bool PictureOnClipboard = false;
  int PasteAsks = 0;
};

// Delivers one key press, without a release, straight to the widget before returning. An ignored
// press climbs to the parent widgets as a real one would. A character is typed only if aText
// carries it; the key code alone inserts nothing.
void Key(QWidget* aTo, int aKey, Qt::KeyboardModifiers aMods = Qt::NoModifier,
         const QString& aText = {}) {
  QKeyEvent press(QEvent::KeyPress, aKey, aMods, aText);
  QApplication::sendEvent(aTo, &press);
}

// Each case gets its own host, input and recorder, so no text, timer or recorded send leaks from
// one key to the next.
TEST(MsgInput, KeyTable) {
  struct Case {
    const char* Name;
    QString Typed;
    int Key;
    Qt::KeyboardModifiers Mods;
    bool Picture;
    // After the key (and the send timer): the memo, what was sent, and
    // whether the key went on to the view.
    QString Memo;
    std::vector<std::string> Sent;
    bool PassedOn;
  } cases[] = {
      {"enter on empty", "", Qt::Key_Return, Qt::NoModifier, false, "", {}, false},
      {"enter trims",
       "  hello  ",
       Qt::Key_Return,
       Qt::NoModifier,
       false,
       "",
       {"text:hello"},
       false},
      {"keypad enter", "x", Qt::Key_Enter, Qt::KeypadModifier, false, "", {"text:x"}, false},
      {"shift enter breaks", "a", Qt::Key_Return, Qt::ShiftModifier, false, "a\n", {}, false},
      {"esc clears", "abc", Qt::Key_Escape, Qt::NoModifier, false, "", {}, false},
      {"esc on empty", "", Qt::Key_Escape, Qt::NoModifier, false, "", {}, true},
      {"ctrl v picture", "t", Qt::Key_V, Qt::ControlModifier, true, "t", {}, false},
      {"ctrl i picture", "t", Qt::Key_I, Qt::ControlModifier, true, "t", {}, false},
      {"plus is text", "", Qt::Key_Plus, Qt::NoModifier, false, "+", {}, false},
      {"minus is text", "", Qt::Key_Minus, Qt::NoModifier, false, "-", {}, false},
  };
  for (const Case& c : cases) {
    QWidget host;
    bool passedOn = false;
    // Filters the host, not the input, so it sees just the presses that the memo and the input
    // both left unaccepted. Returning false lets the event continue, so watching doesn't alter the
    // outcome.
    struct Catcher : QObject {
      bool* Flag;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) *Flag = true;
        return false;
      }
    } catcher;
    catcher.Flag = &passedOn;
    host.installEventFilter(&catcher);
    auto* input = new TFrmMsgInput(&host);
    InputRecorder rec(*input);
    rec.PictureOnClipboard = c.Picture;
    input->mmMsg->setPlainText(c.Typed);
    // setPlainText leaves the cursor at the start. Without this move, Shift+Enter on "a" would
    // give "\na" instead of the expected "a\n".
    input->mmMsg->moveCursor(QTextCursor::End);
    // Only plus and minus need text, as they are expected to be typed into the memo; the other
    // keys are judged by code and modifiers.
    QString text;
    if (c.Key == Qt::Key_Plus) text = "+";
    if (c.Key == Qt::Key_Minus) text = "-";
    Key(input->mmMsg, c.Key, c.Mods, text);
    // Until the 50 ms send timer has run (or was never started) and the
    // memo and the sends are what the case expects.
    PumpUntil(
        [&] {
          // The timer test matters where the expected state holds from the start, as with Enter on
          // an empty memo: without it the wait would end at once and a wrong late send would go
          // unseen. A timeout is not checked here; the expectations below report it with the
          // case's name.
          return !input->tmSend->isActive() && input->mmMsg->toPlainText() == c.Memo &&
                 rec.Sent == c.Sent;
        },
        20000);
    EXPECT_EQ(input->mmMsg->toPlainText(), c.Memo) << c.Name;
    EXPECT_EQ(rec.Sent, c.Sent) << c.Name;
    EXPECT_EQ(passedOn, c.PassedOn) << c.Name;
  }
}

TEST(MsgInput, CtrlASelectsAndCtrlVWithTextPastes) {
  TFrmMsgInput input;
  InputRecorder rec(input);
  input.mmMsg->setPlainText("abc");
  Key(input.mmMsg, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(input.mmMsg->textCursor().selectedText(), "abc");
  // No picture: the paste check is asked and the memo pastes the text.
  QApplication::clipboard()->setText("pasted");
  // Drops the selection left by Ctrl+A. With "abc" still selected, the paste would replace it and
  // leave "pasted" rather than "abcpasted".
  input.mmMsg->moveCursor(QTextCursor::End);
  Key(input.mmMsg, Qt::Key_V, Qt::ControlModifier);
  // The recorder answered false, as PictureOnClipboard is unset, and that answer is what lets the
  // ordinary text paste go ahead.
  EXPECT_EQ(rec.PasteAsks, 1);
  EXPECT_EQ(input.mmMsg->toPlainText(), "abcpasted");
}

TEST(MsgInput, AWaitingEmoticonGoesFirstThenTheText) {
  TFrmMsgInput input;
  InputRecorder rec(input);
  rec.EmoticonWaiting = true;
  input.mmMsg->setPlainText("hi");
  input.btSend->click();
  // One click makes two sends, the emoticon's with empty text. They are checked with no event
  // pumping in between, so the button has to send before click() returns, unlike Enter, which goes
  // through the send timer.
  EXPECT_EQ(rec.Sent, (std::vector<std::string>{"emo:", "text:hi"}));
  EXPECT_TRUE(input.mmMsg->toPlainText().isEmpty());
}

TEST(MsgInput, ZoomLevelsSetTheFontAndOthersChangeNothing) {
  TFrmMsgInput input;
  for (int level = 0; level <= 9; ++level) {
    input.SetZoomLevel(level);
    EXPECT_EQ(input.mmMsg->font().pointSize(), CST_INPUT_ZOOM_FONT_SIZE[level]);
  }
  // The loop compares the font with the table itself, so the literal 17 is what pins entry 4.
  // Levels 10 and -1 lie just outside 0 to 9 and must leave that 17 in place.
  input.SetZoomLevel(4);
  EXPECT_EQ(input.mmMsg->font().pointSize(), 17);
  input.SetZoomLevel(10);
  input.SetZoomLevel(-1);
  EXPECT_EQ(input.mmMsg->font().pointSize(), 17);
}

TEST(MsgInput, DisablingKeepsTheEmoticonButtonAndEnablingClears) {
  TFrmMsgInput input;
  input.setInputEnable(false);
  // Setting text from code works on a disabled memo too. This notice must be gone after enabling,
  // or it would stand there as if the user had typed it.
  input.mmMsg->setPlainText("상대방의 비밀대화 수락을 기다리고 있습니다.");
  EXPECT_FALSE(input.mmMsg->isEnabled());
  EXPECT_FALSE(input.btSend->isEnabled());
  EXPECT_FALSE(input.btFileTrans->isEnabled());
  EXPECT_FALSE(input.btAttach->isEnabled());
  EXPECT_TRUE(input.btEmoticon->isEnabled());
  input.setInputEnable(true);
  EXPECT_TRUE(input.mmMsg->isEnabled());
  EXPECT_TRUE(input.mmMsg->toPlainText().isEmpty());
}

TEST(MsgInput, DroppedFilesRaiseOneEventEachAndOneEnd) {
  TFrmMsgInput input;
  std::vector<std::string> files;
  int ends = 0, objects = 0;
  input.OnObjectInputComplete = [&](QObject*) {
    ++objects;
    return true;
  };
  input.OnFileInputComplete = [&](const std::string& aName, bool aAttach, const std::string& aMac) {
    // Joins the three arguments into one string: /tmp/a.txt with the attach flag set and an empty
    // last argument becomes "/tmp/a.txt|1|".
    files.push_back(aName + (aAttach ? "|1|" : "|0|") + aMac);
  };
  input.OnFileInputCompleteEnd = [&] { ++ends; };
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b c.png")});
  input.DropReceived(nullptr, &data);  // from outside the program: no source
  EXPECT_EQ(files, (std::vector<std::string>{"/tmp/a.txt|1|", "/tmp/b c.png|1|"}));
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(objects, 0);  // a drop from outside the program has no source
}

TEST(DropInvite, ChartNodesAndListRowsMakeInvitations) {
  OrgContacts contacts;
  contacts.Add("T1", "u1@corp.kr", "Kim", true);
  contacts.Add("T2", "u2@corp.kr", "Lee", true);
  contacts.Add("T3", "u3@corp.kr", "Park", true, fstNotFriend);
  TfmOrgChart chart;
  // A raw pointer: contacts is declared before chart so that it is destroyed after it.
  chart.Env().BuddyMgr = contacts.Mgr.get();
  chart.Env().MyTalkId = [] { return std::string("ME"); };
  chart.init(tvuView, ooftMain);
  std::string me;
  // Kim and Park sit in the inner department 000002, Lee directly under the root. "T1;T2" for the
  // root therefore proves that the walk goes down more than one level and follows the tree's
  // order.
  chart.doOrgChartUpdate(Chart({Dept("000001", "", "본사"), Dept("000002", "000001", "개발팀"),
                                User("000003", "000002", "Kim", "T1", "u1@corp.kr"),
                                User("000004", "000001", "Lee", "T2", "u2@corp.kr"),
                                User("000005", "000002", "Park", "T3", "u3@corp.kr")}),
                         false, me);
  TOrgNode* root = chart.findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000001");
  TOrgNode* park = chart.findOneTreeItemByNodeCode(nullptr, ftTalkId, "T3");
  TOrgNode* kim = chart.findOneTreeItemByNodeCode(nullptr, ftTalkId, "T1");
  ASSERT_TRUE(root && park && kim);
  park->setActive(false);  // not a friend
  // A department: every active user below it, at any depth.
  EXPECT_EQ(OrgNodeInviteList(*root), "T1;T2");
  EXPECT_EQ(OrgNodeInviteList(*park), "");
  // Dropped from the chart's tree: the dragged (current) node.
  chart.Select(kim);
  // Reused for all the calls below, so each handled drop has to overwrite it: for Park it must go
  // from "T1;T2" to empty.
  std::string ids;
  // The drag source may be the tree or its viewport, so both are tried, here and in the next call.
  EXPECT_TRUE(DroppedInviteTalkIds(chart.tvOrgChart->viewport(), ids));
  EXPECT_EQ(ids, "T1");
  chart.Select(root);
  EXPECT_TRUE(DroppedInviteTalkIds(chart.tvOrgChart, ids));
  EXPECT_EQ(ids, "T1;T2");
  chart.Select(park);
  EXPECT_TRUE(DroppedInviteTalkIds(chart.tvOrgChart, ids));
  EXPECT_EQ(ids, "");  // handled, nobody invited
  // A list row with a talk id.
  QListWidget list;
  auto* row = new QListWidgetItem("Lee", &list);
  row->setData(kDropTalkIdRole, "T2");
  list.setCurrentItem(row);
  EXPECT_TRUE(DroppedInviteTalkIds(list.viewport(), ids));
  EXPECT_EQ(ids, "T2");
  // Anything else is not an invitation.
  QLineEdit other;
  EXPECT_FALSE(DroppedInviteTalkIds(&other, ids));
  EXPECT_FALSE(DroppedInviteTalkIds(nullptr, ids));

  // Through the input: a chart drop raises only the object event, whose
  // handler makes the invitation.
  TFrmMsgInput input;
  std::vector<std::string> invited;
  int fileEvents = 0;
  // The return value tells whether the source was recognised, not whether anybody was invited: an
  // empty list still counts as handled but records no invitation. The local list hides the list
  // widget above.
  input.OnObjectInputComplete = [&](QObject* aSource) {
    std::string list;
    if (!DroppedInviteTalkIds(aSource, list)) return false;
    if (!list.empty()) invited.push_back(list);
    return true;
  };
  input.OnFileInputComplete = [&](const std::string&, bool, const std::string&) { ++fileEvents; };
  chart.Select(root);
  // Empty on purpose: the invitation can come only from the source widget and its current node,
  // not from the dropped data.
  QMimeData none;
  input.DropReceived(chart.tvOrgChart->viewport(), &none);
  EXPECT_EQ(invited, (std::vector<std::string>{"T1;T2"}));
  EXPECT_EQ(fileEvents, 0);
}

// Time moves only by hand: each step advances the manual clock and calls the tick handler
// directly. No events are pumped, so the real one-second timer never adds a tick of its own.
TEST(SecretRoomInvite, CountsDownAndRefusesOneTickAfterZero) {
  vorel::ManualClock clock;
  vorel::ScopedClock use(clock);
  TfrmComfirmInviteSecretRoom dlg;
  EXPECT_EQ(dlg.size(), QSize(264, 250));
  EXPECT_EQ(dlg.ConfirmType(), cftIgnore);
  dlg.setMsg("Lee 님이 비밀대화방에 초대했습니다.");
  dlg.show();
  dlg.doCloseTimerEnable(30);
  EXPECT_TRUE(dlg.Timer1->isActive());
  EXPECT_EQ(dlg.Timer1->interval(), 1000);
  // The first label is taken before any tick, so labels[n] is the text after n seconds: labels[15]
  // is 30 - 15 = 15, and the last of the 31 entries is 0.
  std::vector<std::string> labels{dlg.lbBeLeftTime->text().toStdString()};
  for (int s = 1; s <= 30; ++s) {
    clock.Advance(std::chrono::seconds(1));
    dlg.Timer1Timer();
    labels.push_back(dlg.lbBeLeftTime->text().toStdString());
    // Holds through the 30th tick as well: at 0 the dialog is still open and unanswered, and only
    // the 31st tick closes it as a refusal.
    ASSERT_TRUE(dlg.isVisible()) << s;
    ASSERT_EQ(dlg.ConfirmType(), cftIgnore);
  }
  EXPECT_EQ(labels.front(), "30초");
  EXPECT_EQ(labels[15], "15초");
  EXPECT_EQ(labels.back(), "0초");
  clock.Advance(std::chrono::seconds(1));
  dlg.Timer1Timer();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.Timer1->isActive());
  EXPECT_EQ(dlg.ConfirmType(), cftRefusal);
}

TEST(SecretRoomInvite, ShortCountdownsRunThirtyAndButtonsAnswer) {
  vorel::ManualClock clock;
  vorel::ScopedClock use(clock);
  struct Case {
    const char* Name;
    int Button;  // 0 accept, 1 refuse, 2 the title bar's close
    EConfirmType Answer;
  } cases[] = {{"accept", 0, cftAccept}, {"refuse", 1, cftRefusal}, {"close", 2, cftIgnore}};
  for (const Case& c : cases) {
    TfrmComfirmInviteSecretRoom dlg;
    dlg.show();
    // Asks for 3 seconds, yet the label must start at 30.
    dlg.doCloseTimerEnable(3);
    EXPECT_EQ(dlg.lbBeLeftTime->text().toStdString(), "30초") << c.Name;
    if (c.Button == 0) dlg.btnOK->click();
    if (c.Button == 1) dlg.btnCancel->click();
    // Closing by the title bar leaves the initial cftIgnore, so the caller can tell it from the
    // refusal given by the button or by the countdown running out.
    if (c.Button == 2) dlg.FrameFormSubDefault1->btnFormClose->click();
    EXPECT_FALSE(dlg.isVisible()) << c.Name;
    EXPECT_EQ(dlg.ConfirmType(), c.Answer) << c.Name;
    if (c.Button == 0 && !ScreenshotDir().isEmpty()) {
      // A fresh dialog for the picture, since the click has already closed dlg.
      TfrmComfirmInviteSecretRoom shot;
      shot.setMsg("Lee 님이 비밀대화방에 초대했습니다. 수락하시겠습니까?");
      shot.doCloseTimerEnable(30);
      shot.show();
      PumpUntil([] { return false; }, 100);
      shot.grab().save(ScreenshotDir() + "/chatwin-secret-invite.png");
    }
  }
}

}  // namespace
}  // namespace talk::testing
