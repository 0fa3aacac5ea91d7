// Contacts and small charts for the organisation chart tests.
#pragma once

#include <memory>
#include <string>

#include "comm/protocol/cmd.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "tests/support/test_pictures.h"

namespace talk::testing {

inline constexpr const char* kMyTalkId = "ME";
inline constexpr const char* kMyUserId = "me@corp.kr";

// A registry (no database) with the signed-in user and the given contacts.
struct OrgContacts {
  explicit OrgContacts(TProfThumbNailDLSettings aThumbs = {}) {
    TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.UserId = kMyUserId;
    env.ThumbSettings = std::move(aThumbs);
    Mgr = std::make_unique<TBuddyMgr>(nullptr, kMyTalkId, false, env);
  }
  // Runs the contact through parseProfile, then looks it up again by talk id. Returns null when
  // that lookup finds nothing, so callers should check before use.
  TBuddy* Add(const std::string& aTalkId, const std::string& aUserId, const std::string& aName,
              bool aOnline, TFriendType aType = fstFriend) {
    TJson prof = {
        {"pver", 1}, {"pname", aName}, {"userid", aUserId}, {"pnicname", "nick-" + aName}};
    Mgr->parseProfile(aTalkId, aType, &prof, aOnline ? dsOnline : dsOffline, usOnLine);
    TBuddy* b = Mgr->getBuddyByPureTalkID(aTalkId);
    if (b) {
      // Set directly after the parse, so the contact has the requested state and user id whatever
      // parseProfile made of them.
      b->FDeviceState = aOnline ? dsOnline : dsOffline;
      b->FUserId = aUserId;
    }
    return b;
  }
  std::unique_ptr<TBuddyMgr> Mgr;
};

inline TJson Dept(const std::string& aNc, const std::string& aPnc, const std::string& aName,
                  const std::string& aOrgId = "") {
  TJson j = {{"nt", 0}, {"nc", aNc}};
  // An empty aPnc leaves the key out altogether instead of storing an empty string.
  if (!aPnc.empty()) j["pnc"] = aPnc;
  j["nn"] = aName;
  // Without aOrgId the id derives from aNc: "10" gives "O10".
  j["orgid"] = aOrgId.empty() ? "O" + aNc : aOrgId;
  return j;
}

inline TJson User(const std::string& aNc, const std::string& aPnc, const std::string& aName,
                  const std::string& aTalkId, const std::string& aUserId,
                  const std::string& aMob = "", const std::string& aExt = "") {
  TJson j = {{"nt", 1}, {"nc", aNc}};
  if (!aPnc.empty()) j["pnc"] = aPnc;
  j["nn"] = aName;
  j["userid"] = aUserId;
  j["talkid"] = aTalkId;
  j["pos"] = "사원";
  // Uses the last two characters of aNc: "105" gives "02-100-05", and so does "205". The size
  // check keeps short codes whole; for "7", size() - 2 would wrap around and substr would throw.
  j["tel"] = "02-100-" + (aNc.size() > 2 ? aNc.substr(aNc.size() - 2) : aNc);
  // Unlike pnc, mob and ext are written even when empty.
  j["mob"] = aMob;
  j["ext"] = aExt;
  return j;
}

inline TJson Chart(TJson aList, int aVer = 4) {
  // The list goes in as given, so its order and any duplicate nc values are kept.
  return TJson{{"ocdomain", "corp.kr"}, {"ocver", aVer}, {"oclist", std::move(aList)}};
}

}  // namespace talk::testing
