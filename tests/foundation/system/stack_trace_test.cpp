#include "foundation/system/stack_trace.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "foundation/runtime/vorel_error.h"
#include "foundation/system/sys_paths.h"
#include "foundation/time/date_time.h"
#include "tests/foundation/test_support.h"
#include "tests/support/manual_clock.h"

namespace vorel {

// Exported (not in the anonymous namespace) so that the trace can name it.
[[gnu::noinline]] void StackTraceTestFailingOperation();
void StackTraceTestFailingOperation() {
  if (gStrakTraceObject) gStrakTraceObject->AppException("Access violation at address 0");
}

// Stands in for the throw hook (which only programs link): records this
// thread's stack, as at a throw of aThrown.
[[gnu::noinline]] void StackTraceTestRecordedThrower(const void* aThrown);
void StackTraceTestRecordedThrower(const void* aThrown) {
  void* frames[16];
  RecordThrownStack(frames, ::backtrace(frames, 16), aThrown);
}

[[gnu::noinline]] void StackTraceTestMaker();
void StackTraceTestMaker() {
  throw EVorelError("made here");
}

namespace {

namespace fs = std::filesystem;

class StackTrace : public ::testing::Test {
 protected:
  void TearDown() override { DoneStackTraceLog(); }
  std::vector<fs::path> Files(const std::string& dir) const {
    std::vector<fs::path> out;
    if (fs::exists(dir))
      for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
  }
  static std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  test::TestDir tmp_{"vorel_trace"};
  const std::string root_ = tmp_.path().string();
};

std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s,
                                                int ms) {
  return DateTimeToSystemTime(EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms));
}

TEST_F(StackTrace, MainThreadExceptionWritesFileAndNotifies) {
  ManualClock clock(LocalTime(2026, 3, 4, 5, 6, 7, 89));
  ScopedClock sc(clock);
  const std::string dir = root_ + "/a/b/StackLog";
  std::string gotMsg, gotStack;
  InitStackTraceLog(true, dir, [&](const std::string& m, const std::string& s) {
    gotMsg = m;
    gotStack = s;
  });
  ASSERT_TRUE(gStrakTraceObject->LogDirExists);
  StackTraceTestFailingOperation();
  const auto files = Files(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "EL_26_03_04_050607_089.txt");
  const auto lines = Lines(files[0]);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "TIME : 2026-03-04 05:06:07");
  EXPECT_EQ(lines[1], "ERRR : Access violation at address 0");
  EXPECT_EQ(lines[2], std::string(90, '-'));
  bool sawCaller = false;
  for (size_t i = 3; i < lines.size(); ++i) {
    sawCaller |= lines[i].find("StackTraceTestFailingOperation") != std::string::npos;
    EXPECT_EQ(lines[i].find('['), std::string::npos) << "no addresses: " << lines[i];
  }
  EXPECT_TRUE(sawCaller);
  EXPECT_EQ(gotMsg, "Access violation at address 0");
  EXPECT_EQ(gotStack.rfind("TIME : 2026-03-04 05:06:07\r\nERRR : Access violation", 0), 0u);

  // Same millisecond: the second file replaces the first.
  gStrakTraceObject->AppException("second");
  ASSERT_EQ(Files(dir).size(), 1u);
  EXPECT_EQ(Lines(files[0])[1], "ERRR : second");

  // After ClearStackTraceHandler the file is still written, nobody is called.
  ClearStackTraceHandler();
  gotMsg.clear();
  clock.Advance(std::chrono::milliseconds(1));
  gStrakTraceObject->AppException("third");
  EXPECT_EQ(Files(dir).size(), 2u);
  EXPECT_EQ(gotMsg, "");
}

// A trace tells what the program was doing: its files are the user's alone.
TEST_F(StackTrace, TraceFilesAreTheUsersAlone) {
  const mode_t oldMask = ::umask(022);
  const std::string dir = root_ + "/StackLog";
  InitStackTraceLog(true, dir, nullptr);
  gStrakTraceObject->AppException("main");
  gStrakTraceObject->ThreadException("worker (1)", "thread");
  ::umask(oldMask);
  const auto files = Files(dir);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files)
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << f;
}

TEST_F(StackTrace, SocketErrorsLeaveNoFileAndNoNotice) {
  const std::string dir = root_ + "/StackLog";
  bool notified = false;
  InitStackTraceLog(true, dir, [&](const std::string&, const std::string&) { notified = true; });
  gStrakTraceObject->AppException("Socket Error # 10054\nWindows socket error: reset (10054)");
  EXPECT_TRUE(Files(dir).empty());
  EXPECT_FALSE(notified);
}

