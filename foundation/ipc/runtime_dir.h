// The user's runtime folder for local IPC endpoints and the instance lock:
// $VOREL_RUNTIME_DIR (a folder of its own for one instance: several users of
// one desktop account, tests), else $XDG_RUNTIME_DIR/voreltalk, else
// /tmp/voreltalk-<uid>. It is created with mode 0700; an existing folder is
// used only when it is a real folder (not a link) owned by this user with no
// access for others, so another local user cannot plant endpoints in it.
#pragma once

#include <string>

namespace vorel {

// The folder path (no trailing "/"), created and checked. Throws
// std::runtime_error when it cannot be made safe.
std::string RuntimeDir();

// Creates aDir with mode 0700 (parents as needed) and checks owner and mode.
// Throws std::runtime_error on failure.
void EnsurePrivateDir(const std::string& aDir);

}  // namespace vorel
