/*
 * Turns the widget a drag started from into a ";"-joined string of talk ids to invite.
 * DroppedInviteTalkIds climbs the source's parents, trying the organisation chart first, then the
 * contact list, then a plain list widget, and chart nodes are expanded recursively. The result
 * tells whether the source kind was recognised, so true can come with an empty string.
 */
#include "ui/chat/drop_invite.h"

#include <QListWidget>
#include <QTreeView>

#include "ui/home/home_tabs.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk {

namespace {

void CollectActiveUsers(const TOrgChartTreeViewItem& aNode, std::string& aOut) {
  if (aNode.NodeType() == ontUser) {
    if (aNode.Active() && !aNode.TalkId.empty()) {
      // The separator goes in front of later ids only: a and b give "a;b".
      if (!aOut.empty()) aOut += ";";
      aOut += aNode.TalkId;
    }
    return;
  }
  for (const auto& child : aNode.Children()) CollectActiveUsers(*child, aOut);
}

const TfmOrgChart* ChartOf(const QObject* aObj) {
  for (const QObject* o = aObj; o; o = o->parent())
    if (auto* chart = dynamic_cast<const TfmOrgChart*>(o)) return chart;
  return nullptr;
}

}  // namespace

std::string OrgNodeInviteList(const TOrgChartTreeViewItem& aNode) {
  std::string out;
  CollectActiveUsers(aNode, out);
  return out;
}

bool DroppedInviteTalkIds(const QObject* aSource, std::string& aTalkIds) {
  aTalkIds.clear();
  if (!aSource) return false;
  if (const TfmOrgChart* chart = ChartOf(aSource)) {
    // Asked before the tree's selection, as the search box also has the chart among its parents;
    // the second test catches its viewport as source.
    if (aSource == chart->lbSearchBox || aSource->parent() == chart->lbSearchBox) {
      auto* row = dynamic_cast<TSearchedItem*>(chart->lbSearchBox->currentItem());
      if (row && row->TreeItem()) aTalkIds = OrgNodeInviteList(*row->TreeItem());
      return true;
    }
    if (TOrgNode* node = chart->Selected()) aTalkIds = OrgNodeInviteList(*node);
    return true;
  }
  for (const QObject* o = aSource; o; o = o->parent())
    if (auto* users = dynamic_cast<const TfmUserList*>(o)) {
      aTalkIds = users->getSelectedTalkId();
      return true;
    }
  const QObject* o = aSource;
  if (!dynamic_cast<const QListWidget*>(o) && o->parent()) o = o->parent();  // the viewport
  if (auto* list = dynamic_cast<const QListWidget*>(o)) {
    if (QListWidgetItem* row = list->currentItem())
      aTalkIds = row->data(kDropTalkIdRole).toString().toStdString();
    return true;
  }
  return false;
}

}  // namespace talk
