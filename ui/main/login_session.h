// What the login screens ask of the session: the session manager's login
// operations and the few account-store values they read or clear. The
// program answers it from TTalkMgr (talk_mgr_login_session.h); widget tests
// answer it with a fake.
#pragma once

#include <functional>
#include <string>

#include "comm/account/client_setting.h"

namespace talk {

class ILoginSession {
 public:
  virtual ~ILoginSession() = default;

  // ---- The session manager's login operations
  // The gateway request for aEmail; 0 or 1 raise the number screen.
  virtual int doLoginProcessInit(const std::string& aEmail) = 0;
  // The same request off the window's thread: aDone gets the result on the
  // main thread, after the screen it raises. False (aDone never called)
  // when it could not be asked, as while another is under way.
  virtual bool requestLoginProcessInit(const std::string& aEmail,
                                       std::function<void(int aResult)> aDone) = 0;
  virtual int doLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                             const std::string& aUUID, int aIsOtherClose, int aIsPubPC) = 0;
  // The same off the window's thread, as requestLoginProcessInit.
  virtual bool requestLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                                   const std::string& aUUID, int aIsOtherClose, int aIsPubPC,
                                   std::function<void(int aResult)> aDone) = 0;
  virtual bool doLoginLegacyProcess(const std::string& aUserId, const std::string& aPassword,
                                    bool aAutoLogin, std::string& aErrorMsg,
                                    bool& aAuthCanceled) = 0;
  // The same off the window's thread, as requestLoginProcessInit: aDone gets
  // doLoginLegacyProcess's results on the main thread.
  virtual bool requestLoginLegacyProcess(
      const std::string& aUserId, const std::string& aPassword, bool aAutoLogin,
      std::function<void(bool aOk, const std::string& aErrorMsg, bool aAuthCanceled)> aDone) = 0;
  // The login client's legacy parameter (lpDefault without a client).
  virtual TLegacyParam LoginLegacyParam() const = 0;
  virtual bool Active() const = 0;
  virtual void setActive(bool aValue) = 0;

  // ---- The account store
  // Whether aUserId's stored account has complete authentication values and
  // signs in with the groupware password.
  virtual bool IsLegacyAccount(const std::string& aUserId) const = 0;
  // The stored password of aUserId's account ("" without one).
  virtual std::string StoredPassword(const std::string& aUserId) const = 0;
  virtual std::string AutoLoginUserId() const = 0;
  virtual int AutoLoginFlag() const = 0;
  virtual void SetAutoLoginFlag(int aValue) = 0;
  virtual std::string DeviceUUID() const = 0;
  // Clears the active account's session key, ticket, host and password and
  // the automatic login.
  virtual void deleteSetting() = 0;

  // ---- The start-with-the-desktop entry (AutoRunRegistry)
  virtual bool ReadAutoRun() = 0;
  virtual void WriteAutoRun(bool aAuto) = 0;
};

}  // namespace talk
