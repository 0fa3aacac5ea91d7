// The update download's worker against its owner on another thread: the
// owner reads the status and texts and stops the download while the worker
// fetches from the loopback talk server (ThreadSanitizer runs these).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/comm/agents/manifest_signer.h"
#include "tests/support/peer_process.h"
#include "ui/update/upd_downloader.h"

namespace talk {
namespace {

namespace fs = std::filesystem;

// Each test runs a real server process over a directory tree of its own. The process id in the
// path keeps parallel test processes apart, and the server reads from update/ while the downloader
// writes to dl/.
class UpdDownloaderRace : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("upd_race_" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir / "update" / "pkgs" / "V7");
    fs::create_directories(FDir / "dl");
    // 8 << 20 is 8,388,608 bytes. Job() takes its digest from this same string, so the job and the
    // served file agree.
    FBytes = std::string(8 << 20, 'q');
    // The stream is a temporary that closes at the end of the statement, so the package is
    // completely written before the server starts.
    std::ofstream(FDir / "update" / "pkgs" / "V7" / "pkg.deb", std::ios::binary) << FBytes;
    FServer = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [this](const std::string& aAddr) {
          return std::vector<std::string>{"--address", aAddr, "--update-dir",
                                          (FDir / "update").string()};
        },
        FAddr);
    ASSERT_TRUE(FServer);
  }
  void TearDown() override {
    // The server goes first, so that nothing is serving from the tree while it is removed.
    FServer.reset();
    fs::remove_all(FDir);
  }
  TUpdDownloadJob Job() const {
    TUpdDownloadJob job;
    job.Decision.Update = true;
    job.Decision.Version = "2.0.0";
    job.Decision.Package = "pkg.deb";
    job.Decision.PackageSha256 = test::Sha256Hex(FBytes);
    job.DownloadURL = "http://" + FAddr + ":7088/pkgs/V7/";
    job.SaveDir = (FDir / "dl").string() + "/";
    return job;
  }

  fs::path FDir;
  std::string FAddr, FBytes;
  std::unique_ptr<vorel::test::PeerProcess> FServer;
};

TEST_F(UpdDownloaderRace, TheOwnerReadsWhileTheWorkerDownloadsAndVerifies) {
  TUpdDownloader dl(Job());
  std::atomic<int> lastPercent{0};
  dl.OnPercent = [&](int aPercent) { lastPercent = aPercent; };
  std::atomic<bool> stop{false};
  std::thread worker([&] { dl.StartDL(stop); });
  // Only success or error ends the loop. The two discarded reads are there to overlap with the
  // worker's writes to the same texts.
  while (dl.Status() != EDLProgStatus::dlpSuccess && dl.Status() != EDLProgStatus::dlpError) {
    (void)dl.DLError();
    (void)dl.SavePath();
    std::this_thread::yield();
  }
  // After the join the worker writes no more, so the checks below see final values.
  worker.join();
  EXPECT_EQ(dl.Status(), EDLProgStatus::dlpSuccess) << dl.DLError();
  EXPECT_EQ(lastPercent.load(), 100);
  EXPECT_EQ(dl.SavePath(), (FDir / "dl" / "pkg.deb").string());
}

TEST_F(UpdDownloaderRace, AStopFromTheOwnerEndsTheWorkerWithoutAResult) {
  // With 0 the stop may come before the worker has begun; the longer delays let it get further.
  for (int delayMs : {0, 2, 10}) {
    TUpdDownloader dl(Job());
    std::atomic<bool> stop{false};
    std::thread worker([&] { dl.StartDL(stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    stop = true;
    worker.join();
    // Either it was done before the stop (and then verified), or it ended
    // without a result and without a file.
    if (dl.Status() == EDLProgStatus::dlpSuccess) {
      EXPECT_TRUE(VerifyPackageSha256(dl.SavePath(), test::Sha256Hex(FBytes)));
    } else {
      EXPECT_NE(dl.Status(), EDLProgStatus::dlpError) << dl.DLError();
      EXPECT_TRUE(dl.SavePath().empty());
    }
    // Clears the way for the next round; a file that does not exist is no error here.
    fs::remove(FDir / "dl" / "pkg.deb");
  }
}

}  // namespace
}  // namespace talk
