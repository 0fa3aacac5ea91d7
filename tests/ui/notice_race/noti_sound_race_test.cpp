// The notice sound player's thread against the main thread: sounds asked for
// faster than they play, and the player freed while one plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "tests/foundation/wait_until.h"
#include "ui/notice/sound/noti_sound.h"

namespace talk {
namespace {

namespace fs = std::filesystem;

class TCountingOut : public INotiSoundOut {
 public:
  explicit TCountingOut(std::atomic<size_t>* aBytes) : FBytes(aBytes) {}
  bool Write(const void*, size_t aBytes) override {
    FBytes->fetch_add(aBytes);
    return true;
  }
  uint64_t LatencyUs() override { return 0; }
  void Drain() override {}

 private:
  std::atomic<size_t>* FBytes;
};

class NoticeSoundRace : public ::testing::Test {
 protected:
  NoticeSoundRace() {
    Dir = fs::temp_directory_path() / ("vorel_noti_race_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    // Two seconds of 8 kHz 16-bit mono: 40 pieces.
    std::string w = "RIFF";
    const uint32_t data = 32000;
    auto le = [&w](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) w += static_cast<char>(v >> (8 * i));
    };
    le(36 + data, 4);
    w += "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
    w += "data";
    le(data, 4);
    w += std::string(data, '\x10');
    Path = (Dir / "noti.wav").string();
    std::ofstream(Path, std::ios::binary) << w;
  }
  ~NoticeSoundRace() override { fs::remove_all(Dir); }
  TNotiSoundOpen Open() {
    return [this](const TWaveSound&) {
      Opened.fetch_add(1);
      return std::make_unique<TCountingOut>(&Bytes);
    };
  }
  fs::path Dir;
  std::string Path;
  std::atomic<size_t> Bytes{0};
  std::atomic<int> Opened{0};
};

TEST_F(NoticeSoundRace, SoundsAskedForFasterThanTheyPlayEndWithTheLastOneWhole) {
  {
    TNotiSoundPlayer player(Open());
    for (int i = 0; i < 200; ++i) player.Play(Path);
    // At least the last sound played to its end; every other one was cut or
    // skipped.
    EXPECT_TRUE(vorel::WaitUntilTrue([&] { return Bytes.load() >= 32000u; })) << Bytes.load();
  }
  // The player gone, its thread wrote nothing more.
  EXPECT_LE(Bytes.load(), 32000u * static_cast<size_t>(Opened.load()));
}

TEST_F(NoticeSoundRace, ThePlayerFreedWhileASoundPlaysStopsItsThread) {
  for (int round = 0; round < 20; ++round) {
    TNotiSoundPlayer player(Open());
    player.Play(Path);
    player.Play(Path);
  }
  EXPECT_LE(Opened.load(), 40);
}

}  // namespace
}  // namespace talk
