// The profile-picture download manager with a fake fetch: jobs rotate over
// the eight downloaders, a repeated request is fetched once until a minute
// passes without any accepted job, finished pictures reach the callback as
// 58-pixel PNGs with one completion message per subscribed view, and the
// manager can be ended while downloads and reports are under way.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

std::string PtdPng(int aW, int aH) {
  QImage img(aW, aH, QImage::Format_ARGB32);
  img.fill(QColor(200, 30, 90));
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Records every fetch: the downloader and the address.
struct PtdFetchLog {
  std::mutex Lock;
  std::vector<std::pair<int, std::string>> Calls;
  std::string Body;  // empty: the fetch fails
  std::atomic<int> Count{0};

  TProfThumbFetch Fetch() {
    return
        [this](int aIndex, const std::string& aUrl, std::string& aBody, const std::atomic<bool>&) {
          {
            std::lock_guard<std::mutex> lock(Lock);
            Calls.emplace_back(aIndex, aUrl);
            aBody = Body;
          }
          ++Count;
          return !aBody.empty();
        };
  }
  int IndexOf(const std::string& aUrl) {
    std::lock_guard<std::mutex> lock(Lock);
    for (const auto& [i, u] : Calls)
      if (u == aUrl) return i;
    return -1;
  }
  int Times(const std::string& aUrl) {
    std::lock_guard<std::mutex> lock(Lock);
    int n = 0;
    for (const auto& c : Calls) n += c.second == aUrl;
    return n;
  }
};

std::unique_ptr<TProfDLObj> PtdJob(const std::string& aTalkId, int aVer,
                                   EProfDLNotiType aType = pdlntNoNoti, TProfDLNodeRef aNode = {}) {
  return std::make_unique<TProfDLObj>(aTalkId, aVer,
                                      "http://pics/" + aTalkId + "/" + std::to_string(aVer), aType,
                                      std::move(aNode));
}

class ProfThumbNailDLMgrTest : public ::testing::Test {
 protected:
  void TearDown() override { TProfThumbNailDLMgr::Deinit(); }
  vorel::THandPumpedInvoker main;
  PtdFetchLog log;
};

TEST_F(ProfThumbNailDLMgrTest, NineJobsRotateOverTheEightDownloaders) {
  TProfThumbNailDLSettings s;
  s.Fetch = log.Fetch();
  TProfThumbNailDLMgr::Init([](TProfDLObjList&) {}, s);
  for (int i = 0; i < 9; ++i) TProfThumbNailDLMgr::PutDLObj(PtdJob("T" + std::to_string(i), 1));
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return log.Count.load() == 9; }));
  const int want[] = {1, 2, 3, 4, 5, 6, 7, 0, 1};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(log.IndexOf("http://pics/T" + std::to_string(i) + "/1"), want[i]) << i;
}

