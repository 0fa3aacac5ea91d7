/*
 * Turns chart nodes, contacts and typed text into plain values such as phone entries, request
 * parameters, member lists and the custom chart's JSON. The functions share no changing state;
 * callers chain them. For a publication the tree goes through MakeCustomOrgChartDoc,
 * CustomOrgChartBytes turns the result into text, and CustomOrgChartFilePath builds the path from
 * its domain. That first step also writes new codes into the tree's nodes. PositionTitles and
 * MakePosList read and write the same "poslist" array that the document carries along.
 */
#include "ui/orgchart/org_chart_actions.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "foundation/app/proj_def.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

std::string DomainOf(const std::string& aUserId) {
  const size_t at = aUserId.rfind('@');
  return at == std::string::npos ? std::string() : aUserId.substr(at + 1);
}

// Walks depth first, a parent before its children, and does not visit aNode itself. The same
// visitor object serves every level, so state it captured builds up over the whole walk.
template <typename F>
void ForEachBelow(const TOrgNode& aNode, F&& aVisit) {
  for (const auto& c : aNode.Children()) {
    aVisit(*c);
    ForEachBelow(*c, aVisit);
  }
}

}  // namespace

// Office and extension come from the contact only for a custom chart with a known contact,
// otherwise from the node. For the mobile number the node decides first: if it has one, a custom
// chart still shows the contact's number (node "010-1", contact "010-2" gives "010-2"), while the
// ordinary chart shows the node's. If the node has none, the contact's number is used in both
// kinds.
TDispPhoneNumbers GetDispPhoneNumbers(const TBuddy* aBuddy, const TOrgNode& aNode,
                                      bool aIsCustomOrgChart) {
  TDispPhoneNumbers n;
  if (aIsCustomOrgChart && aBuddy) {
    n.Office = aBuddy->FOfficeTel;
    n.Ext = aBuddy->FOfficeExt;
  } else {
    n.Office = aNode.OfficeTel;
    n.Ext = aNode.Ext;
  }
  if (!OrgTrim(aNode.MobileTel).empty()) {
    if (aIsCustomOrgChart)
      n.Mobile = aBuddy ? aBuddy->FUserTel : std::string();
    else
      n.Mobile = aNode.MobileTel;
  } else if (aBuddy && !OrgTrim(aBuddy->FUserTel).empty()) {
    n.Mobile = aBuddy->FUserTel;
  }
  return n;
}

std::vector<std::pair<std::string, std::string>> DialEntries(const TDispPhoneNumbers& aNumbers) {
  std::vector<std::pair<std::string, std::string>> v;
  if (!OrgTrim(aNumbers.Office).empty()) {
    // The extension is only shown, not dialled: office "02-1" with extension "12" gives the text
    // "02-1 (ext. 12)" and the number "02-1".
    const std::string text = OrgTrim(aNumbers.Ext).empty()
                                 ? aNumbers.Office
                                 : aNumbers.Office + " (ext. " + aNumbers.Ext + ")";
    v.emplace_back(text, aNumbers.Office);
  }
  if (!OrgTrim(aNumbers.Mobile).empty()) v.emplace_back(aNumbers.Mobile, aNumbers.Mobile);
  return v;
}

std::vector<std::string> UserCardLines(const TOrgNode& aNode, const TDispPhoneNumbers& aNumbers) {
  return {"직급 : " + aNode.Pos,        "성명 : " + aNode.UserName,
          "전자우편 : " + aNode.UserId, "전화번호 : " + aNumbers.Office,
          "내선번호 : " + aNumbers.Ext, "휴대폰 : " + aNumbers.Mobile};
}

// Only the plus sign goes, the country code stays: "+82 (10) 1234-5678" becomes "821012345678".
std::string CleanMobileNumber(const std::string& aNumber) {
  std::string out;
  for (char c : OrgTrim(aNumber))
    if (c != '-' && c != '(' && c != ')' && c != '+' && c != ' ' && c != '\t') out += c;
  return out;
}

std::vector<std::string> GWApiTargets(const TOrgNode& aNode, EGWApiKind aKind) {
  std::vector<std::string> targets;
  // ForEachBelow also hands over departments, hence the type check. Mail takes the user id as it
  // is; SMS leaves out users whose number is empty after cleaning and joins name and digits as
  // "name|+|digits".
  const auto add = [&](const TOrgNode& n) {
    if (n.NodeType() != ontUser) return;
    if (aKind == gptMail) {
      targets.push_back(n.UserId);
      return;
    }
    const std::string mob = CleanMobileNumber(n.MobileTel);
    if (!mob.empty()) targets.push_back(n.UserName + "|+|" + mob);
  };
  if (aNode.NodeType() == ontUser)
    add(aNode);
  else
    ForEachBelow(aNode, add);
  return targets;
}

