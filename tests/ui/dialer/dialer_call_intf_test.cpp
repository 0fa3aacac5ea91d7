// The dialer bridge against the stand-in dialer program: its start
// arguments, the running dialer's window on a private X server found and
// brought to the front, the 43-byte record a running dialer reads from the
// shared block, and what is refused or dropped.
#include "ui/dialer/dialer_call_intf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "foundation/ipc/mem_map.h"
#include "tests/support/peer_process.h"
#include "tests/support/shm_objects.h"
#include "tests/support/xvfb.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Hex(const TDialSyncRecord& aRec) {
  std::string s;
  char b[3];
  for (uint8_t v : aRec) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

// The record as the dialer expects it, put together by hand.
TDialSyncRecord Record(uint8_t aCmd, const std::string& aNumberBytes,
                       const std::string& aModelBytes) {
  TDialSyncRecord r{};
  r[0] = aCmd;
  r[1] = static_cast<uint8_t>(aNumberBytes.size());
  for (size_t i = 0; i < aNumberBytes.size(); ++i) r[2 + i] = static_cast<uint8_t>(aNumberBytes[i]);
  r[22] = static_cast<uint8_t>(aModelBytes.size());
  for (size_t i = 0; i < aModelBytes.size(); ++i) r[23 + i] = static_cast<uint8_t>(aModelBytes[i]);
  return r;
}

// The bridge as the program has it: the dialer's window is looked for on
// $DISPLAY, here a private X server, and the block has the program's name.
// The bridge keeps the block it made until the process ends, so this
// process holds it from its first test to its end: other runs of these
// tests (other builds of this user's) wait for a lock on it, and the block is
// made anew at the start and removed at the end.
int TakeTheBlock() {
  const std::string lock =
      (fs::temp_directory_path() / ("vorel_dialer_block." + std::to_string(::geteuid()) + ".lock"))
          .string();
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return -1;
  vorel::test::RemoveSharedBlock(kDialerShareMapName);
  std::atexit([] { vorel::test::RemoveSharedBlock(kDialerShareMapName); });
  return fd;  // open until the process ends, and the lock with it
}

class DialerBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const int blockLock = TakeTheBlock();
    ASSERT_GE(blockLock, 0);
    FXvfb = std::make_unique<vorel::test::TXvfb>("640x480x24");
    ASSERT_FALSE(FXvfb->Display().empty());
    ::setenv("DISPLAY", FXvfb->Display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    FXvfb.reset();
    ::unsetenv("DISPLAY");
  }
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("dialer_test_" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir / "empty");
    fs::create_directories(FDir / "prog");
    fs::copy_file(FAKE_DIALER_PATH, FDir / "prog" / kDialerFileName);
    // The block lives on from test to test, as the bridge keeps it: the
    // last test's record goes.
    vorel::TSharedMemMap m(kDialerShareMapName, kDialerShareMapSize, true);
    ASSERT_NE(m.Memory, nullptr);
    std::memset(m.Memory, 0, kDialerShareMapSize);
  }
  void TearDown() override { fs::remove_all(FDir); }

  // A running dialer: its window, not mapped (minimized), on the X server.
  void ShowDialerWindow() { ASSERT_TRUE(FWindow.Start(FAKE_DIALER_PATH, {"--window"})); }
  // The window was brought to the front: mapped, and the window manager
  // asked to activate it.
  void ExpectRaised() {
    for (const char* line : {"MAPPED", "ACTIVATE 2"}) {
      const bool heard = FWindow.WaitForLine(line);
      std::string said;
      for (const std::string& l : FWindow.Lines()) said += l + "; ";
      EXPECT_TRUE(heard) << line << " is not among: " << said;
    }
  }

  std::string Prog() const { return (FDir / "prog").string(); }
  // What the started dialer wrote, once it has written its last line.
  std::vector<std::string> DialerOutput() {
    const fs::path out = FDir / "prog" / "fake_dialer.out";
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      lines.clear();
      std::ifstream in(out);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (!lines.empty() && lines.back().rfind("CWD ", 0) == 0) break;
      std::this_thread::sleep_for(5ms);
    }
    return lines;
  }
  TDialSyncRecord SharedRecord() {
    vorel::TSharedMemMap m(kDialerShareMapName, kDialerShareMapSize, true);
    TDialSyncRecord r{};
    if (m.Memory) std::memcpy(r.data(), m.Memory, r.size());
    return r;
  }

  static inline std::unique_ptr<vorel::test::TXvfb> FXvfb;
  fs::path FDir;
  vorel::test::PeerProcess FWindow;
};

TEST_F(DialerBridge, WithoutWindowOrProgramNothingHappens) {
  EXPECT_EQ(TVorelDialerCallIntf::ConnCall("M", "0212345678", (FDir / "empty").string()),
            EDialerResult::drNoProgram);
  EXPECT_EQ(TVorelDialerCallIntf::ExecDialer("M", (FDir / "empty").string()),
            EDialerResult::drNoProgram);
  EXPECT_EQ(Hex(SharedRecord()), Hex(TDialSyncRecord{}));
}