TEST_F(ProfThumbNailDLMgrTest, RepeatedRequestIsDroppedUntilAQuietMinute) {
  vorel::ManualClock clock;
  vorel::ScopedClock scoped(clock);
  TProfThumbNailDLSettings s;
  s.Fetch = log.Fetch();  // every fetch fails: no report is needed here
  TProfThumbNailDLMgr::Init([](TProfDLObjList&) {}, s);
  // Each step: time passed since the previous step, the job, and whether it
  // is accepted (and so fetched).
  struct Step {
    std::chrono::milliseconds After;
    std::string TalkId;
    int Ver;
    bool Accepted;
  };
  std::vector<Step> steps = {
      {0s, "A", 1, true},
      {5s, "A", 1, false},  // a few seconds later: fetched once
      {0s, "A", 2, true},   // another version is another request
      // Other contacts keep coming, 30 s apart: A/1 stays remembered long
      // after the 60 s since it was accepted.
      {30s, "B", 1, true},
      {30s, "A", 1, false},  // 65 s after A/1 was accepted
      {1s, "C", 1, true},
      {59s, "A", 1, false},  // 125 s after A/1, 59 s after the last accepted
      {1s, "D", 1, true},
      // A dropped request does not count as accepted: 60.9 s after the last
      // accepted job is still within the minute, and its drop does not start
      // a new one.
      {60900ms, "A", 1, false},
      // 61 s quiet: everything forgotten. (B first: had the drop above
      // forgotten A/1 and taken it, the two would go to each other's
      // downloaders.)
      {100ms, "B", 1, true},
      {0s, "A", 1, true},
      {2s, "B", 1, false},
      // Only what came after the quiet minute is remembered.
      {0s, "C", 1, true},
      {0s, "A", 1, false},
  };
  // Last, a new job for each downloader: each one fetches its jobs in
  // order, so once these are fetched every job before them was.
  for (int i = 0; i < TProfThumbNailDLMgr::cDownloaderCount; ++i)
    steps.push_back({0s, "Z" + std::to_string(i), 1, true});
  // An accepted job goes to the next downloader in turn; a dropped one
  // that was taken would move every later job to another downloader.
  std::vector<std::pair<int, std::string>> want;
  for (const Step& st : steps) {
    clock.Advance(st.After);
    TProfThumbNailDLMgr::PutDLObj(PtdJob(st.TalkId, st.Ver));
    if (st.Accepted)
      want.emplace_back(int(want.size() + 1) % TProfThumbNailDLMgr::cDownloaderCount,
                        "http://pics/" + st.TalkId + "/" + std::to_string(st.Ver));
  }
  ASSERT_TRUE(vorel::WaitUntilTrue([&] {
    std::lock_guard<std::mutex> lock(log.Lock);
    return std::all_of(want.end() - TProfThumbNailDLMgr::cDownloaderCount, want.end(),
                       [&](const auto& w) {
                         return std::find(log.Calls.begin(), log.Calls.end(), w) != log.Calls.end();
                       });
  }));
  std::lock_guard<std::mutex> lock(log.Lock);
  auto got = log.Calls;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(ProfThumbNailDLMgrTest, FinishedPicturesReachTheCallbackAndTheSubscribedViews) {
  log.Body = PtdPng(120, 80);
  TProfThumbNailDLSettings s;
  s.Fetch = log.Fetch();
  s.ReportInterval = 5ms;
  std::vector<std::pair<std::string, std::string>> got;  // talk id, picture
  TProfThumbNailDLMgr::Init(
      [&](TProfDLObjList& aList) {
        for (const auto& j : aList) got.emplace_back(j->TalkID, j->PicBase64);
      },
      s);
  std::vector<std::string> mainMsgs, dlgMsgs;
  auto nodeA = std::make_shared<int>(1);
  const int mainSub =
      TProfThumbNailDLMgr::Subscribe(pdlntMainOrg, [&](const void*, const TProfDLMsgOrg& aMsg) {
        EXPECT_NE(dynamic_cast<const TProfDLMsgMainOrg*>(&aMsg), nullptr);
        auto node = aMsg.NodeItem.lock();
        mainMsgs.push_back(aMsg.TalkID +
                           (node ? ":" + std::to_string(*static_cast<int*>(node.get())) : ":gone"));
      });
  const int dlgSub = TProfThumbNailDLMgr::Subscribe(
      ptlntDlgOrg, [&](const void*, const TProfDLMsgOrg& aMsg) { dlgMsgs.push_back(aMsg.TalkID); });
  EXPECT_GT(mainSub, 0);
  EXPECT_GT(dlgSub, 0);
  EXPECT_EQ(TProfThumbNailDLMgr::Subscribe(pdlntNoNoti, [](const void*, const TProfDLMsgOrg&) {}),
            0);

  TProfThumbNailDLMgr::PutDLObj(PtdJob("A", 1, pdlntMainOrg, nodeA));
  TProfThumbNailDLMgr::PutDLObj(PtdJob("B", 1, ptlntDlgOrg));
  TProfThumbNailDLMgr::PutDLObj(PtdJob("C", 1, pdlntNoNoti));
  {
    auto nodeGone = std::make_shared<int>(2);
    TProfThumbNailDLMgr::PutDLObj(PtdJob("D", 1, pdlntMainOrg, nodeGone));
  }
  ASSERT_TRUE(main.PumpUntil([&] { return got.size() == 4; }, 10s));
  std::sort(got.begin(), got.end());
  for (const auto& [id, pic] : got) {
    QImage img;
    ASSERT_TRUE(img.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(pic)), "PNG"))
        << id;
    EXPECT_EQ(img.width(), 58);
    EXPECT_EQ(img.height(), 58);
  }
  std::sort(mainMsgs.begin(), mainMsgs.end());
  EXPECT_EQ(mainMsgs, (std::vector<std::string>{"A:1", "D:gone"}));
  EXPECT_EQ(dlgMsgs, std::vector<std::string>{"B"});

  // Unsubscribed views hear nothing more.
  TProfThumbNailDLMgr::Unsubscribe(pdlntMainOrg, mainSub);
  TProfThumbNailDLMgr::Unsubscribe(pdlntMainOrg, dlgSub);  // wrong type: stays
  TProfThumbNailDLMgr::PutDLObj(PtdJob("E", 1, pdlntMainOrg));
  TProfThumbNailDLMgr::PutDLObj(PtdJob("F", 1, ptlntDlgOrg));
  ASSERT_TRUE(main.PumpUntil([&] { return got.size() == 6; }, 10s));
  EXPECT_EQ(mainMsgs.size(), 2u);
  EXPECT_EQ(dlgMsgs, (std::vector<std::string>{"B", "F"}));
}

