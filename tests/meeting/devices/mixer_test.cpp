// The device mixer against an in-memory mixer system: which devices the lists
// offer, reading and writing volume, mute and selection, the boost, and the
// volume frame's scale.
#include <gtest/gtest.h>

#include "foundation/text/utf16.h"
#include "meeting/devices/mixer.h"
#include "tests/meeting/devices/fake_mixer.h"

namespace talk::meet {
namespace {

using testing::Boost;
using testing::FakeLine;
using testing::FakeMixerSystem;
using testing::Mute;
using testing::Selector;
using testing::Volume;

constexpr uint32_t kDstSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr uint32_t kDstWaveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
constexpr uint32_t kSrcMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr uint32_t kSrcLine = 0x1002;
constexpr uint32_t kDstHeadphones = 5;
// Names that only differ after the 31st character still match.
const std::string kRealtekOut = "Speakers (Realtek High Definition Audio)";
const std::string kRealtekIn = "Recording (Realtek High Definition Audio)";

FakeLine Line(uint32_t aId, uint32_t aType, const std::string& aName, uint32_t aChannels,
              std::vector<TMixerControl> aControls, std::vector<FakeLine> aSources = {}) {
  FakeLine l;
  l.Line = {aId, aType, aChannels, 0, aName};
  l.Controls = std::move(aControls);
  l.Sources = std::move(aSources);
  return l;
}

class DeviceMixer : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_.WaveOut = {kRealtekOut, "USB Headset"};
    sys_.WaveIn = {kRealtekIn + " 2", "USB Headset", "Ghost mic"};
    sys_.Mixers = {
        {kRealtekOut + " mixer",
         {Line(0x100, kDstSpeakers, "Master", 2, {Volume(1), Mute(2)}),
          Line(0x101, kDstHeadphones, "Headphones", 2, {Volume(3)})}},
        {kRealtekIn,
         {Line(0x200, kDstWaveIn, "Recording Control", 2, {Selector(10)},
               {Line(0x201, kSrcMic, "Microphone", 1, {Volume(11), Boost(12), Mute(14)}),
                Line(0x202, kSrcLine, "Line In", 2, {Volume(13)})})}},
        {"USB Headset",
         {Line(0x300, kDstWaveIn, "Capture", 1,
               {Volume(20, MIXERCONTROL_CONTROLF_DISABLED), Mute(21)},
               {Line(0x301, kSrcMic, "Mic", 1, {Volume(22)})})}},
        {"USB Headset", {Line(0x400, kDstSpeakers, "Speaker", 2, {Volume(30)})}},
        {"Nameless", {Line(0x500, kDstSpeakers, "Speaker", 2, {Volume(40)})}},
    };
    sys_.Values = {{{0, 1}, {32767, 16000}}, {{0, 2}, {0}},     {{1, 10}, {0, 1}},
                   {{1, 11}, {40000}},       {{1, 12}, {0}},    {{1, 13}, {100, 200}},
                   {{1, 14}, {1}},           {{2, 20}, {5000}}, {{2, 21}, {1}},
                   {{3, 30}, {65535, 65535}}};
    sys_.Texts = {{{1, 10}, {{0x201, "Microphone"}, {0x202, "Line In"}}}};
  }

  FakeMixerSystem sys_;
};

