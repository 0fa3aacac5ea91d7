/*
 * Runs a child program through pipes and turns its output into a list of lines that tests can wait
 * on. Start spawns the child and hands the read end to a reader thread, which appends lines under
 * m_Lock and signals m_Cv; the waits and queries look at that list under the same lock. The
 * process id, exit code and input descriptor are used without the lock, so the calls that touch
 * them belong on one thread. Stop closes the input, ends and reaps the child, then joins the
 * reader.
 */
#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace vorel::test {

// Stop joins m_Reader; destroying a std::thread that is still joinable would terminate the test
// program.
PeerProcess::~PeerProcess() {
  Stop();
}

bool PeerProcess::StartWithInput(const std::string& exe, const std::vector<std::string>& args,
                                 std::chrono::milliseconds readyTimeout) {
  // A peer that died makes Send fail instead of ending this process.
  signal(SIGPIPE, SIG_IGN);
  // Must be set before Start, which reads it to decide whether to make the input pipe.
  m_bWantInput = true;
  return Start(exe, args, readyTimeout);
}

bool PeerProcess::Send(const std::string& line) {
  if (m_InputFd < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  // A pipe may take only part of the text, so the loop goes on from the first unwritten byte.
  while (done < text.size()) {
    const ssize_t n = write(m_InputFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void PeerProcess::CloseInput() {
  if (m_InputFd >= 0) close(m_InputFd);
  m_InputFd = -1;
}

bool PeerProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                        std::chrono::milliseconds readyTimeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 stays open across exec, while the original pipe ends close there through
  // O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  int in[2] = {-1, -1};
  if (m_bWantInput) {
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(fds[0]);
      close(fds[1]);
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(&m_Pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child holds its own copy now. If this one stayed open, the reader would never see end of
  // file and joining it would hang.
  close(fds[1]);
  if (m_bWantInput) {
    close(in[0]);
    m_InputFd = in[1];
  }
  // posix_spawn returns the error number itself. No reader exists yet, so the read end is closed
  // here.
  if (rc != 0) {
    CloseInput();
    close(fds[0]);
    m_Pid = -1;
    return false;
  }
  // The reader owns the descriptor from here on and closes it when it ends.
  m_Reader = std::thread([this, fd = fds[0]] { ReadOutput(fd); });
  bool ready = WaitFor(
      [](const std::vector<std::string>& lines) {
        return std::find(lines.begin(), lines.end(), "READY") != lines.end();
      },
      readyTimeout);
  if (!ready) Stop();
  return ready;
}

void PeerProcess::ReadOutput(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // The lines of one read go in together and wake a waiter once: a driver
    // that prints thousands of lines a second would otherwise wake it (and
    // have it look through every line so far) for each one.
    std::size_t start = 0, pos;
    {
      std::lock_guard<std::mutex> g(m_Lock);
      while ((pos = pending.find('\n', start)) != std::string::npos) {
        m_Lines.emplace_back(pending, start, pos - start);
        start = pos + 1;
      }
    }
    if (start == 0) continue;  // no whole line yet
    pending.erase(0, start);
    m_Cv.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> g(m_Lock);
  // Output that ended without a newline still counts as a last line.
  if (!pending.empty()) m_Lines.push_back(pending);
  m_bOutputClosed = true;
  m_Cv.notify_all();
}

bool PeerProcess::WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                          std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(m_Lock);
  // Closed output ends the wait early, so the predicate is asked once more to tell a match from a
  // peer that is gone.
  return m_Cv.wait_for(g, timeout, [&] { return pred(m_Lines) || m_bOutputClosed; }) &&
         pred(m_Lines);
}

bool PeerProcess::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  // Each wake looks only at the lines that came since the last one (lines
  // are only ever appended), so a long wait stays linear in the output.
  std::size_t seen = 0;
  return WaitFor(
      [&](const std::vector<std::string>& lines) {
        // On a match seen stays at that line, so WaitFor's second call of the predicate finds it
        // again.
        for (; seen < lines.size(); ++seen)
          if (lines[seen] == line) return true;
        return false;
      },
      timeout);
}

std::vector<std::string> PeerProcess::Lines() const {
  std::lock_guard<std::mutex> g(m_Lock);
  return m_Lines;
}

bool PeerProcess::HasLine(const std::string& line) const {
  std::lock_guard<std::mutex> g(m_Lock);
  return std::find(m_Lines.begin(), m_Lines.end(), line) != m_Lines.end();
}

// True means there is no child left to wait for; false, only possible without block, means it
// still runs.
bool PeerProcess::Reap(bool block) {
  if (m_Pid <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(m_Pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // A normal exit keeps its code; death by SIGTERM (15) gives 128 + 15 = 143.
  if (r == m_Pid) m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m_Pid = -1;
  return true;
}

int PeerProcess::WaitExit(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(5ms);
  }
  // Joining after the exit makes sure the last output is in m_Lines before the caller looks.
  if (m_Reader.joinable()) m_Reader.join();
  return m_ExitCode;
}

int PeerProcess::Stop(std::chrono::milliseconds grace) {
  CloseInput();
  // The child is reaped first if it has already exited, so that its own exit code is kept and no
  // signal is sent.
  if (m_Pid > 0 && !Reap(false)) {
    kill(m_Pid, SIGTERM);
    if (WaitExit(grace) < 0 && m_Pid > 0) {
      kill(m_Pid, SIGKILL);
      Reap(true);
    }
  }
  if (m_Reader.joinable()) m_Reader.join();
  return m_ExitCode;
}

std::string LoopbackAddress(int attempt) {
  int n = 2 + static_cast<int>(
                  (static_cast<unsigned>(getpid()) + 37u * static_cast<unsigned>(attempt)) % 253u);
  return "127.0.0." + std::to_string(n);
}

std::unique_ptr<PeerProcess> StartPeerOnLoopback(
    const std::string& exe,
    const std::function<std::vector<std::string>(const std::string&)>& makeArgs,
    std::string& address, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    address = LoopbackAddress(attempt);
    auto peer = std::make_unique<PeerProcess>();
    // A peer that did not get ready is destroyed, and so stopped, before the next address is
    // tried.
    if (peer->Start(exe, makeArgs(address))) return peer;
  }
  address.clear();
  return nullptr;
}

}  // namespace vorel::test