TEST_F(ProfThumbNailDLMgrTest, FailedOrBrokenPicturesGiveNothing) {
  TProfThumbNailDLSettings s;
  s.ReportInterval = 5ms;
  s.Fetch = [](int, const std::string& aUrl, std::string& aBody, const std::atomic<bool>&) {
    if (aUrl.find("/bad/") != std::string::npos) aBody = "not a picture";
    if (aUrl.find("/ok/") != std::string::npos) aBody = PtdPng(10, 10);
    return !aBody.empty();  // "/empty/": no body
  };
  std::vector<std::string> got;
  int messages = 0;
  TProfThumbNailDLMgr::Init(
      [&](TProfDLObjList& aList) {
        for (const auto& j : aList) got.push_back(j->TalkID);
      },
      s);
  TProfThumbNailDLMgr::Subscribe(pdlntMainOrg,
                                 [&](const void*, const TProfDLMsgOrg&) { ++messages; });
  for (const char* id : {"bad", "empty", "ok"})
    TProfThumbNailDLMgr::PutDLObj(PtdJob(id, 1, pdlntMainOrg));
  ASSERT_TRUE(main.PumpUntil([&] { return !got.empty(); }, 10s));
  main.PumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(got, std::vector<std::string>{"ok"});
  EXPECT_EQ(messages, 1);
}

TEST_F(ProfThumbNailDLMgrTest, WithoutAnInstanceNothingHappens) {
  TProfThumbNailDLMgr::PutDLObj(PtdJob("A", 1));
  EXPECT_EQ(TProfThumbNailDLMgr::Subscribe(pdlntMainOrg, [](const void*, const TProfDLMsgOrg&) {}),
            0);
  EXPECT_FALSE(TProfThumbNailDLMgr::Initialized());
  TProfThumbNailDLMgr::Deinit();
  TProfThumbNailDLMgr::Init([](TProfDLObjList&) {});
  TProfThumbNailDLMgr::Init([](TProfDLObjList&) { FAIL(); });  // a second call does nothing
  EXPECT_TRUE(TProfThumbNailDLMgr::Initialized());
}

// Ending the manager while downloaders, the reporter and queued reports are
// busy; and ending it from inside its own callback.
class ProfThumbNailDLMgrRace : public ProfThumbNailDLMgrTest {};

TEST_F(ProfThumbNailDLMgrRace, EndedWhileDownloadsAndReportsRun) {
  log.Body = PtdPng(16, 16);
  for (int round = 0; round < 5; ++round) {
    TProfThumbNailDLSettings s;
    s.Fetch = log.Fetch();
    s.ReportInterval = 1ms;
    std::atomic<int> delivered{0};
    TProfThumbNailDLMgr::Init(
        [&](TProfDLObjList& aList) { delivered += static_cast<int>(aList.size()); }, s);
    for (int i = 0; i < 300; ++i)
      TProfThumbNailDLMgr::PutDLObj(PtdJob("T" + std::to_string(i), round));
    main.PumpUntil([&] { return delivered.load() > 0; }, 10s);
    TProfThumbNailDLMgr::Deinit();
    main.PumpAll();  // queued reports of the ended manager do nothing
  }
  // Ended from its own callback: the report finishes, then the manager goes.
  TProfThumbNailDLSettings s;
  s.Fetch = log.Fetch();
  s.ReportInterval = 1ms;
  int calls = 0;
  TProfThumbNailDLMgr::Init(
      [&](TProfDLObjList& aList) {
        ++calls;
        EXPECT_FALSE(aList.empty());
        TProfThumbNailDLMgr::Deinit();
      },
      s);
  TProfThumbNailDLMgr::Subscribe(pdlntMainOrg, [](const void*, const TProfDLMsgOrg&) {});
  for (int i = 0; i < 50; ++i)
    TProfThumbNailDLMgr::PutDLObj(PtdJob("U" + std::to_string(i), 1, pdlntMainOrg));
  ASSERT_TRUE(main.PumpUntil([&] { return calls > 0; }, 10s));
  EXPECT_FALSE(TProfThumbNailDLMgr::Initialized());
  main.PumpAll();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace talk
