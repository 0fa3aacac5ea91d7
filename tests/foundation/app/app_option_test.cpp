/*
 * Pins down the option file byte by byte, and the drawing mode that is derived from it and the
 * command line. A store is opened on a path in a temporary folder, options are set, and the raw
 * file is compared; a second store on the same path then shows what a later program start would
 * read. Booleans are written as -1 and 0, lines end in CR LF, and a change reaches the file while
 * the store is still open. The remaining tests cover the fixed answers of the system checks and a
 * table of mail addresses.
 */
#include "foundation/app/app_option.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/app/proj_def.h"
#include "foundation/text/code_page.h"
#include "tests/foundation/test_support.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

class OptionFile : public ::testing::Test {
 protected:
  // Must stay the first member: dir_ and path_ are initialised from it, in the order of
  // declaration.
  test::TestDir tmp_{"vorel_opt"};
  const std::string dir_ = tmp_.path().string();
  const std::string path_ = dir_ + "/Vorel/QelloTalk/option.ini";

  std::string Bytes() const { return test::ReadBytes(path_); }
  // An output stream does not create folders, so they are made here; the temporary stream is
  // closed, and its data written, when the statement ends.
  void Write(const std::string& bytes) const {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << bytes;
  }
};

TEST_F(OptionFile, FreshUserThenOneBooleanGivesOneLine) {
  TAppOption opt(path_);
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(opt.getBoolOption(aotNoticeEnable, true));
  opt.setOption(aotNoticeEnable, false);
  EXPECT_EQ(Bytes(), "NoticeEnable=0\r\n");
  // The store creates the folder with access for its owner alone; the mask drops the set-id and
  // sticky bits from the comparison.
  EXPECT_EQ(fs::status(fs::path(path_).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
}

TEST_F(OptionFile, GoldenBytesKeepFirstWriteOrder) {
  {
    TAppOption opt(path_);
    opt.setOption(aotAdvanceMode, true);
    opt.setOption(aotAutoIdleTime, 3);
    opt.setOption(aotNoticeEnable, false);
    opt.setOption(aotAdvanceMode, false);  // keeps its line
    opt.setOption(aotShowUserPos, std::string("x"));
    opt.setOption(aotShowUserPos, std::string());  // removes the line
    opt.setOption(aotEnableVorelMenu, true);
  }
  EXPECT_EQ(Bytes(), "AdvanceMode=0\r\nAutoIdleTime=3\r\nNoticeEnable=0\r\nEnableVorelMenu=-1\r\n");
  TAppOption again(path_);
  EXPECT_EQ(again.getIntOption(aotAutoIdleTime, 2), 3);
  EXPECT_FALSE(again.getBoolOption(aotAdvanceMode, true));
  EXPECT_TRUE(again.getBoolOption(aotEnableVorelMenu, false));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path_).parent_path()), {}), 1);
}

// The store read by key, as the groupware notices and the room exit read
// it: each call sees the value stored last; keys that are no option, and a
// process without a store, give the caller's default.
TEST_F(OptionFile, TruthOptionsByKeyFollowTheStore) {
  ASSERT_EQ(gAppOption, nullptr);
  EXPECT_TRUE(ReadBoolOptionByName("GWPluginEmailNoti", true)) << "no store yet";
  gAppOption = std::make_unique<TAppOption>(path_);
  struct Row {
    const char* key;
    const char* stored;  // null: not stored
    bool fallback;
    bool expected;
  };
  // The rows run in order on one store, so earlier values stay. When "gwpluginemailnoti" is asked
  // for, GWPluginEmailNoti still holds "0" from the second row; a lookup that ignored case would
  // give false, not the fallback true.
  for (const Row& r :
       {Row{"GWPluginEmailNoti", nullptr, true, true}, Row{"GWPluginEmailNoti", "0", true, false},
        Row{"GWPluginEtcNoti", "-1", false, true}, Row{"EnableMsgDel", "0", true, false},
        Row{"EnableMsgDel", "-1", true, true},
        Row{"gwpluginemailnoti", nullptr, true, true},  // keys are exact
        Row{"NoSuchOption", nullptr, true, true}, Row{"", nullptr, false, false}}) {
    SCOPED_TRACE(std::string(r.key) + "=" + (r.stored ? r.stored : "(none)"));
    // CstAppOptionType is indexed by EAppOptionType, so the position of the key gives the option
    // to set. A key that is no option stores nothing, and an empty string stands for "not stored".
    for (int i = 0; i < aotMaxCount; ++i)
      if (std::string(r.key) == CstAppOptionType[i])
        gAppOption->setOption(static_cast<EAppOptionType>(i),
                              std::string(r.stored ? r.stored : ""));
    EXPECT_EQ(ReadBoolOptionByName(r.key, r.fallback), r.expected);
  }
  // Released while the temporary folder still exists, and so that tests which expect no global
  // store find none.
  gAppOption.reset();
}

