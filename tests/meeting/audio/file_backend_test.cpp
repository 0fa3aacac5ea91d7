// The file-backed sound card: a WAV file at the microphone, a WAV file
// recorded from the loudspeaker, and the files it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "meeting/audio/dx_ext.h"
#include "tests/meeting/audio/voice_test_util.h"
#include "tests/support/audio/file_backend.h"

namespace talk::meet {
namespace {

using vorel::test::TFileDuplexBackend;

namespace fs = std::filesystem;

// Appends the low n bytes of v, least significant first, so Le(16000, 4) gives 80 3E 00 00 in hex.
// n must not exceed 4, because a shift of a 32-bit value by 32 or more is undefined.
std::string Le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A WAV image: channels, rate, bits, then the samples (little-endian).
std::string Wav(int aCh, int aRate, int aBits, const std::vector<int16_t>& aSamples,
                int aCutData = 0) {
  std::string data;
  for (int16_t s : aSamples) data += Le(static_cast<uint16_t>(s), 2);
  // For 16 kHz mono 16-bit audio the two derived fields come to 32000 bytes per second and 2 bytes
  // per sample frame.
  std::string fmt = "fmt " + Le(16, 4) + Le(1, 2) + Le(aCh, 2) + Le(aRate, 4) +
                    Le(aRate * aCh * aBits / 8, 4) + Le(aCh * aBits / 8, 2) + Le(aBits, 2);
  // The size field states the whole data length even when aCutData drops bytes from the end: 320
  // samples cut by 100 announce 640 bytes but carry 540. aCutData must stay within the data
  // length, or the unsigned subtraction wraps and nothing is cut.
  std::string chunk = "data" + Le(static_cast<uint32_t>(data.size()), 4) +
                      data.substr(0, data.size() - static_cast<size_t>(aCutData));
  return "RIFF" + Le(static_cast<uint32_t>(4 + fmt.size() + 8 + data.size()), 4) + "WAVE" + fmt +
         chunk;
}

class FileBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder,
    // which TearDown deletes whole.
    Dir = fs::temp_directory_path() / ("vorel_wav_" + std::to_string(getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Put(const std::string& aName, const std::string& aBytes) {
    const auto p = (Dir / aName).string();
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a caller opens the returned path.
    std::ofstream(p, std::ios::binary) << aBytes;
    return p;
  }
  fs::path Dir;
};

TEST_F(FileBackendTest, PlaysTheCaptureFileThenSilenceAndRecordsWhatIsWritten) {
  std::vector<int16_t> voice(800);
  // The ramp runs from -9000 to 20563 without overflow or a zero sample, so shifted, repeated or
  // silenced samples show up in the comparison.
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>(i * 37 - 9000);
  const auto in = Put("in.wav", Wav(1, 16000, 16, voice));
  const auto out = (Dir / "out.wav").string();
  TFileDuplexBackend card(in, out);
  card.RealTime = false;
  card.Open(kMeetingAudioSetting, -1, -1);
  std::vector<int16_t> got(960);
  // Three reads fetch 960 samples from a file of 800, so the last one must join 160 file samples
  // to 160 zeros.
  for (int c = 0; c < 3; ++c) ASSERT_TRUE(card.Read(got.data() + 320 * c, 640));
  EXPECT_TRUE(std::equal(voice.begin(), voice.end(), got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + 800, got.end(), [](int16_t s) { return s == 0; }));
  ASSERT_TRUE(card.Write(voice.data(), 640));
  ASSERT_TRUE(card.Write(voice.data() + 320, 640));
  card.Interrupt();
  EXPECT_FALSE(card.Read(got.data(), 640));
  card.Close();

  std::ifstream f(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Comparing whole files checks the header too: 44 bytes with the final sizes filled in, then the
  // 1280 bytes from the two writes.
  EXPECT_EQ(bytes, Wav(1, 16000, 16, std::vector<int16_t>(voice.begin(), voice.begin() + 640)));
}

TEST_F(FileBackendTest, FilesThatAreNotMeetingAudioAreRefusedWithAText) {
  const std::vector<int16_t> s(320, 1);
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Text;
  } cases[] = {
      {"text.wav", "hello, not a wave", "capture file is not a WAV file"},
      {"stereo.wav", Wav(2, 16000, 16, s), "capture file is not 16 kHz mono 16-bit PCM"},
      {"cd.wav", Wav(1, 44100, 16, s), "capture file is not 16 kHz mono 16-bit PCM"},
      {"cut.wav", Wav(1, 16000, 16, s, 100), "capture file is cut short"},
  };
  for (const auto& c : cases) {
    TFileDuplexBackend card(Put(c.Name, c.Bytes), "");
    try {
      card.Open(kMeetingAudioSetting, -1, -1);
      // This failure is non-fatal and throws nothing, so the remaining cases still run.
      ADD_FAILURE() << c.Name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.Text) << c.Name;
    }
  }
  TFileDuplexBackend missing((Dir / "none.wav").string(), "");
  EXPECT_THROW(missing.Open(kMeetingAudioSetting, -1, -1), std::runtime_error);
  // The device reports a refused file as a failed open.
  TunaDxWaveDuplex device(std::make_unique<TFileDuplexBackend>(Put("t.wav", "junk"), ""),
                          kMeetingAudioSetting);
  EXPECT_FALSE(device.Open());
  EXPECT_FALSE(device.Active());
  EXPECT_FALSE(device.Enabled());
}

TEST_F(FileBackendTest, TheDeviceDeliversTheFileSampleForSample) {
  test::TSpeechLike speech(8000, 150, 31);
  std::vector<int16_t> voice(16000);
  speech(voice.data(), static_cast<int>(voice.size()));
  TunaDxWaveDuplex device(
      std::make_unique<TFileDuplexBackend>(Put("talk.wav", Wav(1, 16000, 16, voice)), ""),
      kMeetingAudioSetting);
  device.Echo = TEchoOptions{false, false, false};  // the samples as they are
  std::mutex lock;
  std::vector<int16_t> heard;
  device.OnDataAvailable = [&](const void* d, int32_t n) {
    std::lock_guard g(lock);
    // n counts bytes, hence n / 2 samples.
    heard.insert(heard.end(), static_cast<const int16_t*>(d),
                 static_cast<const int16_t*>(d) + n / 2);
  };
  ASSERT_TRUE(device.Open());
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard g(lock);
    return heard.size() >= 3200;  // 200 ms
  }));
  // The comparison below reads heard without the lock, so it relies on Close having ended the
  // callbacks.
  device.Close();
  EXPECT_TRUE(std::equal(voice.begin(), voice.begin() + 3200, heard.begin()));
}

}  // namespace
}  // namespace talk::meet
