/*
 * Answers the login screens' session interface by passing each request on to the talk manager, its
 * login client, its account store or the desktop's auto-run entry. The login operations go
 * straight through, with results and callbacks untouched. The client and the store are fetched
 * anew on each call and may be absent, in which case getters return a neutral value and setters do
 * nothing. The screens can therefore call these methods without checking first, but cannot tell a
 * missing store from an empty value.
 */
#include "ui/main/talk_mgr_login_session.h"

#include "comm/account/client_login_obj.h"
#include "comm/account/client_setting.h"
#include "core/session/talk_mgr.h"
#include "platform/desktop/desktop_shell.h"

namespace talk {

TTalkMgrLoginSession::TTalkMgrLoginSession(TTalkMgr& aTalkMgr, std::string aAppFullPath)
    : FTalkMgr(aTalkMgr), FAppFullPath(std::move(aAppFullPath)) {}

int TTalkMgrLoginSession::doLoginProcessInit(const std::string& aEmail) {
  return FTalkMgr.doLoginProcessInit(aEmail);
}

bool TTalkMgrLoginSession::requestLoginProcessInit(const std::string& aEmail,
                                                   std::function<void(int aResult)> aDone) {
  // The callback is moved on whatever the outcome, so after a false result the caller has to
  // finish its own waiting state; aDone will not do it.
  return FTalkMgr.requestLoginProcessInit(aEmail, std::move(aDone));
}

bool TTalkMgrLoginSession::requestLoginProcess(const std::string& aAuthNum,
                                               const std::string& aPassword,
                                               const std::string& aUUID, int aIsOtherClose,
                                               int aIsPubPC,
                                               std::function<void(int aResult)> aDone) {
  return FTalkMgr.requestLoginProcess(aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC,
                                      std::move(aDone));
}

int TTalkMgrLoginSession::doLoginProcess(const std::string& aAuthNum, const std::string& aPassword,
                                         const std::string& aUUID, int aIsOtherClose,
                                         int aIsPubPC) {
  return FTalkMgr.doLoginProcess(aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC);
}

bool TTalkMgrLoginSession::doLoginLegacyProcess(const std::string& aUserId,
                                                const std::string& aPassword, bool aAutoLogin,
                                                std::string& aErrorMsg, bool& aAuthCanceled) {
  // Both output references go straight to the manager; nothing is reset here beforehand, so the
  // caller should initialise them.
  return FTalkMgr.doLoginLegacyProcess(aUserId, aPassword, aAutoLogin, aErrorMsg, aAuthCanceled);
}

bool TTalkMgrLoginSession::requestLoginLegacyProcess(
    const std::string& aUserId, const std::string& aPassword, bool aAutoLogin,
    std::function<void(bool aOk, const std::string& aErrorMsg, bool aAuthCanceled)> aDone) {
  return FTalkMgr.requestLoginLegacyProcess(aUserId, aPassword, aAutoLogin, std::move(aDone));
}

TLegacyParam TTalkMgrLoginSession::LoginLegacyParam() const {
  const TLoginRestClient* client = FTalkMgr.LoginClient();
  return client ? client->LegacyParam() : lpDefault;
}

bool TTalkMgrLoginSession::Active() const {
  return FTalkMgr.Active();
}

void TTalkMgrLoginSession::setActive(bool aValue) {
  FTalkMgr.setActive(aValue);
}

bool TTalkMgrLoginSession::IsLegacyAccount(const std::string& aUserId) const {
  TTalkClientSetting* store = FTalkMgr.ClientSetting();
  const TTalkClientInfo* info = store ? store->getTalkClientInfoByUserId(aUserId) : nullptr;
  // The null test has to come first, as the other two use the pointer. An unknown user or a
  // missing store gives the same false as an account that does not use the legacy login.
  return info && info->IsValidAutInfo() && info->IsLegacyUse();
}

std::string TTalkMgrLoginSession::StoredPassword(const std::string& aUserId) const {
  TTalkClientSetting* store = FTalkMgr.ClientSetting();
  const TTalkClientInfo* info = store ? store->getTalkClientInfoByUserId(aUserId) : nullptr;
  // Returns a copy of the string, so it stays valid if the account entry changes afterwards. An
  // empty result can also mean that the account is there but holds no password.
  return info ? info->FUserPW : std::string();
}

std::string TTalkMgrLoginSession::AutoLoginUserId() const {
  const TTalkClientSetting* store = FTalkMgr.ClientSetting();
  return store ? store->FAutoLoginUserId : std::string();
}

int TTalkMgrLoginSession::AutoLoginFlag() const {
  const TTalkClientSetting* store = FTalkMgr.ClientSetting();
  // 0 stands both for a stored 0 and for no store.
  return store ? store->FAutoLogin : 0;
}

void TTalkMgrLoginSession::SetAutoLoginFlag(int aValue) {
  // Sets the field in the store object and makes no call to save it. Without a store the value is
  // dropped, and AutoLoginFlag goes on returning 0.
  if (TTalkClientSetting* store = FTalkMgr.ClientSetting()) store->FAutoLogin = aValue;
}

std::string TTalkMgrLoginSession::DeviceUUID() const {
  const TTalkClientSetting* store = FTalkMgr.ClientSetting();
  return store ? store->FUUID : std::string();
}

void TTalkMgrLoginSession::deleteSetting() {
  if (TTalkClientSetting* store = FTalkMgr.ClientSetting()) store->deleteSetting();
}

bool TTalkMgrLoginSession::ReadAutoRun() {
  // One function serves both directions: here false fills the place where WriteAutoRun passes the
  // wanted state, and the return value is the answer. Both calls have to use the same path so that
  // they concern the same program.
  return vorel::AutoRunRegistry(vorel::arRead, false, FAppFullPath);
}

void TTalkMgrLoginSession::WriteAutoRun(bool aAuto) {
  // The result is not handed on, so a caller that needs the actual state has to ask ReadAutoRun
  // afterwards.
  vorel::AutoRunRegistry(vorel::arWrite, aAuto, FAppFullPath);
}

}  // namespace talk
