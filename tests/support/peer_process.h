// Starts a loopback peer (a program of tests/peers) as a child process, reads
// what it prints line by line, and stops it within a bounded time.
//
// A peer prints "READY" once it listens, "BIND FAILED" (and exits) when its
// address is taken, and afterwards whatever it wants tests to see (received
// lines, state changes). Every wait here has a time-out: these are upper
// bounds for a stuck peer, never expectations of speed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorel::test {

using namespace std::chrono_literals;

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Spawns `exe` with `args` and waits for "READY". False when the peer
  // exited or stayed silent instead; the peer is stopped then.
  bool Start(const std::string& exe, const std::vector<std::string>& args,
             std::chrono::milliseconds readyTimeout = 10s);
  // As Start, with a pipe to the peer's standard input for Send (a peer
  // that takes commands, such as the session driver).
  bool StartWithInput(const std::string& exe, const std::vector<std::string>& args,
                      std::chrono::milliseconds readyTimeout = 10s);
  // Writes `line` and a newline to the peer's input; false when it is closed.
  bool Send(const std::string& line);
  // Closes the peer's input (it reads end of file).
  void CloseInput();

  // Waits until a printed line equals `line`.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = 10s);
  // Waits until `pred` holds for all lines printed so far.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds timeout = 10s);
  std::vector<std::string> Lines() const;
  bool HasLine(const std::string& line) const;

  // Waits for the peer to end by itself; its exit code, or -1 on time-out.
  int WaitExit(std::chrono::milliseconds timeout = 10s);
  // SIGTERM, then SIGKILL after `grace`; returns the exit code (128 + signal
  // for a signal). Safe to call twice.
  int Stop(std::chrono::milliseconds grace = 2s);

  pid_t Pid() const { return m_Pid; }

 private:
  void ReadOutput(int fd);
  bool Reap(bool block);

  pid_t m_Pid = -1;
  int m_ExitCode = -1;
  bool m_bWantInput = false;
  int m_InputFd = -1;
  std::thread m_Reader;
  mutable std::mutex m_Lock;
  std::condition_variable m_Cv;
  std::vector<std::string> m_Lines;
  bool m_bOutputClosed = false;
};

// A loopback address 127.0.0.N for this test process: N (2..254) comes from
// the process id, moved on by `attempt`, so that tests run side by side under
// ctest -j on their peers' standard ports.
std::string LoopbackAddress(int attempt = 0);

// Starts a peer on the first loopback address it can bind: `makeArgs` builds
// the arguments for an address. Sets `address`; null when no attempt got ready.
std::unique_ptr<PeerProcess> StartPeerOnLoopback(
    const std::string& exe,
    const std::function<std::vector<std::string>(const std::string&)>& makeArgs,
    std::string& address, int attempts = 8);

}  // namespace vorel::test
