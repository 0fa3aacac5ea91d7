// What the meeting's integration tests share (all inline here: the race
// stage builds only the files that hold a Race suite): a room manager that records
// what reaches it and plays its part in the join, exit and cast handshakes;
// a participant around a session controller with that room manager; and the
// fixture that starts the loopback meeting server on this process's own
// addresses and pumps the main thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "meeting/cast/cast_channel.h"
#include "meeting/cast/cast_client.h"
#include "meeting/session/main_timer.h"
#include "meeting/session/plugin_va_meeting.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"
#include "tests/support/peer_process.h"

namespace talk::meet::test {

class TTestRoomMgr final : public IMeetRoomMgr {
 public:
  explicit TTestRoomMgr(TPluginVAMeeting& aOwner) : FOwner(aOwner) {}
  // Records every command; the own join (200, 202) fills Me and completes
  // the join; the own exit (204, 900) lets the controller close; the cast
  // registrations' answers (220, 221) go to Upload and Download when set.
  void onGetMsgProcess(const TJsonValue& aJson) override;
  const TAttendMeetUser& MyInfo() const override { return Me; }
  void SetMeetTitle(const std::string& aTitle) override { Me._MeetTitle = aTitle; }
  void SetActive(bool aActive) override { Active = aActive; }
  void SendCtlInfosReq() override { ++CtlInfosReqs; }

  // How many commands aCmd arrived.
  int Count(int aCmd) const;

  TAttendMeetUser Me;
  std::vector<TJsonValue> Got;
  std::atomic<bool> Active{false};  // read by media threads
  int CtlInfosReqs = 0;
  TCastClient* Upload = nullptr;
  TCastChannel* Download = nullptr;
  uint16_t DownloadSTID = 0;  // whose pictures Download registered for

 private:
  TPluginVAMeeting& FOwner;
};

// One participant: a controller with a recording room manager, and what the
// controller reported.
struct TTestClient {
  TTestClient(const std::string& aUser, const std::string& aHost);
  // The controller reported its start and the room manager has its STID.
  bool Joined() const { return !Inits.empty() && Inits.back() && Mgr && Mgr->Me._STID != 0; }

  TPluginAppInfoPtr Info = std::make_shared<TPluginAppInfo>();
  std::unique_ptr<TPluginVAMeeting> Meeting;
  TTestRoomMgr* Mgr = nullptr;
  std::vector<bool> Inits;
  std::vector<std::string> Messages;
};

// Each test process binds its own 127.x.y.z (the pid, at most 22 bits, and
// two bits for which of four addresses), so the cases run in parallel;
// aUpperHalf: a second set that never meets the first.
std::string OwnAddress(int aWhich, bool aUpperHalf = false);

class TMeetingServerTest : public ::testing::Test {
 protected:
  // The meeting folder goes under a data folder of this test's own,
  // "<temp>/<aName>_<pid>".
  void UseDataDir(const std::string& aName);
  // The meeting server on Address(1), its stream server on Address(2).
  bool StartServer(const std::vector<std::string>& aExtraArgs = {});
  void TearDown() override;
  std::string Address(int aWhich) const { return OwnAddress(aWhich, UpperHalf); }

  // Pumps the main thread and its timers until aPred holds (real time).
  bool Pump(const std::function<bool()>& aPred,
            std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // How many of the server's lines start with aPrefix.
  int CountLines(const std::string& aPrefix);

  bool UpperHalf = false;
  vorel::THandPumpedInvoker Invoker;
  vorel::test::PeerProcess Server;
  std::string Host;
  std::filesystem::path DataDir;
};

// The same with a manual clock that the test moves.
class TMeetingManualClockTest : public TMeetingServerTest {
 protected:
  // Moves the clock and lets the due timers fire.
  void Advance(std::chrono::milliseconds aStep);

