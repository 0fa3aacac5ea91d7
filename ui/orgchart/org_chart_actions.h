// What the organisation chart's menus, the custom chart editor and the domain
// user administration decide, without widgets: the numbers of a user, the
// targets and parameters of groupware SMS and mail, the members of a group
// chat, the search rows and the user card, the custom chart document and its
// file, and the reading of the administration dialog's e-mail entry.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "comm/transport/json.h"
#include "ui/orgchart/org_tree_item.h"

namespace talk {

class TBuddy;

// ---- Numbers of a user (GetDispPhoneNumbers)
struct TDispPhoneNumbers {
  std::string Mobile, Ext, Office;
};
TDispPhoneNumbers GetDispPhoneNumbers(const TBuddy* aBuddy, const TOrgNode& aNode,
                                      bool aIsCustomOrgChart);
// The dial submenu: (entry text, number to dial), office first.
std::vector<std::pair<std::string, std::string>> DialEntries(const TDispPhoneNumbers& aNumbers);
// The user card's six lines.
std::vector<std::string> UserCardLines(const TOrgNode& aNode, const TDispPhoneNumbers& aNumbers);

// ---- Groupware SMS and mail (OpenGWApi)
enum EGWApiKind { gptMail = 1, gptSMS = 4 };
// Trimmed, without "-", "(", ")", "+" and blanks.
std::string CleanMobileNumber(const std::string& aNumber);
// The targets of a user node or of every user node below a department.
std::vector<std::string> GWApiTargets(const TOrgNode& aNode, EGWApiKind aKind);
// "type=%d" and "&data_list[%d]=%s" per target.
std::string GWApiParam(EGWApiKind aKind, const std::vector<std::string>& aTargets);
// The temporary page's file name for a kind.
std::string GWApiTempFileName(EGWApiKind aKind);

// ---- Group chat of a department
struct TGroupMembers {
  std::vector<std::string> TalkUserIds;  // "talkid#userid", sorted
  std::vector<std::string> Names;        // in the order of TalkUserIds
  std::string JoinedIds() const;
  std::string JoinedNames() const;
};
// The active users anywhere below the department (each once).
TGroupMembers CollectGroupMembers(const TOrgNode& aDepart, TBuddyMgr* aBuddyMgr);
// "RM$" + talk id + the local time as "yyyymmddhhnnsszzz".
std::string NewGroupRoomId(const std::string& aMyTalkId);

// ---- Search rows
std::string SearchRowText(const TOrgNode& aNode);

// ---- The custom chart document
// The document of the tree; sets each node's NodeCode to its new "nc".
// aCurrent is the current chart (or null); aMyUserId gives the domain when
// the chart has none. Throws when the tree is empty.
TJson MakeCustomOrgChartDoc(const TOrgTree& aTree, const TJson* aCurrent,
                            const std::string& aMyUserId);
// The file's bytes: the JSON text followed by a carriage return and a line
// feed.
std::string CustomOrgChartBytes(const TJson& aDoc);
// The domain as a file name: lower case, letters, digits, ".", "-" and "_"
// only, not starting with "."; empty when the domain cannot be one.
std::string SanitizeChartDomain(const std::string& aDomain);
// aPrivateDir + sanitized domain + ".oc"; empty when refused.
std::string CustomOrgChartFilePath(const std::string& aPrivateDir, const std::string& aDomain);

// ---- Positions
const std::vector<std::string>& DefaultPositionTitles();
// The titles of a chart's "poslist" in order.
std::vector<std::string> PositionTitles(const TJson* aChart);
// A "poslist" array: {"idx", "pos"} per title.
TJson MakePosList(const std::vector<std::string>& aTitles);

// ---- Domain user administration
// Reads the entry line: the parts in sorted order, or an empty list and the
// message to show (each check's message followed by "\r\ne-mail : " and
// the part).
bool ParseEmail(const std::string& aText, const std::string& aMyUserId,
                std::vector<std::string>& aList, std::string& aError);
// The change button's decision for one address.
enum EChangeAction { caAlreadyManager, caAddOp, caNotManager, caRemoveOp };
EChangeAction DecideChange(bool aIsManager, bool aChecked);
// The removal question.
std::string RemoveQuestion(const std::vector<std::string>& aList);

}  // namespace talk
