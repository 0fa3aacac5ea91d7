// A room's files (download and open through fakes), titles, pictures, the
// lists of its dialogs and the clipboard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/core/rooms/room_fakes.h"

namespace talk::testing {
namespace {

// Drives rooms made by the registry and checks what they hand to the outside: files opened,
// downloads requested, messages shown, folders opened and texts copied, all recorded by the
// fixture's fakes. Received prepares a file message in the database and, if asked, its download on
// disk, so a test can choose between a file that is there and one that has to be fetched. The
// later tests use the same rooms for titles, pictures and the rows of the dialogs.
class ChatRoomFiles : public RoomFixture {
 protected:
  // A received file message; with aSaved its download is on disk.
  std::string Received(const std::string& aRoomId, const std::string& aId,
                       const std::string& aAttach, const std::string& aSaved = "",
                       const std::string& aContent = "data") {
    TJson m = Incoming(aRoomId, aId, kLee, "2024-03-01 10:00:00.000");
    m["type"] = "BIN";
    m["attach"] = aAttach;
    m["fileurl"] = "http://files.example/" + aId;
    dir.db->insertTalkMsg(aRoomId, m, msSendOK);
    // The message is already stored at this point, so leaving here gives a message with an
    // attachment and an address but no local file, and an empty path.
    if (aSaved.empty()) return {};
    std::filesystem::create_directories(env.FileStorePath);
    const std::string path = env.FileStorePath + aSaved;
    // The stream is a temporary, closed and flushed at the end of this statement, so the mode is
    // changed on a complete file. The mode 0755 sets the execute bits on purpose: the tests check
    // later that they were taken away.
    std::ofstream(path, std::ios::binary) << aContent;
    ::chmod(path.c_str(), 0755);
    // Links the message to the file on disk. Without this record the room treats the file as not
    // downloaded, even if it lies in the store folder.
    dir.db->SaveMetaInfoOfFile(aId, aSaved, path, aRoomId);
    return path;
  }
  static bool Executable(const std::string& aPath) {
    struct stat st {};
    // One execute bit for owner, group or others is enough: 0755 & 0111 is not zero, 0644 & 0111
    // is. A path that cannot be read counts as not executable.
    return ::stat(aPath.c_str(), &st) == 0 && (st.st_mode & 0111);
  }
};

TEST_F(ChatRoomFiles, OpeningShowsPicturesOpensDocumentsAndNeverRunsPrograms) {
  auto room = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  const std::string pic = Received(kLee, "F1", "a.png", "a.png");
  const std::string pdf = Received(kLee, "F2", "b.pdf", "b.pdf");
  const std::string desk = Received(kLee, "F3", "c.desktop", "c.desktop", "[Desktop Entry]");
  // A program under a document's name: the content decides, not the extension, and the same goes
  // for the script in e.txt. The literal is split because "\x7FELF" would read the E as a further
  // hex digit of the escape.
  const std::string elf = Received(kLee, "F4", "d.pdf", "d.pdf",
                                   "\x7F"
                                   "ELF....");
  const std::string script = Received(kLee, "F5", "e.txt", "e.txt", "#!/bin/sh\nrm -rf ~\n");
  Received(kLee, "F6", "f.zip");  // not downloaded yet

  // A refusal still returns true, with one message to the user and nothing opened. False means
  // there was nothing on disk to open: F6 starts a download, while the unknown id "nope" does
  // nothing at all.
  struct Case {
    const char* MsgId;
    bool Result;
    std::string Preview;
    std::string Opened;  // what the desktop opened ("" none)
    bool Refused;
  } cases[] = {{"F1", true, pic, "", false},  {"F2", true, "", pdf, false},
               {"F3", true, "", "", true},    {"F4", true, "", "", true},
               {"F5", true, "", "", true},    {"F6", false, "", "", false},
               {"nope", false, "", "", false}};
  for (const Case& c : cases) {
    opened.clear();
    messages.clear();
    // Filled beforehand to prove that doFileOpen sets the preview in each case, also when it
    // fails; only the picture F1 leaves a path in it.
    std::string preview = "stale";
    EXPECT_EQ(room->doFileOpen("CD34", c.MsgId, preview), c.Result) << c.MsgId;
    EXPECT_EQ(preview, c.Preview) << c.MsgId;
    EXPECT_EQ(opened.empty() ? "" : opened[0], c.Opened) << c.MsgId;
    EXPECT_EQ(messages.size(), c.Refused ? 1u : 0u) << c.MsgId;
  }
  // The PDF was opened and still loses its execute bits, so clearing them is not tied to a
  // refusal.
  for (const auto& p : {pdf, desk, elf, script}) EXPECT_FALSE(Executable(p)) << p;
  // The one not on disk is fetched, to be opened when it arrives.
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].MsgID, "F6");
  EXPECT_EQ(downloads[0].FileName, "f.zip");
  EXPECT_EQ(downloads[0].DnUrl, "http://files.example/F6");
  // The request carries what is to happen after the transfer, because doFileOpen has long returned
  // false by then.
  EXPECT_EQ(downloads[0].PostFileWork, ERoomPostFileWork::pfwFileOpen);
  EXPECT_EQ(downloads[0].ReqAuthUrl, "http://127.0.0.1:7088/talkex/reqdnauth");
  EXPECT_EQ(downloads[0].StorePath, env.FileStorePath);
}

