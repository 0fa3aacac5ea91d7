// The volume frame on an in-memory mixer system (what it shows, writes and
// stores) and on a private PulseAudio server, under the Xvfb of its test
// program: pixels of the track bar, and a screenshot.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QSlider>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "meeting/devices/pulse/pulse_mixer.h"
#include "tests/meeting/devices/fake_mixer.h"
#include "tests/support/pulse_server.h"
#include "tests/ui/qt_test_env.h"
#include "ui/meeting/vol_frame.h"

namespace talk::meet {
namespace {

using testing::FakeLine;
using testing::FakeMixerSystem;

// Hands the frame a system that forwards to the test's own fake.
class Forward : public IMixerSystem {
 public:
  // Every call goes straight to the fixture's fake, so what the frame writes shows up in
  // sys_.Writes. The frame owns this object but not the fake, which must outlive every frame.
  explicit Forward(FakeMixerSystem& s) : s_(s) {}
  std::vector<std::string> WaveDeviceNames(EMixerObjectType t) override {
    return s_.WaveDeviceNames(t);
  }
  int MixerCount() override { return s_.MixerCount(); }
  bool OpenMixer(int id, std::string& n, uint32_t& d) override { return s_.OpenMixer(id, n, d); }
  bool GetDestination(int id, uint32_t d, TMixerLine& l) override {
    return s_.GetDestination(id, d, l);
  }
  bool GetSource(int id, uint32_t d, uint32_t s, TMixerLine& l) override {
    return s_.GetSource(id, d, s, l);
  }
  bool GetLineControls(int id, uint32_t l, std::vector<TMixerControl>& c) override {
    return s_.GetLineControls(id, l, c);
  }
  bool GetControlValues(int id, const TMixerControl& c, uint32_t ch,
                        std::vector<uint32_t>& v) override {
    return s_.GetControlValues(id, c, ch, v);
  }
  bool SetControlValues(int id, const TMixerControl& c, uint32_t ch,
                        const std::vector<uint32_t>& v) override {
    return s_.SetControlValues(id, c, ch, v);
  }
  bool GetListTexts(int id, const TMixerControl& c, uint32_t ch,
                    std::vector<TMixerListText>& t) override {
    return s_.GetListTexts(id, c, ch, t);
  }

 private:
  FakeMixerSystem& s_;
};

// aVol and aMute are the ids of the line's volume and mute controls; the fixture files their
// values in sys_.Values under the same ids.
FakeLine Speakers(uint32_t aId, uint32_t aVol, uint32_t aMute) {
  FakeLine l;
  l.Line = {aId, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, 0, "Speakers"};
  l.Controls = {testing::Volume(aVol), testing::Mute(aMute)};
  return l;
}

// A file that cannot be opened reads as an empty string, so a search for text in it finds nothing
// instead of failing on its own.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class VolFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorel-volframe-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    sys_.WaveOut = {"Realtek Audio", "USB Headset"};
    sys_.Mixers = {{"Realtek Audio", {Speakers(0x100, 1, 2)}},
                   {"USB Headset", {Speakers(0x200, 3, 4)}}};
    // Keyed by mixer index and control id. With 65535 as full scale, 32767 is just under 50 % and
    // 36045 just over 55 %; the mute controls hold 1 for the first device and 0 for the second.
    sys_.Values = {
        {{0, 1}, {32767, 32767}}, {{0, 2}, {1}}, {{1, 3}, {36045, 36045}}, {{1, 4}, {0}}};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<TVolFrame> Make(EVolFrameType aType = volFrmSpk) {
    auto f =
        std::make_unique<TVolFrame>(nullptr, [this] { return std::make_unique<Forward>(sys_); });
    // The path comes before Init, because Init already stores the chosen device in mmdev.ini under
    // it.
    f->setFilePath(dir_);
    f->Init(aType);
    return f;
  }
  std::string Ini() { return ReadFile(std::filesystem::path(dir_) / "mmdev.ini"); }

