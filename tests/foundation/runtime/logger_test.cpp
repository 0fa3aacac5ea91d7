/*
 * Tests the logger from both ends: what FormatLine makes of one line, and what reaches the day
 * file after AddLog has queued lines in a ring that a writer thread empties. The fixture gives
 * each test its own directory and the UTC zone, and stops the logger in TearDown. Where exact
 * times matter, a test puts in its own clock. DeinitLogger writes out the pending lines before it
 * returns, so the final look at a file comes after it.
 */
#include "foundation/runtime/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "foundation/text/utf16.h"
#include "tests/foundation/test_support.h"
#include "tests/support/manual_clock.h"

namespace vorel {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

const std::string kHan = "\xED\x95\x9C";        // 한: one UTF-16 unit, three bytes
const std::string kSmile = "\xF0\x9F\x98\x80";  // 😀: a surrogate pair, four bytes

// Builds a UTC instant, which matches the logger's stamps because the fixture sets the zone to
// UTC: At(2019, 7, 5, 9, 3, 4, 5) becomes 09:03:04 005 in 2019-07-05.txt.
system_clock::time_point At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days(year{y} / month{mo} / day{d}) + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

// A wall clock that gives the test's own thread one time and every other
// thread (the writer) another; other threads can be held at the gate until
// the test opens it. Monotonic time is real, so the writer's waits are too.
class SplitClock final : public IClock {
 public:
  SplitClock(system_clock::time_point aCaller, system_clock::time_point aOthers, bool aGateOpen)
      : caller_(aCaller), others_(aOthers), open_(aGateOpen) {}
  system_clock::time_point Now() const override {
    if (std::this_thread::get_id() == owner_) return caller_;
    std::unique_lock<std::mutex> lk(m_);
    ++waiting_;
    cv_.notify_all();
    // The wait releases m_, so Open can set open_ while a thread is held here; nothing closes the
    // gate again.
    cv_.wait(lk, [&] { return open_; });
    --waiting_;
    return others_;
  }
  steady_clock::time_point Steady() const override { return steady_clock::now(); }
  // Returns once another thread has asked for the time. ASSERT_TRUE leaves only this function, so
  // after a timeout the test is marked failed but runs on.
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lk(m_);
    ASSERT_TRUE(cv_.wait_for(lk, 10s, [&] { return waiting_ > 0; }));
  }
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  const system_clock::time_point caller_, others_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool open_;
  mutable int waiting_ = 0;
};

struct StressLine {
  bool ok = false, warn = false, cut = false;
  int thread = -1, seq = -1;
};

