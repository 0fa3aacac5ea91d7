/*
 * Answers the settings dialog by passing each call on to the session manager, the contact and
 * chart managers it holds, or the desktop's auto-start entry. Apart from the program's path
 * nothing is stored here, so an answer reflects the session at the moment of the call. The session
 * manager is held by reference and has to outlive this object.
 */
#include "ui/settings/setting_session.h"

#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/session/talk_mgr.h"
#include "platform/desktop/desktop_shell.h"

namespace talk {

TTalkMgrSettingSession::TTalkMgrSettingSession(TTalkMgr& aTalkMgr, std::string aAppFullPath)
    : FTalkMgr(aTalkMgr), FAppFullPath(std::move(aAppFullPath)) {}

std::optional<TMyProfileValues> TTalkMgrSettingSession::MyProfile() const {
  // Both the contact manager and the own contact can be null; either case gives nullopt rather
  // than a profile of empty texts.
  const TBuddy* me = FTalkMgr.BuddyMgr() ? FTalkMgr.BuddyMgr()->MyBuddy() : nullptr;
  if (!me) return std::nullopt;
  TMyProfileValues v;
  v.UserId = me->FUserId;
  // A contact without a name of its own shows its user id; the editor then
  // leaves the name box empty.
  const std::string name = me->getUserName();
  v.UserName = name == me->FUserId ? std::string() : name;
  v.UserNic = me->FUserNicName;
  v.UserTel = me->FUserTel;
  v.PicBase64 = me->PicBase64Img();
  v.OfficeTel = me->FOfficeTel;
  v.OfficeExt = me->FOfficeExt;
  return v;
}

bool TTalkMgrSettingSession::updateMyProfile(const TMyProfileEdit& aEdit) {
  return FTalkMgr.updateMyProfile(aEdit);
}

std::string TTalkMgrSettingSession::GetFileStorePath() const {
  return FTalkMgr.GetFileStorePath();
}

void TTalkMgrSettingSession::SetFileStorePath(const std::string& aPath) {
  FTalkMgr.SetFileStorePath(aPath);
}

bool TTalkMgrSettingSession::ReadAutoRun() {
  // The path goes along on a read too, since reading may rewrite an existing entry with it.
  return vorel::AutoRunRegistry(vorel::arRead, false, FAppFullPath);
}

void TTalkMgrSettingSession::WriteAutoRun(bool aAuto) {
  vorel::AutoRunRegistry(vorel::arWrite, aAuto, FAppFullPath);
}

TMacroMgr* TTalkMgrSettingSession::MacroMgr() const {
  return FTalkMgr.MacroMgr();
}

bool TTalkMgrSettingSession::IsNanumGW() const {
  // Without a chart manager the answer is false, the same as for an organisation that does not use
  // the groupware.
  return FTalkMgr.OrgChartMgr() && FTalkMgr.OrgChartMgr()->IsNanumGW();
}

bool TTalkMgrSettingSession::IsCustomOrgChart() const {
  return FTalkMgr.OrgChartMgr() && FTalkMgr.OrgChartMgr()->IsCustomOrgChart();
}

}  // namespace talk
