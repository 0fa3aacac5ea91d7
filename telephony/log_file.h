// The control's optional log file. Each entry is appended as " --> <text>"
// and a line feed; the file is opened and closed per entry by whichever thread
// writes, so that a host can delete or rotate it at any time.
//
// The file lives in a per-user folder ($XDG_DATA_HOME/Halvex, else
// ~/.local/share/Halvex; mode 0700), is created with mode 0600 and opened
// with O_NOFOLLOW, so that another user can neither read it nor redirect the
// writes through a planted link. It is opened without blocking and anything
// but a regular file is refused, so a FIFO or a device at its path never
// holds up the control. Past kMaxLogBytes the file becomes
// "Halroute_OCX.txt.1" (replacing the older copy) and a new one starts: a
// server sending garbage fills at most two files.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace halvex {

inline constexpr const char* kLogFileName = "Halroute_OCX.txt";
// 10 MiB: months of a normal day's events, a few minutes of a flood.
inline constexpr std::size_t kMaxLogBytes = 10u << 20;

class CHalvexLog {
 public:
  // "" selects the per-user default folder.
  void SetFolder(const std::string& folder);
  std::string Path() const;

  // Appends one entry (UTF-8 text). Returns false when the folder or file
  // cannot be made safely; logging is best effort and never stops the control.
  bool WriteLogLine(std::string_view text);

  static std::string DefaultFolder();

  // The size past which the file is rotated (tests shrink it).
  void SetMaxBytes(std::size_t maxBytes);

 private:
  int OpenLogFile(const std::string& path) const;

  mutable std::mutex m_Lock;
  std::string m_strFolder;
  std::size_t m_nMaxBytes = kMaxLogBytes;
};

}  // namespace halvex
