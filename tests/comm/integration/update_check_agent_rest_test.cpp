// The update check against the loopback talk server's manifest address, on a
// clock that only the test moves: the first timed check 5 to 8 s after Init
// finds a signed newer version and tells the main thread, the timer then
// rests until Restart and checks again 2 hours later; an equal version, a
// missing manifest and a tampered one offer nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "comm/agents/update_check_agent.h"
#include "tests/comm/agents/manifest_signer.h"
#include "tests/comm/integration/bg_talk_session.h"
#include "tests/foundation/test_support.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

class UpdateCheckRestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FServer.Start({"--update-dir", FDir.path().string()})); }
  void TearDown() override {
    TUpdateCheckAgent::Deinit();
    FServer.Stop();
  }
  void Publish(const std::string& aText) {
    std::ofstream((FDir.path() / "setupV2-win.json").string(), std::ios::binary | std::ios::trunc)
        << aText;
  }
  // The checks so far: each fetches the manifest once.
  size_t Fetches() const { return FServer.LinesWith("MANIFEST ").size(); }
  TUpdateCheckConsts Consts() const {
    TUpdateCheckConsts c;
    c.RunningVersion = "2.1.7";
    c.ManifestUrl = FServer.Url("/QelloTalk/setupV2-win.json");
    c.PublicKeyHex = FMaker.PublicHex();
    return c;
  }

  test::TManualSteadyClock FClock;
  vorel::ScopedClock FScoped{FClock};
  vorel::THandPumpedInvoker FMain;
  vorel::test::TestDir FDir{"uca_rest"};
  test::BgTalkServer FServer;
  test::ManifestSigner FMaker;
};

TEST_F(UpdateCheckRestTest, TimedCheckFindsTheSignedUpdateAndRestsUntilRestart) {
  Publish(FMaker.Sign(test::MakeManifest("2.1.9", std::string(64, 'b'))));
  int told = 0;
  TUpdateCheckAgent* sender = nullptr;
  const auto start = FClock.Steady();
  TUpdateCheckAgent::Init(
      [&](TUpdateCheckAgent* aSender) {
        ++told;
        sender = aSender;
      },
      Consts());
  TUpdateCheckAgent* agent = TUpdateCheckAgent::Instance();
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(test::AdvanceUntil(
      FClock, [&] { return Fetches() == 1; }, 10ms));
  EXPECT_GE(FClock.Steady() - start, 5s);
  EXPECT_LE(FClock.Steady() - start, 8s + 200ms);
  ASSERT_TRUE(FMain.PumpUntil([&] { return told == 1; }, 20s));
  EXPECT_EQ(sender, agent);
  const auto found = FClock.Steady();
  const TUpdateDecision d = TUpdateCheckAgent::LastDecision();
  EXPECT_EQ(d.Version, "2.1.9");
  EXPECT_TRUE(d.OnlyReleaseChanged);
  EXPECT_EQ(d.DownloadUrl, "http://update.example/pkgs/QelloTalkV42/");

  // No timed check while the update is on offer, three hours on in steps.
  ASSERT_TRUE(test::AdvanceUntil(
      FClock, [&] { return FClock.Steady() - found >= 3h; }, 10s));
  EXPECT_EQ(Fetches(), 1u);

  // The user cancelled the download: checks go on, the next one 2 hours on.
  TUpdateCheckAgent::Restart();
  const auto restarted = FClock.Steady();
  // Up to a minute before the 2 hours in steps, then 5 minutes on in one:
  // the check must come in between. The timer's thread takes the restart,
  // and later starts the check, after some real time while the steps go on
  // (on a busy machine, tens of steps), so the bound after is not tighter.
  ASSERT_TRUE(test::AdvanceUntil(
      FClock, [&] { return FClock.Steady() - restarted >= 2h - 1min; }, 10s));
  EXPECT_EQ(Fetches(), 1u);
  FClock.Advance(restarted + 2h + 5min - FClock.Steady());
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return Fetches() == 2; }, 10s));
  ASSERT_TRUE(FMain.PumpUntil([&] { return told == 2; }, 20s));
}

TEST_F(UpdateCheckRestTest, CheckNowOffersOnlyAVerifiedDifferentVersion) {
  TUpdateCheckConsts c = Consts();
  c.FirstIntervalBase = 10h;  // no timed check during this test
  TUpdateCheckAgent::Init(nullptr, c);
  EXPECT_FALSE(TUpdateCheckAgent::ExistsUpdate());  // no manifest: 404
  Publish(FMaker.Sign(test::MakeManifest("2.1.7", std::string(64, 'c'))));
  EXPECT_FALSE(TUpdateCheckAgent::ExistsUpdate());  // equal
  std::string tampered = FMaker.Sign(test::MakeManifest("2.1.9", std::string(64, 'c')));
  tampered.replace(tampered.find(std::string(64, 'c')), 64, std::string(64, 'd'));
  Publish(tampered);
  EXPECT_FALSE(TUpdateCheckAgent::ExistsUpdate());  // the hash was swapped in transit
  Publish("not a manifest");
  EXPECT_FALSE(TUpdateCheckAgent::ExistsUpdate());
  Publish(FMaker.Sign(test::MakeManifest("2.0.3", std::string(64, 'e'))));
  EXPECT_TRUE(TUpdateCheckAgent::ExistsUpdate());  // an older signed version: a rollback
  EXPECT_EQ(TUpdateCheckAgent::LastDecision().PackageSha256, std::string(64, 'e'));
  EXPECT_FALSE(TUpdateCheckAgent::LastDecision().OnlyReleaseChanged);
}

}  // namespace
}  // namespace talk