TEST_F(OptionFile, ReadsValuesAsThePlatformDid) {
  Write(
      "d2duse=True\r\nDX9Mode=yes\r\nNoticeEnable=1\r\nShowUserPos=-1\r\nEnableMsgDel=0.0\r\n"
      "AutoIdleTime=-1\r\nGWPluginEtcNoti=FALSE\r\nUseUrlSummary=\r\nClearTypeFontUse=2.5e1\n"
      "EnableTestVersion=12abc\n");
  TAppOption opt(path_);
  EXPECT_TRUE(opt.getBoolOption(aotD2DUse, false));  // key compared without case
  EXPECT_TRUE(opt.getBoolOption(aotDX9Mode, true));  // "yes" -> default
  // Asked again with the other default: both answers follow the default, so "yes" was not read as
  // either value.
  EXPECT_FALSE(opt.getBoolOption(aotDX9Mode, false));
  EXPECT_TRUE(opt.getBoolOption(aotNoticeEnable, false));
  EXPECT_TRUE(opt.getBoolOption(aotShowUserPos, false));
  // "0.0" is read as a number, and zero means false.
  EXPECT_FALSE(opt.getBoolOption(aotEnableMsgDel, true));
  EXPECT_EQ(opt.getIntOption(aotAutoIdleTime, 2), -1);
  EXPECT_FALSE(opt.getBoolOption(aotGWPluginEtcNoti, true));
  EXPECT_TRUE(opt.getBoolOption(aotUseUrlSummary, true));
  EXPECT_EQ(opt.getIntOption(aotUseUrlSummary, 1), 1);
  // 2.5e1 is 25, and a number other than zero means true; this line also ends in a bare LF.
  EXPECT_TRUE(opt.getBoolOption(aotClearFontUse, false));
  // The digits before "abc" do not count: the whole value must be a number, or the default 7 is
  // returned.
  EXPECT_EQ(opt.getIntOption(aotEnableTestVersion, 7), 7);
  EXPECT_EQ(opt.getStrOption(aotD2DUse), "True");
  EXPECT_EQ(opt.getStrOption(aotOrgChartShowNickName), "");
}

TEST_F(OptionFile, ForeignLinesAndAnsiTextSurviveARewrite) {
  Write("# note\r\nFutureKey=\xB0\xA1\r\nNoticeEnable=-1\r\n");  // CP949 "가"
  TAppOption opt(path_);
  // Setting one option rewrites the file. The comment, the unknown key and its two non-UTF-8 bytes
  // must come back unchanged, with the new line added at the end.
  opt.setOption(aotNoticeSoundEnable, false);
  EXPECT_EQ(Bytes(), "# note\r\nFutureKey=\xB0\xA1\r\nNoticeEnable=-1\r\nNoticeSoundEnable=0\r\n");
}

TEST_F(OptionFile, WriteFailureReachesTheCaller) {
  std::ofstream(dir_ + "/blocker") << "x";  // a file where the folder should be
  TAppOption opt(dir_ + "/blocker/option.ini");
  EXPECT_THROW(opt.setOption(aotNoticeEnable, false), std::runtime_error);
  EXPECT_FALSE(opt.getBoolOption(aotNoticeEnable, true));  // kept in memory
}

// The engine choice from "AdvanceMode" and "-a", run as consecutive starts.
TEST_F(OptionFile, AdvanceModeMatrix) {
  struct Start {
    const char* cmdLine;
    bool advance;
    const char* bytesAfter;
  };
  // The order of the rows matters: a start opens a new store on the file the previous one left.
  // The third row has no -a and is still in advance mode, because the second row stored -1.
  const Start starts[] = {
      {"vt", false, ""},                                 // nothing stored, nothing written
      {"vt -a:1", true, "AdvanceMode=-1\r\n"},           // chosen and written
      {"vt", true, "AdvanceMode=-1\r\n"},                // kept
      {"vt -a:1", true, "AdvanceMode=-1\r\n"},           // same: no change
      {"vt -a:0", false, "AdvanceMode=0\r\n"},           // back
      {"vt \"-c:x -a:1\"", true, "AdvanceMode=-1\r\n"},  // inside a quoted group
      {"vt -a", false, "AdvanceMode=0\r\n"},             // bare -a means "not 1"
      {"vt -a:2", false, "AdvanceMode=0\r\n"},
  };
  for (const auto& s : starts) {
    TAppOption opt(path_);
    TProjDef::InitDrawMode(opt, s.cmdLine);
    EXPECT_EQ(TProjDef::IsAdvanceMode, s.advance) << s.cmdLine;
    EXPECT_EQ(Bytes(), s.bytesAfter) << s.cmdLine;
  }
}

