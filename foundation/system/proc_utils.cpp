/*
 * Finds and ends other running copies of this program by walking /proc. KillDuplicatedProc drives
 * the rounds: FindProcIDWithExeName picks one copy, then KillDupProcID ends it. IsOwnCopy is asked
 * again before each signal, because a process id can be reused between the search and the kill.
 */
#include "foundation/system/proc_utils.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "foundation/runtime/event.h"
#include "foundation/runtime/logger.h"

namespace vorel {
namespace {

std::string ReadLink(const std::string& aPath) {
  char buf[4096];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t n = ::readlink(aPath.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// True while aPid is a live (not zombie) process of this user running aExePath.
bool IsOwnCopy(pid_t aPid, const std::string& aExePath) {
  const std::string base = "/proc/" + std::to_string(aPid);
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  // A zombie has no executable link any more, so it never matches.
  return !aExePath.empty() && ReadLink(base + "/exe") == aExePath;
}

}  // namespace

std::string OwnExePath() {
  return ReadLink("/proc/self/exe");
}

pid_t FindProcIDWithExeName(const std::string& aExePath, pid_t aExceptProcID) {
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  pid_t found = 0;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only fully numeric names are processes: "self" parses as 0, and "12ab" stops at the 'a'.
    if (pid <= 0 || *end != '\0' || pid == aExceptProcID) continue;
    if (IsOwnCopy(static_cast<pid_t>(pid), aExePath)) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  ::closedir(d);
  return found;
}

void KillDupProcID(pid_t aProcID, const std::string& aExePath,
                   std::chrono::milliseconds aTermGrace) {
  // Checked again right before the signal, so a recycled process id is spared.
  if (aProcID <= 0 || aProcID == ::getpid() || !IsOwnCopy(aProcID, aExePath)) return;
  if (::kill(aProcID, SIGTERM) != 0) return;
  TEvent wait;
  // With the default 500 ms this makes up to 50 checks, 10 ms apart, and returns early once the
  // process is gone.
  for (auto left = aTermGrace; left.count() > 0; left -= std::chrono::milliseconds(10)) {
    if (!IsOwnCopy(aProcID, aExePath)) return;
    wait.WaitFor(std::chrono::milliseconds(10));
  }
  if (IsOwnCopy(aProcID, aExePath)) ::kill(aProcID, SIGKILL);
}

void KillDuplicatedProc(const TKillDupTimes& aTimes) {
  // If the link cannot be read, exe is empty, which IsOwnCopy never matches, so the first round
  // returns.
  const std::string exe = OwnExePath();
  const pid_t self = ::getpid();
  TEvent wait;
  for (int i = 0; i < aTimes.Rounds; ++i) {
    const pid_t dup = FindProcIDWithExeName(exe, self);
    if (dup == 0) return;
    AddLog(lolError, "KillDuplicatedProc / DupProcID : " + std::to_string(dup));
    KillDupProcID(dup, exe, aTimes.TermGrace);
    wait.WaitFor(aTimes.Pause);
  }
}

}  // namespace vorel