TEST_F(ChatRoomFiles, APeersAttachmentNameIsReducedToItsBaseName) {
  auto room = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  // Both slash and backslash end a directory part, so the Windows path yields "report.doc" and
  // "../../.bashrc" yields ".bashrc". A name that is only ".." or holds a line break leaves
  // nothing usable and no download starts.
  struct Case {
    const char* Attach;
    const char* Saved;  // nullptr: refused
  } cases[] = {{"../../.bashrc", ".bashrc"},
               {"C:\\Users\\x\\report.doc", "report.doc"},
               {"/etc/passwd", "passwd"},
               {"..", nullptr},
               {"bad\nname.txt", nullptr}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "N" + std::to_string(n++);
    Received(kLee, id, c.Attach);
    // Emptied for each case so that the size and the first entry speak of this attachment alone.
    downloads.clear();
    const bool started = room->doFileDownload("CD34", id, "", "", ERoomPostFileWork::pfwNone);
    EXPECT_EQ(started, c.Saved != nullptr) << c.Attach;
    if (c.Saved) {
      ASSERT_EQ(downloads.size(), 1u);
      EXPECT_EQ(downloads[0].FileName, c.Saved);
    } else {
      EXPECT_TRUE(downloads.empty());
    }
  }
  // No address at all: nothing.
  EXPECT_FALSE(room->doFileDownload("CD34", "missing", "", "", ERoomPostFileWork::pfwNone));
}

TEST_F(ChatRoomFiles, FinishedTransfersRecordWhereTheFileIs) {
  auto room = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  FakeView view;
  // The view is a local, while the registry goes on holding the room; the events are therefore
  // unbound at the end of the test, before the view is destroyed.
  BindChatViewEvents(*room, view);
  Received(kLee, "D1", "x.bin");
  std::filesystem::create_directories(env.FileStorePath);
  const std::string saved = env.FileStorePath + "x.bin";
  // The file is on disk before the first status report. That "exists" is still false after the
  // report at 40 shows that the record decides, not the disk.
  std::ofstream(saved) << "x";
  ::chmod(saved.c_str(), 0700);
  TRoomFileStatus s;
  s.MsgID = "D1";
  s.FileName = "x.bin";
  s.SaveFileName = saved;
  s.Progress = 40;
  room->fileDownloadStatusChange(s);
  // Both start with the opposite or a neutral value: "exists" begins as true, so the false
  // expected below must have been written by the call.
  bool attach = false, exists = true;
  room->getMsgFileInfo("D1", attach, exists);
  EXPECT_FALSE(exists);  // not yet recorded
  // Only a transfer that ended with success is recorded and has its execute bits removed (the file
  // was 0700). The view hears of both reports, hence two entries.
  s.Ended = s.Success = true;
  room->fileDownloadStatusChange(s);
  EXPECT_FALSE(Executable(saved));
  EXPECT_EQ(view.Downloads.size(), 2u);
  room->getMsgFileInfo("D1", attach, exists);
  EXPECT_TRUE(attach && exists);
  // Both flags were true from the call before, so an unknown message has to reset them.
  room->getMsgFileInfo("nope", attach, exists);
  EXPECT_FALSE(attach || exists);

  // Store folder: the file's folder, or a download that opens it.
  EXPECT_TRUE(room->OpenStorePath("D1"));
  EXPECT_EQ(storeOpened.back(), env.FileStorePath + "|x.bin");
  Received(kLee, "D2", "y.bin");
  // False means the folder was not opened now: y.bin is not on disk, so a download is requested
  // that opens the folder afterwards.
  EXPECT_FALSE(room->OpenStorePath("D2"));
  EXPECT_EQ(downloads.back().PostFileWork, ERoomPostFileWork::pfwStoreOpen);
  EXPECT_EQ(downloads.back().WriterTalkId, "CD34");
  UnbindChatViewEvents(*room);
}

