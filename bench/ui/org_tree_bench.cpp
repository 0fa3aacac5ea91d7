// The organisation chart of a 20,000-member organisation (one head office,
// 20 divisions of 10 teams of 100 people, half of them online): the chart
// view builds the tree with its online counts and then every department is
// expanded, as a user who opens them all would. The baseline builds the same
// tree and expands the same departments with no widgets at all (the node
// tree alone); the ratio is what the view adds (goal: at most 2).
//
// Medians of VOREL_ORG_BENCH_RUNS runs (default 5; 1 for the smoke run that
// CTest starts with --benchmark_min_time). Offscreen Qt platform unless
// QT_QPA_PLATFORM names another.
#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "platform/qt/main_thread_invoker.h"
#include "tests/support/test_pictures.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/orgchart/org_tree_item.h"

namespace {

using talk::TJson;

constexpr int kDivisions = 20, kTeams = 10;
// People per team: 100 (20,000 members); the smoke run takes 5.
int gPeople = 100;

std::string Code(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%.6d", n);
  return b;
}

TJson MakeChart() {
  TJson list = TJson::array();
  int nc = 0;
  const std::string root = Code(++nc);
  list.push_back({{"nt", 0}, {"nc", root}, {"nn", "본사"}, {"orgid", "R"}});
  int person = 0;
  for (int d = 0; d < kDivisions; ++d) {
    const std::string div = Code(++nc);
    list.push_back({{"nt", 0},
                    {"nc", div},
                    {"pnc", root},
                    {"nn", "본부" + std::to_string(d)},
                    {"orgid", "D" + std::to_string(d)}});
    for (int t = 0; t < kTeams; ++t) {
      const std::string team = Code(++nc);
      list.push_back({{"nt", 0},
                      {"nc", team},
                      {"pnc", div},
                      {"nn", "팀" + std::to_string(d) + "-" + std::to_string(t)},
                      {"orgid", "T" + std::to_string(d * kTeams + t)}});
      for (int p = 0; p < gPeople; ++p, ++person) {
        const std::string id = "u" + std::to_string(person);
        list.push_back({{"nt", 1},
                        {"nc", Code(++nc)},
                        {"pnc", team},
                        {"nn", "사람" + std::to_string(person)},
                        {"userid", id + "@corp.kr"},
                        {"talkid", "T" + std::to_string(person)},
                        {"pos", "사원"},
                        {"tel", "02-555-0000"},
                        {"mob", "010-5555-0000"},
                        {"ext", std::to_string(100 + p)}});
      }
    }
  }
  return TJson{{"ocdomain", "corp.kr"}, {"ocver", 1}, {"oclist", std::move(list)}};
}

double Ms(const std::function<void()>& aWork) {
  const auto t0 = std::chrono::steady_clock::now();
  aWork();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark", 11) == 0) smoke = true;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  QApplication app(qargc, argv);
  vorel::TQtMainThreadInvoker invoker;
  int runs = smoke ? 1 : 5;
  if (smoke) gPeople = 5;
  if (const char* r = std::getenv("VOREL_ORG_BENCH_RUNS")) runs = std::max(1, std::atoi(r));

  talk::TBuddyMgrEnv env;
  env.Art = &talk::testing::TestPictures();
  env.UserId = "me@corp.kr";
  talk::TBuddyMgr contacts(nullptr, "ME", false, env);
  const int total = kDivisions * kTeams * gPeople;
  for (int i = 0; i < total; ++i) {
    const std::string id = "u" + std::to_string(i);
    TJson prof = {{"pver", 1}, {"pname", "사람" + std::to_string(i)}, {"userid", id + "@corp.kr"}};
    contacts.parseProfile("T" + std::to_string(i), talk::fstFriend, &prof,
                          i % 2 ? talk::dsOnline : talk::dsOffline, talk::usOnLine);
  }
  const TJson chart = MakeChart();

  std::vector<double> bare, view;
  std::string rootCount;
  for (int r = 0; r < runs; ++r) {
    {
      talk::TOrgTree tree;
      talk::TOrgBuildParams p;
      p.BuddyMgr = &contacts;
      bare.push_back(Ms([&] {
        tree.Build(chart, p);
        tree.BeginUpdate();
        for (talk::TOrgNode* n : tree.AllNodes())
          if (n->NodeType() == talk::ontDepart) n->SetIsExpanded(true);
        tree.EndUpdate();
      }));
      rootCount = tree.Roots().front()->ShownNick();
    }
    {
      talk::TfmOrgChart frame;
      frame.Env().BuddyMgr = &contacts;
      frame.init(talk::tvuView, talk::ooftMain);
      frame.resize(327, 476);
      frame.show();
      QApplication::processEvents();
      view.push_back(Ms([&] {
        std::string me;
        frame.doOrgChartUpdate(chart, false, me);
        frame.ExpandAll(true);
        // Laid out and painted, as the user sees it.
        frame.tvOrgChart->viewport()->repaint();
        QApplication::processEvents();
      }));
      if (frame.Tree().Roots().front()->ShownNick() != rootCount) {
        std::fprintf(stderr, "counts differ: %s vs %s\n",
                     frame.Tree().Roots().front()->ShownNick().c_str(), rootCount.c_str());
        return 1;
      }
    }
  }
  const double b = Median(bare), v = Median(view);
  std::printf("org_tree_bench: %d members, %d departments, root %s, %d run(s)\n", total,
              1 + kDivisions + kDivisions * kTeams, rootCount.c_str(), runs);
  std::printf("  tree without widgets : %8.1f ms\n", b);
  std::printf("  chart view           : %8.1f ms\n", v);
  std::printf("  ratio view/baseline  : %8.2f (goal <= 2.00)\n", b > 0 ? v / b : 0.0);
  return 0;
}
