// What a person sees in the "조직도" tab of a contact picker that the code
// under test opens modally (the add-members and the meeting invite
// dialogs): a timer run by the dialog's own event loop brings the tab to the
// front, reads whom the chart lists among the given talk ids, and closes the
// dialog.
#pragma once

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/ui/widget_find.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/orgchart/org_tree_item.h"

namespace talk::testing {

struct TChartTabSeen {
  bool Opened = false;
  bool ChartMade = false;
  std::vector<std::string> People;
};

template <class TDialog>
TChartTabSeen ReadChartTab(const std::function<void()>& aOpen,
                           std::initializer_list<const char*> aTalkIds) {
  TChartTabSeen seen;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dlg = dynamic_cast<TDialog*>(QApplication::activeModalWidget());
    if (!dlg || seen.Opened) return;
    seen.Opened = true;
    dlg->TabControl1->setCurrentWidget(dlg->tabOrg);
    TfmOrgChart* chart = talk::testing::FindOne<TfmOrgChart>(*dlg);
    seen.ChartMade = chart != nullptr;
    if (chart)
      for (const char* id : aTalkIds)
        if (TOrgNode* n = chart->findOneTreeItemByNodeCode(nullptr, ftTalkId, id))
          seen.People.push_back(n->UserName);
    dlg->reject();
  });
  answer.start();
  aOpen();
  answer.stop();
  return seen;
}

}  // namespace talk::testing
