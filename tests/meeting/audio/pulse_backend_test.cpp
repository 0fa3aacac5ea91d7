// The PulseAudio backend against a PulseAudio server of the test's own: a
// private runtime folder and socket, one null sink. What the backend plays
// into the sink comes back on the sink's monitor, which is the default
// capture source there.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "meeting/audio/duplex_backend.h"
#include "meeting/audio/dx_ext.h"
#include "tests/meeting/audio/voice_test_util.h"

extern char** environ;

namespace talk::meet {
namespace {

namespace fs = std::filesystem;

bool SocketAccepts(const std::string& aPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, aPath.c_str(), sizeof a.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class PulseBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("vorel_pulse_" + std::to_string(getpid()));
    fs::create_directories(Dir);
    fs::permissions(Dir, fs::perms::owner_all);
    const std::string d = Dir.string();
    const std::string socket = d + "/native";
    std::vector<std::string> env = {"HOME=" + d, "XDG_RUNTIME_DIR=" + d, "XDG_CONFIG_HOME=" + d,
                                    "PATH=/usr/bin:/bin"};
    std::vector<std::string> args = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--system=false",
        "--exit-idle-time=-1",
        "--disable-shm=true",
        "--use-pid-file=false",
        "--log-target=stderr",
        "--log-level=error",
        "-L",
        "module-null-sink sink_name=meet_sink",
        "-L",
        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&Pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      Pid = -1;
      GTEST_SKIP() << "pulseaudio could not be started (is it installed?)";
    }
    const bool up = test::WaitUntil([&] {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return true;  // it ended: give up below
      }
      // Listening, not only bound: the socket file comes a moment before
      // the server accepts on it, and a client that came in between failed.
      return SocketAccepts(socket);
    });
    if (!up || Pid < 0) GTEST_SKIP() << "pulseaudio did not start a server at " << socket;
    Server = "unix:" + socket;
  }
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int status = 0;
      waitpid(Pid, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  fs::path Dir;
  pid_t Pid = -1;
  std::string Server;
};

TEST_F(PulseBackendTest, WhatIsPlayedIsCapturedFromTheSinksMonitor) {
  auto backend = MakePulseDuplexBackend(Server);
  const auto renders = backend->RenderDevices();
  ASSERT_GE(renders.size(), 2u) << "the default entry and the null sink";
  EXPECT_EQ(renders[0], "Default");
  EXPECT_EQ(backend->CaptureDevices().at(0), "Default");

  backend->Open(kMeetingAudioSetting, -1, 0);
  // Play a 1 kHz tone for a second while capturing.
  std::vector<int16_t> tone(320), in(320);
  double peak = 0;
  int64_t n = 0;
  std::thread player([&] {
    for (int f = 0; f < 50; ++f) {
      for (int i = 0; i < 320; ++i, ++n)
        tone[static_cast<size_t>(i)] = static_cast<int16_t>(
            12000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / 16000.0));
      if (!backend->Write(tone.data(), 640)) break;
    }
  });
  for (int f = 0; f < 60; ++f) {
    ASSERT_TRUE(backend->Read(in.data(), 640));
    peak = std::max(peak, test::Power(in.data(), in.size()));
  }
  player.join();
  EXPECT_GE(backend->PlaybackLatencyBytes(), 0);
  backend->Interrupt();
  EXPECT_FALSE(backend->Read(in.data(), 640));
  backend->Close();
  // A 12,000-peak sine has a power of 7.2e7; the monitor gives it back
  // resampled, so a tenth of it is plenty to tell it from silence.
  EXPECT_GT(peak, 7.2e6);
}

TEST_F(PulseBackendTest, TheDuplexDeviceRunsOnPulseAudio) {
  TunaDxWaveDuplex device(MakePulseDuplexBackend(Server), kMeetingAudioSetting);
  std::atomic<int> captured{0}, reports{0};
  device.OnDataAvailable = [&](const void*, int32_t n) {
    EXPECT_EQ(n, 640);
    captured.fetch_add(1);
  };
  device.OnFeedDone = [&](int32_t) { reports.fetch_add(1); };
  EXPECT_EQ(TunaDxExt(device).RenderDevIDForDX("No Such Sink"), -1);
  ASSERT_TRUE(device.Open());
  EXPECT_EQ(device.ReadyState(), dxrStandby);
  ASSERT_TRUE(test::WaitUntil([&] { return device.Enabled() && captured > 5 && reports > 5; }));
  device.Close();
  EXPECT_EQ(device.ReadyState(), dxrDisable);
}

TEST(PulseBackend, AServerThatIsNotThereFailsTheOpenWithAText) {
  auto backend = MakePulseDuplexBackend("unix:/nonexistent/vorel/native");
  EXPECT_EQ(backend->CaptureDevices().size(), 1u);  // only the default entry
  EXPECT_THROW(backend->Open(kMeetingAudioSetting, -1, -1), std::runtime_error);
  TunaDxWaveDuplex device(MakePulseDuplexBackend("unix:/nonexistent/vorel/native"),
                          kMeetingAudioSetting);
  EXPECT_FALSE(device.Open());
  EXPECT_EQ(device.ReadyState(), dxrDisable);
}

}  // namespace
}  // namespace talk::meet
