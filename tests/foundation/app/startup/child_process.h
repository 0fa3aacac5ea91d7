// A child process for integration tests: argv array, extra environment,
// a pipe to its stdin and one from its stdout, read line by line with
// time-outs. The destructor ends a child that is still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorel::test {

class ChildProcess {
 public:
  // With aCaptureStderr the child's stderr comes through a pipe of its own
  // (StderrToEnd); otherwise it is the test's.
  ChildProcess(const std::vector<std::string>& aArgv, const std::vector<std::string>& aEnv = {},
               bool aCaptureStderr = false) {
    int in[2], out[2], err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    if (aCaptureStderr && ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (aCaptureStderr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool replaced = false;
      for (const auto& mine : aEnv)
        replaced |= kv.compare(0, kv.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
      if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), aEnv.begin(), aEnv.end());
    std::vector<char*> argv, envp;
    for (const auto& a : aArgv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (aCaptureStderr) ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~ChildProcess() {
    CloseStdin();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
    if (stdout_ >= 0) ::close(stdout_);
    if (stderr_ >= 0) ::close(stderr_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  void CloseStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next line of output, or nothing when none came in time (or at EOF).
  std::optional<std::string> ReadLine(std::chrono::milliseconds aTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || eof_) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads lines until one equals aLine; false on time-out or EOF. Lines read
  // on the way are kept in Seen().
  bool WaitForLine(const std::string& aLine, std::chrono::milliseconds aTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto l = ReadLine(left.count() > 0 ? left : std::chrono::milliseconds(0));
      if (!l) return false;
      seen_.push_back(*l);
      if (*l == aLine) return true;
    }
  }
  const std::vector<std::string>& Seen() const { return seen_; }

  // Everything the child wrote to its captured stderr, up to its end (or
  // what came before the time-out).
  std::string StderrToEnd(std::chrono::milliseconds aTimeout) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (stderr_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stderr_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[512];
      const ssize_t n = ::read(stderr_, chunk, sizeof chunk);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }

  // The wait status, or nothing when the child has not ended in time.
  std::optional<int> Wait(std::chrono::milliseconds aTimeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = st;
        return status_;
      }
      if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string buf_;
  bool eof_ = false;
  std::optional<int> status_;
  std::vector<std::string> seen_;
};

}  // namespace vorel::test