TEST_F(DialerBridge, WithoutWindowTheDialerStartsWithModelAndNumberAsArguments) {
  ASSERT_EQ(TVorelDialerCallIntf::ConnCall("IPPhone-7", "010-1234 5678", Prog()),
            EDialerResult::drStarted);
  const std::vector<std::string> want = {"ARGC 2", "ARG -m:IPPhone-7", "ARG -c:010-1234 5678",
                                         "CWD " + fs::canonical(FDir / "prog").string()};
  EXPECT_EQ(DialerOutput(), want);
  // The dialer takes the call from its arguments: the record stays empty.
  EXPECT_EQ(Hex(SharedRecord()), Hex(TDialSyncRecord{}));
}

TEST_F(DialerBridge, ExecDialerStartsWithTheModelOnlyOrRaisesTheRunningOne) {
  ASSERT_EQ(TVorelDialerCallIntf::ExecDialer("IPPhone-7", Prog()), EDialerResult::drStarted);
  const std::vector<std::string> want = {"ARGC 1", "ARG -m:IPPhone-7",
                                         "CWD " + fs::canonical(FDir / "prog").string()};
  EXPECT_EQ(DialerOutput(), want);

  fs::remove(FDir / "prog" / "fake_dialer.out");
  ShowDialerWindow();
  EXPECT_EQ(TVorelDialerCallIntf::ExecDialer("IPPhone-7", Prog()), EDialerResult::drRaised);
  ExpectRaised();
  EXPECT_FALSE(fs::exists(FDir / "prog" / "fake_dialer.out"));
}

TEST_F(DialerBridge, ARunningDialerReadsTheExactRecordAfterTheEvent) {
  ShowDialerWindow();
  vorel::test::PeerProcess dialer;
  ASSERT_TRUE(dialer.Start(FAKE_DIALER_PATH, {"--serve", kDialerShareMapName}));
  // "모델" in CP949 is b8 f0 b5 a8.
  const std::string want = "RECORD " + Hex(Record(1, "0212345678", "\xb8\xf0\xb5\xa8"));
  // A signal given before the dialer waits is lost (its wait resets the
  // event first), so the call is placed again until the dialer reports.
  bool got = false;
  for (int i = 0; i < 50 && !got; ++i) {
    ASSERT_EQ(TVorelDialerCallIntf::ConnCall("모델", "0212345678", Prog()), EDialerResult::drSent);
    got = dialer.WaitForLine(want, 200ms);
  }
  EXPECT_TRUE(got) << (dialer.Lines().empty() ? "" : dialer.Lines().back());
  EXPECT_EQ(dialer.WaitExit(), 0);
  ExpectRaised();
  EXPECT_FALSE(fs::exists(FDir / "prog" / "fake_dialer.out"));  // nothing started
}

TEST_F(DialerBridge, ACallWhileTheDialerHoldsTheMutexIsDropped) {
  ShowDialerWindow();
  vorel::TSharedMemMap other(kDialerShareMapName, kDialerShareMapSize, true);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    other.Lock(vorel::kWaitInfinite);
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
    other.Unlock();
  });
  while (!held) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(TVorelDialerCallIntf::ConnCall("M", "0212345678", Prog()), EDialerResult::drBusy);
  release = true;
  holder.join();
  EXPECT_EQ(Hex(SharedRecord()), Hex(TDialSyncRecord{}));
  EXPECT_EQ(TVorelDialerCallIntf::ConnCall("M", "0212345678", Prog()), EDialerResult::drSent);
  EXPECT_EQ(Hex(SharedRecord()), Hex(Record(1, "0212345678", "M")));
}

TEST_F(DialerBridge, NumbersThatAreNotPlainAreRefusedBeforeAnythingStarts) {
  for (const std::string& bad :
       {std::string(), std::string("--"), std::string("1;reboot"), std::string("-m:x"),
        std::string("12\n34"), std::string("$(id)"), std::string(70, '1')}) {
    EXPECT_FALSE(IsDialableNumber(bad)) << bad;
    EXPECT_EQ(TVorelDialerCallIntf::ConnCall("M", bad, Prog()), EDialerResult::drRefused) << bad;
  }
  for (const char* good : {"0212345678", "+82 (2) 123-4567", "*77#", "02.123.4567"})
    EXPECT_TRUE(IsDialableNumber(good)) << good;
  EXPECT_EQ(TVorelDialerCallIntf::ConnCall("M\nX", "0212345678", Prog()), EDialerResult::drRefused);
  EXPECT_FALSE(fs::exists(FDir / "prog" / "fake_dialer.out"));
}

TEST(DialSyncInfo, TextsAreCutToTwentyCharactersAndTwentyBytes) {
  struct Case {
    EDialSyncCmd cmd;
    std::string number, model;
    TDialSyncRecord want;
  };
  std::string korean22, korean10bytes;
  for (int i = 0; i < 22; ++i) korean22 += "모";
  for (int i = 0; i < 10; ++i) korean10bytes += "\xb8\xf0";
  const Case cases[] = {
      {EDialSyncCmd::dscCall, "123456789012345678901234", "M",
       Record(1, "12345678901234567890", "M")},
      {EDialSyncCmd::dscCall, "010", korean22, Record(1, "010", korean10bytes)},
      {EDialSyncCmd::dscHangUp, "", "IPPhone-7", Record(2, "", "IPPhone-7")},
      {EDialSyncCmd::dscCall, "1", std::string(25, 'x'), Record(1, "1", std::string(20, 'x'))},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hex(EncodeDialSyncInfo(c.cmd, c.number, c.model)), Hex(c.want)) << c.model;
}

}  // namespace
}  // namespace talk
