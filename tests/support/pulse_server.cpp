/*
 * Runs a pulseaudio daemon in a temporary folder of its own for the lifetime of one object. The
 * constructor makes the folder, spawns the daemon and tries its socket until a connection
 * succeeds, the daemon exits or the deadline passes. It does not throw for these failures but
 * leaves FAddress empty and puts the reason in FError. FPid and FDir tell the destructor what
 * there is to stop and remove.
 */
#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vorel::test {
namespace {

// Tries a real connection, since a socket file can exist before anyone listens on it.
bool Accepts(const std::string& aPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is left alone, so the path stays terminated.
  std::strncpy(a.sun_path, aPath.c_str(), sizeof a.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TPulseServer::TPulseServer(const std::vector<std::string>& aModules) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/vorel-pulse-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    FError = "no temporary folder";
    return;
  }
  FDir = tmpl;
  const std::string socket = FDir + "/native";
  // HOME and the runtime folder point into the private folder, so that the
  // server neither reads nor writes the user's configuration; as root it
  // warns that it is meant for a user session, and runs anyway.
  std::vector<std::string> env = {"HOME=" + FDir, "XDG_RUNTIME_DIR=" + FDir,
                                  "XDG_CONFIG_HOME=" + FDir, "PATH=/usr/bin:/bin"};
  // With -n the daemon skips its default startup script, so the modules come from the -L lines
  // here.
  std::vector<std::string> args = {
      "pulseaudio",
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--disable-shm=yes",
      "--log-target=stderr",
      "-L",
      "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
      "-L",
      "module-null-sink sink_name=vorel_sink "
      "sink_properties=device.description=VorelSpeaker",
      "-L",
      "module-null-source source_name=vorel_mic description=VorelMic"};
  for (const std::string& m : aModules) {
    args.push_back("-L");
    args.push_back(m);
  }
  std::vector<char*> argv, envp;
  // These pointers go into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const std::string log = FDir + "/server.log";
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = ::posix_spawnp(&FPid, "pulseaudio", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    FPid = 0;
    FError = "pulseaudio could not be started: " + std::string(std::strerror(rc));
    return;
  }
  // An upper bound for a slow start, not a speed expectation.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(socket)) {
      FAddress = "unix:" + socket;
      return;
    }
    // This also reaps the daemon; clearing FPid then keeps the destructor from signalling an id
    // that may belong to another process.
    if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
      FPid = 0;
      FError = "pulseaudio exited at start (see its log in " + log + ")";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // FPid stays set, so the destructor still stops the silent daemon.
  FError = "pulseaudio did not listen within 15 s";
}

TPulseServer::~TPulseServer() {
  // The wait comes before the removal, so the daemon no longer writes into the folder.
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
  }
  if (!FDir.empty()) {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
}

}  // namespace vorel::test
