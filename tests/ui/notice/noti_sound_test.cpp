// The notice sound: WAVE files read by layout, the player's queue on a
// recording device (one sound at a time, a newer one cuts the older, a
// missing or broken file plays nothing), and the centre's own player heard
// on the sink of a private PulseAudio server.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "foundation/runtime/logger.h"
#include "foundation/time/date_time.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/pulse_server.h"
#include "ui/notice/noti_center.h"
#include "ui/notice/sound/noti_sound.h"

namespace talk {
namespace {

namespace fs = std::filesystem;

// Appends the low aBytes bytes of v, lowest first: 8000 (0x1F40) in two bytes becomes 40 1F.
// Higher bytes are dropped, and aBytes may be 4 at most, since v has 32 bits.
void PutLe(std::string& s, uint32_t v, int aBytes) {
  for (int i = 0; i < aBytes; ++i) s += static_cast<char>(v >> (8 * i));
}

// The default is a plain 16-bit mono file at 8 kHz, written as {} below. Other layouts are filled
// by position, so the order of the fields matters.
struct TWaveLayout {
  uint16_t Tag = 1;
  uint16_t Channels = 1;
  uint32_t Rate = 8000;
  uint16_t Bits = 16;
  bool Extensible = false;
  int BlockAlign = -1;  // -1: the right one
};

std::string FmtChunk(const TWaveLayout& w) {
  std::string f;
  PutLe(f, w.Extensible ? 0xFFFE : w.Tag, 2);
  PutLe(f, w.Channels, 2);
  PutLe(f, w.Rate, 4);
  // A given BlockAlign is written as it stands, so a wrong one can reach the reader. Otherwise it
  // is computed: 2 channels of 8 bits give 2 bytes, and 22050 x 2 = 44100 bytes a second on the
  // next line.
  const int align = w.BlockAlign >= 0 ? w.BlockAlign : w.Channels * w.Bits / 8;
  PutLe(f, w.Rate * static_cast<uint32_t>(align), 4);
  PutLe(f, static_cast<uint32_t>(align), 2);
  PutLe(f, w.Bits, 2);
  if (w.Extensible) {
    // 22 counts the bytes that follow: 2 + 4 + 2 + 14. The real format tag moves in here, because
    // the first field of the chunk then holds 0xFFFE.
    PutLe(f, 22, 2);
    PutLe(f, w.Bits, 2);
    PutLe(f, 0, 4);  // channel mask
    PutLe(f, w.Tag, 2);
    f += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  return f;
}

// aClaimed puts a false size in the header; 0 means the true one. The pad byte after an odd body
// is not counted: "abc" has size 3 but takes 4 bytes.
std::string Chunk(const std::string& aId, const std::string& aBody, uint32_t aClaimed = 0) {
  std::string c = aId;
  PutLe(c, aClaimed ? aClaimed : static_cast<uint32_t>(aBody.size()), 4);
  c += aBody;
  if (aBody.size() % 2) c += '\0';
  return c;
}

std::string Riff(const std::string& aChunks) {
  std::string r = "RIFF";
  // The size covers "WAVE" and the chunks, but not "RIFF" or the size field itself: for a default
  // layout with four sample bytes it is 4 + 24 + 12 = 40.
  PutLe(r, static_cast<uint32_t>(4 + aChunks.size()), 4);
  return r + "WAVE" + aChunks;
}

std::string Wave(const TWaveLayout& w, const std::string& aSamples) {
  return Riff(Chunk("fmt ", FmtChunk(w)) + Chunk("data", aSamples));
}

TEST(NoticeSoundFile, LayoutsAreReadOrRefusedWithAReason) {
  using F = TWaveSound;
  const std::string four(4, '\x11');
  struct Case {
    const char* Name;
    std::string Bytes;
    F::TSampleFormat Format;
    int Channels;
    const char* Error;  // nullptr: read
  };
  TWaveLayout stereo8{1, 2, 22050, 8};
  TWaveLayout s24{1, 1, 48000, 24};
  TWaveLayout float32{3, 2, 44100, 32};
  TWaveLayout ext16{1, 1, 16000, 16, true};
  TWaveLayout adpcm{2, 1, 8000, 4};
  TWaveLayout float64{3, 1, 8000, 64};
  TWaveLayout noChannels{1, 0, 8000, 16};
  TWaveLayout badAlign{1, 2, 8000, 16, false, 2};
  // Refused cases fill in Format and Channels only to complete the row; the loop does not compare
  // them. ADPCM and the file without channels also have a computed block size of 0 (1 x 4 / 8 and
  // 0 x 16 / 8), so the reader must report the format or the channel count before it judges the
  // block size.
  const Case cases[] = {
      {"16-bit mono", Wave({}, four), F::sfS16, 1, nullptr},
      {"8-bit stereo", Wave(stereo8, four), F::sfU8, 2, nullptr},
      {"24-bit", Wave(s24, std::string(6, '\1')), F::sfS24, 1, nullptr},
      {"float", Wave(float32, std::string(8, '\1')), F::sfFloat32, 2, nullptr},
      {"extensible PCM", Wave(ext16, four), F::sfS16, 1, nullptr},
      // An odd-sized chunk before the format is skipped with its pad byte.
      {"odd chunk first",
       Riff(Chunk("LIST", "abc") + Chunk("fmt ", FmtChunk({})) + Chunk("data", four)), F::sfS16, 1,
       nullptr},
      {"ADPCM", Wave(adpcm, four), F::sfS16, 0, "not supported"},
      {"64-bit float", Wave(float64, four), F::sfS16, 0, "not supported"},
      {"no channels", Wave(noChannels, four), F::sfS16, 0, "channel count"},
      {"block size", Wave(badAlign, four), F::sfS16, 0, "block size"},
      {"not RIFF", "RIFX" + Wave({}, four).substr(4), F::sfS16, 0, "not a WAVE file"},
      {"cut header", Wave({}, four).substr(0, 10), F::sfS16, 0, "not a WAVE file"},
      {"data first", Riff(Chunk("data", four) + Chunk("fmt ", FmtChunk({}))), F::sfS16, 0,
       "before the format"},
      {"no data", Riff(Chunk("fmt ", FmtChunk({}))), F::sfS16, 0, "no data chunk"},
      {"no format", Riff(Chunk("LIST", "ab")), F::sfS16, 0, "no format chunk"},
      {"short format", Riff(Chunk("fmt ", "abcd")), F::sfS16, 0, "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Error) {
      // Only a std::runtime_error counts as a refusal; any other exception escapes and fails the
      // test.
      try {
        ReadWaveSound(c.Bytes);
        ADD_FAILURE() << "read";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
      }
      continue;
    }
    const TWaveSound s = ReadWaveSound(c.Bytes);
    EXPECT_EQ(s.Format, c.Format);
    EXPECT_EQ(s.Channels, c.Channels);
    EXPECT_EQ(s.Samples.size() % static_cast<size_t>(s.FrameBytes()), 0u);
    // Zero bytes would also pass the whole-frame check above, hence this one.
    EXPECT_FALSE(s.Samples.empty());
  }
}

TEST(NoticeSoundFile, ADataChunkLongerThanTheFileKeepsTheWholeFramesPresent) {
  // Claims 1000 bytes, holds 7 of 16-bit stereo: one whole frame of 4.
  const std::string bytes =
      Riff(Chunk("fmt ", FmtChunk({1, 2, 8000, 16})) + Chunk("data", "ABCDEFG", 1000));
  // Chunk() padded the seven bytes to eight, which would make two whole frames; cutting the pad
  // leaves the intended seven.
  const TWaveSound s = ReadWaveSound(bytes.substr(0, bytes.size() - 1));  // no pad byte
  EXPECT_EQ(s.Samples, "ABCD");
  EXPECT_EQ(s.SampleRate, 8000);
}

// A device that records what it is given; Write can be held until the test
// lets it go.
struct TRecordedSound {
  TWaveSound Layout;
  std::string Written;
  bool Freed = false;
};

class TRecordingOut : public INotiSoundOut {
 public:
  // Shared by the test and the player's devices, so the records and flags are read and changed
  // under Lock. It outlives the devices, which are freed after their sound, and so keeps what they
  // were given.
  struct Shared {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TRecordedSound> Sounds;
    bool HoldWrites = false;
    bool Writing = false;
  };
  TRecordingOut(Shared& aShared, const TWaveSound& aLayout) : FS(aShared) {
    std::lock_guard<std::mutex> g(FS.Lock);
    // A position is kept and not a pointer, since a later push_back may move the records.
    FIndex = FS.Sounds.size();
    FS.Sounds.push_back({aLayout, {}, false});
  }
  ~TRecordingOut() override {
    std::lock_guard<std::mutex> g(FS.Lock);
    FS.Sounds[FIndex].Freed = true;
  }
  bool Write(const void* aData, size_t aBytes) override {
    std::unique_lock<std::mutex> g(FS.Lock);
    // Told to the test before the wait, which releases Lock, so the test can see that a piece has
    // arrived and act while it is held. The piece is recorded only after the hold ends.
    FS.Writing = true;
    FS.Changed.notify_all();
    FS.Changed.wait(g, [this] { return !FS.HoldWrites; });
    FS.Sounds[FIndex].Written.append(static_cast<const char*>(aData), aBytes);
    return true;
  }
  uint64_t LatencyUs() override { return 0; }
  void Drain() override {}

 private:
  Shared& FS;
  size_t FIndex = 0;
};

class NoticeSoundPlayer : public ::testing::Test {
 protected:
  NoticeSoundPlayer() {
    Dir = fs::temp_directory_path() / ("vorel_noti_sound_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  ~NoticeSoundPlayer() override { fs::remove_all(Dir); }
  std::string File(const std::string& aName, const std::string& aBytes) {
    const std::string p = (Dir / aName).string();
    std::ofstream(p, std::ios::binary) << aBytes;
    return p;
  }
  // The returned function keeps this, so the fixture's Rec must outlive the player; each test
  // makes its player as a local.
  TNotiSoundOpen Open() {
    return
        [this](const TWaveSound& aLayout) { return std::make_unique<TRecordingOut>(Rec, aLayout); };
  }
  // Waits until the device has been freed after n sounds (the player let
  // the last one go).
  bool Played(size_t n) {
    return vorel::WaitUntilTrue([&] {
      std::lock_guard<std::mutex> g(Rec.Lock);
      return Rec.Sounds.size() >= n && Rec.Sounds.back().Freed;
    });
  }
  fs::path Dir;
  TRecordingOut::Shared Rec;
};

TEST_F(NoticeSoundPlayer, PlaysTheFilesSamplesWithItsLayoutAndFreesTheDevice) {
  // One second of 8 kHz 16-bit mono: written in pieces, all of it, in order.
  std::string samples;
  // Changing values reveal a lost or swapped piece; the largest, 7999 x 7 = 55993, still fits two
  // bytes.
  for (int i = 0; i < 8000; ++i) PutLe(samples, static_cast<uint32_t>(i * 7), 2);
  const std::string path = File("noti.wav", Wave({}, samples));
  TNotiSoundPlayer player(Open());
  player.Play(path);
  ASSERT_TRUE(Played(1));
  std::lock_guard<std::mutex> g(Rec.Lock);
  ASSERT_EQ(Rec.Sounds.size(), 1u);
  EXPECT_EQ(Rec.Sounds[0].Layout.SampleRate, 8000);
  EXPECT_EQ(Rec.Sounds[0].Written, samples);
  EXPECT_TRUE(Rec.Sounds[0].Freed);
}

// Each file's turn ends in the log (what an administrator reads), so the
// test asks for the next sound only after the player has tried the last.
TEST_F(NoticeSoundPlayer, AMissingOrBrokenFileOpensNoDeviceAndTheNextSoundStillPlays) {
  const fs::path logDir = Dir / "log";
  fs::create_directories(logDir);
  vorel::InitLogger(logDir.string() + "/", 10, 0, 0, vorel::lolDebug);
  const auto logged = [&](const std::string& aPath) {
    return vorel::WaitUntilTrue([&] {
      for (const auto& f : fs::directory_iterator(logDir)) {
        std::ifstream in(f.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("TNotiSoundPlayer / " + aPath + " : ") != std::string::npos) return true;
      }
      return false;
    });
  };
  TNotiSoundPlayer player(Open());
  for (const std::string& bad :
       {(Dir / "absent.wav").string(), File("broken.wav", "RIFF\x04\0\0\0WAVEjunk"),
        File("empty.wav", "")}) {
    player.Play(bad);
    EXPECT_TRUE(logged(bad)) << bad;
  }
  vorel::DeinitLogger();
  player.Play(File("good.wav", Wave({}, "abcd")));
  ASSERT_TRUE(Played(1));
  std::lock_guard<std::mutex> g(Rec.Lock);
  // One sound in all: the three bad files never got as far as opening a device.
  ASSERT_EQ(Rec.Sounds.size(), 1u);
  EXPECT_EQ(Rec.Sounds[0].Written, "abcd");
}

TEST_F(NoticeSoundPlayer, ANewSoundCutsTheOneStillPlaying) {
  const std::string longOne = File("long.wav", Wave({}, std::string(16000, 'L')));
  const std::string shortOne = File("short.wav", Wave({}, std::string(400, 'S')));
  TNotiSoundPlayer player(Open());
  {
    std::lock_guard<std::mutex> g(Rec.Lock);
    Rec.HoldWrites = true;
  }
  player.Play(longOne);
  {
    // The first piece is on its way to the device when the next notice
    // sounds.
    std::unique_lock<std::mutex> g(Rec.Lock);
    Rec.Changed.wait(g, [this] { return Rec.Writing; });
  }
  // Play must return while the first write is still held: the hold is lifted only after it, so a
  // Play that waited for the device would hang here.
  player.Play(shortOne);
  {
    std::lock_guard<std::mutex> g(Rec.Lock);
    Rec.HoldWrites = false;
  }
  Rec.Changed.notify_all();
  ASSERT_TRUE(Played(2));
  std::lock_guard<std::mutex> g(Rec.Lock);
  ASSERT_EQ(Rec.Sounds.size(), 2u);
  // 50 ms at 8000 frames a second of 2 bytes each is 800 bytes: the held piece still goes out, and
  // the player must turn to the newer sound before writing a second one.
  EXPECT_EQ(Rec.Sounds[0].Written, std::string(800, 'L')) << "one 50 ms piece, then cut";
  EXPECT_TRUE(Rec.Sounds[0].Freed);
  EXPECT_EQ(Rec.Sounds[1].Written, std::string(400, 'S'));
}

TEST_F(NoticeSoundPlayer, TheCentresOwnPlayerIsHeardOnThePulseAudioSink) {
  vorel::test::TPulseServer server;
  ASSERT_FALSE(server.Address().empty()) << server.Error();
  ::setenv("PULSE_SERVER", server.Address().c_str(), 1);
  // A loud 500 Hz square wave, half a second at 16 kHz.
  std::string samples;
  // 16 samples at one level and 16 at the other make a period of 32, and 16000 / 32 = 500 Hz. As
  // signed 16-bit values the levels are 12288 and -12288.
  for (int i = 0; i < 8000; ++i) PutLe(samples, (i / 16) % 2 ? 0x3000u : 0xD000u, 2);
  File("noti.wav", Wave({1, 1, 16000, 16}, samples));

  pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  int err = 0;
  // Recording from the sink's monitor starts before the notice is raised, so the beginning of the
  // sound is not missed.
  pa_simple* rec = pa_simple_new(server.Address().c_str(), "test", PA_STREAM_RECORD,
                                 "vorel_sink.monitor", "monitor", &spec, nullptr, nullptr, &err);
  ASSERT_NE(rec, nullptr) << err;
  {
    // PlaySound is left unset here, so the centre uses its own player, which finds noti.wav in
    // SoundFolder.
    TNotiCenterEnv env;
    env.SoundFolder = Dir.string();
    env.WorkArea = [] { return QRect(0, 0, 1280, 1024); };
    TVorelNotiCenter centre(std::move(env));
    centre.addNotiMsg(ENotiType::ntMsg, "room1", "title", "body", "", vorel::Now(), QImage(), true,
                      QImage());
    // Up to three seconds of what the sink plays, until the wave shows.
    int peak = 0;
    std::vector<int16_t> block(1600);
    // Each block is 1600 samples, 100 ms at 16 kHz, so 30 make the three seconds. The loop ends
    // early once the peak reaches 8192, two thirds of the wave's 12288, which leaves room for some
    // loss of level on the way.
    for (int i = 0; i < 30 && peak < 0x2000; ++i) {
      ASSERT_GE(pa_simple_read(rec, block.data(), block.size() * 2, &err), 0) << err;
      for (int16_t v : block) peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    EXPECT_GE(peak, 0x2000);
  }
  pa_simple_free(rec);
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace talk
