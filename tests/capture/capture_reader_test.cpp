// The meeting's capture reader against frames written into its block in this
// process (the capture manager's writer on a fake screen): frames wait while
// the reader is idle, bad size fields are refused, and frames arrive whole
// while the writer runs on another thread.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "capture/core/capture_mgr.h"
#include "foundation/ipc/mem_map.h"
#include "foundation/runtime/logger.h"
#include "meeting/capture_link/capture_reader.h"
#include "meeting/streams/stream_pool.h"
#include "tests/capture/capture_fakes.h"
#include "tests/foundation/test_support.h"
#include "tests/support/shm_objects.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;

// The announcer's entry: keeps a copy of each picture and gives the stream
// back to the pool.
class TRecordingSink final : public IScreenImageSink {
 public:
  void putAnnouncerScreenImgStream(std::unique_ptr<TMemStream> aBmp) override {
    {
      std::lock_guard lock(m_);
      pictures_.emplace_back(aBmp->Memory(), aBmp->Memory() + aBmp->Size());
    }
    gStreamPool().FreeLargeStream(std::move(aBmp));
  }
  std::vector<std::vector<uint8_t>> Pictures() {
    std::lock_guard lock(m_);
    return pictures_;
  }
  // Real time bounds a stuck reader; the reader itself wakes on the event.
  bool WaitFor(size_t aCount, std::chrono::milliseconds aTimeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + aTimeout;
    while (Pictures().size() < aCount && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(2ms);
    return Pictures().size() >= aCount;
  }

 private:
  std::mutex m_;
  std::vector<std::vector<uint8_t>> pictures_;
};

// A 4 x 4 picture whose every pixel holds aValue.
TBmpMemoryStream Uniform(uint32_t aValue) {
  TBmpMemoryStream s;
  s.SetBitmapSize(4, 4, 4);
  for (int i = 0; i < 16; ++i) std::memcpy(s.GetDataPtr() + 4 * i, &aValue, 4);
  return s;
}

class CaptureReaderFixture {
 protected:
  CaptureReaderFixture()
      : block_("CaptureReaderTest." + std::to_string(::getpid())),
        writer_(loop_, screen_, block_),
        block_view_(block_, tesmond::CST_CAP_SHARED_MEM_SIZE, true) {
    tesmond::TCaptureParam p;
    p._capinterval = 250;
    writer_.Start(p);  // started: the writer takes frames (the loop never runs)
    config_.BlockName = block_;
    config_.ClassName = "CaptureReaderTestNoProgram";
    config_.ProgramPath = "/nonexistent/tesmond";
  }
  ~CaptureReaderFixture() { vorel::test::RemoveSharedBlock(block_); }

