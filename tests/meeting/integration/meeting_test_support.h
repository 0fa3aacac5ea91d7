// What the meeting's integration tests share: a room manager that records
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

#include "foundation/runtime/main_thread.h"
#include "foundation/time/clock.h"
#include "meeting/session/plugin_va_meeting.h"
#include "tests/support/peer_process.h"

namespace talk::meet {
class TCastClient;
class TCastChannel;
}  // namespace talk::meet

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

}  // namespace talk::meet::test
