// The crash path in real processes: an exception escaping an event handler of
// the main thread writes an "EL_" file with the stack where it was thrown and
// shows the crash notice; one escaping a worker writes a "THEL_" file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace {
using vorel::test::PeerProcess;

std::string MakeTempDir() {
  std::string t = "/tmp/vorel_crash_XXXXXX";
  return ::mkdtemp(t.data()) ? t : std::string();
}

std::vector<std::string> FilesWithPrefix(const std::string& aDir, const std::string& aPrefix) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(aDir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(aPrefix, 0) == 0) out.push_back(aDir + "/" + e->d_name);
    ::closedir(d);
  }
  return out;
}

std::string ReadAll(const std::string& aPath) {
  std::ifstream f(aPath);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct TCrashCase {
  const char* Mode;
  const char* Prefix;
  const char* OtherPrefix;
  const char* Head;     // a line the file must hold
  const char* Thrower;  // the function that threw, in the stack
  const char* Output;   // a line the child prints
};

class CrashPath : public ::testing::TestWithParam<TCrashCase> {};

TEST_P(CrashPath, TraceFileHoldsTheThrowersStack) {
  const TCrashCase& c = GetParam();
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  PeerProcess child;
  ASSERT_TRUE(child.Start(CRASH_CHILD_PATH, {c.Mode, dir}));
  ASSERT_TRUE(child.WaitForLine(c.Output, std::chrono::seconds(20)));
  EXPECT_EQ(child.WaitExit(std::chrono::seconds(20)), 0);
  const auto files = FilesWithPrefix(dir, c.Prefix);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(FilesWithPrefix(dir, c.OtherPrefix).empty());
  const std::string text = ReadAll(files[0]);
  EXPECT_NE(text.find(c.Head), std::string::npos) << text;
  EXPECT_NE(text.find("TIME : "), std::string::npos) << text;
  EXPECT_NE(text.find(c.Thrower), std::string::npos) << "the stack of the throw:\n" << text;
  for (const auto& f : files) std::remove(f.c_str());
  ::rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Threads, CrashPath,
    ::testing::Values(TCrashCase{"main", "EL_", "THEL_", "ERRR : main thread boom",
                                 "ThrowOnMainThreadForTest",
                                 "NOTICE main thread boom | QelloTalk 오류 안내"},
                      TCrashCase{"worker", "THEL_", "EL_", "Exception in thread: crash-worker",
                                 "ThrowInWorkerForTest", "JOINED"}),
    [](const auto& info) { return std::string(info.param.Mode); });

TEST(CrashPath, NoticeAnsweredWithExitEndsWithoutRestart) {
  const std::string dir = MakeTempDir();
  PeerProcess child;
  ASSERT_TRUE(child.Start(CRASH_CHILD_PATH, {"main", dir}));
  ASSERT_TRUE(child.WaitForLine("EXIT", std::chrono::seconds(20)));
  EXPECT_EQ(child.WaitExit(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(child.HasLine("RESTART"));
  for (const auto& f : FilesWithPrefix(dir, "")) std::remove(f.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
