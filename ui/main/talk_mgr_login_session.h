// The login screens' session answered by the session manager and its
// account store.
#pragma once

#include <string>

#include "ui/main/login_session.h"

namespace talk {

// Lets the login flow drive the session manager through the ILoginSession interface. The sign-in
// steps come in pairs: the do... form gives its result on return, the request... form hands it to
// a callback. The remaining methods cover account, device and autostart settings.
class TTalkMgr;

class TTalkMgrLoginSession : public ILoginSession {
 public:
  // aAppFullPath: the program file named by the start-with-the-desktop entry.
  TTalkMgrLoginSession(TTalkMgr& aTalkMgr, std::string aAppFullPath);

  int doLoginProcessInit(const std::string& aEmail) override;
  bool requestLoginProcessInit(const std::string& aEmail,
                               std::function<void(int aResult)> aDone) override;
  int doLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                     const std::string& aUUID, int aIsOtherClose, int aIsPubPC) override;
  bool requestLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                           const std::string& aUUID, int aIsOtherClose, int aIsPubPC,
                           std::function<void(int aResult)> aDone) override;
  // The error text and the cancel mark come back through the two reference parameters;
  // requestLoginLegacyProcess passes the same values to its callback instead.
  bool doLoginLegacyProcess(const std::string& aUserId, const std::string& aPassword,
                            bool aAutoLogin, std::string& aErrorMsg, bool& aAuthCanceled) override;
  bool requestLoginLegacyProcess(
      const std::string& aUserId, const std::string& aPassword, bool aAutoLogin,
      std::function<void(bool aOk, const std::string& aErrorMsg, bool aAuthCanceled)> aDone)
      override;
  TLegacyParam LoginLegacyParam() const override;
  bool Active() const override;
  void setActive(bool aValue) override;
  bool IsLegacyAccount(const std::string& aUserId) const override;
  std::string StoredPassword(const std::string& aUserId) const override;
  std::string AutoLoginUserId() const override;
  int AutoLoginFlag() const override;
  void SetAutoLoginFlag(int aValue) override;
  std::string DeviceUUID() const override;
  void deleteSetting() override;
  bool ReadAutoRun() override;
  void WriteAutoRun(bool aAuto) override;

 private:
  // Borrowed, so the manager must outlive this object. The main window creates the manager first
  // and, when destroyed, releases the login flow, then this session, then the manager.
  TTalkMgr& FTalkMgr;
  std::string FAppFullPath;
};

}  // namespace talk
