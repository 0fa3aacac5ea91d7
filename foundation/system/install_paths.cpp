/*
 * Finds a program file by trying two places in turn, the program's own folder and then the folder
 * configured for the file's kind, and falls back to the first when neither holds it.
 */
#include "foundation/system/install_paths.h"

#include <filesystem>
#include <system_error>

#include "foundation/system/sys_paths.h"

// The build passes the folders relative to the programs' folder; a tree
// built without them (a tool compiled alone) looks beside the program only.
#ifndef VOREL_REL_MODULEDIR
#define VOREL_REL_MODULEDIR "."
#endif
#ifndef VOREL_REL_DATADIR
#define VOREL_REL_DATADIR "."
#endif
#ifndef VOREL_REL_CONFDIR
#define VOREL_REL_CONFDIR "."
#endif

namespace vorel {

std::string InstalledRelativeDir(TProgramFileKind aKind) {
  switch (aKind) {
    case TProgramFileKind::pfkModule:
      return VOREL_REL_MODULEDIR;
    case TProgramFileKind::pfkData:
      return VOREL_REL_DATADIR;
    case TProgramFileKind::pfkSettings:
      return VOREL_REL_CONFDIR;
  }
  // Reached only by a value outside the enumeration.
  return ".";
}

std::string ProgramFilePathIn(const std::string& aProgramDir, TProgramFileKind aKind,
                              const std::string& aName) {
  namespace fs = std::filesystem;
  const fs::path dir(aProgramDir.empty() ? std::string(".") : aProgramDir);
  const fs::path beside = (dir / aName).lexically_normal();
  std::error_code ec;
  // With the error code overload, a folder that cannot be examined counts as not holding the file
  // instead of throwing.
  if (fs::exists(beside, ec)) return beside.string();
  // Normalised as text, without following links: "/usr/bin" with "../share/voreltalk" and "a"
  // gives "/usr/share/voreltalk/a".
  const fs::path installed = (dir / InstalledRelativeDir(aKind) / aName).lexically_normal();
  if (fs::exists(installed, ec)) return installed.string();
  return beside.string();
}

std::string ProgramFilePath(TProgramFileKind aKind, const std::string& aName) {
  return ProgramFilePathIn(GetAppModulePath(), aKind, aName);
}

}  // namespace vorel