TEST_F(ChatRoomFiles, TitlesNameAtMostTwentyMembers) {
  TSimpleUserList many;
  // One member more than a title names: N0 to N19 are listed, and N20 must give way to the dots.
  // The search for "N20" cannot hit "N2" by mistake, since a comma follows that name.
  for (int i = 0; i < 21; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "U%02d#u%02d@x.com", i, i);
    many.push_back(std::make_unique<TSimpleUser>(id, "N" + std::to_string(i)));
  }
  auto big = mgr->addChatRoom("RM$big", many, false, true);
  std::string caption;
  std::string title = big->getChatRoomTitle(caption);
  EXPECT_EQ(title.substr(0, 8), "N0, N1, ");
  EXPECT_NE(title.find("N19, ..."), std::string::npos);
  EXPECT_EQ(title.find("N20"), std::string::npos);
  EXPECT_EQ(caption, title + "\xEB\x8B\x98\xEA\xB3\xBC\xEC\x9D\x98 \xEB\x8C\x80\xED\x99\x94");

  auto solo = mgr->addChatRoom("RM$solo", {}, false, true);
  EXPECT_EQ(solo->getChatRoomTitle(caption),
            "\xEB\x8C\x80\xED\x99\x94\xEC\x83\x81\xEB\x8C\x80 \xEC\x97\x86\xEC\x9D\x8C.");

  // A private title wins and is announced to the view and the room list.
  FakeView view;
  BindChatViewEvents(*solo, view);
  int listTitles = 0;
  mgr->FOnChatRoomTitleUpdateEvent = [&](TChatRoom&) { ++listTitles; };
  // A title set by the user replaces the member list in both the title and the caption, here
  // without the suffix the caption had above. The view and the room list are each told once.
  solo->SetRoomTitle("Our team");
  EXPECT_EQ(solo->getChatRoomTitle(caption), "Our team");
  EXPECT_EQ(caption, "Our team");
  EXPECT_EQ(view.Titles, 1);
  EXPECT_EQ(listTitles, 1);
  QImage pic;
  std::string t, c, comment;
  solo->GetRoomTitleInfo(pic, t, c, comment, nullptr);
  EXPECT_EQ(comment, "\xEC\x83\x9D\xEC\x84\xB1\xEB\x90\xA8");
  UnbindChatViewEvents(*solo);
}