std::string GWApiParam(EGWApiKind aKind, const std::vector<std::string>& aTargets) {
  // Two SMS targets A and B give "type=4&data_list[0]=A&data_list[1]=B".
  std::string p = "type=" + std::to_string(static_cast<int>(aKind));
  for (size_t i = 0; i < aTargets.size(); ++i)
    p += "&data_list[" + std::to_string(i) + "]=" + aTargets[i];
  return p;
}

std::string GWApiTempFileName(EGWApiKind aKind) {
  return "B3A9E5CBC9E8CAA5DB" + std::to_string(static_cast<int>(aKind)) + ".html";
}

std::string TGroupMembers::JoinedIds() const {
  std::string s;
  for (const auto& id : TalkUserIds) s += (s.empty() ? "" : ";") + id;
  return s;
}

std::string TGroupMembers::JoinedNames() const {
  std::string s;
  // The index decides about the separator, not the text so far, so an empty first name still keeps
  // its place and the names stay aligned with the ids.
  for (size_t i = 0; i < Names.size(); ++i) s += (i ? ";" : "") + Names[i];
  return s;
}

// A contact known to aBuddyMgr supplies id and name; otherwise, or when aBuddyMgr is null, both
// are built from the node. Duplicates are found by the resulting id, so a user listed in two
// departments appears once, with the name met first.
TGroupMembers CollectGroupMembers(const TOrgNode& aDepart, TBuddyMgr* aBuddyMgr) {
  std::vector<std::pair<std::string, std::string>> members;
  std::set<std::string> seen;
  ForEachBelow(aDepart, [&](const TOrgNode& n) {
    if (n.NodeType() != ontUser || !n.Active()) return;
    TBuddy* b = aBuddyMgr ? aBuddyMgr->getBuddy(n.TalkId) : nullptr;
    const std::string id = b ? b->getTalkUserId() : n.TalkId + "#" + n.UserId;
    if (!seen.insert(id).second) return;
    members.emplace_back(id, b ? b->getUserName() : n.UserName);
  });
  // Id and name are sorted as pairs and split only afterwards; sorting the two lists separately
  // would break their common order.
  std::sort(members.begin(), members.end());
  TGroupMembers g;
  for (auto& [id, name] : members) {
    g.TalkUserIds.push_back(id);
    g.Names.push_back(name);
  }
  return g;
}

std::string NewGroupRoomId(const std::string& aMyTalkId) {
  return "RM$" + aMyTalkId + vorel::FormatDateTime("yyyymmddhhnnsszzz", vorel::Now());
}

std::string SearchRowText(const TOrgNode& aNode) {
  if (aNode.NodeType() == ontDepart) return aNode.UserName;
  if (aNode.ParentItem())
    return aNode.ParentItem()->UserName + " [" + aNode.Pos + "] " + aNode.UserName;
  return "[" + aNode.Pos + "] " + aNode.UserName;
}

// Codes are numbered afresh from the order of AllNodes, so codes of an earlier chart are not kept.
// A parent has to come before its children in that order, because a child's "pnc" copies the code
// its parent received earlier in this loop.
TJson MakeCustomOrgChartDoc(const TOrgTree& aTree, const TJson* aCurrent,
                            const std::string& aMyUserId) {
  const std::vector<TOrgNode*> nodes = aTree.AllNodes();
  if (nodes.empty()) throw vorel::EVorelError("the chart has no node");
  TJson doc = TJson::object();
  std::string domain;
  int ver = 0;
  if (aCurrent && aCurrent->is_object()) {
    if (auto d = aCurrent->find("ocdomain"); d != aCurrent->end() && d->is_string())
      domain = d->get<std::string>();
    // A chart without "ocver" counts as version 0 and goes out as 1; version 7 goes out as 8.
    if (auto v = aCurrent->find("ocver"); v != aCurrent->end()) ver = JsonToInt(*v, 0);
  }
  if (OrgTrim(domain).empty()) domain = DomainOf(aMyUserId);
  doc["ocdomain"] = domain;
  doc["ocver"] = ver + 1;
  // The text "true", not a JSON boolean.
  doc["custom"] = "true";
  if (aCurrent && aCurrent->is_object())
    if (auto p = aCurrent->find("poslist"); p != aCurrent->end()) doc["poslist"] = *p;
  TJson list = TJson::array();
  int seq = 0;
  for (TOrgNode* n : nodes) {
    char code[16];
    // Pads to six digits, so the first node gets "000001". The buffer has room for the ten digits
    // of the largest int.
    std::snprintf(code, sizeof code, "%.6d", ++seq);
    n->NodeCode = code;
    TJson el = TJson::object();
    el["nt"] = n->NodeType() == ontUser ? 1 : 0;
    el["nc"] = n->NodeCode;
    // A root node has no "pnc" at all rather than an empty one.
    if (n->ParentItem()) el["pnc"] = n->ParentItem()->NodeCode;
    el["nn"] = n->UserName;
    if (n->NodeType() == ontUser) {
      el["userid"] = n->UserId;
      el["email"] = n->UserId;
      el["tel"] = n->OfficeTel;
      el["mob"] = n->MobileTel;
      el["ext"] = n->Ext;
      el["sex"] = std::to_string(n->Sex);
      el["talkid"] = n->TalkId;
      el["pos"] = n->Pos;
    } else {
      el["orgid"] = "";
    }
    list.push_back(std::move(el));
  }
  doc["oclist"] = std::move(list);
  return doc;
}

