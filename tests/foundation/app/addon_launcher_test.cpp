/*
 * Checks the text that is handed to the add-on launcher for video chat and remote control rooms,
 * first as it is built and then as a started process receives it. Tests of the first kind call the
 * parameter builders and compare with a pattern, because the digits of a room id are not known
 * beforehand. The others put a shell script in the launcher's place, which records its arguments
 * for the test to decode. Command line, window finder and launcher folder are process-wide, so the
 * fixture resets them after a test.
 */
#include "foundation/app/addon_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/app/cmd_param_parser.h"
#include "foundation/crypto/base64.h"
#include "foundation/system/deploy_settings.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

// '#' in aPattern stands for one digit; everything else is literal.
bool Matches(const std::string& aText, const std::string& aPattern) {
  // One counter indexes both strings, so unequal lengths must be ruled out first. For example
  // "12-3" fits "##-#", while "1a-3" fails at its second character.
  if (aText.size() != aPattern.size()) return false;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aPattern[i] == '#' ? !(aText[i] >= '0' && aText[i] <= '9') : aText[i] != aPattern[i])
      return false;
  }
  return true;
}

std::string DecodeBase64(const std::string& s) {
  const TBytes raw = syn_Base64Decode(TBytes(s.begin(), s.end()));
  return std::string(raw.begin(), raw.end());
}

class Launcher : public ::testing::Test {
 protected:
  // With a bare program name as the command line, no -vmbaseurl option left from elsewhere can
  // change the address in the built text.
  void SetUp() override { SetProcessCmdLineText("vt"); }
  void TearDown() override {
    SetProcessCmdLineText("");
    SetTopWindowFinder(nullptr);
    SetAddonLauncherDir("");
  }
};

TEST_F(Launcher, EncodeParameterIsStandardBase64OfUtf8) {
  EXPECT_EQ(EncodeParameter(""), "");
  EXPECT_EQ(EncodeParameter("f"), "Zg==");
  EXPECT_EQ(EncodeParameter("fo"), "Zm8=");
  EXPECT_EQ(EncodeParameter("foo"), "Zm9v");
  EXPECT_EQ(EncodeParameter("\xEA\xB0\x80?>"), "6rCAPz4=");
}

TEST_F(Launcher, RoomIdsHaveTheirGroupWidths) {
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(Matches(MakeVChatRoomId(), "####-####-####"));
    const std::string id = MakeRDCRoomId();
    EXPECT_TRUE(Matches(id, "####-##-####")) << id;
    EXPECT_NE(id.substr(0, 4), "9999");
    EXPECT_NE(id.substr(5, 2), "99");
  }
}

TEST_F(Launcher, ParameterTextAndSessionAddress) {
  std::string text;
  ASSERT_TRUE(
      MakeVChatCreateParameter(12345, true, "kim lee#1", text, "", "http://vc:8080/", "u@v"));
  // The '#' signs in the pattern belong to the room id; the blank and the '#' in the user name are
  // expected as "+" and "%23".
  EXPECT_TRUE(
      Matches(text,
              "\"--vmtype=create\" \"--vmcaller=12345\" \"--vmcallback=1\" \"--vmcallee=u@v\" "
              "\"--vmurl=http://vc:8080/?clientId=kim+lee%231&roomId=####-####-####"
              "&title=&cmd=create\""))
      << text;

  SetProcessCmdLineText("vt -vmbaseurl:https://rdc.example:8723/s");
  ASSERT_TRUE(MakeRDCCreateParameter(0, false, "kim", text));
  EXPECT_NE(text.find("\"--vmurl=https://rdc.example:8723/s?clientId=kim&roomId="),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"--vmcallback=0\" \"--vmcallee=\" "), std::string::npos);
  const auto at = text.find("roomId=");
  ASSERT_NE(at, std::string::npos);
  // Twenty characters: 7 of "roomId=", 12 of the id and the "&" that shows the id ends there.
  EXPECT_TRUE(Matches(text.substr(at, 20), "roomId=####-##-####&"));
}

TEST_F(Launcher, QuotesInValuesAreRefused) {
  // Not empty at first, so the check below shows that a refused call clears the output.
  std::string text = "x";
  // Passed through raw, the quote would end the --vmcallee argument and turn the rest of the value
  // into an argument of its own.
  EXPECT_FALSE(MakeVChatCreateParameter(1, true, "kim", text, "", "", "a\" \"--vmtype=evil"));
  EXPECT_EQ(text, "");
  SetProcessCmdLineText("vt \"-vmbaseurl:http://h/\\\"x\"");
  EXPECT_FALSE(MakeRDCCreateParameter(1, true, "kim", text));
  // A quote in the user name is URL-encoded, so it passes.
  SetProcessCmdLineText("vt");
  EXPECT_TRUE(MakeRDCCreateParameter(1, true, "k\"m", text));
  EXPECT_NE(text.find("clientId=k%22m&"), std::string::npos);
}

