// The synchronous loaders against the loopback talk server's file server:
// the organisation chart document is encrypted under the "0000" key whatever
// the user, a profile picture goes up and comes back with its name, a failed
// download changes nothing on disk, and thumbnails are posted, then replaced
// in place by PUT.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "comm/agents/http_loaders.h"
#include "tests/comm/enc_file_wire.h"
#include "tests/comm/noti/talk_server_peer.h"
#include "tests/peers/common/ossl.h"

namespace talk {
namespace {

// The loaders tested here block until the transfer is over and give their result directly: an
// upload returns the download address, or an empty string on failure, and a download returns true
// or false. Each loader is first filled with the session's identity and the address where it asks
// for file access, then called. The server's output lines tell where it stored a body, and that
// body is compared with a wire form built separately through OpenSSL. Every test has its own
// server process and temporary folder.
std::string HltRead(const std::string& aPath) {
  std::ifstream f(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class HttpLoaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-hlt-XXXXXX").string();
    // Ends with a slash because file names are appended to it directly.
    dir = std::string(::mkdtemp(tmpl.data())) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A template because it fills uploaders and downloaders alike through members of the same names.
  // aPath selects the access request: upload, download or thumbnail. The authenticator is made
  // anew for each loader.
  template <class T>
  void Fill(T& aLoader, const std::string& aPath) {
    aLoader.TalkID = test::kTalkID;
    aLoader.STID = test::kStID;
    aLoader.Authenticator = test::MakeAuthenticator();
    aLoader.SessSecKey = test::kSessKey;
    aLoader.ReqAuthUrl = "http://" + server.Address() + ":7088" + aPath;
  }
  std::string StoredBody(const std::string& aMsgId) {
    const std::string prefix = "FILE STORED " + aMsgId + " ";
    // Stays empty until a matching line arrives, which is also the condition that ends the wait.
    // The path is the text after the line's last space.
    std::string path;
    server.Process().WaitFor([&](const std::vector<std::string>& aLines) {
      for (const std::string& l : aLines)
        if (l.rfind(prefix, 0) == 0) path = l.substr(l.rfind(' ') + 1);
      return !path.empty();
    });
    return HltRead(path);
  }
  std::string Write(const std::string& aName, const std::string& aData) {
    // The temporary stream closes at the end of this statement, so the loader finds the whole file
    // on disk.
    std::ofstream(dir + aName, std::ios::binary)
        .write(aData.data(), static_cast<long>(aData.size()));
    return dir + aName;
  }

  test::TalkServerPeer server;
  std::string dir;
};

TEST_F(HttpLoaders, OrgChartDocumentIsEncryptedUnderTheSharedKey) {
  const std::string doc(40000, 'o');
  TClientHttpUploader up;
  Fill(up, "/talkex/requpauth");
  const std::string url = up.SyncUpload("OC1", Write("orgchart.json", doc), cFileTypeOrgChart);
  EXPECT_FALSE(url.empty());
  // The key text is "0000" followed by the message id, where the profile picture test below has
  // the talk id in place of "0000".
  EXPECT_TRUE(StoredBody("OC1") == test::OpenSslEncFileWire(peers::ossl::KeyText("0000OC1"), doc));
  bool typeOne = false;
  // StoredBody has already waited for this line, so one pass over the output is enough. The line
  // must show the size of 40000 followed by a 1.
  for (const std::string& l : server.Process().Lines())
    typeOne |= l.rfind("FILE STORED OC1 40000 1 ", 0) == 0;
  EXPECT_TRUE(typeOne);
}

TEST_F(HttpLoaders, ProfilePictureUpAndDownWithItsName) {
  std::string pic(70001, '\0');
  // The cast keeps the low byte, so the values wrap: index 36 gives 252 and index 37 gives 259 -
  // 256 = 3. The pattern runs through all 256 byte values, zero included.
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<char>(i * 7);
  TClientHttpUploader up;
  int working = 0, begins = 0;
  // Every report that is not hwtWorking counts as a begin, so the check after the upload asks for
  // at least one of those.
  up.OnProgress = [&](THttpWorkType aType, int) { (aType == hwtWorking ? working : begins)++; };
  Fill(up, "/talkex/requpauth");
  const std::string url = up.SyncUpload("PP1", Write("나.png", pic), cFileTypeProfilePicture);
  ASSERT_FALSE(url.empty());
  EXPECT_GT(begins, 0);
  EXPECT_TRUE(
      StoredBody("PP1") ==
      test::OpenSslEncFileWire(peers::ossl::KeyText(std::string(test::kTalkID) + "PP1"), pic));

  TClientHttpDownloader dn;
  Fill(dn, "/talkex/reqdnauth");
  // Preset to a value the server would not send, so that the check below proves the download wrote
  // it.
  std::string name = "unchanged";
  ASSERT_TRUE(dn.SyncDownload(test::kTalkID, "PP1", url, dir + "got.png", name));
  EXPECT_EQ(name, "나.png");
  EXPECT_TRUE(HltRead(dir + "got.png") == pic);

  // A failed download changes nothing: the earlier file stays, the name too.
  struct Case {
    std::string Url, MsgId;
  } fails[] = {{url + "&cut=1", "PP1"},
               {url + "&noname=1", "PP1"},
               {url, "OTHER"},  // the server refuses the file id
               {"http://127.0.0.1:1/pic", "PP1"}};
  // Each failing case aims at the got.png saved above. Had a loader opened or emptied its target
  // before the transfer succeeded, the comparison with pic would fail.
  for (const Case& c : fails) {
    TClientHttpDownloader again;
    Fill(again, "/talkex/reqdnauth");
    EXPECT_FALSE(again.SyncDownload(test::kTalkID, c.MsgId, c.Url, dir + "got.png", name)) << c.Url;
    EXPECT_EQ(name, "나.png");
    EXPECT_TRUE(HltRead(dir + "got.png") == pic) << c.Url;
  }
  // Only the downloaded picture and the upload's source may be left; a temporary file from a
  // failed case would show up here.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"got.png", "나.png"}));
}

TEST_F(HttpLoaders, ThumbnailPostThenReplaceInPlace) {
  TClientHttpUploader up;
  Fill(up, "/talkex/requpproftnail");
  // 21 bytes long, the number that the server's THUMB STORED line has to end with.
  std::istringstream first("first thumbnail bytes");
  // The empty second argument means that there is no earlier thumbnail, so a new one is created.
  const std::string url = up.SyncThumbnailUpload("T", "", first);
  ASSERT_EQ(url.find("http://" + server.Address() + ":7088/fileserver/thumb?id="), 0u) << url;
  // The server's line comes through its output pipe, maybe after the reply.
  EXPECT_TRUE(
      server.Process().WaitForLine("THUMB STORED " + url.substr(url.find("id=") + 3) + " 21"));

  TClientHttpUploader again;
  Fill(again, "/talkex/requpproftnail");
  std::istringstream second("second");
  const std::string url2 = again.SyncThumbnailUpload("T", url, second);
  // The id stays the same and only "&v=2" is added.
  EXPECT_EQ(url2, url + "&v=2");
  TIdHttpClient get;
  std::string bytes;
  // Fetches the first address, without the suffix, to show that holders of the old link get the
  // new picture too.
  get.Get(url, bytes);
  EXPECT_EQ(bytes, "second");

  // Without a file-access grant: nothing.
  TClientHttpUploader bad;
  Fill(bad, "/talkex/requpproftnail");
  bad.SessSecKey = "ffffffffffffffff";
  std::istringstream third("third");
  EXPECT_EQ(bad.SyncThumbnailUpload("T", url, third), "");
  // An old address on a foreign host: a new thumbnail instead of a PUT there.
  TClientHttpUploader foreign;
  Fill(foreign, "/talkex/requpproftnail");
  std::istringstream fourth("fourth");
  const std::string url3 =
      foreign.SyncThumbnailUpload("T", "http://127.0.0.1:1/thumb?id=x", fourth);
  EXPECT_NE(url3, "");
  // Cuts off anything from the first "&", so the comparison is between ids and not version
  // suffixes. Without an "&", find returns npos and the whole address is compared.
  EXPECT_NE(url3.substr(0, url3.find("&")), url);
}

}  // namespace
}  // namespace talk
