// Ending other running copies of this program.
//
// Only processes of this user that run the same executable file (compared by
// the resolved path of /proc/<pid>/exe) are ever ended: SIGTERM first, SIGKILL
// when the process has not gone after TKillDupTimes::TermGrace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vorel {

struct TWin32ProcObj {
  std::string ExeFile;
  pid_t ProcID = 0;
};

struct TKillDupTimes {
  int Rounds = 5;
  std::chrono::milliseconds Pause{2000};
  std::chrono::milliseconds TermGrace{500};
};

// The resolved path of this process's executable.
std::string OwnExePath();

// The first process of this user, other than aExceptProcID, whose executable
// is aExePath; 0 when none.
pid_t FindProcIDWithExeName(const std::string& aExePath, pid_t aExceptProcID);

// Ends aProcID when it is still this user's process of aExePath.
void KillDupProcID(pid_t aProcID, const std::string& aExePath,
                   std::chrono::milliseconds aTermGrace = std::chrono::milliseconds(500));

// Up to Rounds times: find another copy of this program, log it, end it and
// pause.
void KillDuplicatedProc(const TKillDupTimes& aTimes = {});

}  // namespace vorel
