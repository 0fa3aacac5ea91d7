// A session for the settings dialog's tests: the user's own contact, the
// file-store folder, the start-with-the-desktop entry and the macro
// registry in memory, recording what the dialog asks of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings/macro_mgr.h"
#include "ui/settings/setting_session.h"

namespace talk::testing {

class FakeSettingSession : public ISettingSession {
 public:
  std::optional<TMyProfileValues> MyProfile() const override { return Me; }
  bool updateMyProfile(const TMyProfileEdit& aEdit) override {
    Updates.push_back(aEdit);
    return UpdateResult;
  }
  std::string GetFileStorePath() const override { return FileStore; }
  void SetFileStorePath(const std::string& aPath) override {
    FileStore = aPath;
    FileStoreWrites.push_back(aPath);
  }
  bool ReadAutoRun() override {
    ++AutoRunReads;
    return AutoRun;
  }
  void WriteAutoRun(bool aAuto) override {
    AutoRun = aAuto;
    AutoRunWrites.push_back(aAuto);
  }
  TMacroMgr* MacroMgr() const override { return Macros; }
  bool IsNanumGW() const override { return NanumGW; }
  bool IsCustomOrgChart() const override { return CustomChart; }

  std::optional<TMyProfileValues> Me;
  bool UpdateResult = true;
  std::vector<TMyProfileEdit> Updates;
  std::string FileStore;
  std::vector<std::string> FileStoreWrites;
  bool AutoRun = false;
  int AutoRunReads = 0;
  std::vector<bool> AutoRunWrites;
  TMacroMgr* Macros = nullptr;
  bool NanumGW = false;
  bool CustomChart = false;
};

}  // namespace talk::testing
