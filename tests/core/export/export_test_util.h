// Shared by the export tests: a recording IExportMsg and a few readers.
#pragma once

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/services/export_msg.h"

namespace talk::testing {

// Records every call as a text: "main 50", "room names", "sub 10",
// "success", "failure". Safe to call from the export thread.
class RecordingExportMsg final : public IExportMsg {
 public:
  void UpdateMainProgress(int aValue) override { Add("main " + std::to_string(aValue)); }
  void InitSubProgress(const std::string& aText) override { Add("room " + aText); }
  void UpdateSubProgress(int aValue) override { Add("sub " + std::to_string(aValue)); }
  void WorkSuccess() override { Add("success"); }
  void WorkFailure() override { Add("failure"); }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(FLock);
    return FCalls;
  }
  bool Ended() const {
    std::lock_guard lock(FLock);
    return !FCalls.empty() && (FCalls.back() == "success" || FCalls.back() == "failure");
  }

 private:
  void Add(std::string aCall) {
    std::lock_guard lock(FLock);
    FCalls.push_back(std::move(aCall));
  }
  mutable std::mutex FLock;
  std::vector<std::string> FCalls;
};

inline std::string ReadWholeFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace talk::testing
