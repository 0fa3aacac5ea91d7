/*
 * Drives a TMyHandleObj window endpoint through its local socket and checks which frames it
 * accepts and which events they raise. A frame goes out on a helper thread, SendWindowFrame
 * returns whether the endpoint took it, and the event itself waits in a queue until PumpAll runs
 * it on the test's thread. Tests therefore check the return value first and the event after
 * pumping. The endpoint's place follows VOREL_RUNTIME_DIR, a setting of the whole process, so a
 * test that changes it has to put it back before using the fixture's endpoint again.
 */
#include "foundation/ipc/my_handle_obj.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/ipc/runtime_dir.h"
#include "tests/foundation/runtime_test_dir.h"
#include "tests/support/hand_pumped_invoker.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

class HandleObj : public ::testing::Test {
 protected:
  // Declared before main_, so the folder is set up first and outlives the invoker when the fixture
  // is destroyed.
  test::ScopedRuntimeDir rt_;
  THandPumpedInvoker main_;

  // Sends from another thread, pumping the main thread meanwhile, as a
  // second process would.
  bool Send(const TWndFrame& f, const std::string& cls = kMainWindowClassName) {
    bool ok = false;
    std::thread t([&] { ok = SendWindowFrame(cls, f); });
    // The join makes ok readable without a lock. Nothing queued on main_ runs during it, so a
    // handler's effect cannot be visible when Send returns; callers pump afterwards.
    t.join();
    return ok;
  }
  bool SendCopyData(uint32_t code, const std::string& bytes) {
    TWndFrame f;
    f.Kind = TWndFrameKind::wfkCopyData;
    f.Code = code;
    f.Data = bytes;
    return Send(f);
  }
};

