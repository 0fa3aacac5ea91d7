// The device mixer on a private PulseAudio server with a null sink and a null
// source: the lists offer them (and not the sink's monitor), and volume and
// mute written through one connection are what another one reads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "meeting/devices/mixer.h"
#include "meeting/devices/pulse/pulse_mixer.h"
#include "tests/support/pulse_server.h"

namespace talk::meet {
namespace {

TEST(PulseMixer, ListsTheServersDevicesAndSetsTheirVolumeAndMute) {
  vorel::test::TPulseServer server;
  if (server.Address().empty()) GTEST_SKIP() << "no PulseAudio server: " << server.Error();
  ::setenv("PULSE_SERVER", server.Address().c_str(), 1);

  TPulseMixerSystem sys;
  ASSERT_TRUE(sys.Connected());
  TWaveOutList out(sys);
  TWaveInList in(sys);
  TWaveDevList::TDevStrings speakers, mics;
  out.GetControlDevList(speakers);
  in.GetControlDevList(mics);
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers[0].first, "VorelSpeaker");
  EXPECT_EQ(speakers[0].second->_destComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  ASSERT_EQ(mics.size(), 1u);
  EXPECT_EQ(mics[0].first, "VorelMic");
  EXPECT_EQ(mics[0].second->_destComponentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);

  // Every track-bar step survives the trip through the server's scale.
  for (int percent = 0; percent <= 100; percent += 10) {
    SCOPED_TRACE(percent);
    ASSERT_TRUE(out.SetControlDevVolume(*speakers[0].second, PercentToVolume(percent), false));
    TPulseMixerSystem other;
    TWaveOutList seen(other);
    TWaveDevList::TDevStrings devs;
    seen.GetControlDevList(devs);
    ASSERT_EQ(devs.size(), 1u);
    TControlDeviceVolInfo info;
    ASSERT_TRUE(seen.GetControlDevVolume(*devs[0].second, info));
    EXPECT_EQ(info.LeftVol, PercentToVolume(percent));
    EXPECT_EQ(info.RightVol, PercentToVolume(percent));
    EXPECT_TRUE(info.Stereo);
    EXPECT_EQ(info.Mute, 0);
  }
  ASSERT_TRUE(in.SetControlDevVolume(*mics[0].second, 19660, true));
  TControlDeviceVolInfo info;
  ASSERT_TRUE(in.GetControlDevVolume(*mics[0].second, info));
  EXPECT_EQ(info.LeftVol, 19660);
  EXPECT_EQ(info.Mute, 1);
  EXPECT_FALSE(info.MuteDisabled);
  EXPECT_EQ(VolumeToPercent(info.LeftVol), 30);
  ::unsetenv("PULSE_SERVER");
}

TEST(PulseMixer, WithoutAServerTheListsAreEmpty) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/vorel/native", 1);
  TPulseMixerSystem sys(500);
  EXPECT_FALSE(sys.Connected());
  TWaveOutList out(sys);
  TWaveDevList::TDevStrings devs;
  out.GetControlDevList(devs);
  EXPECT_TRUE(devs.empty());
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace talk::meet
