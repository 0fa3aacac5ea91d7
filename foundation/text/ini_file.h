// INI files in the Windows form that the program's small settings files keep
// ("msgsync.ini", "chatroom.ini", "mmdev.ini", ...):
//
//   [Section]
//   Key=Value
//
// Sections and keys stay in the order in which they were first written; a key
// written again keeps its place. Names are matched without regard to ASCII
// case, lines starting with ";" or "#" are comments; values are read trimmed and without one pair
// of enclosing quotes, as the Windows profile functions read them. Booleans are written "1"/"0",
// integers in decimal; an integer reads also as "$1F" or "0x1F", and a value
// that is not a number reads as the default. Lines end in CR LF. Comments and
// lines outside a section are not kept when the file is rewritten.
//
// The file is read once when the object is made. TIniFile writes every change
// through at once; TMemIniFile keeps changes until UpdateFile. Each save
// writes a temporary file beside the target and renames it over the target,
// with the file mode the caller gives; by default 0600, as every file of the
// program lives in the user's private folders and is the user's alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/time/date_time.h"

namespace vorel {

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the file's bytes are read and written. The original kept these files
// in the system ANSI code page (foundation/text/code_page.h); files of our own
// (the deployment settings) are UTF-8.
enum class TIniEncoding { ieAnsi, ieUtf8 };

class TCustomIniFile {
 public:
  explicit TCustomIniFile(std::string aFileName, mode_t aFileMode = 0600,
                          TIniEncoding aEncoding = TIniEncoding::ieAnsi);
  virtual ~TCustomIniFile() = default;
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;

  const std::string& FileName() const { return FFileName; }

  std::string ReadString(std::string_view aSection, std::string_view aIdent,
                         std::string_view aDefault) const;
  int32_t ReadInteger(std::string_view aSection, std::string_view aIdent, int32_t aDefault) const;
  int64_t ReadInt64(std::string_view aSection, std::string_view aIdent, int64_t aDefault) const;
  bool ReadBool(std::string_view aSection, std::string_view aIdent, bool aDefault) const;
  // Reads the full date text ("yyyy-mm-dd hh:nn:ss.zzz") or any text the
  // regional reader takes; the default when it is missing or unreadable.
  TDateTime ReadDateTime(std::string_view aSection, std::string_view aIdent,
                         TDateTime aDefault) const;

  // Throw EIniFileException for a name the file form cannot hold (a line
  // break, "=" in a key, "]" in a section) and, when written through, when
  // the file cannot be written. Line breaks in a value become spaces.
  void WriteString(std::string_view aSection, std::string_view aIdent, std::string_view aValue);
  void WriteInteger(std::string_view aSection, std::string_view aIdent, int32_t aValue);
  void WriteInt64(std::string_view aSection, std::string_view aIdent, int64_t aValue);
  void WriteBool(std::string_view aSection, std::string_view aIdent, bool aValue);
  void WriteDateTime(std::string_view aSection, std::string_view aIdent, TDateTime aValue);

  bool ValueExists(std::string_view aSection, std::string_view aIdent) const;
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view aSection) const;

  // Saves the whole file (temporary file, then rename). Throws
  // EIniFileException when it cannot.
  void UpdateFile();
  // Whether a save syncs the temporary file to disk before the rename (on by
  // default). Off, a save still replaces the file whole, but a power loss
  // right after it may leave the file as it was before.
  void SetSyncOnSave(bool aValue) { FSyncOnSave = aValue; }

 protected:
  virtual void Changed() = 0;

 private:
  struct TKey {
    std::string Name, Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TKey> Keys;
  };
  void Load();
  const TSection* FindSection(std::string_view aSection) const;
  TSection* FindSection(std::string_view aSection);

  const std::string FFileName;
  const mode_t FFileMode;
  const TIniEncoding FEncoding;
  bool FSyncOnSave = true;
  std::vector<TSection> FSections;
};

// Writes every change through to the file at once.
class TIniFile final : public TCustomIniFile {
 public:
  using TCustomIniFile::TCustomIniFile;

 protected:
  void Changed() override { UpdateFile(); }
};

// Keeps changes in memory until UpdateFile.
class TMemIniFile final : public TCustomIniFile {
 public:
  using TCustomIniFile::TCustomIniFile;

 protected:
  void Changed() override {}
};

}  // namespace vorel
