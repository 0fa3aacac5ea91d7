// The control's optional log file. Each entry is appended as " --> <text>"
// and a line feed; the file is opened and closed per entry by whichever thread
// writes, so that a host can delete or rotate it at any time.
//
// The file lives in a per-user folder ($XDG_DATA_HOME/Halvex, else
// ~/.local/share/Halvex; mode 0700), is created with mode 0600 and opened
// with O_NOFOLLOW, so that another user can neither read it nor redirect the
// writes through a planted link.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace halvex {

inline constexpr const char* kLogFileName = "Halroute_OCX.txt";

class CHalvexLog {
 public:
  // "" selects the per-user default folder.
  void SetFolder(const std::string& folder);
  std::string Path() const;

  // Appends one entry (UTF-8 text). Returns false when the folder or file
  // cannot be made safely; logging is best effort and never stops the control.
  bool WriteLogLine(std::string_view text);

  static std::string DefaultFolder();

 private:
  mutable std::mutex m_Lock;
  std::string m_strFolder;
};

}  // namespace halvex