  std::string block_;
  tesmond::TCaptureLoop loop_;
  tesmond::test::TFakeScreen screen_;
  tesmond::TCaptureMgr writer_;
  // The block as another process opens it.
  vorel::TSharedMemMap block_view_;
  TCaptureReaderConfig config_;
  TRecordingSink sink_;
};

class CaptureReader : public ::testing::Test, protected CaptureReaderFixture {};

TEST_F(CaptureReader, FrameWaitsWhileIdleAndIsTakenOnceActive) {
  // Made as the room manager makes it.
  const std::unique_ptr<ICaptureReader> made = MakeCaptureReaderFactory(config_)(&sink_);
  ICaptureReader& reader = *made;
  EXPECT_FALSE(reader.getProcessActive());  // no program file: nothing started
  EXPECT_FALSE(reader.SendCommand(1, std::vector<uint8_t>(60)));
  auto pic = Uniform(0x00123456);
  writer_.WriteFrameToSharedMem(nullptr, pic);
  EXPECT_TRUE(sink_.Pictures().empty());
  EXPECT_EQ(tesmond::ReadSharedMemHead(block_view_.Memory)._Complete, tesmond::kCompleteSet);

  reader.SetActive(true);
  ASSERT_TRUE(sink_.WaitFor(1));
  const auto got = sink_.Pictures()[0];
  ASSERT_EQ(got.size(), pic.Size());
  EXPECT_EQ(std::memcmp(got.data(), pic.Memory(), got.size()), 0);
  EXPECT_EQ(tesmond::ReadSharedMemHead(block_view_.Memory)._Complete, 0u);

  // The next frame comes with the event.
  auto second = Uniform(0x00654321);
  writer_.WriteFrameToSharedMem(nullptr, second);
  ASSERT_TRUE(sink_.WaitFor(2));
  EXPECT_EQ(sink_.Pictures()[1].back(), 0x00);
  EXPECT_EQ(sink_.Pictures()[1][54], 0x21);
}

// A capture program that started but never listened (its endpoint did not
// come up in time) takes no quit message: the reader ends it itself when it
// goes with the meeting, rather than leaving it to run on until the
// messenger has gone.
TEST_F(CaptureReader, ProgramThatNeverListenedEndsWithTheReader) {
  vorel::test::TestDir dir("capture_silent");
  const std::string program = (dir.path() / "silent").string();
  {
    std::ofstream f(program);
    f << "#!/bin/sh\nexec sleep 300\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  config_.ProgramPath = program;
  config_.Times.ProgramStartWait = 100ms;
  auto reader = std::make_unique<TCaptureReader>(&sink_, config_);
  // The program, a child of this process.
  pid_t started = 0;
  const auto find = [&] {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto close = line.rfind(')');
      if (close == std::string::npos || line.find("(sleep)") == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == ::getpid()) return static_cast<pid_t>(std::stoi(e.path().filename().string()));
    }
    return pid_t{0};
  };
  for (int i = 0; i < 500 && !started; ++i) {
    started = find();
    if (!started) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(started, 0) << "the capture program did not start";
  reader.reset();
  // Ended and reaped: no such process any more.
  const bool gone = ::kill(started, 0) != 0;
  EXPECT_TRUE(gone) << "the capture program outlived the reader";
  if (!gone) {
    ::kill(started, SIGKILL);
    ::waitpid(started, nullptr, 0);
  }
}

// The size field is checked before anything is copied: a frame claiming
// more than the block holds, or less than a BMP header, is dropped.
TEST_F(CaptureReader, RefusesFramesWhoseSizeFieldDoesNotFit) {
  vorel::test::TestDir logs("capture_reader_refuse_log");
  vorel::InitLogger(logs.path().string() + "/", 10, 0, 0, vorel::lolDebug);
  vorel::ReSizeLoggerBuffer(10485760);  // as the program sets it: no line dropped
  TCaptureReader reader(&sink_, config_);
  reader.SetActive(true);
  auto& map = block_view_;
  auto* mem = static_cast<uint8_t*>(map.Memory);
  auto* complete = reinterpret_cast<uint32_t*>(mem + tesmond::kOffComplete);
  const std::vector<uint32_t> claims = {uint32_t(tesmond::kSharedMemMaxImage + 1), 0xFFFFFFFFu, 53u,
                                        0u};
  for (uint32_t claimed : claims) {
    SCOPED_TRACE(claimed);
    ASSERT_EQ(map.Lock(1000), vorel::kWaitObject0);
    std::memcpy(mem + tesmond::kOffData + 2, &claimed, 4);
    __atomic_store_n(complete, tesmond::kCompleteSet, __ATOMIC_RELEASE);
    map.Unlock();
    map.SetEvent();
    // The reader takes the frame off the block (real time bounds a stuck
    // reader), and passes nothing on.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (__atomic_load_n(complete, __ATOMIC_ACQUIRE) != 0 &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(__atomic_load_n(complete, __ATOMIC_ACQUIRE), 0u);
  }
  // A good frame afterwards still arrives, and is the only one.
  auto pic = Uniform(7);
  writer_.WriteFrameToSharedMem(nullptr, pic);
  EXPECT_TRUE(sink_.WaitFor(1));
  EXPECT_EQ(sink_.Pictures().size(), 1u);
  vorel::DeinitLogger();
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(logs.path()))
    all += vorel::test::ReadBytes(f.path());
  for (uint32_t claimed : claims)
    EXPECT_NE(all.find("TCaptureReader: a frame claiming " + std::to_string(claimed) +
                       " bytes does not fit the block; dropped"),
              std::string::npos)
        << claimed;
}

// The writer copies frames on its thread while the main thread switches the
// reader on and off and finally frees it mid-stream: every picture that
// arrives is whole (all its pixels from one frame), in order.
class CaptureReaderRace : public ::testing::Test, protected CaptureReaderFixture {};

TEST_F(CaptureReaderRace, WholeFramesWhileActivationFlipsAndReaderEnds) {
  std::atomic<bool> stop{false};
  auto reader = std::make_unique<TCaptureReader>(&sink_, config_);
  reader->SetActive(true);
  std::thread writer([&] {
    for (uint32_t n = 1; !stop.load(); ++n) {
      auto pic = Uniform(n);
      writer_.WriteFrameToSharedMem(nullptr, pic);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) {
    reader->SetActive(i % 2 == 0);
    std::this_thread::sleep_for(5ms);
  }
  reader->SetActive(true);
  sink_.WaitFor(5);
  reader.reset();
  stop = true;
  writer.join();

  const auto pictures = sink_.Pictures();
  EXPECT_GE(pictures.size(), 5u);
  uint32_t last = 0;
  for (const auto& p : pictures) {
    ASSERT_EQ(p.size(), 54u + 64u);
    uint32_t first;
    std::memcpy(&first, p.data() + 54, 4);
    for (int i = 1; i < 16; ++i) {
      uint32_t v;
      std::memcpy(&v, p.data() + 54 + 4 * i, 4);
      ASSERT_EQ(v, first) << "a torn frame";
    }
    EXPECT_GT(first, last);
    last = first;
  }
}

}  // namespace
}  // namespace talk::meet
