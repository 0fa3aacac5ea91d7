// A session for the login screens' tests: programmable answers, recorded
// calls.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/main/login_session.h"

namespace talk::testing {

class FakeLoginSession : public ILoginSession {
 public:
  struct LoginCall {
    std::string AuthNum, Password, UUID;
    int IsOtherClose = 0, IsPubPC = 0;
  };
  struct LegacyCall {
    std::string UserId, Password;
    bool AutoLogin = false;
  };

  int doLoginProcessInit(const std::string& aEmail) override {
    InitCalls.push_back(aEmail);
    return InitResult;
  }
  // Answered when the test calls FinishInit (the server's reply).
  bool requestLoginProcessInit(const std::string& aEmail,
                               std::function<void(int aResult)> aDone) override {
    if (PendingInit) return false;
    InitCalls.push_back(aEmail);
    PendingInit = std::move(aDone);
    return true;
  }
  // The reply to the request under way: its result goes to the caller.
  bool FinishInit() {
    if (!PendingInit) return false;
    auto done = std::move(PendingInit);
    PendingInit = nullptr;
    done(InitResult);
    return true;
  }
  bool requestLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                           const std::string& aUUID, int aIsOtherClose, int aIsPubPC,
                           std::function<void(int aResult)> aDone) override {
    if (PendingLogin) return false;
    LoginCalls.push_back({aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC});
    PendingLogin = std::move(aDone);
    return true;
  }
  bool FinishLogin() {
    if (!PendingLogin) return false;
    auto done = std::move(PendingLogin);
    PendingLogin = nullptr;
    done(LoginResult);
    return true;
  }
  int doLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                     const std::string& aUUID, int aIsOtherClose, int aIsPubPC) override {
    LoginCalls.push_back({aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC});
    return LoginResult;
  }
  bool doLoginLegacyProcess(const std::string& aUserId, const std::string& aPassword,
                            bool aAutoLogin, std::string& aErrorMsg, bool& aAuthCanceled) override {
    LegacyCalls.push_back({aUserId, aPassword, aAutoLogin});
    aErrorMsg = LegacyError;
    aAuthCanceled = LegacyCanceled;
    return LegacyResult;
  }
  // Answered when the test calls FinishLegacy.
  bool requestLoginLegacyProcess(
      const std::string& aUserId, const std::string& aPassword, bool aAutoLogin,
      std::function<void(bool, const std::string&, bool)> aDone) override {
    if (PendingLegacy) return false;
    LegacyCalls.push_back({aUserId, aPassword, aAutoLogin});
    PendingLegacy = std::move(aDone);
    return true;
  }
  bool FinishLegacy() {
    if (!PendingLegacy) return false;
    auto done = std::move(PendingLegacy);
    PendingLegacy = nullptr;
    done(LegacyResult, LegacyError, LegacyCanceled);
    return true;
  }
  TLegacyParam LoginLegacyParam() const override { return Param; }
  bool Active() const override { return IsActive; }
  void setActive(bool aValue) override {
    ActiveCalls.push_back(aValue);
    IsActive = aValue;
  }
  bool IsLegacyAccount(const std::string& aUserId) const override {
    return LegacyAccounts.count(aUserId) > 0;
  }
  std::string StoredPassword(const std::string& aUserId) const override {
    auto it = Passwords.find(aUserId);
    return it == Passwords.end() ? std::string() : it->second;
  }
  std::string AutoLoginUserId() const override { return AutoUserId; }
  int AutoLoginFlag() const override { return AutoFlag; }
  void SetAutoLoginFlag(int aValue) override { AutoFlag = aValue; }
  std::string DeviceUUID() const override { return "0123456789ABCDEF0123456789ABCDEF01234567"; }
  void deleteSetting() override {
    ++DeleteCount;
    AutoFlag = 0;
  }
  bool ReadAutoRun() override { return AutoRun; }
  void WriteAutoRun(bool aAuto) override { AutoRunWrites.push_back(aAuto); }

  int InitResult = 0;
  int LoginResult = 0;
  bool LegacyResult = false;
  bool LegacyCanceled = false;
  std::string LegacyError;
  TLegacyParam Param = lpDefault;
  bool IsActive = false;
  std::map<std::string, bool> LegacyAccounts;
  std::map<std::string, std::string> Passwords;
  std::string AutoUserId;
  int AutoFlag = 0;
  bool AutoRun = false;

  std::vector<std::string> InitCalls;
  std::function<void(int)> PendingInit;
  std::function<void(int)> PendingLogin;
  std::function<void(bool, const std::string&, bool)> PendingLegacy;
  std::vector<LoginCall> LoginCalls;
  std::vector<LegacyCall> LegacyCalls;
  std::vector<bool> ActiveCalls;
  std::vector<bool> AutoRunWrites;
  int DeleteCount = 0;
};

}  // namespace talk::testing
