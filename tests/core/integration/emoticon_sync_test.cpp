// The emoticon list against the loopback talk server: the list is saved,
// every picture is fetched once and kept with its thumbnail, "../" names are
// refused, and a failed download leaves the room registry running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "comm/transport/http.h"
#include "comm/transport/json.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/emoticon.h"
#include "tests/core/integration/talk_session.h"
#include "tests/core/rooms/room_fakes.h"

namespace talk {
namespace {

using namespace talk::testing;

std::unique_ptr<vorel::test::PeerProcess> StartEmoticonServer(std::string& aAddress,
                                                              const std::string& aFolder) {
  return vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [aFolder](const std::string& aAddr) {
        return std::vector<std::string>{"--address", aAddr, "--emoticons", aFolder};
      },
      aAddress);
}

size_t ItemLines(const vorel::test::PeerProcess& aServer) {
  size_t n = 0;
  for (const std::string& line : aServer.Lines()) n += line.rfind("EMOTICON ITEM", 0) == 0;
  return n;
}

TEST(EmoticonSync, TheListAndItsPicturesComeFromTheTalkServerOnce) {
  std::string addr;
  auto server = StartEmoticonServer(addr, EMOTICON_DIR);
  ASSERT_TRUE(server);
  ScratchDb home;
  const std::string folder = home.Path() + "emoticon/";
  TEmoticonList list(addr, folder);
  list.doEmoticonSync();

  ASSERT_EQ(list.FEmoticonList().size(), 3u);
  const TEmoticon& smile = *list.FEmoticonList().at("basicsmile.png");
  EXPECT_EQ(smile.LocalFilePath, folder + "basic/smile.png");
  EXPECT_EQ(smile.WebUrl, "http://" + addr + ":7088/res/icon?cmd=item&dir=basic&name=smile.png");
  EXPECT_EQ(smile.Desc, "smile");
  EXPECT_EQ(smile.Name, "smile.png");
  EXPECT_EQ(TJson::parse(smile.JsonString)["dir"], "basic");
  EXPECT_FALSE(smile.Base64Inline.empty());
  EXPECT_EQ(list.getEmoticonBase64("shapesheart.png"),
            list.FEmoticonList().at("shapesheart.png")->Base64Inline);
  EXPECT_EQ(list.getEmoticonBase64("nothing"), "");
  EXPECT_EQ(std::filesystem::file_size(folder + "basic/smile.png"),
            std::filesystem::file_size(std::string(EMOTICON_DIR) + "/basic/smile.png"));
  EXPECT_TRUE(std::filesystem::exists(folder + "EmoticonList.json"));

  // The user's alone: the folders 0700, the files 0600.
  auto modeOf = [](const std::string& aPath) {
    struct stat st {};
    return ::stat(aPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(folder + "basic"), 0700);
  EXPECT_EQ(modeOf(folder + "basic/smile.png"), 0600);
  EXPECT_EQ(modeOf(folder + "EmoticonList.json"), 0600);

  // The folder is a cache: a present file is not fetched again, and one an
  // earlier version left open to others is closed.
  const mode_t oldMask = ::umask(022);
  std::ofstream(folder + "basic/wink.png", std::ios::trunc) << "local";
  ::chmod((folder + "basic/wink.png").c_str(), 0644);
  ::chmod((folder + "basic").c_str(), 0755);
  ::umask(oldMask);
  TEmoticonList again(addr, folder);
  again.doEmoticonSync();
  EXPECT_EQ(std::filesystem::file_size(folder + "basic/wink.png"), 5u);
  EXPECT_EQ(modeOf(folder + "basic/wink.png"), 0600);
  EXPECT_EQ(modeOf(folder + "basic"), 0700);
  // The server prints each line before it answers, but they reach the test
  // through a reader thread: wait for them rather than count at once.
  server->WaitFor([](const std::vector<std::string>& aLines) {
    size_t n = 0;
    for (const std::string& line : aLines) n += line.rfind("EMOTICON ITEM", 0) == 0;
    return n >= 3;
  });
  std::string all;
  for (const std::string& line : server->Lines()) all += line + "\n";
  EXPECT_EQ(ItemLines(*server), 3u) << all;
}

TEST(EmoticonSync, DotDotNamesAreRefusedAndAFailedDownloadKeepsTheRegistry) {
  // A server folder whose list names a picture that is not there, between
  // two that are.
  ScratchDb home;
  const std::string served = home.Path() + "served/";
  std::filesystem::create_directories(served + "a");
  std::filesystem::copy_file(std::string(EMOTICON_DIR) + "/basic/smile.png", served + "a/1.png");
  std::filesystem::copy_file(std::string(EMOTICON_DIR) + "/basic/wink.png", served + "a/3.png");
  std::string addr;
  auto server = StartEmoticonServer(addr, served);
  ASSERT_TRUE(server);

  // The refused names are checked before anything is fetched.
  for (const char* name : {"..", ".", "", "../x.png", "a/b.png", "a\\b.png", "x\npng"})
    EXPECT_FALSE(IsPlainEmoticonName(name)) << name;
  for (const char* name : {"smile.png", "..png", "a..b", "\xEC\x9B\x83.png"})
    EXPECT_TRUE(IsPlainEmoticonName(name)) << name;

  // The second picture cannot be stored (its temporary name is taken by a
  // folder): the walk ends there, the first stays, the registry runs on.
  std::ofstream(served + "a/2.png", std::ios::binary)
      << std::ifstream(std::string(EMOTICON_DIR) + "/shapes/heart.png", std::ios::binary).rdbuf();
  const std::string folder = home.Path() + "client/";
  std::filesystem::create_directories(folder + "a/2.png.part");
  TEmoticonList list(addr, folder);
  ScratchDb dir(DbAccount{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@x.com"});
  ASSERT_TRUE(dir.Open());
  FakeBuddies buddies;
  FakeRoomDesktop desktop;
  TChatRoomEnv env;
  env.Db = dir.db.get();
  env.Buddies = &buddies;
  GiveRequired(env, desktop);
  BindEmoticonSync(env, list);
  TChatRoomMgr mgr(env);  // runs the sync
  EXPECT_EQ(list.FEmoticonList().size(), 1u);
  EXPECT_TRUE(list.FEmoticonList().count("a1.png"));
  EXPECT_FALSE(std::filesystem::exists(folder + "a/2.png"));
  EXPECT_FALSE(std::filesystem::exists(folder + "a/3.png"));
  EXPECT_TRUE(mgr.addChatRoom("", TSimpleUserList{}, true, true));

  // The server refuses "../" items too.
  for (const char* query :
       {"dir=..&name=served", "dir=a&name=..%2F..%2Fserved%2Fa%2F1.png", "dir=%2E%2E&name=1.png"}) {
    TIdHttpClient http;
    std::string reply;
    EXPECT_THROW(http.Get("http://" + addr + ":7088/res/icon?cmd=item&" + query, reply),
                 EHttpProtocolError)
        << query;
  }
}

}  // namespace
}  // namespace talk