  std::string dir_;
  FakeMixerSystem sys_;
};

TEST_F(VolFrame, ShowsTheFirstDeviceWithoutWritingItAndStoresTheChoice) {
  auto f = Make();
  EXPECT_EQ(f->cboDevList->count(), 2);
  EXPECT_EQ(f->cboDevList->currentText(), "Realtek Audio");
  EXPECT_EQ(f->trVol->value(), 50);
  // The device is muted: the box shows it, and showing it wrote nothing.
  EXPECT_TRUE(f->chkMute->isChecked());
  EXPECT_TRUE(sys_.Writes.empty()) << ::testing::PrintToString(sys_.Writes);
  EXPECT_NE(Ini().find("[SPK]"), std::string::npos);
  EXPECT_NE(Ini().find("mixerName=Realtek Audio"), std::string::npos);

  // Another device: its volume (just above 55 %) shows as 60, the box clears,
  // still without a write; the choice is stored.
  f->cboDevList->setCurrentIndex(1);
  // Ticks are 10 apart: 55.001 % lies nearer to 60 than to 50, so the bar shows 60 while the
  // device keeps its 36045.
  EXPECT_EQ(f->trVol->value(), 60);
  EXPECT_FALSE(f->chkMute->isChecked());
  EXPECT_TRUE(sys_.Writes.empty()) << ::testing::PrintToString(sys_.Writes);
  EXPECT_NE(Ini().find("mixerName=USB Headset"), std::string::npos);
}

TEST_F(VolFrame, TheTrackBarAndTheBoxWriteVolumeAndMuteTogether) {
  auto f = Make();
  f->trVol->setValue(30);
  // 65535 x 30 / 100 = 19660.5, cut to 19660 and written to both channels. The mute value goes
  // along unchanged at 1, and comparing the whole list proves that one move makes one pair of
  // writes.
  EXPECT_EQ(sys_.Writes, (std::vector<std::string>{"vol1[2]=19660,19660", "mute2[1]=1"}));
  EXPECT_EQ(f->trVol->value(), 30);
  sys_.Writes.clear();
  f->chkMute->setChecked(false);
  EXPECT_EQ(sys_.Writes, (std::vector<std::string>{"vol1[2]=19660,19660", "mute2[1]=0"}));
  // Between two ticks the bar moves to the nearer one, which is written.
  sys_.Writes.clear();
  f->trVol->setValue(74);
  EXPECT_EQ(f->trVol->value(), 70);
  // Only the snapped value is written: 65535 x 70 / 100 = 45874.5, cut to 45874. A write for 74,
  // or a second pair caused by the bar's own move to 70, would fail here.
  EXPECT_EQ(sys_.Writes, (std::vector<std::string>{"vol1[2]=45874,45874", "mute2[1]=0"}));
}

TEST_F(VolFrame, TheRememberedDeviceIsChosenAndAVanishedOneIsReplaced) {
  {
    // This frame is gone before the next one is made, so the choice can reach that one only
    // through mmdev.ini.
    auto f = Make();
    f->cboDevList->setCurrentIndex(1);
  }
  auto again = Make();
  EXPECT_EQ(again->cboDevList->currentText(), "USB Headset");

  // The headset is unplugged: the first device is taken and stored.
  sys_.WaveOut = {"Realtek Audio"};
  // Only the wave device list has lost the headset; the fake still has its mixer, so the frame
  // must go by the names in that list.
  auto third = Make();
  EXPECT_EQ(third->cboDevList->currentText(), "Realtek Audio");
  EXPECT_NE(Ini().find("mixerName=Realtek Audio"), std::string::npos);
  EXPECT_EQ(Ini().find("USB Headset"), std::string::npos);
}

TEST_F(VolFrame, WithoutDevicesNothingIsSelectedWrittenOrStored) {
  sys_.WaveOut.clear();
  auto f = Make();
  EXPECT_EQ(f->cboDevList->count(), 0);
  f->trVol->setValue(40);
  f->chkMute->setChecked(true);
  EXPECT_TRUE(sys_.Writes.empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_) / "mmdev.ini"));
  // A microphone frame reads the "MIC" section and lists recording devices.
  auto mic = Make(volFrmMic);
  EXPECT_EQ(mic->cboDevList->count(), 0);
}

