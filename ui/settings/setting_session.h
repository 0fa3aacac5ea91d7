// What the settings dialog and the profile editor ask of the session: the
// user's own profile and its publication, the file-store folder, the
// start-with-the-desktop entry, the macro registry and two facts of the
// organisation chart. The program answers it from TTalkMgr
// (TTalkMgrSettingSession below); presenter tests answer it with a fake.
#pragma once

#include <optional>
#include <string>

#include "core/session/my_profile.h"

namespace talk {

class TMacroMgr;
class TTalkMgr;

// The user's own contact as the profile editor shows it.
struct TMyProfileValues {
  std::string UserId;
  // The contact's own name: empty when none is set (the contact then shows
  // its user id).
  std::string UserName;
  std::string UserNic;
  std::string UserTel;
  std::string PicBase64;  // Base64 PNG, empty without a picture
  std::string OfficeTel;
  std::string OfficeExt;
};

class ISettingSession {
 public:
  virtual ~ISettingSession() = default;

  // The user's own contact; none before the session is active.
  virtual std::optional<TMyProfileValues> MyProfile() const = 0;
  // Publishes the profile (uploading a changed picture first, read from
  // ImagePath and re-encoded); true also when nothing differs.
  virtual bool updateMyProfile(const TMyProfileEdit& aEdit) = 0;
  virtual std::string GetFileStorePath() const = 0;
  virtual void SetFileStorePath(const std::string& aPath) = 0;
  // The start-with-the-desktop entry: reading refreshes an existing entry
  // with the program's path.
  virtual bool ReadAutoRun() = 0;
  virtual void WriteAutoRun(bool aAuto) = 0;
  // The session's macro registry; null before activation.
  virtual TMacroMgr* MacroMgr() const = 0;
  // The organisation uses the Nanum groupware (its notification row).
  virtual bool IsNanumGW() const = 0;
  // The organisation keeps its own chart (the office numbers are edited).
  virtual bool IsCustomOrgChart() const = 0;
};

// The session manager's answers; aAppFullPath is the program's own path
// for the start-with-the-desktop entry.
class TTalkMgrSettingSession : public ISettingSession {
 public:
  TTalkMgrSettingSession(TTalkMgr& aTalkMgr, std::string aAppFullPath);

  std::optional<TMyProfileValues> MyProfile() const override;
  bool updateMyProfile(const TMyProfileEdit& aEdit) override;
  std::string GetFileStorePath() const override;
  void SetFileStorePath(const std::string& aPath) override;
  bool ReadAutoRun() override;
  void WriteAutoRun(bool aAuto) override;
  TMacroMgr* MacroMgr() const override;
  bool IsNanumGW() const override;
  bool IsCustomOrgChart() const override;

 private:
  TTalkMgr& FTalkMgr;
  std::string FAppFullPath;
};

}  // namespace talk
