// The program's log while a session test runs, read as support would read
// it: the session manager's lines say when the first message sync and the
// sign-in sync chain are done, which no event reports.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "foundation/runtime/logger.h"
#include "tests/foundation/test_support.h"

namespace talk::testing {

// The session manager's line when the session's first message sync ended
// (also after a failed one: the rooms no longer wait for it).
inline constexpr const char* kFirstMsgSyncLine =
    "TTalkMgr.TalkSyncComplete / first message sync done";
// Its line when the sign-in sync chain ran its last link, the one-time
// patch of the user's own profile.
inline constexpr const char* kSignInChainLine =
    "TTalkMgr.TalkSyncComplete / sign-in sync chain done";

// Starts the logger into a folder of its own, writing each line as it
// comes (no pause between lines); stops it when it goes.
class TSessionLog {
 public:
  explicit TSessionLog(const std::string& aName) : FDir(aName) {
    vorel::TLoggerConsts consts;
    consts.LineWait = std::chrono::milliseconds(0);
    vorel::InitLogger(FDir.path().string() + "/", 10, 0, 0, vorel::lolDebug, consts);
  }
  ~TSessionLog() { vorel::DeinitLogger(); }
  TSessionLog(const TSessionLog&) = delete;
  TSessionLog& operator=(const TSessionLog&) = delete;

  // Stops the logger once every line logged so far is written.
  void Stop() { vorel::DeinitLogger(); }
  std::string Text() const {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(FDir.path()))
      all += vorel::test::ReadBytes(f.path());
    return all;
  }
  size_t Count(const std::string& aPart) const {
    const std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(aPart); at != std::string::npos; at = text.find(aPart, at + 1)) ++n;
    return n;
  }

 private:
  vorel::test::TestDir FDir;
};

}  // namespace talk::testing