TEST_F(VolFrame, TheTrackBarHandleMovesOnScreen) {
  auto f = Make();
  f->move(40, 40);
  f->show();
  ASSERT_TRUE(talk::testing::PumpUntil(
      [&] { return f->windowHandle() && f->windowHandle()->isExposed(); }));
  auto handleColumn = [&](int aValue) {
    f->trVol->setValue(aValue);
    QApplication::processEvents();
    const QImage bar = f->trVol->grab().toImage();
    // The handle is the column whose pixels differ most from the groove's row.
    int best = -1, bestDiff = -1;
    // Counts, for each column, the pixels whose grey differs from the pixel at the middle of the
    // top row. Starting from -1 always gives a column, and the strict comparison keeps the
    // leftmost of equal ones.
    for (int x = 0; x < bar.width(); ++x) {
      int diff = 0;
      for (int y = 0; y < bar.height(); ++y)
        diff += qGray(bar.pixel(x, y)) != qGray(bar.pixel(bar.width() / 2, 0)) ? 1 : 0;
      if (diff > bestDiff) bestDiff = diff, best = x;
    }
    return best;
  };
  // 0 and 100 are ticks themselves, so the bar is not moved to another value before it is grabbed.
  const int atZero = handleColumn(0);
  const int atFull = handleColumn(100);
  EXPECT_LT(atZero, f->trVol->width() / 3);
  EXPECT_GT(atFull, f->trVol->width() * 2 / 3);
  f->trVol->setValue(50);
  f->cboDevList->setCurrentIndex(0);
  QApplication::processEvents();
  const QImage shot = f->grab().toImage();
  EXPECT_EQ(shot.size(), QSize(359, 80) * f->devicePixelRatio());
  if (const QString dir = talk::testing::ScreenshotDir(); !dir.isEmpty())
    shot.save(dir + "/meetdev-vol_frame.png");
}

TEST(VolFramePulse, MovingTheTrackBarSetsTheServersVolume) {
  vorel::test::TPulseServer server;
  if (server.Address().empty()) GTEST_SKIP() << "no PulseAudio server: " << server.Error();
  ::setenv("PULSE_SERVER", server.Address().c_str(), 1);
  char tmpl[] = "/tmp/vorel-volframe-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  {
    // No factory is given, unlike in Make(), so the frame works on its own default mixer system.
    TVolFrame f(nullptr);
    f.setFilePath(tmpl);
    f.Init(volFrmMic);
    ASSERT_EQ(f.cboDevList->count(), 1);
    EXPECT_EQ(f.cboDevList->currentText(), "VorelMic");
    // QSlider signals a change only when the value differs, so the target is 30 unless the bar
    // already stands there, and then 40.
    f.trVol->setValue(f.trVol->value() == 30 ? 40 : 30);
    const int shown = f.trVol->value();
    // A second mixer system reads the volume back, so the check sees what the server holds and not
    // a value kept in the frame.
    TPulseMixerSystem other;
    TWaveInList mics(other);
    TWaveDevList::TDevStrings devs;
    mics.GetControlDevList(devs);
    ASSERT_EQ(devs.size(), 1u);
    TControlDeviceVolInfo info;
    ASSERT_TRUE(mics.GetControlDevVolume(*devs[0].second, info));
    EXPECT_EQ(info.LeftVol, PercentToVolume(shown));
  }
  EXPECT_NE(ReadFile(std::filesystem::path(tmpl) / "mmdev.ini").find("[MIC]"), std::string::npos);
  std::filesystem::remove_all(tmpl);
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace talk::meet