std::string CustomOrgChartBytes(const TJson& aDoc) {
  return aDoc.dump() + "\r\n";
}

// Refuses instead of repairing: " Corp.Example" becomes "corp.example", but "a/b" gives an empty
// string. As no slash gets through, the name stays inside the folder that CustomOrgChartFilePath
// puts before it.
std::string SanitizeChartDomain(const std::string& aDomain) {
  std::string d = OrgLower(OrgTrim(aDomain));
  if (d.empty() || d.size() > 253 || d.front() == '.') return {};
  for (char c : d) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return {};
  }
  // Single dots pass the character check, so a double one needs its own test.
  if (d.find("..") != std::string::npos) return {};
  return d;
}

std::string CustomOrgChartFilePath(const std::string& aPrivateDir, const std::string& aDomain) {
  const std::string d = SanitizeChartDomain(aDomain);
  if (d.empty() || aPrivateDir.empty()) return {};
  std::string dir = aPrivateDir;
  if (dir.back() != '/') dir += '/';
  return dir + d + ".oc";
}

// Built on the first call and kept until the program ends, so the reference stays valid. The
// titles run from chairman down to intern.
const std::vector<std::string>& DefaultPositionTitles() {
  static const std::vector<std::string> titles = {"회장", "대표", "사장", "부사장", "전무",
                                                  "상무", "이사", "부장", "차장",   "팀장",
                                                  "과장", "대리", "주임", "사원",   "인턴"};
  return titles;
}

// Entries without a text "pos" are skipped, and a missing or malformed list gives an empty result,
// which TfrmPosManager::init replaces with the default titles. The array's order counts; "idx" is
// not read.
std::vector<std::string> PositionTitles(const TJson* aChart) {
  std::vector<std::string> v;
  if (!aChart || !aChart->is_object()) return v;
  auto p = aChart->find("poslist");
  if (p == aChart->end() || !p->is_array()) return v;
  for (const TJson& e : *p) {
    if (!e.is_object()) continue;
    auto pos = e.find("pos");
    if (pos != e.end() && pos->is_string()) v.push_back(pos->get<std::string>());
  }
  return v;
}

TJson MakePosList(const std::vector<std::string>& aTitles) {
  TJson a = TJson::array();
  for (size_t i = 0; i < aTitles.size(); ++i)
    a.push_back(TJson{{"idx", static_cast<int>(i)}, {"pos", aTitles[i]}});
  return a;
}

bool ParseEmail(const std::string& aText, const std::string& aMyUserId,
                std::vector<std::string>& aList, std::string& aError) {
  aList.clear();
  aError.clear();
  const std::string me = OrgLower(OrgTrim(aMyUserId));
  const std::string myDomain = DomainOf(me);
  const std::string text = OrgTrim(aText);
  std::vector<std::string> parts;
  if (!text.empty()) {
    size_t start = 0;
    while (true) {
      const size_t semi = text.find(';', start);
      // Without a further semicolon the length runs past the end and substr stops at the last
      // character. Lower case here makes the later comparisons ignore case.
      parts.push_back(OrgLower(OrgTrim(text.substr(start, semi - start))));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
  }
  if (parts.empty()) {
    aError = "e-mail을 입력해주세요. 다수입력은 세미콜론(;)으로 구분합니다.";
    return false;
  }
  // Finds duplicates and also gives the sorted order of the result.
  std::set<std::string> seen;
  for (const std::string& part : parts) {
    const char* msg = nullptr;
    if (part == me)
      msg = "자신의 e-mail은 관리할 수 없습니다.";
    else if (!vorel::ValidEmail(part))
      msg = "잘못된 e-mail입니다.";
    // The whole domain must be the user's own: "a@x.com.evil.org" contains
    // "@x.com" but belongs to someone else.
    else if (myDomain.empty() || DomainOf(part) != myDomain)
      msg = "잘못된 도메인입니다.";
    else if (!seen.insert(part).second)
      msg = "중복된 e-mail입니다.";
    if (msg) {
      aError = std::string(msg) + "\r\ne-mail : " + part;
      return false;
    }
  }
  aList.assign(seen.begin(), seen.end());
  return true;
}

EChangeAction DecideChange(bool aIsManager, bool aChecked) {
  if (aIsManager) return aChecked ? caAlreadyManager : caRemoveOp;
  return aChecked ? caAddOp : caNotManager;
}

// aList must hold at least one address. The number counts those besides the first, so three
// addresses give the first one and "2".
std::string RemoveQuestion(const std::vector<std::string>& aList) {
  if (aList.size() == 1) return aList[0] + " 를 제거하시겠습니까?";
  return aList[0] + "외 " + std::to_string(aList.size() - 1) + "명을 제거하시겠습니까?";
}

}  // namespace talk