TEST_F(OptionFile, OldSystemsForceTheEngine) {
  {
    TAppOption opt(path_);
    // The system check outranks "-a:0". The block closes the store before the file is compared, so
    // whatever is written on closing is covered too.
    TProjDef::InitDrawMode(opt, "vt -a:0", TSystemChecks{true, 8});
    EXPECT_TRUE(TProjDef::IsAdvanceMode);
  }
  EXPECT_EQ(Bytes(), "");  // browser 8: nothing written (the store's final write is empty)
  TAppOption opt(path_);
  // Again the mode is on despite "-a:0". AdvanceMode is not stored, but EnableVorelMenu is.
  TProjDef::InitDrawMode(opt, "vt -a:0", TSystemChecks{false, 11});
  EXPECT_TRUE(TProjDef::IsAdvanceMode);
  EXPECT_EQ(Bytes(), "EnableVorelMenu=-1\r\n");
}

TEST_F(OptionFile, DrawingModeFollowsOptions) {
  TAppOption opt(path_);
  TProjDef::InitDrawMode(opt, "vt");
  EXPECT_TRUE(TProjDef::IsGDIPMode);
  EXPECT_TRUE(TProjDef::DX9Mode);
  opt.setOption(aotD2DUse, true);
  opt.setOption(aotDX9Mode, false);
  // The flags are static and are worked out by InitDrawMode, so it has to run again after the
  // options change.
  TProjDef::InitDrawMode(opt, "vt");
  EXPECT_FALSE(TProjDef::IsGDIPMode);
  EXPECT_FALSE(TProjDef::DX9Mode);
}

TEST(SystemChecks, LinuxConstantsAndTicks) {
  EXPECT_TRUE(getOsVerVista());
  EXPECT_TRUE(IsIEVerGTE9());
  EXPECT_EQ(IEMajorVer, 11);
  EXPECT_FALSE(IsWindowsXP());
  EXPECT_TRUE(IsOSGreaterThanEualXP(3));
  const std::string v = getOSVer();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
  // The tick counter wraps at 32 bits: 16 ticks up to the wrap and 16 after it make 0x20.
  EXPECT_EQ(GetTickDiff(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(GetTickDiff(100, 250), 150u);
}

TEST(ValidEmail, Table) {
  // A domain needs two or more labels that begin with a letter and do not end in "-". The part
  // before "@" is a run of atoms or quoted strings joined by single dots, so "kim".lee passes and
  // "kim"x does not. Characters are judged after decoding UTF-8: C3 A9 counts as the one character
  // U+00E9, not as two bytes.
  const std::pair<const char*, bool> cases[] = {
      {"kim@vorel.com", true},
      {"kim.lee@mail.vorel.co.kr", true},
      {"\"kim lee\"@vorel.com", true},
      {"\"a\\\"b\"@vorel.com", true},
      {"\"kim\".lee@vorel.com", true},
      {"k!m#$%&'*+-=?^_`{|}~@vorel.com", true},
      {"kim@vo-rel.com", true},
      {"kim@vo--rel.com", true},
      {"kim@v0rel.c0m", true},
      {"kim@vorel", false},       // one label
      {"kim@1vorel.com", false},  // label begins with a digit
      {"kim@vorel.1com", false},
      {"kim.@vorel.com", false},  // "." right before "@"
      {"kim@vorel.com.", false},  // trailing "."
      {"kim@vorel-.com", false},
      {"kim@vorel.com-", false},
      {".kim@vorel.com", false},
      {"kim..lee@vorel.com", false},
      {"kim@@vorel.com", false},
      {"kim lee@vorel.com", false},
      {"\"kim\rlee\"@vorel.com", false},
      {"\"kim\"x@vorel.com", false},
      {"kim@vorel_x.com", false},
      {"", false},
      {"@vorel.com", false},
      {"\xEA\xB9\x80@vorel.com", false},  // a character above 255
      {"k\xC3\xA9@vorel.com", true},      // U+00E9 is an atom character
  };
  for (const auto& [mail, ok] : cases) EXPECT_EQ(ValidEmail(mail), ok) << mail;
}

}  // namespace
}  // namespace vorel
