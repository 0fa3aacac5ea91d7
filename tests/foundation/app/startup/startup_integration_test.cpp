// Start-up across real processes: the single-instance hand-over, the restart
// wait, ending duplicate processes and crash traces of dying children. Each
// test has its own runtime folder, so the tests run in parallel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/crypto/base64.h"
#include "tests/foundation/app/startup/child_process.h"
#include "tests/foundation/runtime_test_dir.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

// Generous: the CI machine may be slow and runs the sanitizers.
constexpr auto kLong = 20s;

// Base64url without padding, as web launchers write "-p".
std::string Base64Url(const std::string& s) {
  return syn_Base64URLEncode(s, false);
}

class StartUp : public ::testing::Test {
 protected:
  test::ScopedRuntimeDir rt_;
  std::vector<std::string> Env() const { return {"VOREL_RUNTIME_DIR=" + rt_.Path()}; }

  // A second start that must end at once without running its application.
  void SecondStart(const std::vector<std::string>& aArgs) {
    std::vector<std::string> argv = {STARTUP_PEER_PATH};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    ChildProcess second(argv, Env());
    ASSERT_TRUE(second.WaitForLine("exit 0", kLong)) << "second start did not end";
    for (const auto& l : second.Seen()) EXPECT_NE(l, "running");
    auto st = second.Wait(kLong);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
  }

  // A second start whose call cannot be handed over: it ends with status 1
  // and says why in one line on standard error.
  void FailedSecondStart(const std::vector<std::string>& aArgs) {
    std::vector<std::string> argv = {STARTUP_PEER_PATH};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    ChildProcess second(argv, Env(), true);
    ASSERT_TRUE(second.WaitForLine("exit 1", kLong)) << "second start did not fail";
    for (const auto& l : second.Seen()) EXPECT_NE(l, "running");
    const std::string err = second.StderrToEnd(kLong);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("\"-p\" parameter is not UTF-8 text"), std::string::npos) << err;
    auto st = second.Wait(kLong);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 1);
  }
};

TEST_F(StartUp, SecondStartBringsFirstToFrontAndHandsOverTheCall) {
  ChildProcess first({STARTUP_PEER_PATH}, Env());
  ASSERT_TRUE(first.WaitForLine("running", kLong));

  // As a web launcher passes it: both options in one argument, plus a stray
  // one-character argument that must not stop the start.
  const std::string json = "{\"cmd\":\"open\",\"url\":\"https://gw/\xEA\xB0\x80\"}";
  SecondStart({"-", "-c:weblink -p:" + Base64Url(json)});
  EXPECT_TRUE(first.WaitForLine("front", kLong));
  EXPECT_TRUE(first.WaitForLine("call weblink " + json, kLong));

  // Not handed over: "cmd":"exec", a blank "-c", and "-p" texts that are not
  // UTF-8 (those fail the second start). Each still brings the window to the
  // front.
  SecondStart({"-c:weblink", "-p:" + Base64Url("{\"cmd\":\"exec\",\"path\":\"/bin/sh\"}")});
  SecondStart({"-p:" + Base64Url("{\"cmd\":\"open\"}")});
  FailedSecondStart({"-c:weblink", "-p:_____w"});
  FailedSecondStart({"-c:weblink -p:" + Base64Url("{\"url\":\"\xC0\xAF\"}")});
  // A marker call: had any of the above been handed over, it would come first.
  SecondStart({"-c:weblink", "-p:" + Base64Url("marker")});
  std::vector<std::string> lines;
  for (int i = 0; i < 6; ++i) {
    auto l = first.ReadLine(kLong);
    ASSERT_TRUE(l.has_value());
    lines.push_back(*l);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"front", "front", "front", "front", "front",
                                             "call weblink marker"}));

  first.CloseStdin();
  EXPECT_TRUE(first.WaitForLine("exit 0", kLong));
}

TEST_F(StartUp, RestartWaitsForThePreviousInstance) {
  ChildProcess first({STARTUP_PEER_PATH}, Env());
  ASSERT_TRUE(first.WaitForLine("running", kLong));
  ChildProcess restart({STARTUP_PEER_PATH, "-m:restart"}, Env());
  // While the first instance holds the lock, the restart does not run.
  EXPECT_FALSE(restart.ReadLine(1500ms).has_value());
  first.CloseStdin();
  ASSERT_TRUE(first.WaitForLine("exit 0", kLong));
  // The next try (1 s apart, 6 tries) takes the lock.
  EXPECT_TRUE(restart.WaitForLine("running", 6s));
  restart.CloseStdin();
  EXPECT_TRUE(restart.WaitForLine("exit 0", kLong));
}

