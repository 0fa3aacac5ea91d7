// The upload and download agents against the loopback talk server's file
// server: the body it stores is the file's wire form (checked with OpenSSL),
// downloads restore the file, and every job ends with one end status; a
// refused address, a transfer cut half-way, a reply without "Filename" and a
// file name with folders leave nothing under a real name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "comm/agents/file_download_agent.h"
#include "comm/agents/file_upload_agent.h"
#include "tests/comm/enc_file_wire.h"
#include "tests/comm/noti/talk_server_peer.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

// Each test runs against a live server process, with an upload and a download agent whose status
// messages all land in one list, statuses. Uploads and downloads are only queued; their results
// reach the list when the test pumps main, so waiting for an end means pumping. The usual path is
// to write a file, upload it, take DnUrl from the end status, download through that address and
// compare the bytes. An upload and its download share a message id and a lookup returns the first
// match, so the list is cleared between the two.
std::string FtReadFile(const std::string& aPath) {
  std::ifstream f(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The error_code overload makes a missing folder give an empty list instead of an exception, so a
// store that was never created counts as empty. Sorting is needed because directory iteration has
// no fixed order.
std::vector<std::string> FtFolderNames(const std::string& aDir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(aDir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A flat copy of one status, kept because the message object dies when the progress callback
// returns. DnUrl is filled by uploads only and SaveFileName by downloads only; otherwise they stay
// empty.
struct FtStatus {
  std::string MsgID;
  THttpWorkType Work;
  int Progress;
  bool Success;
  std::string ErrMsg, DnUrl, FileName, SaveFileName;
};

class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-ft-XXXXXX").string();
    // mkdtemp writes the unique suffix over the X's in place, so it needs the writable buffer of
    // tmpl.
    dir = ::mkdtemp(tmpl.data());
    // The closing slash matters: tests build paths as store + name. The folder itself is not
    // created here.
    store = dir + "/store/";
    up = std::make_unique<TClientHttpUploadAgent>();
    dn = std::make_unique<TClientHttpDownloadAgent>();
    // One handler serves both agents. The casts below find out which kind of message arrived and
    // copy the fields that only that kind has.
    auto collect = [this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
      FtStatus s{aMsg->MsgID, aMsg->WorkStatus, aMsg->Progress, aMsg->Success, aMsg->ErrMsg, "", "",
                 ""};
      if (auto* u = dynamic_cast<THttpUploadStatusMsg*>(aMsg.get())) {
        s.DnUrl = u->DnUrl;
        s.FileName = u->FileName;
      }
      if (auto* d = dynamic_cast<THttpDownloadStatusMsg*>(aMsg.get())) {
        s.FileName = d->FileName;
        s.SaveFileName = d->SaveFileName;
      }
      statuses.push_back(s);
    };
    up->OnProgress = collect;
    dn->OnProgress = collect;
    up->SetActive(true);
    dn->SetActive(true);
  }
  void TearDown() override {
    // The agents go first: their handler captures this fixture, and their workers may still be
    // using files in the folder that is removed next.
    up.reset();
    dn.reset();
    std::filesystem::remove_all(dir);
  }

  std::string Url(const std::string& aPath) const {
    return "http://" + server.Address() + ":7088" + aPath;
  }
  // The stream is a temporary, closed at the end of its statement, so the file is complete on disk
  // before its path is handed to an agent.
  std::string WriteFile(const std::string& aName, const std::string& aData) {
    const std::string path = dir + "/" + aName;
    std::ofstream(path, std::ios::binary).write(aData.data(), static_cast<long>(aData.size()));
    return path;
  }
  // Returns once the job is queued; success or failure shows up later as a status with the same
  // message id.
  void Upload(const std::string& aMsgId, const std::string& aPath, const std::string& aSecret = "",
              const std::string& aReqUrl = "") {
    up->PostFile({.MsgID = aMsgId,
                  .TalkID = test::kTalkID,
                  .RoomID = "R1",
                  .FilePath = aPath,
                  .STID = test::kStID,
                  .Authenticator = test::MakeAuthenticator(),
                  .SessKey = test::kSessKey,
                  .ReqAuthUrl = aReqUrl.empty() ? Url("/talkex/requpauth") : aReqUrl,
                  .SecretKey = aSecret});
  }
  // aName is only the name asked for. On success the status carries the name the server gives,
  // which can differ. aSecret must equal the one used for the upload, since it is part of the file
  // key.
  void Download(const std::string& aMsgId, const std::string& aName, const std::string& aDnUrl,
                const std::string& aSecret = "") {
    dn->DownloadFile({.MsgID = aMsgId,
                      .WriterTalkId = test::kTalkID,
                      .MyTalkId = test::kTalkID,
                      .RoomId = "R1",
                      .FileName = aName,
                      .DnUrl = aDnUrl,
                      .StorePath = store,
                      .STID = test::kStID,
                      .AUTH = test::MakeAuthenticator(),
                      .SessKey = test::kSessKey,
                      .ReqAuthUrl = Url("/talkex/reqdnauth"),
                      .SecretKey = aSecret,
                      .PostFileWorkType = pfwFileOpen});
  }
  // The end status of a message, once it arrived.
  const FtStatus* End(const std::string& aMsgId) const {
    // The pointer leads into statuses, so a clear or a newly arriving status can leave it
    // dangling. Tests that need the values after a clear copy the FtStatus or its DnUrl first.
    for (const FtStatus& s : statuses)
      if (s.MsgID == aMsgId && s.Work == hwtEnd) return &s;
    return nullptr;
  }
  // Statuses arrive only while this pumps. False means that no end status came within 60 s.
  bool WaitEnd(const std::string& aMsgId) {
    return main.PumpUntil([&] { return End(aMsgId) != nullptr; }, 60s);
  }
  // Each comparison adds 0 or 1. Used to show that a job ended once and not twice.
  int EndCount(const std::string& aMsgId) const {
    int n = 0;
    for (const FtStatus& s : statuses) n += s.MsgID == aMsgId && s.Work == hwtEnd;
    return n;
  }
  // The stored body of a message, from the server's "FILE STORED" line.
  std::string StoredBody(const std::string& aMsgId) {
    // The closing space keeps an id from matching a longer one that starts with it: "M1 " does not
    // match "M17 ".
    const std::string prefix = "FILE STORED " + aMsgId + " ";
    std::string path;
    server.Process().WaitFor([&](const std::vector<std::string>& aLines) {
      // The path is whatever follows the last space of the line. If several lines match, the
      // latest one wins.
      for (const std::string& l : aLines)
        if (l.rfind(prefix, 0) == 0) path = l.substr(l.rfind(' ') + 1);
      return !path.empty();
    });
    return FtReadFile(path);
  }

  // Declared first and so destroyed last: the agents deliver through it and must not outlive it.
  vorel::THandPumpedInvoker main;
  test::TalkServerPeer server;
  std::string dir, store;
  std::unique_ptr<TClientHttpUploadAgent> up;
  std::unique_ptr<TClientHttpDownloadAgent> dn;
  std::vector<FtStatus> statuses;
};

TEST_F(FileTransfer, StoredBodyIsTheWireFormAndDownloadsRestoreTheFile) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(11);
  const std::string secret = "roomkey";
  for (size_t size : {5u, 17u, 32773u, 1u << 20}) {
    const std::string id = "M" + std::to_string(size);
    std::string plain(size, '\0');
    for (char& c : plain) c = static_cast<char>(rng());
    // The uploaded name holds the size, as in "보고서 5.bin", while the download below asks for plain
    // "보고서.bin". That difference shows which of the two names the status reports.
    const std::string path = WriteFile("보고서 " + std::to_string(size) + ".bin", plain);
    Upload(id, path, secret);
    ASSERT_TRUE(WaitEnd(id)) << size;
    // A copy, because DnUrl is still needed after the list is cleared.
    const FtStatus up1 = *End(id);
    ASSERT_TRUE(up1.Success) << up1.ErrMsg;
    EXPECT_EQ(up1.Progress, 100);
    EXPECT_EQ(up1.FileName, path);
    // The key comes from the sender's id, the message id and the secret. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing up to a megabyte of binary.
    EXPECT_TRUE(StoredBody(id) ==
                test::OpenSslEncFileWire(MakeEncFileKey(test::kTalkID, id, secret), plain))
        << size;

    statuses.clear();
    Download(id, "보고서.bin", up1.DnUrl, secret);
    ASSERT_TRUE(WaitEnd(id));
    const FtStatus& got = *End(id);
    ASSERT_TRUE(got.Success) << got.ErrMsg;
    EXPECT_EQ(got.FileName, "보고서 " + std::to_string(size) + ".bin");  // as uploaded
    EXPECT_TRUE(FtReadFile(got.SaveFileName) == plain) << size;
    // Removed so that the check after the loop finds an empty store unless a download left
    // something else behind, such as a temporary file.
    std::filesystem::remove(got.SaveFileName);
    // Working reports only rise, each by more than 3 percent.
    int last = 0;
    for (const FtStatus& s : statuses)
      if (s.Work == hwtWorking) {
        // With last at 0 the first report must be at least 4; after a 4 the next must be at least
        // 8.
        EXPECT_GT(s.Progress, last + 3);
        last = s.Progress;
      }
    statuses.clear();
  }
  EXPECT_TRUE(FtFolderNames(store).empty());
}

// A site with a state folder keeps its files: a file sent before a restart
// of the server downloads after it, byte for byte.
TEST_F(FileTransfer, KeptFilesDownloadAfterARestartOfTheSite) {
  // SetUp started the server without a state folder, so it is stopped and started again with one.
  server.Stop();
  ASSERT_TRUE(server.Start({"--data", dir + "/site"}));
  const std::string plain = "보관된 파일 " + std::string(70000, 'k');
  Upload("K1", WriteFile("kept.txt", plain));
  ASSERT_TRUE(WaitEnd("K1"));
  const FtStatus sent = *End("K1");
  ASSERT_TRUE(sent.Success) << sent.ErrMsg;
  server.Stop();
  ASSERT_TRUE(server.Restart());
  statuses.clear();
  // Uses the address handed out before the restart, so the server has to come back on the same
  // address and still know the file.
  Download("K1", "kept.txt", sent.DnUrl);
  ASSERT_TRUE(WaitEnd("K1"));
  const FtStatus& got = *End("K1");
  ASSERT_TRUE(got.Success) << got.ErrMsg;
  EXPECT_EQ(got.FileName, "kept.txt");
  EXPECT_TRUE(FtReadFile(got.SaveFileName) == plain);
}

TEST_F(FileTransfer, SecondDownloadOfANameTakesTheCopyPrefix) {
  const std::string path = WriteFile("a.txt", "hello world, twice");
  Upload("C1", path);
  ASSERT_TRUE(WaitEnd("C1"));
  const std::string url = End("C1")->DnUrl;
  for (int i = 0; i < 2; ++i) {
    statuses.clear();
    Download("C1", "a.txt", url);
    ASSERT_TRUE(WaitEnd("C1"));
    ASSERT_TRUE(End("C1")->Success) << End("C1")->ErrMsg;
  }
  EXPECT_EQ(FtFolderNames(store), (std::vector<std::string>{"a.txt", "사본 a.txt"}));
}

TEST_F(FileTransfer, EmptyFileUploadsButItsDownloadFails) {
  Upload("E0", WriteFile("empty", ""));
  ASSERT_TRUE(WaitEnd("E0"));
  ASSERT_TRUE(End("E0")->Success);
  // Nothing is stored for an empty file, not even a header, and the download then refuses the size
  // of 0.
  EXPECT_EQ(StoredBody("E0"), "");
  const std::string url = End("E0")->DnUrl;
  statuses.clear();
  Download("E0", "empty", url);
  ASSERT_TRUE(WaitEnd("E0"));
  EXPECT_FALSE(End("E0")->Success);
  EXPECT_EQ(End("E0")->ErrMsg, "Invalid File. size : 0, filename : empty");
  EXPECT_TRUE(FtFolderNames(store).empty());
}

TEST_F(FileTransfer, PrefetchGivesNoStatusAndAFailedAccessRequestOne) {
  up->PrefetchFileUpLimitSize(test::kTalkID, test::kStID, test::MakeAuthenticator(), test::kSessKey,
                              Url("/talkex/requpauth"));
  // Waiting for the server's line proves that the prefetch request arrived before the next job is
  // posted.
  ASSERT_TRUE(server.Process().WaitForLine("FILEAUTH /talkex/requpauth T1"));
  // A wrong session key: the server cannot open the request.
  up->PostFile({.MsgID = "F1",
                .TalkID = test::kTalkID,
                .RoomID = "R1",
                .FilePath = WriteFile("f", "x"),
                .STID = test::kStID,
                .Authenticator = test::MakeAuthenticator(),
                .SessKey = "ffffffffffffffff",
                .ReqAuthUrl = Url("/talkex/requpauth")});
  ASSERT_TRUE(WaitEnd("F1"));
  // Delivers whatever is still queued after the end status, so that a status from the prefetch or
  // a second end would be counted below.
  main.PumpAll();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].ErrMsg, "Request File Auth Fail!");
  EXPECT_FALSE(statuses[0].Success);
  EXPECT_EQ(EndCount("F1"), 1);
}

