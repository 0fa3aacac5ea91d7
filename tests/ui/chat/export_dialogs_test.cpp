// The export dialogs over a scratch database: fifty rooms into a folder
// with "index.html" and a page per room, the progress reaching the bars on
// the main thread, the target checks, and the one-room file name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/db/db_mgr.h"
#include "core/export/export_data.h"
#include "core/rooms/msg_body_crypto.h"
#include "foundation/time/date_util.h"
#include "tests/core/db/db_test_util.h"
#include "tests/ui/modal_watch.h"
#include "tests/ui/qt_test_env.h"
#include "ui/chat/export_dialogs.h"

namespace talk::testing {
namespace {

constexpr const char* kMe = "AB12#kim@example.com";

std::string ReadWholeFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ExportFileName, OnlyTheExtensionIsFixed) {
  struct Case {
    const char* Typed;
    const char* Written;
  } cases[] = {
      {"/home/k/room", "/home/k/room.html"},
      {"/home/k/room.html", "/home/k/room.html"},
      {"/home/k/room.HTML", "/home/k/room.HTML"},
      {"/home/k/room.txt", "/home/k/room.html"},
      // The folders and the rest of the name stay as typed.
      {"/home/k/notes.txt/room.txt", "/home/k/notes.txt/room.html"},
      {"/home/k/a.txt.txt", "/home/k/a.txt.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(FixExportFilePath(c.Typed), c.Written) << c.Typed;
}

TEST(ExportFileName, TheSuggestedFileIsTheRoomTitleInsideTheFolder) {
  struct Case {
    std::string Dir, Title, Fallback, Path;
  } cases[] = {
      // The folder as the session gives it, without a trailing "/".
      {"/home/k/Documents/export", "이준호", "b@x.com", "/home/k/Documents/export/이준호.html"},
      {"/home/k/export/", "Team", "RM-1", "/home/k/export/Team.html"},
      {"/e", "Lee, Kim", "RM-1", "/e/Lee, Kim.html"},
      // Nothing of the title leaves the folder.
      {"/e", "../../etc/passwd", "RM-1", "/e/_.._etc_passwd.html"},
      {"/e", "a/b\\c:d*e?f\"g<h>i|j\nk", "RM-1", "/e/a_b_c_d_e_f_g_h_i_j_k.html"},
      {"/e", " .hidden. ", "RM-1", "/e/hidden.html"},
      // A title that leaves nothing: the room's save name.
      {"/e", "", "lee@example.com", "/e/lee@example.com.html"},
      {"/e", "...", "RM-0001", "/e/RM-0001.html"},
      {"/e", "", "", "/e/export.html"},
      // Cut to 100 bytes at a character's start: 40 three-byte characters.
      {"/e",
       [] {
         std::string t;
         for (int i = 0; i < 40; ++i) t += "가";
         return t;
       }(),
       "x",
       [] {
         std::string t = "/e/";
         for (int i = 0; i < 33; ++i) t += "가";
         return t + ".html";
       }()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultExportFilePath(c.Dir, c.Title, c.Fallback), c.Path) << c.Title;
}

class ExportDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Open());
    out = dir.Path() + "out/";
    std::filesystem::create_directories(out);
    env.Db = dir.db.get();
    env.MyUserID = "kim@example.com";
    env.MyTalkUserID = kMe;
    env.RoomTitle = [](const std::string& aRoomId) {
      return aRoomId == "RM$team01" ? std::string("Team") : std::string();
    };
  }
  void Room(const std::string& aRoomId, const std::string& aPeer, const std::string& aName,
            int aMin) {
    char date[32];
    std::snprintf(date, sizeof date, "2024-05-01 %02d:%02d:00.000", 8 + aMin / 60, aMin % 60);
    dir.db->updateRoomInfo(aRoomId, std::string(kMe) + ";" + aPeer, aName, aPeer, "",
                           vorel::TVorelDateUtil::FullStrToDateTime(date), true);
    TJson m = {{"id", "ID" + std::to_string(aMin)},
               {"from", aPeer},
               {"fromn", aName},
               {"stid", "S1"},
               {"to", "x"},
               {"scmd", "wr"},
               {"type", "TEXT"},
               {"body", "hello " + aName},
               {"rcnt", 0},
               {"date", date}};
    EncryptJsonBodyField(m, "");
    dir.db->insertTalkMsg(aRoomId, m, msSendOK);
  }
  template <class D>
  void Wire(D& aDlg) {
    aDlg.ExportEnv = env;
    aDlg.DefaultExportDir = out;
    aDlg.OpenFile = [this](const std::string& p) { opened.push_back(p); };
  }

  ScratchDb dir{{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@example.com"}};
  std::string out;
  TExportEnv env;
  std::vector<std::string> messages, opened;
  // The message boxes that showed, each read and answered with "OK" as a
  // person does, with the window each stood over.
  std::vector<QWidget*> boxOwners;
  TModalWatch<QMessageBox> boxes{[this](QMessageBox& aBox) {
    messages.push_back(aBox.text().toStdString());
    boxOwners.push_back(aBox.parentWidget());
    aBox.button(QMessageBox::Ok)->click();
  }};
};

TEST_F(ExportDialogs, FiftyRoomsWriteTheIndexAndEveryRoomPage) {
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    char peer[40], id[40];
    std::snprintf(peer, sizeof peer, "P%02d#p%02d@example.com", i, i);
    if (i % 2)
      std::snprintf(id, sizeof id, "RM$team%02d", i);
    else
      std::snprintf(id, sizeof id, "%s", peer);
    Room(id, peer, "Peer" + std::to_string(i), i);
    ids.push_back(id);
  }
  TFrmExportAllRoomMsg dlg;
  Wire(dlg);
  EXPECT_EQ(dlg.size(), QSize(460, 359));
  dlg.show();
  EXPECT_EQ(dlg.edtExportDir->text().toStdString(), out);
  EXPECT_FALSE(dlg.btCancel->isEnabled());
  dlg.chkOpenAfterComplete->setChecked(false);
  dlg.btExec->click();
  EXPECT_FALSE(dlg.btExec->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return dlg.result() == QDialog::Accepted; }, 30000));
  EXPECT_EQ(dlg.progTotal->value(), 100);
  EXPECT_EQ(dlg.progCurrent->value(), 100);
  EXPECT_EQ(messages, (std::vector<std::string>{"작업을 완료했습니다"}));
  EXPECT_TRUE(opened.empty());
  ASSERT_TRUE(std::filesystem::exists(out + "index.html"));
  for (const std::string& id : ids) {
    // A one-to-one room's page is named after the peer's user id.
    const auto hash = id.find('#');
    const std::string page = ExportPageFileName(
        id.find("RM$") != std::string::npos || hash == std::string::npos ? id : id.substr(hash + 1),
        false);
    EXPECT_TRUE(std::filesystem::exists(out + page)) << id << " -> " << page;
  }
  EXPECT_TRUE(std::filesystem::exists(out + "p00@example.com.html"));
  EXPECT_TRUE(std::filesystem::exists(out + "RM-team01.html"));
}

