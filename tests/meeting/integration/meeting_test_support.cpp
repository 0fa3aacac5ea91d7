/*
 * Lets a test play meeting participants against a real server process. A participant's controller
 * builds its room manager through a factory, and the manager records each command it is handed and
 * calls back into the controller where a join or exit has to complete. Queued main-thread calls
 * and timers run when the test calls Pump or Advance, so a test waits through these.
 */
#include "tests/meeting/integration/meeting_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "meeting/cast/cast_channel.h"
#include "meeting/cast/cast_client.h"
#include "meeting/session/main_timer.h"

namespace talk::meet::test {

void TTestRoomMgr::onGetMsgProcess(const TJsonValue& aJson) {
  Got.push_back(aJson);
  const int cmd = TCmdJsonObj::getInt(aJson, fdCmd);
  const std::string email = TCmdJsonObj::GetUserEmail(aJson);
  // An STID of 0 means not joined yet, so a repeated notice cannot complete the join twice;
  // another participant's 202 fails the address test and is merely recorded.
  if ((cmd == 200 || cmd == 202) && email == FOwner.UserId && Me._STID == 0) {
    Me._UName = TCmdJsonObj::GetUserName(aJson);
    Me._UEmail = email;
    Me._STID = TCmdJsonObj::GetSTID(aJson);
    TCmdJsonObj::GetMeetID(aJson, Me._MeetID);
    Me._MeetTitle = TCmdJsonObj::GetMeetTitle(aJson);
    Me._StreamSvrIP = TCmdJsonObj::getString(aJson, fdStreamSvrIp);
    FOwner.OnJoinRoomComplete(Me);
  }
  // Both STID and address must match, or another participant's exit would close this controller.
  if ((cmd == 204 || cmd == 900) && TCmdJsonObj::GetSTID(aJson) == Me._STID && email == Me._UEmail)
    FOwner.mainCanClose();
  if (cmd == 220 && Upload) Upload->MakeCastSession(aJson);
  if (cmd == 221 && Download && TCmdJsonObj::getInt(aJson, fdResult) == 0 &&
      TCmdJsonObj::getInt(aJson, fdDestSTID) == Download->DestSTID())
    Download->AuthSuccess();
}

int TTestRoomMgr::Count(int aCmd) const {
  return static_cast<int>(std::count_if(Got.begin(), Got.end(), [&](const TJsonValue& j) {
    return TCmdJsonObj::getInt(j, fdCmd) == aCmd;
  }));
}

TTestClient::TTestClient(const std::string& aUser, const std::string& aHost) {
  Info->Params.SetValue("vaserverhost", aHost);
  Info->ApiKey = "test-api-key";
  // The controller owns the manager; Mgr only observes it and stays null until the factory runs.
  // The callbacks capture this, so a client must not be moved.
  Meeting = std::make_unique<TPluginVAMeeting>([this](TPluginVAMeeting& aOwner) {
    auto mgr = std::make_unique<TTestRoomMgr>(aOwner);
    Mgr = mgr.get();
    return mgr;
  });
  Meeting->UserId = aUser;
  Meeting->setNickName(aUser.substr(0, aUser.find('@')));
  Meeting->PluginAppInfo = Info;
  Meeting->OnPluginAppInitCompleteEvent = [this](bool aInited, const TPluginAppInfoPtr&) {
    Inits.push_back(aInited);
  };
  Meeting->OnShowMessage = [this](const std::string& aText) { Messages.push_back(aText); };
}

std::string OwnAddress(int aWhich, bool aUpperHalf) {
  // aWhich runs from 1 to 4 to fit the two low bits: pid 1000 with aWhich 2 gives 4001, so the
  // last two bytes are 15 and 161.
  const uint32_t v = (static_cast<uint32_t>(getpid()) << 2) | static_cast<uint32_t>(aWhich - 1);
  const uint32_t second = aUpperHalf ? (128 | ((v >> 16) & 127)) : ((v >> 16) & 255);
  return "127." + std::to_string(second) + "." + std::to_string((v >> 8) & 255) + "." +
         std::to_string(v & 255);
}

void TMeetingServerTest::UseDataDir(const std::string& aName) {
  DataDir = std::filesystem::temp_directory_path() / (aName + "_" + std::to_string(getpid()));
  ::setenv("XDG_DATA_HOME", DataDir.c_str(), 1);
}

bool TMeetingServerTest::StartServer(const std::vector<std::string>& aExtraArgs) {
  Host = Address(1);
  std::vector<std::string> args = {"--addr", Host, "--stream-addr", Address(2)};
  args.insert(args.end(), aExtraArgs.begin(), aExtraArgs.end());
  return Server.StartWithInput(MEETING_SERVER_PATH, args);
}

void TMeetingServerTest::TearDown() {
  if (!DataDir.empty()) std::filesystem::remove_all(DataDir);
}

bool TMeetingServerTest::Pump(const std::function<bool()>& aPred,
                              std::chrono::milliseconds aTimeout) {
  // The deadline uses real time, so it still expires under a manual clock; aPred is tested at
  // least once, even with a zero timeout.
  const auto end = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    Invoker.PumpAll();
    ProcessMainTimers();
    if (aPred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int TMeetingServerTest::CountLines(const std::string& aPrefix) {
  int n = 0;
  for (const auto& l : Server.Lines()) n += l.rfind(aPrefix, 0) == 0;
  return n;
}

void TMeetingManualClockTest::Advance(std::chrono::milliseconds aStep) {
  Clock.Advance(aStep);
  Invoker.PumpAll();
  ProcessMainTimers();
  // Delivers what the timers have just queued.
  Invoker.PumpAll();
}

}  // namespace talk::meet::test