TEST_F(StackTrace, ThreadExceptionWritesThelFileOnly) {
  const std::string dir = root_ + "/StackLog";
  bool notified = false;
  InitStackTraceLog(true, dir, [&](const std::string&, const std::string&) { notified = true; });
  gStrakTraceObject->ThreadException("TMsgSyncAgent (4242)", "invalid padding");
  const auto files = Files(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("THEL_", 0), 0u);
  const auto lines = Lines(files[0]);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("TIME : ", 0), 0u);
  EXPECT_EQ(lines[1], "Exception in thread: TMsgSyncAgent (4242)");
  EXPECT_EQ(lines[2], std::string(90, '-'));
  EXPECT_EQ(lines[3], "invalid padding");
  EXPECT_FALSE(notified);
}

// One test for both uses of the default folder beside the test binary, so
// that parallel tests never see each other's folder.
TEST_F(StackTrace, FolderChoice) {
  // Inactive: nothing at all.
  InitStackTraceLog(false, root_ + "/x", nullptr);
  EXPECT_EQ(gStrakTraceObject, nullptr);
  EXPECT_FALSE(fs::exists(root_ + "/x"));
  const std::string def = GetDefaultDirforStackTraceLog();
  EXPECT_EQ(def, GetAppModulePath() + "StackLog");
  if (fs::exists(def)) GTEST_SKIP() << def << " exists";

  // Empty folder: the default, not made, so no file is written but the
  // notice still comes.
  bool notified = false;
  InitStackTraceLog(true, "", [&](const std::string&, const std::string&) { notified = true; });
  EXPECT_FALSE(gStrakTraceObject->LogDirExists);
  gStrakTraceObject->AppException("boom");
  EXPECT_TRUE(notified);
  EXPECT_FALSE(fs::exists(def));

  // A folder that cannot be made: the default, made.
  std::ofstream(root_ + "/file") << "x";  // a file where a folder should be
  InitStackTraceLog(true, root_ + "/file/StackLog", nullptr);
  EXPECT_EQ(gStrakTraceObject->LogDir, def);
  gStrakTraceObject->AppException("fallback");
  EXPECT_EQ(Files(def).size(), 1u);
  DoneStackTraceLog();
  fs::remove_all(def);
}

// The stack the hook recorded at a throw goes with that exception only: a
// report made while another exception is handled, or none (std::terminate
// called without one), shows the stack where it is made, never the stack of
// an exception caught long before.
TEST_F(StackTrace, RecordedStackGoesWithItsOwnExceptionOnly) {
  const std::string dir = root_ + "/StackLog";
  InitStackTraceLog(true, dir, nullptr);
  const std::runtime_error old("old"), other("other");
  struct Case {
    const char* name;
    std::function<void()> report;
    bool recordedStack;
  } cases[] = {
      {"no exception being handled",
       [&] {
         StackTraceTestRecordedThrower(&old);
         gStrakTraceObject->AppException("std::terminate called");
       },
       false},
      {"another exception being handled",
       [&] {
         try {
           StackTraceTestRecordedThrower(&old);
           throw other;
         } catch (const std::exception&) {
           gStrakTraceObject->AppException("other");
         }
       },
       false},
      {"the recorded exception being handled",
       [&] {
         try {
           throw std::runtime_error("this one");
         } catch (const std::exception& e) {
           StackTraceTestRecordedThrower(dynamic_cast<const void*>(&e));
           gStrakTraceObject->AppException("this one");
         }
       },
       true},
      {"a worker's report while another exception is handled",
       [&] {
         try {
           StackTraceTestRecordedThrower(&old);
           throw other;
         } catch (const std::exception&) {
           gStrakTraceObject->ThreadException("worker (1)", "other");
         }
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : Files(dir)) fs::remove(f);
    c.report();
    const auto files = Files(dir);
    ASSERT_EQ(files.size(), 1u);
    std::string text;
    for (const auto& l : Lines(files[0])) text += l + "\n";
    EXPECT_EQ(text.find("StackTraceTestRecordedThrower") != std::string::npos, c.recordedStack)
        << text;
  }
}

// Our exceptions keep where they were made, and the trace names that place
// first, whatever the optimiser made of the thrower's frame.
TEST_F(StackTrace, TraceNamesWhereOurExceptionWasMade) {
  const std::string dir = root_ + "/StackLog";
  InitStackTraceLog(true, dir, nullptr);
  int line = 0;
  try {
    StackTraceTestMaker();
  } catch (const EVorelError& e) {
    line = static_cast<int>(e.Where().line());
    gStrakTraceObject->AppException(e.what());
  }
  const auto files = Files(dir);
  ASSERT_EQ(files.size(), 1u);
  const auto lines = Lines(files[0]);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ERRR : made here");
  EXPECT_EQ(lines[3],
            "void vorel::StackTraceTestMaker() at stack_trace_test.cpp:" + std::to_string(line));
  EXPECT_EQ(lines[3].find('['), std::string::npos);
}

TEST(StackTraceTime, NameFormat) {
  ManualClock clock(LocalTime(1999, 12, 31, 23, 59, 58, 7));
  ScopedClock sc(clock);
  EXPECT_EQ(StackTraceTimeName(), "99_12_31_235958_007");
}

}  // namespace
}  // namespace vorel
