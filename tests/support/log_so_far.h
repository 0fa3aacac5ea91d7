// The program's log while a test runs, read as support would read it: the
// logger writes into a folder of the test's own, and the test reads every
// line written so far. The writer takes no pause between lines (its pause
// runs on the process clock, which a test may hold still), so a line is in
// the file moments after it is logged.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/runtime/logger.h"
#include "tests/foundation/test_support.h"

namespace vorel::test {

class TLogSoFar {
 public:
  explicit TLogSoFar(const std::string& aName) : FDir(aName) {
    vorel::TLoggerConsts consts;
    consts.LineWait = std::chrono::milliseconds(0);
    vorel::InitLogger(FDir.path().string() + "/", 10, 0, 0, vorel::lolDebug, consts);
    vorel::ReSizeLoggerBuffer(10485760);
  }
  ~TLogSoFar() { vorel::DeinitLogger(); }
  TLogSoFar(const TLogSoFar&) = delete;
  TLogSoFar& operator=(const TLogSoFar&) = delete;

  // Stops the logger once every line logged so far is written.
  void Stop() { vorel::DeinitLogger(); }
  // Every line so far, the files in the order of their names (a day's file
  // after the day before's), so that the last line logged comes last.
  std::string Text() const {
    std::vector<std::filesystem::path> files;
    for (const auto& f : std::filesystem::directory_iterator(FDir.path()))
      files.push_back(f.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& f : files) all += ReadBytes(f);
    return all;
  }
  size_t Count(const std::string& aPart) const {
    const std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(aPart); at != std::string::npos; at = text.find(aPart, at + 1)) ++n;
    return n;
  }

 private:
  TestDir FDir;
};

}  // namespace vorel::test