TEST_F(ExportDialogs, CancelLeavesTheIndexOfTheRoomsDoneAndEndsWithCancel) {
  for (int i = 0; i < 10; ++i) {
    char peer[40];
    std::snprintf(peer, sizeof peer, "P%02d#p%02d@example.com", i, i);
    Room(peer, peer, "Peer" + std::to_string(i), i);
  }
  TFrmExportAllRoomMsg dlg;
  Wire(dlg);
  // The third room's title is asked on the export thread: the user cancels
  // then (the flag is all that is touched there).
  std::atomic<int> asked{0};
  dlg.ExportEnv.RoomTitle = [&](const std::string&) {
    if (++asked == 3) dlg.btCancelClick();
    return std::string();
  };
  dlg.show();
  dlg.btExec->click();
  EXPECT_TRUE(dlg.btCancel->isEnabled());
  ASSERT_TRUE(
      PumpUntil([&] { return dlg.result() == QDialog::Rejected && !dlg.isVisible(); }, 30000));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(opened.empty());
  const std::string index = ReadWholeFile(out + "index.html");
  EXPECT_NE(index.find("p09@example.com.html"), std::string::npos);
  EXPECT_NE(index.find("p07@example.com.html"), std::string::npos);
  EXPECT_EQ(index.find("p06@example.com.html"), std::string::npos);
}

TEST_F(ExportDialogs, TargetsAreCheckedBeforeAnythingStarts) {
  TFrmExportAllRoomMsg all;
  Wire(all);
  all.show();
  all.edtExportDir->setText("   ");
  all.btExec->click();
  all.edtExportDir->setText(QString::fromStdString(out + "missing"));
  all.btExec->click();
  EXPECT_EQ(messages, (std::vector<std::string>{"저장할 폴더를 선택해주세요",
                                                "저장할 경로가 존재하지 않습니다!"}));
  EXPECT_FALSE(all.Running());
  EXPECT_TRUE(all.btExec->isEnabled());
}

