// Removes the shared-memory objects of a block name (the block, its mutex and
// its event), as logind does when the user's last session ends. The program
// leaves them in /dev/shm on purpose; tests clear them before and after use.
#pragma once

#include <sys/mman.h>

#include <string>

#include "foundation/ipc/mem_map.h"

namespace vorel::test {

inline void RemoveSharedBlock(const std::string& aName) {
  for (const char* suffix : {"", "_Mutex_", "_EventObj_"})
    ::shm_unlink(TSharedMemMap::ObjectName(aName + suffix).c_str());
}

}  // namespace vorel::test
