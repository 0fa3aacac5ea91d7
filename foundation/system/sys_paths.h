// Path helpers: the program's own folder and the per-user folders.
//
// "/" is the separator. Per-user folders follow the original layout
// "<base>/Vorel/QelloTalk/" below the local application-data folder
// ($XDG_DATA_HOME, else ~/.local/share) and the documents folder
// ($XDG_DOCUMENTS_DIR, else ~/Documents).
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

// $XDG_DATA_HOME or ~/.local/share (no trailing "/").
std::string LocalAppDataDir();
// $XDG_DOCUMENTS_DIR or ~/Documents (no trailing "/").
std::string DocumentsDir();
// "<base>/Vorel/QelloTalk/" for a base folder.
std::string ProductFolder(const std::string& aBase);

}  // namespace vorel
