/*
 * These tests drive TIniFile, which writes each change through, and TMemIniFile, which holds
 * changes until UpdateFile, against a real file in a folder of their own. Most of them write
 * through one object, check the raw bytes on disk, then read the file back through a fresh object,
 * so that a value cannot pass merely because the writer remembered it. Others put hand-made text
 * on disk first, to fix what the reader accepts and when it falls back to the caller's default.
 * File modes and leftover temporary files are checked along the way.
 */
#include "foundation/text/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/time/date_util.h"
#include "tests/foundation/test_support.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  // Reads the disk afresh at each call, so it shows only what has been saved. A missing file also
  // gives "", which is why absence is tested with fs::exists instead.
  std::string Bytes() const { return test::ReadBytes(path_); }
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before the next line runs. Binary mode keeps the line ends exactly as given.
  void Put(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }

  // Must stay the first member: dir_ and path_ are built from it, and members are initialised in
  // the order they are declared.
  test::TestDir tmp_{"vorel_ini"};
  const fs::path dir_ = tmp_.path();
  const std::string path_ = (dir_ / "msgsync.ini").string();
};

TEST_F(IniFileTest, KeepsFirstWriteOrderAndTheWindowsValueForms) {
  {
    TIniFile ini(path_, 0600);
    ini.WriteInt64("MsgSyncAgent", "LastPrivSeq", 9007199254740993LL);
    ini.WriteInt64("MsgSyncAgent", "LastCommSeq", -1);
    ini.WriteBool("MsgSyncAgent", "RestoreMode", true);
    ini.WriteInteger("Zoom", "Level", 3);
    ini.WriteInt64("msgsyncagent", "LASTPRIVSEQ", 42);  // same key: keeps its place and name
    ini.WriteBool("Zoom", "Flag", false);
  }
  // Lines end in CRLF, a blank line parts the sections, and booleans are stored as 1 and 0.
  // LastPrivSeq still comes first although it was written again after the Zoom section had begun.
  EXPECT_EQ(Bytes(),
            "[MsgSyncAgent]\r\nLastPrivSeq=42\r\nLastCommSeq=-1\r\nRestoreMode=1\r\n"
            "\r\n[Zoom]\r\nLevel=3\r\nFlag=0\r\n");
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temp

  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadInt64("MsgSyncAgent", "LastPrivSeq", -1), 42);
  EXPECT_TRUE(ini.ReadBool("MsgSyncAgent", "RestoreMode", false));
  EXPECT_FALSE(ini.ReadBool("Zoom", "Flag", true));
  // Section and key names are found without regard to case.
  EXPECT_EQ(ini.ReadInteger("ZOOM", "level", -1), 3);
  EXPECT_EQ(ini.ReadString("Zoom", "Other", "none"), "none");
}

TEST_F(IniFileTest, ReadsWhatOtherWritersLeft) {
  // Mixes a comment, a key before any section, blanks around names and values, a repeated key, a
  // repeated section in another case, a header without its closing bracket and a last line without
  // a line end.
  Put("; made by hand\nstray=1\n[ DB ]\n LastPrivSeq = 17 \nLastCommSeq=abc\nHex=$1F\nHex2=0x10\n"
      "Big=99999999999\nNeg=-2147483648\nQuoted=\"a b \"\nEmpty=\nBool=-1\nWord=true\n"
      "LastPrivSeq=99\n[db]\nLater=1\n[Other\nKey=v");
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("DB", "LastPrivSeq", -1), 17);  // the first of two wins
  EXPECT_EQ(ini.ReadInt64("DB", "LastCommSeq", -1), -1);    // not a number: the default
  // Both hexadecimal prefixes are read: $1F is 1 * 16 + 15 = 31, and 0x10 is 16.
  EXPECT_EQ(ini.ReadInteger("DB", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("DB", "Hex2", 0), 16);
  // 99999999999 is above the 32-bit maximum of 2147483647, so ReadInteger gives the default rather
  // than a cut-off value, while ReadInt64 reads the same text in full.
  EXPECT_EQ(ini.ReadInteger("DB", "Big", 7), 7);  // out of range
  EXPECT_EQ(ini.ReadInt64("DB", "Big", 7), 99999999999LL);
  EXPECT_EQ(ini.ReadInteger("DB", "Neg", 0), INT32_MIN);
  // The enclosing quotes are removed, but the blank inside them survives the trimming that
  // unquoted values get.
  EXPECT_EQ(ini.ReadString("DB", "Quoted", ""), "a b ");
  // A key that is present with no value counts as found, so the default is not used.
  EXPECT_EQ(ini.ReadString("DB", "Empty", "def"), "");
  EXPECT_TRUE(ini.ReadBool("DB", "Bool", false));
  EXPECT_TRUE(ini.ReadBool("DB", "Word", true));  // "true" is not a number
  EXPECT_FALSE(ini.ReadBool("DB", "Word", false));
  EXPECT_EQ(ini.ReadString("DB", "Later", ""), "1");  // a repeated section joins the first
  // The header lacks its "]" and the key line ends with the file, yet both are taken.
  EXPECT_EQ(ini.ReadString("Other", "Key", ""), "v");
  EXPECT_EQ(ini.ReadString("", "stray", "def"), "def");  // no section holds it
  EXPECT_EQ(ini.ReadString("Missing", "Key", "def"), "def");
}