TEST_F(DeviceMixer, ListsOfferTheVolumeLinesOfMixersMatchingAWaveDevice) {
  TWaveOutList out(sys_);
  TWaveDevList::TDevStrings outDevs;
  out.GetControlDevList(outDevs);
  ASSERT_EQ(outDevs.size(), 2u);
  // The headphones destination is neither speakers nor digital.
  EXPECT_EQ(outDevs[0].first, vorel::Utf16Left(kRealtekOut, 31));
  EXPECT_EQ(outDevs[0].second->_mixerId, 0);
  EXPECT_EQ(outDevs[0].second->_connIdx, -1);
  EXPECT_EQ(outDevs[0].second->_ctrlIdx, 0);
  EXPECT_EQ(outDevs[0].second->_destName, "Master");
  EXPECT_EQ(outDevs[1].first, "USB Headset");
  EXPECT_EQ(outDevs[1].second->_mixerId, 3);
  EXPECT_EQ(outDevs[1].second->_mixerIndex, 1);

  TWaveInList in(sys_);
  // The second USB Headset mixer has no recording destination: it offers
  // nothing.
  TWaveDevList::TDevStrings inDevs;
  in.GetControlDevList(inDevs);
  ASSERT_EQ(inDevs.size(), 2u);
  // Behind a selector: one entry per microphone source, shown by the mixer's name.
  EXPECT_EQ(inDevs[0].first, vorel::Utf16Left(kRealtekIn, 31));
  EXPECT_EQ(inDevs[0].second->_connIdx, 0);
  EXPECT_EQ(inDevs[0].second->_connName, "Microphone");
  EXPECT_EQ(inDevs[0].second->_destComponentType, kDstWaveIn);
  // A recording destination with its own volume is one entry, its sources none.
  EXPECT_EQ(inDevs[1].first, "USB Headset");
  EXPECT_EQ(inDevs[1].second->_connIdx, -1);
  EXPECT_EQ(inDevs[1].second->_mixerId, 2);
  EXPECT_EQ(inDevs[1].second->_mixerIndex, 1);
}

TEST_F(DeviceMixer, UnreadableLinesAndMixersAreSkipped) {
  sys_.Mixers[1].Dests[0].Sources[0].Unreadable = true;  // the microphone
  sys_.Mixers[2].Opens = false;
  TWaveInList in(sys_);
  TWaveDevList::TDevStrings devs;
  in.GetControlDevList(devs);
  // Only the line-in remains behind the selector, and it is no microphone;
  // the headset's mixer gives no lines at all.
  EXPECT_TRUE(devs.empty());
  TAudioMixer rec(sys_, MIXER_OBJECTF_WAVEIN, 1);
  ASSERT_EQ(rec.Destinations().size(), 1u);
  ASSERT_EQ(rec.Destinations()[0].Connections.size(), 1u);
  EXPECT_EQ(rec.Destinations()[0].Connections[0].FData.Name, "Line In");
  // Source 0 is now the line-in, at its volume.
  TMixerVolume v;
  ASSERT_TRUE(rec.GetVolume(0, 0, v));
  EXPECT_EQ(v.Left, 100);
  EXPECT_EQ(v.Right, 200);
  EXPECT_FALSE(rec.GetVolume(0, 1, v));
  EXPECT_TRUE(TAudioMixer(sys_, MIXER_OBJECTF_WAVEIN, 2).Destinations().empty());
}

