// What a drop on the message input or the chat page invites: an
// organisation chart node (a department: every active user below it, at any
// depth; a user: the user when active), a search-result row of the chart
// (what its node gives), the selected row of the contact list, or a list
// row carrying a talk id. Main thread only.
#pragma once

#include <QtGlobal>

#include <string>

class QObject;

namespace talk {

class TOrgChartTreeViewItem;

// The roles under which the program's user lists keep a row's ids.
inline constexpr int kDropTalkIdRole = 0x0100 + 1;  // Qt::UserRole + 1
inline constexpr int kDropUserIdRole = 0x0100 + 2;

// The talk ids that aNode contributes, joined with ";".
std::string OrgNodeInviteList(const TOrgChartTreeViewItem& aNode);

// Whether aSource (the drag's source widget) is one of the four kinds; then
// aTalkIds holds what it contributes (possibly empty).
bool DroppedInviteTalkIds(const QObject* aSource, std::string& aTalkIds);

}  // namespace talk
