/*
 * Checks how a peer's file name becomes a free path in the store folder, and how byte counts
 * become sparse progress reports. The name tests run from a pure string check to
 * ChooseFreeLocalName against a real temporary folder, where files touched beforehand decide which
 * candidate is left. A manual clock fixes the time, so the time-stamped fallback name can be
 * computed in the test. The progress tests feed begin and work events to THttpFileProgress and
 * compare the list its handler collected, which must start with the begin report.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "comm/agents/file_transfer_rules.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

// A private store folder per test, removed with everything in it.
class FtrStoreDir {
 public:
  FtrStoreDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-store-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so it needs the writable data() of a
    // local string; the finished path is then copied to FPath.
    FPath = ::mkdtemp(tmpl.data());
  }
  ~FtrStoreDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }
  // The temporary stream is closed at the end of the statement, so the file is there before the
  // next call looks for it.
  void Touch(const std::string& aName) const { std::ofstream(FPath + "/" + aName) << "x"; }

 private:
  std::string FPath;
};

// ---- Safe base names

TEST(FileTransferNames, SafeBaseName) {
  // Slash and backslash both end a folder part, whatever the platform. Dots are refused only as
  // the whole names "." and "..", so "..." and ".hidden" pass.
  const std::pair<const char*, const char*> kept[] = {
      {"report.pdf", "report.pdf"},
      {"dir/sub/report.pdf", "report.pdf"},
      {"C:\\Users\\kim\\report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"/abs/path/a b.txt", "a b.txt"},
      {"사진 1.png", "사진 1.png"},
      {"...", "..."},
      {".hidden", ".hidden"},
  };
  for (const auto& [in, out] : kept) EXPECT_EQ(SafeFileBaseName(in), out) << in;

  // Nothing is repaired here: a name with a control character throws instead of losing that
  // character. The embedded NUL needs the explicit length 5, since a plain literal would stop at
  // "nul", an ordinary name.
  const std::string refused[] = {
      "",
      ".",
      "..",
      "a/..",
      "a\\..",
      "dir/",
      "dir\\",
      "/",
      "a\nb.txt",
      "tab\t.txt",
      std::string("nul\0x", 5),
      "del\x7f",
      "esc\x1b[0m.txt",
      std::string(256, 'n'),
  };
  for (const std::string& in : refused)
    EXPECT_THROW(SafeFileBaseName(in), std::invalid_argument) << "[" << in << "]";
  // 255 is the longest length accepted; the 256 characters above are one too many.
  EXPECT_EQ(SafeFileBaseName(std::string(255, 'n')).size(), 255u);
}

// ---- Free local name

std::string FtrTimePrefix(std::chrono::system_clock::time_point aNow) {
  // tm_year counts from 1900 and tm_mon from 0, so December 2026 (126 and 11) prints as 2612. In a
  // UTC zone the moment used below gives 261214160203.
  const time_t t = std::chrono::system_clock::to_time_t(aNow);
  struct tm lt {};
  localtime_r(&t, &lt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", lt.tm_year % 100, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  return buf;
}

TEST(FileTransferNames, FreeLocalNameTable) {
  // 2026-12-14 16:02:03.250 UTC; the time prefix is local time.
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797264123250));
  vorel::ManualClock clock(now);
  vorel::ScopedClock scoped(clock);
  const std::string p1 = "사본 ", stamped = FtrTimePrefix(now) + "_a.txt";
  // The plain name and one to four copies of the prefix; once these five are taken, only the
  // stamped name remains.
  const std::vector<std::string> all5 = {"a.txt", p1 + "a.txt", p1 + p1 + "a.txt",
                                         p1 + p1 + p1 + "a.txt", p1 + p1 + p1 + p1 + "a.txt"};
  struct Row {
    std::vector<std::string> existing;
    std::string expected;  // empty: no free name
  };
  std::vector<Row> rows = {
      {{}, "a.txt"},
      {{"a.txt"}, p1 + "a.txt"},
      {{"a.txt", p1 + "a.txt"}, p1 + p1 + "a.txt"},
      {{"a.txt", p1 + "a.txt", p1 + p1 + "a.txt"}, p1 + p1 + p1 + "a.txt"},
      {{"a.txt", p1 + "a.txt", p1 + p1 + "a.txt", p1 + p1 + p1 + "a.txt"},
       p1 + p1 + p1 + p1 + "a.txt"},
      {all5, stamped},
      // The first free candidate wins, gaps included.
      {{p1 + "a.txt"}, "a.txt"},
      {{"a.txt", p1 + p1 + "a.txt"}, p1 + "a.txt"},
      // Other names do not matter.
      {{"b.txt", "A.txt", p1 + "b.txt"}, "a.txt"},
  };
  // With the stamped name taken as well there is no further candidate, and the result is an empty
  // string.
  Row full{all5, ""};
  full.existing.push_back(stamped);
  rows.push_back(full);

  for (const Row& r : rows) {
    SCOPED_TRACE("expected [" + r.expected + "] with " + std::to_string(r.existing.size()));
    FtrStoreDir store;
    for (const std::string& name : r.existing) store.Touch(name);
    // An empty expectation must stay empty and not turn into the bare folder path.
    const std::string want = r.expected.empty() ? "" : store.Path() + "/" + r.expected;
    // The three calls share one folder and expect the same answer, so choosing a name must not
    // create the file.
    EXPECT_EQ(ChooseFreeLocalName(store.Path(), "a.txt"), want);
    EXPECT_EQ(ChooseFreeLocalName(store.Path() + "/", "a.txt"), want);
    // A peer's path is reduced to its base name first.
    EXPECT_EQ(ChooseFreeLocalName(store.Path(), "../../x/a.txt"), want);
  }
}

TEST(FileTransferNames, FreeLocalNameCountsEverythingAsTakenAndRefusesUnsafeNames) {
  FtrStoreDir store;
  std::filesystem::create_directory(store.Path() + "/a.txt");
  // The link's target does not exist. A check that follows links would call this name free, yet
  // the link occupies it, so the third candidate is expected.
  std::filesystem::create_symlink(store.Path() + "/nowhere", store.Path() + "/사본 a.txt");
  EXPECT_EQ(ChooseFreeLocalName(store.Path(), "a.txt"), store.Path() + "/사본 사본 a.txt");
  EXPECT_THROW(ChooseFreeLocalName(store.Path(), ".."), std::invalid_argument);
  EXPECT_THROW(ChooseFreeLocalName(store.Path(), "x/"), std::invalid_argument);
  EXPECT_THROW(ChooseFreeLocalName(store.Path(), "bad\r\n"), std::invalid_argument);
}

// ---- Progress

TEST(FileTransferProgress, ReportsOnlyStepsOfMoreThanThreePercent) {
  struct Row {
    std::int64_t total;
    std::vector<std::int64_t> counts;
    std::vector<int> working;  // percents reported as hwtWorking
  };
  std::vector<std::int64_t> byOne;
  for (int i = 1; i <= 100; ++i) byOne.push_back(i);
  std::vector<int> everyFour;
  for (int p = 4; p <= 100; p += 4) everyFour.push_back(p);
  // A step is reported when it is more than 3 above the last reported one: after 4, 7 is skipped
  // (3 more) and 8 is reported (4 more). Skipped steps do not move the mark, so single steps still
  // add up to a report.
  const Row rows[] = {
      {100, {1, 3, 4}, {4}},
      {100, {4, 7, 8, 9, 12}, {4, 8, 12}},
      {100, {3, 100}, {100}},
      {100, byOne, everyFour},
      // Rounding half to even: 4.5 % is 4, 8.5 % is 8.
      {200, {9, 17}, {4, 8}},
      // 3.5 % rounds to 4.
      {200, {7}, {4}},
      // No total: always 0 %, nothing reported after the begin.
      {0, {0, 10, 500}, {}},
      // A 50 MiB body in 16 KiB pieces.
      {50 << 20, {}, everyFour},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("total " + std::to_string(r.total));
    std::vector<std::pair<THttpWorkType, int>> reports;
    THttpFileProgress progress(
        [&](THttpWorkType aType, int aPercent) { reports.emplace_back(aType, aPercent); },
        THttpWorkMode::wmWrite);
    progress.Reset();
    progress.WorkBegin(THttpWorkMode::wmWrite, r.total);
    std::vector<std::int64_t> counts = r.counts;
    // Empty counts stand for a generated series. 50 MiB makes 3200 pieces of about 0.03 % each, so
    // no whole percent is jumped over and the reports fall on 4, 8 and so on to 100.
    if (counts.empty())
      for (std::int64_t c = 16 << 10; c <= r.total; c += 16 << 10) counts.push_back(c);
    for (const std::int64_t c : counts) {
      progress.Work(THttpWorkMode::wmWrite, c);
      // The other direction (the reply of an upload) never counts.
      progress.Work(THttpWorkMode::wmRead, r.total);
    }
    // Fatal on failure, because reports[0] is read next.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], std::make_pair(hwtBegin, 0));
    std::vector<int> working;
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].first, hwtWorking);
      working.push_back(reports[i].second);
    }
    EXPECT_EQ(working, r.working);
  }
}

TEST(FileTransferProgress, DirectionAndReset) {
  std::vector<std::pair<THttpWorkType, int>> reports;
  THttpFileProgress progress(
      [&](THttpWorkType aType, int aPercent) { reports.emplace_back(aType, aPercent); });
  // Downloads (the default direction) ignore the request body's events.
  progress.WorkBegin(THttpWorkMode::wmWrite, 100);
  progress.Work(THttpWorkMode::wmWrite, 50);
  EXPECT_TRUE(reports.empty());
  progress.WorkBegin(THttpWorkMode::wmRead, 1000);
  progress.Work(THttpWorkMode::wmRead, 500);
  // A new connection starts from 0 again: no total until its work begins,
  // and the next step counts from 0.
  progress.Reset();
  // 900 of the old total would be 90 %, but after Reset there is no total and nothing is reported.
  progress.Work(THttpWorkMode::wmRead, 900);
  progress.WorkBegin(THttpWorkMode::wmRead, 1000);
  // 40 of 1000 is 4 %, a full step from 0. Measured from the earlier 50 it would be no advance and
  // would go unreported.
  progress.Work(THttpWorkMode::wmRead, 40);
  const std::vector<std::pair<THttpWorkType, int>> want = {
      {hwtBegin, 0}, {hwtWorking, 50}, {hwtBegin, 0}, {hwtWorking, 4}};
  EXPECT_EQ(reports, want);
  // Without a handler nothing breaks; counts beyond the total stay at 100.
  THttpFileProgress silent;
  silent.WorkBegin(THttpWorkMode::wmRead, 10);
  silent.Work(THttpWorkMode::wmRead, 25);
  reports.clear();
  THttpFileProgress beyond(
      [&](THttpWorkType aType, int aPercent) { reports.emplace_back(aType, aPercent); });
  beyond.WorkBegin(THttpWorkMode::wmRead, 10);
  beyond.Work(THttpWorkMode::wmRead, 25);
  // Both 25 and 30 of 10 are held at 100, so the second count is no new step.
  beyond.Work(THttpWorkMode::wmRead, 30);
  EXPECT_EQ(reports,
            (std::vector<std::pair<THttpWorkType, int>>{{hwtBegin, 0}, {hwtWorking, 100}}));
  // A zero total must not be divided by, and a negative count is held at 0.
  EXPECT_EQ(THttpFileProgress::Percent(1, 0), 0);
  EXPECT_EQ(THttpFileProgress::Percent(-5, 10), 0);
}

}  // namespace
}  // namespace talk