class FakeLauncher : public Launcher {
 protected:
  void SetUp() override {
    Launcher::SetUp();
    char tmpl[] = "/tmp/vorel_addon_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The script writes to argv.tmp and renames it to argv.txt when done, so a reader that waits
    // for argv.txt does not see a half-written list.
    const std::string script = dir_ + "/" + kAddonLauncherFileName;
    // Writes its working folder and each argument on its own line.
    std::ofstream(script)
        << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " << dir_
        << "/argv.tmp && mv " << dir_ << "/argv.tmp " << dir_ << "/argv.txt\n";
    ::chmod(script.c_str(), 0755);
    SetAddonLauncherDir(dir_);
  }
  void TearDown() override {
    Launcher::TearDown();
    fs::remove_all(dir_);
  }
  // Waits up to 10 seconds (1000 times 10 ms), as the script runs in its own process. Element 0 is
  // the working folder, not a program name; the arguments start at 1. If nothing was started the
  // list is empty, so check the size before indexing.
  std::vector<std::string> CapturedArgv() {
    const std::string out = dir_ + "/argv.txt";
    for (int i = 0; i < 1000 && !fs::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ReapAddonLaunchers();
    return lines;
  }
  std::string dir_;
};

TEST_F(FakeLauncher, VideoChatArgvDecodesToTheParameterText) {
  // The handle 0x2a00007 is 44040199 in decimal, the form expected after --vmcaller= below.
  SetTopWindowFinder(
      [](const std::string& cls) -> uint64_t { return cls == "FMTfrmVorelTalk" ? 0x2a00007 : 0; });
  MakeVChatRoom("FMTfrmVorelTalk", "kim", true, "lee@vorel.com");
  const auto argv = CapturedArgv();
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(fs::path(argv[0]), fs::canonical(dir_));
  EXPECT_EQ(argv[1], "-appid:VorelVChatting");
  ASSERT_EQ(argv[2].rfind("-appparam:", 0), 0u);
  const std::string text = DecodeBase64(argv[2].substr(10));
  EXPECT_TRUE(Matches(text,
                      "\"--vmtype=create\" \"--vmcaller=44040199\" \"--vmcallback=1\" "
                      "\"--vmcallee=lee@vorel.com\" \"--vmurl=http://localhost:8080/?clientId=kim"
                      "&roomId=####-####-####&title=&cmd=create\""))
      << text;
}

TEST_F(FakeLauncher, RemoteControlWithoutMainWindowAndJoin) {
  MakeRDCRoom("FMTfrmVorelTalk", "kim", false, "");
  auto argv = CapturedArgv();
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[1], "-appid:VorelRDControl");
  EXPECT_NE(DecodeBase64(argv[2].substr(10)).find("\"--vmcaller=0\" \"--vmcallback=0\""),
            std::string::npos);
  // Otherwise the next CapturedArgv would find this file at once and return the lines of the first
  // launch.
  fs::remove(dir_ + "/argv.txt");

  JoinRDCRoomByIDInput("kim");
  argv = CapturedArgv();
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[1], "-appid:VorelRDControl");
  EXPECT_EQ(DecodeBase64(argv[2].substr(10)), "\"--vmtype=join\" ");
}

// An installation that keeps its add-ons apart from the program names their
// folder in its deployment settings.
TEST_F(FakeLauncher, DeploymentNamesTheLauncherFolder) {
  const std::string deploy = dir_ + "/deploy.ini";
  std::ofstream(deploy) << "[addon]\nLauncherDir=" << dir_ << "\n";
  ReloadDeploySettings(deploy);
  // Clears the folder set by SetUp, so the script can be found through the deployment setting
  // alone.
  SetAddonLauncherDir("");
  MakeRDCRoom("FMTfrmVorelTalk", "kim", true, "lee@vorel.com");
  const auto argv = CapturedArgv();
  // Done before the ASSERTs, because a failing ASSERT leaves the test and later tests would run
  // with these settings.
  ReloadDeploySettings("");
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(fs::path(argv[0]), fs::canonical(dir_));
  EXPECT_EQ(argv[1], "-appid:VorelRDControl");
  EXPECT_NE(DecodeBase64(argv[2].substr(10)).find("\"--vmcallee=lee@vorel.com\""),
            std::string::npos);
}

TEST_F(Launcher, MissingLauncherStartsNothing) {
  SetAddonLauncherDir("/nonexistent/folder");
  EXPECT_FALSE(RunVChatting(0, "\"--vmtype=join\" "));
}

}  // namespace
}  // namespace vorel