TEST_F(DeviceMixer, ReadsVolumeMuteAndSelection) {
  TAudioMixer out(sys_, MIXER_OBJECTF_WAVEOUT, 0);
  TAudioMixer in(sys_, MIXER_OBJECTF_WAVEIN, 1);
  TAudioMixer usb(sys_, MIXER_OBJECTF_WAVEIN, 2);
  struct Case {
    const char* what;
    TAudioMixer& mixer;
    int dest, conn;
    bool ok;
    TMixerVolume expected;
  } cases[] = {
      {"stereo speakers", out, 0, -1, true, {32767, 16000, 0, true, false, false, false}},
      // The selector's item for the line gives its mute (selected = 1),
      // not the line's own mute control (which says 1 for the microphone).
      {"microphone, not selected", in, 0, 0, true, {40000, 40000, 0, false, false, false, true}},
      {"line in, selected", in, 0, 1, true, {100, 200, 1, true, false, false, true}},
      {"a disabled mono volume", usb, 0, -1, true, {5000, 5000, 1, false, true, false, false}},
      {"a destination without controls", in, 0, -1, true, {}},
      {"no such destination", in, 1, -1, false, {}},
      {"no such source", in, 0, 2, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMixerVolume v;
    v.Left = 12345;
    EXPECT_EQ(c.mixer.GetVolume(c.dest, c.conn, v), c.ok);
    EXPECT_EQ(v.Left, c.expected.Left);
    EXPECT_EQ(v.Right, c.expected.Right);
    EXPECT_EQ(v.Mute, c.expected.Mute);
    EXPECT_EQ(v.Stereo, c.expected.Stereo);
    EXPECT_EQ(v.VolDisabled, c.expected.VolDisabled);
    EXPECT_EQ(v.MuteDisabled, c.expected.MuteDisabled);
    EXPECT_EQ(v.MuteIsSelect, c.expected.MuteIsSelect);
  }
}

TEST_F(DeviceMixer, WritesVolumeToBothChannelsAndMuteOrSelection) {
  TAudioMixer out(sys_, MIXER_OBJECTF_WAVEOUT, 0);
  TAudioMixer in(sys_, MIXER_OBJECTF_WAVEIN, 1);
  struct Case {
    const char* what;
    TAudioMixer& mixer;
    int dest, conn, mute, right, left;
    bool ok;
    std::vector<std::string> writes;
  } cases[] = {
      {"speakers, both", out, 0, -1, 1, -1, 19660, true, {"vol1[2]=19660,19660", "mute2[1]=1"}},
      {"speakers, mute only", out, 0, -1, 0, -1, -1, true, {"mute2[1]=0"}},
      {"speakers, left and right", out, 0, -1, -1, 7, 9, true, {"vol1[2]=9,7"}},
      // Setting a source behind a selector selects it; its own mute stays.
      {"line in", in, 0, 1, 1, -1, 300, true, {"mux10[1]=0,1", "vol13[2]=300,300"}},
      {"no such destination", in, 3, -1, 1, -1, 300, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sys_.Writes.clear();
    EXPECT_EQ(c.mixer.SetVolume(c.dest, c.conn, c.mute, c.right, c.left), c.ok);
    EXPECT_EQ(sys_.Writes, c.writes);
  }
}

TEST_F(DeviceMixer, DevicesAreSelectedAndSetThroughTheirList) {
  TWaveInList in(sys_);
  TWaveDevList::TDevStrings devs;
  in.GetControlDevList(devs);
  const TControlDeviceObj& mic = *devs[0].second;
  // Select the line in first, then the microphone at its own volume.
  sys_.Values[{1, 10}] = {0, 1};
  ASSERT_TRUE(in.SelectControlDevice(mic));
  EXPECT_EQ(sys_.Writes, (std::vector<std::string>{"mux10[1]=1,0", "vol11[1]=40000"}));
  sys_.Writes.clear();
  ASSERT_TRUE(in.SetControlDevVolume(mic, 13107, false));
  EXPECT_EQ(sys_.Writes, (std::vector<std::string>{"mux10[1]=0,0", "vol11[1]=13107"}));
  TControlDeviceVolInfo info;
  ASSERT_TRUE(in.GetControlDevVolume(mic, info));
  EXPECT_EQ(info.LeftVol, 13107);
  EXPECT_EQ(info.Mute, 0);
  EXPECT_TRUE(info.MuteIsSelect);
  // A device whose mixer is not in the list.
  TControlDeviceObj stray = mic;
  stray._mixerIndex = 7;
  EXPECT_FALSE(in.SelectControlDevice(stray));
  EXPECT_FALSE(in.GetControlDevVolume(stray, info));
  EXPECT_FALSE(in.SetControlDevVolume(stray, 1, false));
}

TEST(VolumeScale, TrackBarStepsAndMixerVolumes) {
  const std::pair<int, int32_t> written[] = {
      {0, 0},      {10, 6554},  {20, 13107}, {30, 19660}, {40, 26214},  {50, 32767},
      {60, 39321}, {70, 45874}, {80, 52428}, {90, 58981}, {100, 65535},
  };
  for (const auto& [percent, volume] : written) {
    EXPECT_EQ(PercentToVolume(percent), volume) << percent;
    // What is written reads back as the same step.
    EXPECT_EQ(VolumeToPercent(volume), percent) << volume;
  }
  // 55 % of 65,535 is 36,044.25: 36,045 is the first volume shown as 60.
  const std::pair<int32_t, int> shown[] = {
      {32767, 50}, {36045, 60},  {36044, 50}, {36043, 50}, {3276, 0},
      {3277, 10},  {65535, 100}, {0, 0},      {62258, 90}, {62259, 100},
  };
  for (const auto& [volume, percent] : shown) EXPECT_EQ(VolumeToPercent(volume), percent) << volume;
}

}  // namespace
}  // namespace talk::meet
