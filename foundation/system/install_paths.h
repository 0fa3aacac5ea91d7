// Where the program's own files lie: its modules (the page engine and the
// camera, "libvoreltalk_*.so"), its data (the chat page template, the notice
// sound) and the deployment settings ("deploy.ini").
//
// The build tree, and an installation that keeps everything in one folder,
// has them beside the program file. A package puts them in the system's
// folders: the programs in /usr/bin, the modules in
// /usr/lib/<multiarch>/voreltalk, the data in /usr/share/voreltalk, the
// settings in /etc/voreltalk. Those are found from the program's own folder
// by the relative paths the build was configured with (cmake/
// VorelInstallDirs.cmake), so a tree installed under another root (a
// scratch folder, DESTDIR) finds its own files and never the system's.
#pragma once

#include <string>

namespace vorel {

enum class TProgramFileKind { pfkModule, pfkData, pfkSettings };

// The installed folder of a kind relative to the programs' folder, e.g.
// "../lib/x86_64-linux-gnu/voreltalk".
std::string InstalledRelativeDir(TProgramFileKind aKind);

// The path of aName (a file or a folder, e.g. "resource/sound") for a
// program in aProgramDir: beside the program when it is there, else in the
// installed folder of its kind when it is there, else beside the program
// (the first place looked at, which an error then names).
std::string ProgramFilePathIn(const std::string& aProgramDir, TProgramFileKind aKind,
                              const std::string& aName);

// The same for the running program (GetAppModulePath).
std::string ProgramFilePath(TProgramFileKind aKind, const std::string& aName);

}  // namespace vorel