TEST_F(IniFileTest, AnsiFilesGoThroughTheCodePageAndUtf8FilesStayAsTheyAre) {
  const std::string han = "\xED\x95\x9C\xEA\xB8\x80";  // 한글
  {
    TIniFile ini(path_);
    ini.WriteString("MIC", "mixerName", han + " mic");
  }
  EXPECT_EQ(Bytes(), "[MIC]\r\nmixerName=\xC7\xD1\xB1\xDB mic\r\n");  // CP949
  // The default encoding converts the stored bytes back to UTF-8. With ieUtf8 the same bytes come
  // back unconverted, even though they are not valid UTF-8.
  EXPECT_EQ(TIniFile(path_).ReadString("MIC", "mixerName", ""), han + " mic");
  EXPECT_EQ(TIniFile(path_, 0644, TIniEncoding::ieUtf8).ReadString("MIC", "mixerName", ""),
            "\xC7\xD1\xB1\xDB mic");
}

TEST_F(IniFileTest, MemIniFileWritesOnlyOnUpdateFile) {
  TMemIniFile ini(path_);
  ini.WriteString("DB", "LastDomProfDate", "2015-01-01 00:00:00.000 00000");
  const TDateTime when = TVorelDateUtil::FullStrToDateTime("2019-07-05 09:03:04.005");
  ini.WriteDateTime("DB", "LastDate", when);
  // Both writes above are still only in memory, so the file has not even been created.
  EXPECT_FALSE(fs::exists(path_));
  ini.UpdateFile();
  EXPECT_EQ(Bytes(),
            "[DB]\r\nLastDomProfDate=2015-01-01 00:00:00.000 00000\r\n"
            "LastDate=2019-07-05 09:03:04.005\r\n");
  TIniFile back(path_);
  EXPECT_EQ(back.ReadDateTime("DB", "LastDate", 0), when);
  // The trailing " 00000" makes this text unreadable here, although FullStrToDateTime ignores what
  // follows the milliseconds. The defaults 1.5 and 2.5 differ from any stored date, so they show
  // that the fallback was taken.
  EXPECT_EQ(back.ReadDateTime("DB", "LastDomProfDate", 1.5), 1.5);  // unreadable: the default
  EXPECT_EQ(back.ReadDateTime("DB", "Missing", 2.5), 2.5);
}

// A save that skips the disk sync (a position file whose loss only costs a
// fetch) still replaces the file whole: the other keys and the mode stay,
// no temporary file is left.
TEST_F(IniFileTest, SaveWithoutDiskSyncStillReplacesTheFileWhole) {
  Put("[MsgSyncAgent]\r\nLastCommSeq=7\r\nRestoreMode=0\r\n");
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  // Each round uses a new object, so the second must load what the first saved and replace 5 with
  // 6 instead of adding a second LastPrivSeq.
  for (int64_t seq : {5, 6}) {
    TMemIniFile ini(path_, 0600);
    ini.SetSyncOnSave(false);
    ini.WriteInt64("MsgSyncAgent", "LastPrivSeq", seq);
    ini.UpdateFile();
  }
  EXPECT_EQ(Bytes(), "[MsgSyncAgent]\r\nLastCommSeq=7\r\nRestoreMode=0\r\nLastPrivSeq=6\r\n");
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Without a mode of the caller's, a file is written the user's alone (the
// sync positions, the room and viewer settings), also over a file an earlier
// version left readable by others.
TEST_F(IniFileTest, DefaultModeIsTheUsersAloneAlsoOverAnOpenFile) {
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* name;
    bool existing;
    bool buffered;
  };
  for (const Case& c :
       {Case{"new, written through", false, false}, Case{"0644, written through", true, false},
        Case{"0644, kept until saved", true, true}}) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so neither the mode nor the content of the case before can
    // carry over. Removing a file that does not exist is no error.
    fs::remove(path_);
    if (c.existing) {
      Put("[MsgSyncAgent]\r\nLastPrivSeq=1\r\n");
      fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    }
    if (c.buffered) {
      TMemIniFile ini(path_);
      ini.WriteInt64("MsgSyncAgent", "LastPrivSeq", 2);
      ini.UpdateFile();
    } else {
      TIniFile(path_).WriteInt64("MsgSyncAgent", "LastPrivSeq", 2);
    }
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, ownerOnly);
  }
}

TEST_F(IniFileTest, RefusesNamesTheFileCannotHoldAndReportsWriteFailures) {
  TIniFile ini(path_);
  // Each refused name would change how the file is read back: "]" ends a header early, "=" ends a
  // key early, and a line break starts a new line.
  EXPECT_THROW(ini.WriteString("a]b", "k", "v"), EIniFileException);
  EXPECT_THROW(ini.WriteString("s", "k=1", "v"), EIniFileException);
  EXPECT_THROW(ini.WriteString("s\n[t]", "k", "v"), EIniFileException);
  EXPECT_THROW(ini.WriteString("s", "", "v"), EIniFileException);
  ini.WriteString("s", "k", "one\r\n[t]\r\nx=two");  // cannot start a section or key
  // CR and LF each become one space, hence the double blanks. The exact match also proves that the
  // refused writes above left nothing in the file.
  EXPECT_EQ(Bytes(), "[s]\r\nk=one  [t]  x=two\r\n");
  EXPECT_EQ(TIniFile(path_).ReadString("s", "k", ""), "one  [t]  x=two");

  // Opening a path in a folder that does not exist must not throw, as this line is outside the
  // EXPECT_THROW; the failure is reported by the write.
  TIniFile nowhere((dir_ / "missing" / "x.ini").string());
  EXPECT_THROW(nowhere.WriteBool("s", "k", true), EIniFileException);
}

}  // namespace
}  // namespace vorel
