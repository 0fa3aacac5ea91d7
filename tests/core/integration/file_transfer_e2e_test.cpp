// A file travels from A to B through the loopback talk server: A's publish
// agent hands the attachment to the upload agent and publishes the message
// with the file address the upload returned; B's download agent fetches that
// address and writes a byte-identical file; a second file follows.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comm/agents/file_download_agent.h"
#include "comm/agents/file_upload_agent.h"
#include "comm/agents/msg_pub_agent.h"
#include "tests/core/integration/talk_session.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

// Writes aSize pseudo-random bytes in pieces (the test never holds the file).
void FteWriteRandomFile(const std::string& aPath, size_t aSize) {
  std::mt19937_64 rng(2024);
  std::ofstream f(aPath, std::ios::binary);
  std::vector<uint64_t> piece(1 << 16);
  for (size_t done = 0; done < aSize;) {
    for (auto& w : piece) w = rng();
    const size_t n = std::min(aSize - done, piece.size() * sizeof(uint64_t));
    f.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

bool FteSameFiles(const std::string& aA, const std::string& aB) {
  std::ifstream a(aA, std::ios::binary), b(aB, std::ios::binary);
  std::vector<char> pa(1 << 20), pb(1 << 20);
  for (;;) {
    a.read(pa.data(), static_cast<std::streamsize>(pa.size()));
    b.read(pb.data(), static_cast<std::streamsize>(pb.size()));
    if (a.gcount() != b.gcount()) return false;
    if (!std::equal(pa.begin(), pa.begin() + a.gcount(), pb.begin())) return false;
    if (a.gcount() == 0) return true;
  }
}

TEST(FileTransferE2E, FiftyMiBFromAThroughAPublishedMessageToB) {
  vorel::THandPumpedInvoker main;
  ScratchDb home;
  std::string addr;
  auto server = StartTalkServer(addr);
  ASSERT_TRUE(server);
  SignedIn a(home.Path() + "a/", addr, kAccountA);
  SignedIn b(home.Path() + "b/", addr, kAccountB);
  const std::string source = home.Path() + "a/큰 파일.bin";
  constexpr size_t kSize = 50u << 20;
  FteWriteRandomFile(source, kSize);

  // A: the publish agent waits for the upload agent's end status.
  TClientHttpUploadAgent upload;
  TClientMsgPubAgent pub(addr, kApiPort, "/talkex/publishmsg");
  a.Bind(pub);
  pub.FSessKey = kAccountA.Key;
  pub.FFileAccessAuthReqHost = addr;
  pub.FPubWaits.UploadWait = 120s;
  BindUploadAgentToPublisher(pub, upload);
  std::vector<TJson> published;
  std::vector<std::string> results;
  pub.FOnMsgPublishingUpdate = [&](const TJson& aJson) { published.push_back(aJson); };
  pub.FOnWorkComplete = [&](TAgtReqStatus& aStatus, bool) {
    results.push_back(aStatus.FWorkResult ? "ok" : aStatus.FWorkErrMsg);
  };
  upload.SetActive(true);
  pub.SetActive(true);
  const TJson msg = {{"mcmd", "imsg"}, {"id", "FILE-1"}, {"from", kA},
                     {"stid", "SA"},   {"to", kB},       {"ver", 2},
                     {"scmd", "wr"},   {"type", "BIN"},  {"body", "큰 파일.bin"},
                     {"rcnt", 1},      {"rmid", kA}};
  pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(msg, source, "", ""));
  ASSERT_TRUE(main.PumpUntil([&] { return !results.empty(); }, 300s));
  ASSERT_EQ(results, std::vector<std::string>{"ok"});
  ASSERT_EQ(published.size(), 1u);
  const std::string fileUrl = published[0].value("fileurl", "");
  ASSERT_FALSE(fileUrl.empty());
  EXPECT_TRUE(server->WaitForLine("FILEAUTH /talkex/requpauth TA"));

  // B: the file address from the message.
  TClientHttpDownloadAgent download;
  std::unique_ptr<THttpDownloadStatusMsg> end;
  int working = 0;
  download.OnProgress = [&](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
    if (aMsg->WorkStatus == hwtWorking) ++working;
    if (aMsg->WorkStatus == hwtEnd) end.reset(static_cast<THttpDownloadStatusMsg*>(aMsg.release()));
  };
  download.SetActive(true);
  const std::string store = home.Path() + "b/files/";
  download.DownloadFile({.MsgID = "FILE-1",
                         .WriterTalkId = kAccountA.TalkId,
                         .MyTalkId = kAccountB.TalkId,
                         .RoomId = kB,
                         .FileName = "큰 파일.bin",
                         .DnUrl = fileUrl,
                         .StorePath = store,
                         .STID = kAccountB.StId,
                         .AUTH = b.Setting->Authenticator(),
                         .SessKey = kAccountB.Key,
                         .ReqAuthUrl = "http://" + addr + ":7088/talkex/reqdnauth",
                         .PostFileWorkType = pfwStoreOpen});
  ASSERT_TRUE(main.PumpUntil([&] { return end != nullptr; }, 300s));
  ASSERT_TRUE(end->Success) << end->ErrMsg;
  EXPECT_EQ(end->SaveFileName, store + "큰 파일.bin");
  EXPECT_EQ(end->FileName, "큰 파일.bin");
  EXPECT_EQ(end->PostFileWorkType, pfwStoreOpen);
  EXPECT_LE(working, 25);  // steps of more than 3 percent
  EXPECT_GE(working, 5);
  EXPECT_TRUE(FteSameFiles(source, end->SaveFileName));

  // A second file through the same agents: its access request carries an
  // authenticator of its own (the server takes each one once).
  const std::string small = home.Path() + "a/작은 파일.txt";
  std::ofstream(small, std::ios::binary) << "second file";
  TJson second = msg;
  second["id"] = "FILE-2";
  second["body"] = "작은 파일.txt";
  pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(second, small, "", ""));
  ASSERT_TRUE(main.PumpUntil([&] { return results.size() == 2; }, 60s));
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok"}));
  ASSERT_EQ(published.size(), 2u);
  EXPECT_NE(published[1].value("fileurl", ""), "");
}

}  // namespace
}  // namespace talk