// " 0[hh:nn:ss zzz],WARN|ERROR,T<t> <seq> [한😀]x...x( end|...)"
StressLine ParseStressLine(std::string_view l) {
  StressLine r;
  // digits and lit consume input only when they match, so a failed try leaves l as it was and
  // another alternative can follow.
  auto digits = [&](size_t n) {
    if (l.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (l[i] < '0' || l[i] > '9') return false;
    l.remove_prefix(n);
    return true;
  };
  auto lit = [&](std::string_view s) {
    if (!l.starts_with(s)) return false;
    l.remove_prefix(s.size());
    return true;
  };
  auto number = [&](int& v) {
    size_t n = 0;
    v = 0;
    while (n < l.size() && l[n] >= '0' && l[n] <= '9') v = v * 10 + (l[n++] - '0');
    l.remove_prefix(n);
    return n > 0;
  };
  if (!lit(" 0[") || !digits(2) || !lit(":") || !digits(2) || !lit(":") || !digits(2) ||
      !lit(" ") || !digits(3) || !lit("]"))
    return r;
  if (lit(",WARN,"))
    r.warn = true;
  else if (!lit(",ERROR,"))
    return r;
  if (!lit("T") || !number(r.thread) || !lit(" ") || !number(r.seq) || !lit(" ")) return r;
  lit(kHan + kSmile);
  while (lit("x")) {
  }
  // The cut may fall inside the closing " end".
  r.cut = l.ends_with("...") && std::string_view(" end").starts_with(l.substr(0, l.size() - 3));
  // After the run of x, " en..." leaves " en", a prefix of " end", and a bare "..." leaves
  // nothing, which is a prefix too; both count as cut. An uncut line must end in exactly " end".
  r.ok = r.cut || l == " end";
  return r;
}

class LoggerTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so that no running logger or changed level, both global,
  // carries over into the next test.
  void TearDown() override {
    DeinitLogger();
    gLoggerLevel = lolInfo;
  }
  std::string Read(const std::string& name) const { return test::ReadBytes(dir_ / name); }
  // Waits (in real time, as a hang guard only) until `pred` holds.
  template <typename Pred>
  static void Eventually(Pred pred) {
    const auto end = steady_clock::now() + 10s;
    while (!pred() && steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(pred());
  }

  test::ScopedTz tz_{"UTC"};
  test::TestDir tmp_{"vorel_log"};
  const fs::path dir_ = tmp_.path();
};

// The limit counts the tag and text in UTF-16 units and leaves out the stamp. Reaching 1,998
// already adds the dots, even when nothing was removed.
TEST(LogLine, FormAndCutAtThe1998thUnit) {
  const TDateTime t = EncodeTime(14, 3, 22, 517);
  EXPECT_EQ(TLogger::FormatLine(0, t, ",WARN,socket closed"),
            " 0[14:03:22 517],WARN,socket closed");
  EXPECT_EQ(TLogger::FormatLine(0, EncodeTime(0, 0, 0, 5), ""), " 0[00:00:00 005]");
  const std::string head = " 0[14:03:22 517]";
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::string a1997(1997, 'a'), a1998(1998, 'a');
  const std::string han1997 = [] {
    std::string s;
    for (int i = 0; i < 1997; ++i) s += kHan;
    return s;
  }();
  // The pair counts as two units: after 1,997 letters it would fill units 1,998 and 1,999, so it
  // is dropped whole, while after 1,996 it ends exactly at 1,998 and stays.
  const Case cases[] = {
      {a1997, a1997},                     // 1,997 units: whole
      {a1998, a1998 + "..."},             // 1,998: kept, then "..."
      {a1998 + "bcd", a1998 + "..."},     // longer: cut
      {han1997, han1997},                 // units, not bytes
      {han1997 + "x", han1997 + "x..."},  //
      {a1997 + kSmile, a1997 + "..."},    // never half a pair
      {std::string(1996, 'a') + kSmile, std::string(1996, 'a') + kSmile + "..."},
  };
  for (const Case& c : cases) {
    const std::string line = TLogger::FormatLine(0, t, c.text);
    EXPECT_EQ(line, head + c.kept) << Utf16Length(c.text);
  }
}

TEST_F(LoggerTest, WritesLevelsAtOrAboveTheThresholdIntoTheDayFile) {
  ManualClock clock(At(2019, 7, 5, 9, 3, 4, 5));
  ScopedClock use(clock);
  EXPECT_FALSE(ReSizeLoggerBuffer(1 << 20));  // no logger yet
  AddLog(lolError, "before init");
  InitLogger((dir_ / "a" / "log/").string(), 1000, 0, 1034, lolDebug);  // parents created
  EXPECT_EQ(gLoggerLevel, lolDebug);
  EXPECT_EQ(fs::status(dir_ / "a" / "log").permissions() & fs::perms::all, fs::perms::owner_all);
  // Accepted because no line has gone through the ring yet; a resize further down is refused.
  EXPECT_TRUE(ReSizeLoggerBuffer(10485760));
  // The level is checked when AddLog is called: switching to lolDebug later does not bring back
  // the two lines refused here. lolSysInfo passes the lolWarn threshold although lolInfo does not.
  gLoggerLevel = lolWarn;
  AddLog(lolInfo, "not written");
  AddLog("not written either");
  AddLog(lolError, "boom " + kHan);
  clock.Advance(1ms);
  AddLog(lolSysInfo, "sys");
  AddLog(lolWarn, "warn");
  gLoggerLevel = lolDebug;
  AddLog(lolDebug, "debug");
  AddLog("info");
  ASSERT_TRUE(LoggerForApp());
  Eventually([&] { return !Read("a/log/2019-07-05.txt").empty(); });
  EXPECT_FALSE(ReSizeLoggerBuffer(1 << 20));  // the ring has moved on
  DeinitLogger();
  EXPECT_FALSE(LoggerForApp());
  AddLog(lolError, "after deinit");
  EXPECT_EQ(Read("a/log/2019-07-05.txt"), " 0[09:03:04 005],ERROR,boom " + kHan + "\r\n" +
                                              " 0[09:03:04 006],SYSINFO,sys\r\n"
                                              " 0[09:03:04 006],WARN,warn\r\n"
                                              " 0[09:03:04 006],DEBUG,debug\r\n"
                                              " 0[09:03:04 006],INFO,info\r\n");
  EXPECT_EQ(fs::status(dir_ / "a" / "log" / "2019-07-05.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LoggerTest, ALineLoggedBeforeMidnightLandsInTheDayFileOfItsWriting) {
  // The caller's 23:59:59 990 supplies the stamp and the writer's 00:00:00 010 the file name, so
  // the line stands under the date after its own. The gate is open from the start, so the writer
  // is not held.
  SplitClock clock(At(2019, 7, 5, 23, 59, 59, 990), At(2019, 7, 6, 0, 0, 0, 10), true);
  ScopedClock use(clock);
  InitLogger(dir_.string(), 1000, 0, 1034, lolDebug);
  AddLog(lolWarn, "late");
  DeinitLogger();
  EXPECT_EQ(Read("2019-07-06.txt"), " 0[23:59:59 990],WARN,late\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "2019-07-05.txt"));
}

TEST_F(LoggerTest, AFullRingDropsNewLinesAndKeepsThePendingOnesInOrder) {
  struct Case {
    int32_t ringBytes;
    size_t textLength;
    int fits;  // lines the ring takes while the writer holds the first
  };
  // The first case meets a limit on the number of lines: at 16 + 6 + 10 + 1 = 33 bytes each, the
  // ring's bytes would hold far more than 1,024. The second meets the limit in bytes: 8192 / 1023
  // gives 8 lines.
  const std::string tag = ",INFO,";
  // A line is 16 bytes of stamp, the tag, the text, then its zero.
  const Case cases[] = {
      {10485760, 10, 1024},
      {8192, 1000, 8192 / static_cast<int>(16 + tag.size() + 1000 + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ringBytes);
    // Both cases write the same day file, so the first one's lines have to go.
    fs::remove_all(dir_);
    SplitClock clock(At(2019, 7, 5, 9, 0, 0, 0), At(2019, 7, 5, 9, 0, 0, 0), false);
    ScopedClock use(clock);
    InitLogger(dir_.string(), 1000, 0, 1034, lolDebug);
    // For 8192 the resize is skipped, and the case runs on the size that InitLogger sets up.
    ASSERT_TRUE(c.ringBytes == 8192 || ReSizeLoggerBuffer(c.ringBytes));
    auto text = [&](int i) {
      std::string s = std::to_string(i);
      return s + std::string(c.textLength - s.size(), '.');
    };
    AddLog(text(0));
    clock.WaitUntilHeld();  // the writer has taken line 0 and waits to name its file
    for (int i = 1; i <= c.fits + 1; ++i) AddLog(text(i));
    // Has to come before DeinitLogger, which waits for the writer and would hang on a closed gate.
    clock.Open();
    DeinitLogger();
    std::string want;
    for (int i = 0; i <= c.fits; ++i) want += " 0[09:00:00 000]" + tag + text(i) + "\r\n";
    EXPECT_EQ(Read("2019-07-05.txt"), want);
  }
}

TEST_F(LoggerTest, KeepsWritingAfterAFileError) {
  ManualClock clock(At(2019, 7, 5, 9, 0, 0, 0));
  ScopedClock use(clock);
  InitLogger(dir_.string(), 1000, 0, 1034, lolDebug);
  fs::create_directory(dir_ / "2019-07-05.txt");  // the day file cannot be opened
  // The logger cannot log its own failure: it tells stderr.
  const fs::path errFile = dir_.parent_path() / (dir_.filename().string() + ".stderr");
  const int savedErr = ::dup(2);
  const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(errFd, 0);
  ::dup2(errFd, 2);
  ::close(errFd);
  AddLog("lost");
  Eventually([&] {
    return test::ReadBytes(errFile).find("logger: cannot write " +
                                         (dir_ / "2019-07-05.txt").string()) != std::string::npos;
  });
  ::dup2(savedErr, 2);
  ::close(savedErr);
  fs::remove(errFile);
  // Frees the name for a real file. The running logger opens it for the next line without a new
  // InitLogger, and "lost" is not tried again.
  fs::remove(dir_ / "2019-07-05.txt");
  AddLog("kept");
  DeinitLogger();
  EXPECT_EQ(Read("2019-07-05.txt"), " 0[09:00:00 000],INFO,kept\r\n");
}

TEST_F(LoggerTest, LateCallersNeverReachAFreedLogger) {
  // Callers keep logging while the logger is started and stopped under them;
  // the sanitizer build catches any use of a freed logger.
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      while (!stop) AddLog(lolWarn, "x");
    });
  // Ten short lives of the logger, so that calls can fall before, during and after a start or
  // stop; a call that finds no logger does nothing.
  for (int round = 0; round < 10; ++round) {
    InitLogger(dir_.string(), 1000, 0, 1034, lolDebug);
    std::this_thread::sleep_for(1ms);
    DeinitLogger();
  }
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_FALSE(LoggerForApp());
}

TEST_F(LoggerTest, StressEveryWrittenLineParses) {
  InitLogger(dir_.string(), 1000, 0, 1034, lolDebug);
  ASSERT_TRUE(ReSizeLoggerBuffer(10485760));
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // For example, i = 56 gives 2,072 x and is cut, while i = 57 wraps round to 9 and stays
      // whole.
      for (int i = 0; i < kLines; ++i) {
        // Lengths vary across the cut, with multi-byte characters and pairs.
        std::string body(static_cast<size_t>((i * 37) % 2100), 'x');
        if (i % 3 == 0) body = kHan + kSmile + body;
        AddLog(i % 2 ? lolWarn : lolError,
               "T" + std::to_string(t) + " " + std::to_string(i) + " " + body + " end");
      }
    });
  for (auto& t : threads) t.join();
  DeinitLogger();

  std::map<int, int> last;
  uint64_t lines = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      ASSERT_FALSE(line.empty());
      ASSERT_EQ(line.back(), '\r');
      line.pop_back();
      const StressLine p = ParseStressLine(line);
      ASSERT_TRUE(p.ok) << line.substr(0, 80);
      EXPECT_EQ(p.warn, p.seq % 2 == 1);
      // Numbers may skip, because a full ring drops lines, but within one thread they must rise.
      EXPECT_GT(p.seq, last.count(p.thread) ? last[p.thread] : -1) << "out of order";
      last[p.thread] = p.seq;
      // A cut line holds exactly 1,998 units of tag and text.
      if (p.cut) {
        EXPECT_EQ(Utf16Length(line.substr(16, line.size() - 16 - 3)), 1998u);
      }
      ++lines;
    }
  }
  EXPECT_GT(lines, 0u);
  EXPECT_LE(lines, static_cast<uint64_t>(kThreads * kLines));
}

}  // namespace
}  // namespace vorel
