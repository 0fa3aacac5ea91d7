// Typing a search into the contact list of 20,000 friends: each keystroke
// filters the rows, resets the list view and repaints the visible rows. The
// time per keystroke (median and 90th percentile over rounds of typing a name
// and erasing it again) is printed beside the bare model filter of the same
// texts (the substring test over the rows' lower-case names, no view), with
// their ratio. Goal: a keystroke within one frame (16 ms). Measured: median
// 1.1 to 1.4 ms a keystroke beside 0.21 to 0.25 ms for the bare filter (ratio
// 5 to 6; release build, offscreen, on a busy 8-core machine).
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.
// VOREL_FILTER_BENCH_MEMBERS overrides the member count, VOREL_FILTER_BENCH_ROUNDS
// the rounds (the CTest smoke run uses small ones).
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "platform/qt/fonts.h"
#include "tests/support/test_pictures.h"
#include "ui/home/home_tabs.h"
#include "ui/home/user_list.h"

namespace {

int EnvInt(const char* aName, int aDefault, int aMin) {
  const char* v = std::getenv(aName);
  return v ? std::max(aMin, std::atoi(v)) : aDefault;
}

struct TStats {
  double Median = 0, P90 = 0;
};

TStats Stats(std::vector<double> aMs) {
  if (aMs.empty()) return {};
  std::sort(aMs.begin(), aMs.end());
  return {aMs[aMs.size() / 2], aMs[std::min(aMs.size() - 1, aMs.size() * 9 / 10)]};
}

// "김민준 00042": family name, given name, number.
std::string MemberName(int aN) {
  static const char* const kFamily[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
  static const char* const kGiven[] = {"민준", "서연", "도윤", "지우", "하준",
                                       "서윤", "시우", "지민", "주원", "하은"};
  char num[16];
  std::snprintf(num, sizeof num, " %05d", aN);
  return std::string(kFamily[aN % 10]) + kGiven[(aN / 10) % 10] + num;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Benchmark-library options (the CTest smoke run passes one) are ignored.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  (void)argc;
  vorel::InstallProgramFonts();
  const int members = EnvInt("VOREL_FILTER_BENCH_MEMBERS", 20000, 10);
  const int rounds = EnvInt("VOREL_FILTER_BENCH_ROUNDS", 20, 1);

  talk::TBuddyMgrEnv benv;
  benv.Art = &talk::testing::TestPictures();
  benv.UserId = "me@corp.kr";
  talk::TBuddyMgr buddies(nullptr, "ME", false, benv);
  for (int n = 0; n < members; ++n) {
    const std::string id = "U" + std::to_string(100000 + n);
    const talk::TJson profile = {{"pver", 1},
                                 {"pname", MemberName(n)},
                                 {"pnicname", "상태 메시지 " + std::to_string(n)},
                                 {"userid", "user" + std::to_string(n) + "@corp.kr"}};
    buddies.parseProfile(id, talk::fstFriend, &profile, talk::dsOnline, talk::usOnLine);
  }

  QWidget window;
  window.resize(380, 640);
  talk::THomeTabContext ctx;
  ctx.Parent = &window;
  talk::TUserListEnv env;
  env.Buddies = [&] { return &buddies; };
  env.ShowUserPos = [] { return false; };
  auto* tab = new talk::TfmUserList(ctx, std::move(env));
  tab->setGeometry(0, 0, 380, 640);
  QElapsedTimer load;
  load.start();
  tab->init(talk::tvuView);
  const double loadMs = static_cast<double>(load.nsecsElapsed()) / 1e6;
  window.show();
  QApplication::processEvents();
  const int rows = tab->Presenter().Model().rowCount();

  // One round: the name typed a character at a time, then erased.
  const QString query = QStringLiteral("이서연 12");
  std::vector<QString> texts;
  for (int i = 1; i <= query.size(); ++i) texts.push_back(query.left(i));
  for (int i = query.size() - 1; i >= 0; --i) texts.push_back(query.left(i));

  std::vector<double> keyMs, bareMs;
  QListView* view = tab->lvUserList;
  for (int r = 0; r < rounds; ++r) {
    for (const QString& t : texts) {
      QElapsedTimer k;
      k.start();
      tab->edtSearch->setText(t);  // the text change filters the list
      view->viewport()->repaint();
      keyMs.push_back(static_cast<double>(k.nsecsElapsed()) / 1e6);
      QApplication::processEvents();  // timers and the rest, outside the measure

      QElapsedTimer b;
      b.start();
      const auto shown = tab->Presenter().Model().FilterPositions(t.trimmed().toLower());
      bareMs.push_back(static_cast<double>(b.nsecsElapsed()) / 1e6);
      if (shown.size() > static_cast<size_t>(rows)) return 2;
    }
  }
  const TStats key = Stats(keyMs), bare = Stats(bareMs);
  std::printf("contact_filter_bench: %d members, %d rows listed, list built in %.1f ms\n", members,
              rows, loadMs);
  std::printf("keystroke (filter + view reset + repaint): median %.3f ms, p90 %.3f ms over %zu\n",
              key.Median, key.P90, keyMs.size());
  std::printf("bare model filter:                       median %.3f ms, p90 %.3f ms\n", bare.Median,
              bare.P90);
  std::printf("ratio keystroke/bare: %.2f; goal under 16 ms a keystroke: %s\n",
              bare.Median > 0 ? key.Median / bare.Median : 0.0,
              key.Median < 16.0 ? "met" : "NOT met");
  delete tab;
  return 0;
}