TEST_F(HandleObj, RuntimeFolderIsPrivate) {
  const std::string dir = RuntimeDir();
  EXPECT_EQ(dir, rt_.Path());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Two messengers of one desktop account, each with its own runtime folder
// and the desktop's XDG_RUNTIME_DIR (where the sound server and the buses
// live) shared: each finds its own window endpoint only.
TEST_F(HandleObj, OwnRuntimeFolderKeepsInstancesApartUnderOneDesktop) {
  test::ScopedRuntimeDir other;  // now VOREL_RUNTIME_DIR
  const std::string otherDir = other.Path();
  const std::string desktop = rt_.Path() + "/desktop";
  const char* oldXdg = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer that getenv returned; after this, oldXdg is
  // only tested for null, to tell unset from empty.
  const std::string savedXdg = oldXdg ? oldXdg : "";
  ::setenv("XDG_RUNTIME_DIR", desktop.c_str(), 1);
  struct Case {
    std::string Vorel;  // "" unset
    std::string Expected;
  } cases[] = {
      {rt_.Path(), rt_.Path()},
      {otherDir + "/", otherDir},
      {"", desktop + "/voreltalk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Vorel);
    if (c.Vorel.empty())
      ::unsetenv("VOREL_RUNTIME_DIR");
    else
      ::setenv("VOREL_RUNTIME_DIR", c.Vorel.c_str(), 1);
    // An explicit folder wins and loses its trailing slash; with the variable unset, the folder is
    // "voreltalk" under XDG_RUNTIME_DIR.
    EXPECT_EQ(RuntimeDir(), c.Expected);
  }
  ::setenv("VOREL_RUNTIME_DIR", rt_.Path().c_str(), 1);
  {
    TMyHandleObj first(nullptr);
    EXPECT_TRUE(WindowExists(kMainWindowClassName));
    ::setenv("VOREL_RUNTIME_DIR", otherDir.c_str(), 1);
    // The first endpoint is still alive here: only the variable changed, so the lookup must read
    // it afresh on each call and not keep an earlier folder.
    EXPECT_FALSE(WindowExists(kMainWindowClassName)) << "the other messenger's window is not ours";
    ::setenv("VOREL_RUNTIME_DIR", rt_.Path().c_str(), 1);
  }
  if (oldXdg)
    ::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(HandleObj, ForegroundBroadcastRaisesOnMsgHandlerOnTheMainThread) {
  TMyHandleObj obj(nullptr);
  int raised = 0;
  obj.OnMsgHandler = [&](TMyHandleObj* s) {
    EXPECT_EQ(s, &obj);
    EXPECT_TRUE(main_.IsMainThread());
    ++raised;
  };
  EXPECT_TRUE(WindowExists(kMainWindowClassName));
  TWndFrame f;
  f.Kind = TWndFrameKind::wfkRegistered;
  f.Data = kAppCustomMessageName;
  f.WParam = 1124;
  f.LParam = 1125;
  EXPECT_TRUE(Send(f));
  EXPECT_EQ(raised, 0);  // not before the main thread runs it
  main_.PumpAll();
  EXPECT_EQ(raised, 1);
  f.LParam = 1;  // other parameters: nothing
  EXPECT_TRUE(Send(f));
  f.Data = "SomeOtherMessage";
  // Put back so that only the name differs from the frame that raised the event. Both altered
  // frames are still acknowledged: true means taken, not acted upon.
  f.LParam = 1125;
  EXPECT_TRUE(Send(f));
  main_.PumpAll();
  EXPECT_EQ(raised, 1);
}

TEST_F(HandleObj, CopyDataCodesReachTheirEvents) {
  TMyHandleObj obj(nullptr);
  std::vector<std::string> vchat, rdc;
  std::string cmd, param = "unset";
  int captureErrors = 0;
  obj.OnVChatJoinURLRcv = [&](const std::vector<std::string>& l) { vchat = l; };
  obj.OnRDCJoinURLRcv = [&](const std::vector<std::string>& l) {
    rdc = l;
    // Thrown while PumpAll is running the queue. The capture error and the external call were sent
    // after this frame, so their checks below show that the exception does not stop later
    // deliveries.
    throw std::runtime_error("handler fault");  // logged, nothing else breaks
  };
  obj.OnExternalCall = [&](const std::string& c, const std::string& p) {
    cmd = c;
    param = p;
  };
  obj.OnPluginVAMeetingCaptureError = [&](TMyHandleObj* s) {
    // This event passes no sender, unlike OnMsgHandler, which passes the object; a handler must
    // not dereference s.
    EXPECT_EQ(s, nullptr);
    ++captureErrors;
  };
  EXPECT_TRUE(
      SendCopyData(1225, TextToUtf16Bytes("joinurl=http://h/r?x=1\r\ncallee=kim@vorel.com")));
  EXPECT_TRUE(SendCopyData(1226, TextToUtf16Bytes("joinurl=a\ncallee=b\r\n")));
  EXPECT_TRUE(SendCopyData(3, ""));
  // {"cmd":"open","url":"가"} in Base64url without padding
  EXPECT_TRUE(SendCopyData(1126, TextToUtf16Bytes("eyJjbWQiOiJvcGVuIiwidXJsIjoi6rCAIn0")));
  // An unknown code is refused to the sender at once, before any pumping.
  EXPECT_FALSE(SendCopyData(77, "x"));
  main_.PumpAll();
  EXPECT_EQ(vchat, (std::vector<std::string>{"joinurl=http://h/r?x=1", "callee=kim@vorel.com"}));
  EXPECT_EQ(rdc, (std::vector<std::string>{"joinurl=a", "callee=b"}));
  EXPECT_EQ(captureErrors, 1);
  // The command is not taken from the JSON, whose own "cmd" is "open"; the decoded text goes whole
  // into the parameter.
  EXPECT_EQ(cmd, "weblink");
  EXPECT_EQ(param, "{\"cmd\":\"open\",\"url\":\"\xEA\xB0\x80\"}");
}

TEST_F(HandleObj, UndecodableExternalCallGivesEmptyParameter) {
  TMyHandleObj obj(nullptr);
  // A starting value other than "" tells a handler called with an empty parameter from one that
  // was never called.
  std::string param = "unset";
  obj.OnExternalCall = [&](const std::string&, const std::string& p) { param = p; };
  EXPECT_TRUE(SendCopyData(1126, TextToUtf16Bytes("_____w")));  // FF FF FF FF: not UTF-8
  main_.PumpAll();
  EXPECT_EQ(param, "");
}

TEST_F(HandleObj, PrivateMessagesAndForceActivate) {
  TMyHandleObj obj(nullptr);
  std::string order;
  obj.OnPreAppRestore = [&](TMyHandleObj*) { order += "R"; };
  obj.OnForceActivate = [&](TMyHandleObj*) { order += "F"; };
  obj.OnTaskBarRestartEvent = [&](TMyHandleObj*) { order += "T"; };
  EXPECT_EQ(WM_MY_APP_Handle(), &obj);
  ForceActivateMainWindow();
  EXPECT_EQ(order, "R");  // sent at once, the activation posted
  main_.PumpAll();
  EXPECT_EQ(order, "RF");
  obj.WndProc(0xC123, 0, 0);  // TaskBarMsg unset: nothing
  obj.TaskBarMsg = 0xC123;
  // WndProc is called directly on this thread, so the event fires inside the call and needs no
  // pump.
  obj.WndProc(0xC123, 0, 0);
  EXPECT_EQ(order, "RFT");
  // A plain message number from another process is refused.
  TWndFrame f;
  f.Code = 1125;
  EXPECT_FALSE(Send(f));
  main_.PumpAll();
  EXPECT_EQ(order, "RFT");
}

TEST_F(HandleObj, FramesPostedBeforeDestructionAreDropped) {
  int calls = 0;
  {
    TMyHandleObj obj(nullptr);
    obj.OnPluginVAMeetingCaptureError = [&](TMyHandleObj*) { ++calls; };
    EXPECT_TRUE(SendCopyData(3, ""));
  }
  EXPECT_EQ(WM_MY_APP_Handle(), nullptr);
  EXPECT_FALSE(WindowExists(kMainWindowClassName));
  // The frame was acknowledged while obj lived, but its delivery is still queued. Running it now
  // must neither touch the destroyed object nor raise the event.
  main_.PumpAll();
  EXPECT_EQ(calls, 0);
  ForceActivateMainWindow();  // no window: nothing
}

TEST_F(HandleObj, OneLiveReceiverPerClassAndStaleSocketsAreReplaced) {
  {
    TMyHandleObj first(nullptr);
    EXPECT_THROW(TMyHandleObj second(nullptr), std::runtime_error);
  }
  // A socket file left by a process that died.
  const std::string path = WindowEndpointPath("Stale");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // bind creates the socket file, and closing the descriptor does not unlink it, so a file with no
  // listener stays behind.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  EXPECT_FALSE(WindowExists("Stale"));
  // Binding to a path that already exists fails, so the constructor has to clear the dead file
  // before it can serve here.
  TMyHandleObj obj(nullptr, "Stale");
  EXPECT_TRUE(WindowExists("Stale"));
}

TEST_F(HandleObj, BadClassNamesAndFramesAreRefused) {
  EXPECT_THROW(WindowEndpointPath("../x"), std::invalid_argument);
  EXPECT_THROW(WindowEndpointPath(""), std::invalid_argument);
  EXPECT_THROW(WindowEndpointPath(std::string(200, 'a')), std::invalid_argument);
  // The same name that makes WindowEndpointPath throw is simply "no such window" to this query.
  EXPECT_FALSE(WindowExists("../x"));

  TMyHandleObj obj(nullptr);
  int calls = 0;
  obj.OnPluginVAMeetingCaptureError = [&](TMyHandleObj*) { ++calls; };
  // Raw garbage, a short header and an oversized length: each closed without
  // an acknowledgement, the receiver keeps serving.
  const std::string path = WindowEndpointPath(kMainWindowClassName);
  for (const std::string& junk : {std::string(40, 'x'), std::string("VWM1"), [] {
                                    std::string h(32, '\0');
                                    // On a little-endian machine the magic is stored as 56 57 4D
                                    // 31, the text "VWM1", so this header starts correctly and has
                                    // its full 32 bytes. What must stop it is the length in its
                                    // last four bytes, 4294967295, far above kMaxWndFrameData.
                                    const uint32_t magic = 0x314D5756, size = 0xFFFFFFFF;
                                    std::memcpy(&h[0], &magic, 4);
                                    h[4] = 3;
                                    std::memcpy(&h[28], &size, 4);
                                    return h;
                                  }()}) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(s, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::shutdown(s, SHUT_WR);
    char ack = 7;
    // Zero is a plain close; -1 covers a reset, which Linux reports when the peer closes with
    // bytes still unread. Either way no acknowledgement byte came.
    EXPECT_LE(::read(s, &ack, 1), 0);
    ::close(s);
  }
  TWndFrame big;
  big.Kind = TWndFrameKind::wfkCopyData;
  big.Code = 3;
  // One byte over the limit. The code is otherwise valid, so the single call counted at the end
  // shows that this frame raised nothing.
  big.Data.assign(kMaxWndFrameData + 1, 'x');
  EXPECT_FALSE(Send(big));
  EXPECT_TRUE(SendCopyData(3, ""));
  main_.PumpAll();
  EXPECT_EQ(calls, 1);
}

TEST(Utf16Lines, SplitAsAStringListTakesText) {
  // CR LF, a lone CR and a lone LF each end one line. A break at the end adds no empty line, a
  // doubled break keeps the empty line between, and empty text gives no lines at all.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\rb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {}},
  };
  for (const auto& [text, lines] : cases)
    EXPECT_EQ(Utf16BytesToLines(TextToUtf16Bytes(text)), lines);
  // Text ends at the first zero unit; an odd trailing byte is ignored.
  EXPECT_EQ(Utf16BytesToText(std::string("a\0b\0\0\0c\0", 8)), "ab");
  // The length is passed because the literal holds zero bytes. Three bytes make one unit, 61 00,
  // and the left-over 'b' is dropped.
  EXPECT_EQ(Utf16BytesToText(std::string("a\0b", 3)), "a");
}

}  // namespace
}  // namespace vorel
