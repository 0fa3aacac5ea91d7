// A whole session manager against the loopback talk server: the server with
// a device-login user and a second account to send from, the environment of
// a headless session, and the device login with the number the server
// "mails". The main thread is a THandPumpedInvoker that the test pumps.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/session/talk_mgr.h"
#include "tests/comm/noti/talk_server_peer.h"
#include "tests/core/support/fake_main_window.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/test_pictures.h"

namespace talk::testing {

inline constexpr const char* kKimEmail = "kim@corp.kr";
inline constexpr const char* kKimTalkId = "1001";
inline constexpr const char* kKimTalkUserId = "1001#kim@corp.kr";
// The second account, signed in on the server from the start.
inline constexpr const char* kLeeTalkUserId = "TB#lee@corp.kr";

// The talk server with kim (device login, number 482915) and lee's session;
// aExtra: more of the server's arguments.
inline bool StartSessionServer(talk::test::TalkServerPeer& aServer,
                               const std::vector<std::string>& aExtra = {}) {
  std::vector<std::string> args = {"--user", "talkid=1001;userid=kim@corp.kr;authnum=482915",
                                   "--session", "TB,SB,TKB,bbbbbbbbbbbbbbbb,lee@corp.kr"};
  args.insert(args.end(), aExtra.begin(), aExtra.end());
  return aServer.Start(args);
}

// A headless session's environment in aRoot, with the login gateway at
// aServerAddress; the waits shortened so that a refused or lost channel
// comes back within milliseconds.
inline TTalkMgrEnv HeadlessEnv(const std::string& aRoot, const std::string& aServerAddress,
                               IMainWindow* aWindow) {
  TTalkMgrEnv env;
  env.Art = &talk::testing::TestPictures();
  env.ThumbSettings.Fetch = &HttpThumbFetch;  // the contacts' pictures, as the program's
  env.MainWindow = aWindow;
  env.SettingFolder = aRoot + "/app/";
  env.DocumentsFolder = aRoot + "/docs/";
  env.LoginGatewayHost = aServerAddress;
  env.EndOtherCopies = false;  // never a sibling test process
  env.AgentWaits.FailRestBase = std::chrono::milliseconds(10);
  env.AgentWaits.FailRestSpread = std::chrono::milliseconds(10);
  for (size_t i = 1; i < env.NotiConsts.RetryStepDelay.size(); ++i)
    env.NotiConsts.RetryStepDelay[i] = 50;
  env.NotiConsts.ForceReconnectMinAge = std::chrono::milliseconds(0);
  std::filesystem::create_directories(env.SettingFolder);
  return env;
}

// The number the server "mailed" to aUser last; empty after 10 s.
inline std::string MailedNumber(vorel::test::PeerProcess& aServer, const std::string& aUser) {
  const std::string prefix = "MAIL " + aUser + " ";
  std::string number;
  aServer.WaitFor([&](const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) number = l.substr(prefix.size());
    return !number.empty();
  });
  return number;
}

// The device login of aUser: step 1, the mailed number, step 2. 0 when the
// session started (the channel then connects and activates it).
inline int DeviceLogin(TTalkMgr& aMgr, vorel::test::PeerProcess& aServer,
                       const std::string& aUser) {
  const int init = aMgr.doLoginProcessInit(aUser);
  if (init != 0 && init != 1) return init;
  return aMgr.doLoginProcess(MailedNumber(aServer, aUser), "", aMgr.ClientSetting()->FUUID, 0, 0);
}

// How many of the lines start with aPrefix.
inline size_t CountLines(const std::vector<std::string>& aLines, const std::string& aPrefix) {
  size_t n = 0;
  for (const std::string& l : aLines)
    if (l.rfind(aPrefix, 0) == 0) ++n;
  return n;
}
// How many printed lines start with aPrefix.
inline size_t CountLines(vorel::test::PeerProcess& aServer, const std::string& aPrefix) {
  return CountLines(aServer.Lines(), aPrefix);
}

// True when lines starting with each prefix appear in this order.
inline bool InOrder(const std::vector<std::string>& aLines,
                    const std::vector<std::string>& aPrefixes) {
  size_t at = 0;
  for (const std::string& l : aLines)
    if (at < aPrefixes.size() && l.rfind(aPrefixes[at], 0) == 0) ++at;
  return at == aPrefixes.size();
}

}  // namespace talk::testing
