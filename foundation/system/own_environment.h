// Environment variables the program sets for itself, for libraries it loads
// later (the page engine and Qt read theirs from the environment), and the
// environment the programs it starts get instead: each such variable as it
// was before the program set it. A desktop program opened for a file would
// otherwise run with the messenger's choices (e.g. without OpenGL).
#pragma once

#include <string>
#include <vector>

namespace vorel {

// setenv(aName, aValue, aOverwrite), remembering the variable's earlier
// value (or its absence) for ChildEnvironment. Main thread, before other
// threads read the environment.
void SetOwnEnvironment(const char* aName, const std::string& aValue, bool aOverwrite);

// The environment for a program this one starts, as "NAME=value" entries:
// this process's, with each variable set through SetOwnEnvironment as it
// was before.
std::vector<std::string> ChildEnvironment();

// The entries of aEnvironment as an execve-style array (null-terminated);
// valid while aEnvironment lives unchanged.
std::vector<char*> EnvironmentPointers(std::vector<std::string>& aEnvironment);

}  // namespace vorel