TEST_F(StartUp, RestartGivesUpAfterSixTries) {
  ChildProcess first({STARTUP_PEER_PATH}, Env());
  ASSERT_TRUE(first.WaitForLine("running", kLong));
  auto env = Env();
  env.push_back("STARTUP_PEER_RESTART_WAIT_MS=20");
  ChildProcess restart({STARTUP_PEER_PATH, "-m:restart"}, env);
  ASSERT_TRUE(restart.WaitForLine("exit 0", kLong));
  for (const auto& l : restart.Seen()) EXPECT_NE(l, "running");
  // A restart never hands anything over or raises the window.
  first.CloseStdin();
  ASSERT_TRUE(first.WaitForLine("exit 0", kLong));
  for (const auto& l : first.Seen()) EXPECT_NE(l, "front");
}

TEST_F(StartUp, DuplicateProcessesOfTheSameExecutableAreEnded) {
  ChildProcess a({DUP_PROC_HELPER_PATH, "sleep"});
  ChildProcess b({DUP_PROC_HELPER_PATH, "stubborn"});  // needs SIGKILL
  ChildProcess other({"/bin/sleep", "60"});
  ASSERT_TRUE(a.WaitForLine("ready", kLong));
  ASSERT_TRUE(b.WaitForLine("ready", kLong));

  ChildProcess killer({DUP_PROC_HELPER_PATH, "kill", "50"});
  ASSERT_TRUE(killer.WaitForLine("done", kLong));
  auto sa = a.Wait(kLong), sb = b.Wait(kLong);
  ASSERT_TRUE(sa.has_value());
  ASSERT_TRUE(sb.has_value());
  EXPECT_TRUE(WIFSIGNALED(*sa) && WTERMSIG(*sa) == SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(*sb) && WTERMSIG(*sb) == SIGKILL);
  EXPECT_FALSE(other.Wait(0ms).has_value()) << "another executable's process was ended";
  auto sk = killer.Wait(kLong);
  ASSERT_TRUE(sk.has_value());
  EXPECT_TRUE(WIFEXITED(*sk) && WEXITSTATUS(*sk) == 0);  // did not end itself
}

struct CrashCase {
  const char* mode;
  int signal;
  const char* prefix;
};
void PrintTo(const CrashCase& c, std::ostream* os) {
  *os << c.mode;
}

class CrashTrace : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTrace, DyingChildLeavesItsTraceFile) {
  const auto [mode, signal, prefix] = GetParam();
  char tmpl[] = "/tmp/vorel_crash_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // AddressSanitizer would take SIGSEGV itself; the program's handler is tested.
  ChildProcess child({CRASH_CHILD_PATH, dir + "/StackLog", mode},
                     {"ASAN_OPTIONS=handle_segv=0:detect_leaks=0"});
  auto st = child.Wait(kLong);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == signal) << *st;
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir + "/StackLog")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename();
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string(prefix).size() + 19 + 4) << name;
  std::ifstream in(files[0]);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("TIME : ", 0), 0u);
  EXPECT_EQ(lines[2], std::string(90, '-'));
  const std::string m = mode;
  if (m == "throw") {
    EXPECT_EQ(lines[1], "ERRR : main failed on purpose");
  }
  if (m == "thread-throw") {
    EXPECT_EQ(lines[1].rfind("Exception in thread: ", 0), 0u);
    EXPECT_EQ(lines[3], "worker failed on purpose");
  }
  if (m == "segv") {
    EXPECT_EQ(lines[1], "ERRR : Fatal signal 11 (SIGSEGV)");
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashTrace,
                         ::testing::Values(CrashCase{"throw", SIGABRT, "EL_"},
                                           CrashCase{"thread-throw", SIGABRT, "THEL_"},
                                           CrashCase{"segv", SIGSEGV, "EL_"}),
                         [](const auto& info) {
                           std::string n = info.param.mode;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

}  // namespace
}  // namespace vorel