TEST_F(FileTransfer, FailedDownloadsLeaveNothingUnderARealName) {
  std::string plain(200000, 'z');
  Upload("X1", WriteFile("big.bin", plain));
  ASSERT_TRUE(WaitEnd("X1"));
  const std::string url = End("X1")->DnUrl;
  // An empty Error means that the job must fail but its text is not checked.
  struct Case {
    std::string Name, Url, Error;
  } cases[] = {
      {"big.bin", url + "&cut=1", ""},  // the server closes half-way
      {"big.bin", url + "&noname=1", "Invalid File. size : 200000, filename : "},
      {"big.bin", "http://127.0.0.1:1/x", "Invalid download address"},
      {"big.bin", "ftp://" + server.Address() + "/x", "Invalid download address"},
      {"..", url, ""},
      {"a/..", url, ""},
  };
  for (const Case& c : cases) {
    statuses.clear();
    Download("X1", c.Name, c.Url);
    ASSERT_TRUE(WaitEnd("X1")) << c.Url;
    EXPECT_FALSE(End("X1")->Success) << c.Url;
    EXPECT_EQ(EndCount("X1"), 1);
    if (!c.Error.empty()) {
      EXPECT_EQ(End("X1")->ErrMsg, c.Error) << c.Url;
    }
    // The whole folder is listed, so a leftover temporary file fails this as well as a wrongly
    // saved one.
    EXPECT_TRUE(FtFolderNames(store).empty()) << c.Url;
  }
  // The worker goes on; a name with folders is saved under its base name,
  // inside the store folder.
  statuses.clear();
  Download("X1", "../dl.bin", url);
  ASSERT_TRUE(WaitEnd("X1"));
  EXPECT_TRUE(End("X1")->Success);
  EXPECT_EQ(FtFolderNames(store), (std::vector<std::string>{"dl.bin"}));
  // Joined as given, store + "../dl.bin" would land here, one level above the store.
  EXPECT_FALSE(std::filesystem::exists(dir + "/dl.bin"));
  EXPECT_TRUE(FtReadFile(store + "dl.bin") == plain);
}