TEST_F(ChatRoomFiles, RoomPicturesAre54PixelsAndMergeOnlyForLargerGroups) {
  QImage pic;
  auto one = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  one->getChatRoomImage(pic);
  EXPECT_EQ(pic.size(), QSize(54, 54));
  // The tests compare single pixels; (27, 27) is the middle of a 54 by 54 picture.
  EXPECT_EQ(pic.pixelColor(27, 27), buddies.getBuddyPic("CD34", 54).pixelColor(27, 27));

  auto stranger = mgr->addChatRoom("ZZ#z@x.com", Users({{"ZZ#z@x.com", "Z"}}), false, true);
  stranger->getChatRoomImage(pic);
  EXPECT_EQ(pic.pixelColor(27, 27), QColor(1, 2, 3));  // the default picture

  // A group room by its id, but with one other member it shows that member's picture unmerged.
  auto pair = mgr->addChatRoom("RM$pair", Users({{kPark, "Park"}}), false, true);
  pair->getChatRoomImage(pic);
  EXPECT_EQ(pic.pixelColor(27, 27), buddies.getBuddyPic("EF56", 54).pixelColor(27, 27));

  auto group = mgr->addChatRoom("RM$grp", Users({{kLee, "Lee"}, {kPark, "Park"}, {kChoi, "Choi"}}),
                                false, true);
  group->getChatRoomImage(pic);
  EXPECT_EQ(pic.size(), QSize(54, 54));
  // Three pictures: the first on the left half, the others on the right.
  EXPECT_EQ(pic.pixelColor(10, 27).rgb(), buddies.getBuddyPic("CD34", 54).pixelColor(0, 0).rgb());
  // The halves are 27 pixels wide, so x = 10 lies in the left one and x = 45 in the right one,
  // where y = 10 and y = 45 fall into the upper and the lower picture. Comparing with the source's
  // corner pixel counts on buddy pictures of one colour.
  EXPECT_EQ(pic.pixelColor(45, 10).rgb(), buddies.getBuddyPic("EF56", 54).pixelColor(0, 0).rgb());
  EXPECT_EQ(pic.pixelColor(45, 45).rgb(), buddies.getBuddyPic("GH78", 54).pixelColor(0, 0).rgb());

  // A one-to-one partner's badge goes to its own picture in the title.
  buddies.Buddies["CD34"].EEBadgeVisible = true;
  QImage badge;
  // With a badge image passed in, the badge is drawn there, on 58 pixels instead of 54, and the
  // picture itself stays unmarked.
  one->getChatRoomTitleImage(pic, &badge);
  EXPECT_EQ(badge.size(), QSize(58, 58));
  EXPECT_EQ(badge.pixelColor(5, 5), QColor(255, 0, 0));
  EXPECT_EQ(pic.pixelColor(5, 5), buddies.getBuddyPic("CD34", 54).pixelColor(5, 5));
  one->getChatRoomImage(pic);  // drawn on the list picture instead
  EXPECT_EQ(pic.pixelColor(5, 5), QColor(255, 0, 0));

  // A secret room carries its mark.
  auto secret = mgr->addChatRoom("SM$s", Users({{kPark, "Park"}}), true, true);
  QImage plain, marked;
  pair->getChatRoomImage(plain);
  secret->getChatRoomImage(marked);
  EXPECT_EQ(marked.size(), QSize(54, 54));
  EXPECT_NE(marked.pixelColor(48, 48), plain.pixelColor(48, 48));
}

TEST_F(ChatRoomFiles, DialogListsLeaveOutWhatTheyShouldNot) {
  // Five rooms in all. The list leaves out the asking room and the meeting room, which leaves the
  // memo room and the two one-to-one rooms.
  auto here = mgr->addChatRoom("RM$here", Users({{kLee, "Lee"}}), false, true);
  mgr->addChatRoom("VM$meet", Users({{kLee, "Lee"}}), false, true);
  mgr->addChatRoom("0001#memo@x.com", Users({{"0001#memo@x.com", "Memo"}}), false, true);
  auto older = mgr->addChatRoom(kPark, Users({{kPark, "Park"}}), false, true);
  auto newer = mgr->addChatRoom(kChoi, Users({{kChoi, "Choi"}}), false, true);
  older->setRecentMsgAndDate("old", RoomDate("2024-01-01 00:00:00.000"));
  // The recent message is kept in escaped form; the row must show "&" and not "&amp;".
  newer->setRecentMsgAndDate("new &amp; shiny", RoomDate("2024-02-01 00:00:00.000"));
  std::vector<TChatRoom::TListRow> rows;
  here->GetRoomList(rows, true);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.Data.at("roomid"));
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], kChoi);  // newest first
  EXPECT_EQ(rows[0].Detail, "new & shiny");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "RM$here"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "VM$meet"), 0);

  // The same vector is passed again, so each call has to replace the rows of the one before. Lee
  // is missing because he is in this room already.
  here->GetAddUserList(rows);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.Text);
  EXPECT_EQ(names, (std::vector<std::string>{"Park", "Choi"}));

  here->GetJoinedUserInfo(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Data.at("talkid"), "CD34");
  EXPECT_EQ(rows[0].Picture.size(), QSize(36, 36));
}

TEST_F(ChatRoomFiles, OnlyTextGoesToTheClipboardReadable) {
  auto room = mgr->addChatRoom("SM$c", Users({{kLee, "Lee"}}), true, true);
  room->setSecretKey("SecretRoomKey016");
  std::optional<TJson> sent;
  room->trySendMsg("copy me", sent, false);
  // The text was sent in a secret room with its key set, and must reach the clipboard in clear.
  // The file message that follows adds nothing, so one entry remains.
  room->MsgBodyToClipboard(sent->value("id", ""));
  Received("SM$c", "F1", "file.bin");
  room->MsgBodyToClipboard("F1");
  EXPECT_EQ(clipboard, (std::vector<std::string>{"copy me"}));
}

}  // namespace
}  // namespace talk::testing