TEST_F(ExportDialogs, OneRoomGoesToTheNamedFileAndOpensIt) {
  Room("RM$team01", "P01#p01@example.com", "Peer1", 1);
  TfrmExportRoomMsg dlg;
  Wire(dlg);
  TChatRoomInfo info;
  info.RoomId = "RM$team01";
  info.RoomUsers = std::string(kMe) + ";P01#p01@example.com";
  info.RoomUserNames = "Peer1";
  dlg.ChatRoomInfo = info;
  EXPECT_EQ(dlg.size(), QSize(460, 302));
  dlg.show();
  // Named after the room's own title, inside the export folder.
  EXPECT_EQ(dlg.edtFilePath->text().toStdString(), out + "Team.html");
  std::filesystem::create_directories(out + "notes.txt");
  dlg.edtFilePath->setText(QString::fromStdString(out + "notes.txt/room.txt"));
  dlg.btExec->click();
  EXPECT_EQ(dlg.edtFilePath->text().toStdString(), out + "notes.txt/room.html");
  EXPECT_EQ(dlg.txtCurRoomTitle->text().toStdString(), "Team[Peer1]");
  ASSERT_TRUE(PumpUntil([&] { return dlg.result() == QDialog::Accepted; }, 30000));
  EXPECT_TRUE(std::filesystem::exists(out + "notes.txt/room.html"));
  EXPECT_EQ(opened, (std::vector<std::string>{out + "notes.txt/room.html"}));
  EXPECT_TRUE(messages.empty());
  if (!ScreenshotDir().isEmpty()) {
    TfrmExportRoomMsg one;
    Wire(one);
    one.ChatRoomInfo = info;
    one.show();
    PumpUntil([] { return false; }, 100);
    one.grab().save(ScreenshotDir() + "/chatwin-export-one.png");
    TFrmExportAllRoomMsg all;
    Wire(all);
    all.show();
    all.progTotal->setValue(40);
    all.progCurrent->setValue(70);
    PumpUntil([] { return false; }, 100);
    all.grab().save(ScreenshotDir() + "/chatwin-export-all.png");
  }
}

// "완료후 파일열기" on a desktop where no program opens the page (xdg-open
// and gio find none): once the export has ended, a note names the page that
// nothing could open; by default a message box over the dialog's owner.
TEST_F(ExportDialogs, APageNothingCanOpenIsNamedInANote) {
  Room("RM$team01", "P01#p01@example.com", "Peer1", 1);
  const std::filesystem::path bin = dir.Path() + "bin";
  std::filesystem::create_directories(bin);
  for (const auto& [name, status] : {std::pair{"xdg-open", 3}, std::pair{"gio", 1}}) {
    std::ofstream(bin / name) << "#!/bin/sh\nexit " << status << "\n";
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  }
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", bin.c_str(), 1);
  TChatRoomInfo info;
  info.RoomId = "RM$team01";
  info.RoomUsers = std::string(kMe) + ";P01#p01@example.com";
  info.RoomUserNames = "Peer1";
  const std::string page = out + "Team.html";
  const std::string note = "파일을 열 수 있는 프로그램이 없습니다.\n" + page;
  {
    // Without an owner: a message box of its own.
    TfrmExportRoomMsg dlg;
    Wire(dlg);
    dlg.OpenFile = nullptr;
    dlg.ChatRoomInfo = info;
    dlg.show();
    ASSERT_TRUE(dlg.chkOpenAfterComplete->isChecked());
    dlg.btExec->click();
    ASSERT_TRUE(PumpUntil([&] { return dlg.result() == QDialog::Accepted; }, 30000));
  }
  EXPECT_TRUE(PumpUntil([&] { return !messages.empty(); }, 15000));
  EXPECT_EQ(messages, (std::vector<std::string>{note}));
  EXPECT_EQ(boxOwners, (std::vector<QWidget*>{nullptr}));
  // With one: a message box over the owner, after the dialog has gone. The
  // boxes are watched from before the export: on a busy machine the
  // opener's outcome can come in the same pass of the event loop as the
  // dialog's end.
  QWidget owner;
  owner.resize(360, 550);
  owner.show();
  {
    auto* dlg = new TfrmExportRoomMsg(&owner);
    Wire(*dlg);
    dlg->OpenFile = nullptr;
    dlg->ChatRoomInfo = info;
    dlg->show();
    dlg->btExec->click();
    ASSERT_TRUE(PumpUntil(
        [&] { return dlg->result() == QDialog::Accepted || messages.size() == 2; }, 30000));
    delete dlg;
  }
  EXPECT_TRUE(PumpUntil([&] { return messages.size() == 2; }, 15000));
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(messages, (std::vector<std::string>{note, note}));
  EXPECT_EQ(boxOwners, (std::vector<QWidget*>{nullptr, &owner}));
}

TEST_F(ExportDialogs, AMissingFolderStopsTheOneRoomExport) {
  TfrmExportRoomMsg dlg;
  Wire(dlg);
  TChatRoomInfo info;
  info.RoomId = "RM$x";
  dlg.ChatRoomInfo = info;
  dlg.show();
  dlg.edtFilePath->setText(QString::fromStdString(out + "nowhere/room"));
  dlg.btExec->click();
  EXPECT_EQ(messages, (std::vector<std::string>{"저장할 경로가 존재하지 않습니다!"}));
  EXPECT_FALSE(dlg.Running());
}

}  // namespace
}  // namespace talk::testing