// The refusal reaches the caller at once as an exception, not as a status, so the made-up address
// is never contacted.
TEST_F(FileTransfer, QueuingIntoAnInactiveAgentThrows) {
  up->SetActive(false);
  dn->SetActive(false);
  EXPECT_THROW(Upload("I1", WriteFile("i", "x")), std::runtime_error);
  EXPECT_THROW(Download("I1", "i", "http://x/"), std::runtime_error);
}

// Freeing agents while a transfer is in flight: the worker is aborted and
// joined, and statuses queued for the main thread are dropped afterwards.
class FileAgentRace : public FileTransfer {};

TEST_F(FileAgentRace, FreedWhileTransfersRunAndStatusesWait) {
  // 8 MiB, so that a transfer is likely to be still running when its agent is freed.
  std::string plain(8u << 20, 'q');
  const std::string path = WriteFile("q.bin", plain);
  Upload("Q1", path);
  ASSERT_TRUE(WaitEnd("Q1"));
  const std::string url = End("Q1")->DnUrl;
  for (int round = 0; round < 3; ++round) {
    Upload("Q2", path);
    Download("Q1", "q.bin", url);
    // Let the transfers start, then free both agents under them.
    server.Process().WaitFor([&](const std::vector<std::string>& aLines) {
      return std::count_if(aLines.begin(), aLines.end(), [](const std::string& l) {
               // The first upload asked for access once and each round asks twice more: 3 lines in
               // round 0, 5 in round 1, 7 in round 2.
               return l.rfind("FILEAUTH", 0) == 0;
             }) >= 3 + 2 * round;
    });
    up.reset();
    dn.reset();
    main.PumpAll();  // queued deliveries of freed agents do nothing
    // The new agents get no OnProgress handler, so statuses keeps only what the first pair
    // reported.
    up = std::make_unique<TClientHttpUploadAgent>();
    dn = std::make_unique<TClientHttpDownloadAgent>();
    up->SetActive(true);
    dn->SetActive(true);
  }
  // Nothing half-written stays, under a real name or a temporary one.
  for (const std::string& n : FtFolderNames(store))
    EXPECT_TRUE(FtReadFile(store + n) == plain) << n;
}

}  // namespace
}  // namespace talk
