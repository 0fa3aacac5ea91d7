// Path helpers: the program's own folder and the per-user folders.
//
// "/" is the separator. Per-user folders follow the original layout
// "<base>/Vorel/QelloTalk/" below the local application-data folder
// ($XDG_DATA_HOME, else ~/.local/share) and the documents folder
// (see DocumentsDir).
#pragma once

#include <string>

namespace vorel {

inline constexpr const char* kProductFolderName = "QelloTalk";

// S with "/" appended unless it already ends with one; "" gives "/".
std::string WclAddBackSlash(const std::string& S);

// The folder of the running program file, ending with "/", and in aExeName
// the program's file name.
std::string GetAppModulePath(std::string& aExeName);
std::string GetAppModulePath();
// The path that starts the program: the running program file's, or, once
// that file was replaced while the program runs (as an upgrade does), the
// file now in its place; "" when neither is an executable file.
std::string ProgramCommandPath();

// $XDG_DATA_HOME or ~/.local/share (no trailing "/").
std::string LocalAppDataDir();
// The user's documents folder (no trailing "/"): $XDG_DOCUMENTS_DIR when it
// is set to an absolute path, else the XDG_DOCUMENTS_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), the file
// the desktop writes in the user's language (~/문서 on a Korean desktop),
// else ~/Documents.
std::string DocumentsDir();
// The documents folder that a user-dirs.dirs text names, with aHome put in
// for "$HOME"; "" when the text names none or its line is malformed. Only
// the two forms the file allows are taken: "$HOME/<path>" and "/<path>",
// in double quotes, with \-escapes; the last well-formed line counts.
std::string DocumentsDirFromUserDirs(const std::string& aText, const std::string& aHome);
// Makes aPath (missing parents too) and gives every folder from aFrom down
// to aPath, both included, mode 0700, also folders an earlier version made
// open to others. aFrom is aPath itself or a folder above it; folders above
// aFrom are made as needed and left as they are. False when aPath is not a
// folder afterwards.
bool MakePrivateFolders(const std::string& aPath, const std::string& aFrom);
// "<base>/Vorel/QelloTalk/" for a base folder.
std::string ProductFolder(const std::string& aBase);

}  // namespace vorel