  vorel::ManualClock Clock{std::chrono::system_clock::now()};
  vorel::ScopedClock ClockScope{Clock};
};

// ---- Definitions
inline void TTestRoomMgr::onGetMsgProcess(const TJsonValue& aJson) {
  Got.push_back(aJson);
  const int cmd = TCmdJsonObj::getInt(aJson, fdCmd);
  const std::string email = TCmdJsonObj::GetUserEmail(aJson);
  if ((cmd == 200 || cmd == 202) && email == FOwner.UserId && Me._STID == 0) {
    Me._UName = TCmdJsonObj::getString(aJson, fdUserName);
    Me._UEmail = email;
    Me._STID = TCmdJsonObj::GetSTID(aJson);
    Me._MeetID = TCmdJsonObj::getInt(aJson, fdMeetID);
    Me._MeetTitle = TCmdJsonObj::GetMeetTitle(aJson);
    Me._StreamSvrIP = TCmdJsonObj::getString(aJson, fdStreamSvrIp);
    FOwner.OnJoinRoomComplete(Me);
  }
  if ((cmd == 204 || cmd == 900) && TCmdJsonObj::GetSTID(aJson) == Me._STID && email == Me._UEmail)
    FOwner.mainCanClose();
  if (cmd == 220 && Upload) Upload->MakeCastSession(aJson);
  if (cmd == 221 && Download && TCmdJsonObj::getInt(aJson, fdResult) == 0 &&
      TCmdJsonObj::getInt(aJson, fdDestSTID) == DownloadSTID)
    Download->AuthSuccess();
}

inline int TTestRoomMgr::Count(int aCmd) const {
  return static_cast<int>(std::count_if(Got.begin(), Got.end(), [&](const TJsonValue& j) {
    return TCmdJsonObj::getInt(j, fdCmd) == aCmd;
  }));
}

inline TTestClient::TTestClient(const std::string& aUser, const std::string& aHost) {
  Info->Params.SetValue("vaserverhost", aHost);
  Info->ApiKey = "test-api-key";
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

inline std::string OwnAddress(int aWhich, bool aUpperHalf) {
  const uint32_t v = (static_cast<uint32_t>(getpid()) << 2) | static_cast<uint32_t>(aWhich - 1);
  const uint32_t second = aUpperHalf ? (128 | ((v >> 16) & 127)) : ((v >> 16) & 255);
  return "127." + std::to_string(second) + "." + std::to_string((v >> 8) & 255) + "." +
         std::to_string(v & 255);
}

inline void TMeetingServerTest::UseDataDir(const std::string& aName) {
  DataDir = std::filesystem::temp_directory_path() / (aName + "_" + std::to_string(getpid()));
  ::setenv("XDG_DATA_HOME", DataDir.c_str(), 1);
}

inline bool TMeetingServerTest::StartServer(const std::vector<std::string>& aExtraArgs) {
  Host = Address(1);
  std::vector<std::string> args = {"--addr", Host, "--stream-addr", Address(2)};
  args.insert(args.end(), aExtraArgs.begin(), aExtraArgs.end());
  return Server.StartWithInput(MEETING_SERVER_PATH, args);
}

inline void TMeetingServerTest::TearDown() {
  if (!DataDir.empty()) std::filesystem::remove_all(DataDir);
}

inline bool TMeetingServerTest::Pump(const std::function<bool()>& aPred,
                                     std::chrono::milliseconds aTimeout) {
  const auto end = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    Invoker.PumpAll();
    ProcessMainTimers();
    if (aPred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline int TMeetingServerTest::CountLines(const std::string& aPrefix) {
  int n = 0;
  for (const auto& l : Server.Lines()) n += l.rfind(aPrefix, 0) == 0;
  return n;
}

inline void TMeetingManualClockTest::Advance(std::chrono::milliseconds aStep) {
  Clock.Advance(aStep);
  Invoker.PumpAll();
  ProcessMainTimers();
  Invoker.PumpAll();
}

}  // namespace talk::meet::test
