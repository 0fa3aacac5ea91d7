// The program's own files found from its folder: beside it (the build
// tree), else in the installed folder of their kind (a package's layout),
// else the place beside it for the error to name.
#include "foundation/system/install_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorel {
namespace {

namespace fs = std::filesystem;

using K = TProgramFileKind;

class InstallPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vorel_install_paths_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Deep enough that every relative folder stays inside the root (the
    // settings folder of a /usr prefix is two levels up: ../../etc).
    bin_ = root_ / "a" / "usr" / "bin";
    fs::create_directories(bin_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Installed(K aKind) const {
    return (bin_ / InstalledRelativeDir(aKind)).lexically_normal();
  }
  static void Touch(const fs::path& aPath) {
    fs::create_directories(aPath.parent_path());
    std::ofstream(aPath) << "x";
  }

  fs::path root_, bin_;
};

TEST_F(InstallPaths, BesideThenInstalledThenBeside) {
  struct TCase {
    const char* What;
    K Kind;
    std::string Name;
    bool Beside, InInstalled;
    bool WantInstalled;
  };
  const std::vector<TCase> cases = {
      {"module beside the program (build tree)", K::pfkModule, "libvoreltalk_chatpage.so", true,
       false, false},
      {"module only in the installed folder", K::pfkModule, "libvoreltalk_camera.so", false, true,
       true},
      {"module in both: the program's own folder wins", K::pfkModule, "libmod_both.so", true, true,
       false},
      {"module nowhere: the place beside is named", K::pfkModule, "libmissing.so", false, false,
       false},
      {"data file installed", K::pfkData, "talkv5.html.enc", false, true, true},
      {"data folder installed", K::pfkData, "resource/sound", false, true, true},
      {"settings installed", K::pfkSettings, "deploy.ini", false, true, true},
      {"settings beside the program", K::pfkSettings, "deploy_beside.ini", true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Beside) Touch(bin_ / c.Name);
    if (c.InInstalled) Touch(Installed(c.Kind) / c.Name);
    const fs::path want = c.WantInstalled ? Installed(c.Kind) / c.Name : bin_ / c.Name;
    EXPECT_EQ(ProgramFilePathIn(bin_.string() + "/", c.Kind, c.Name), want.string());
    // The path names the file itself, without ".." through the program's folder.
    EXPECT_EQ(want.string().find(".."), std::string::npos);
  }
}

TEST_F(InstallPaths, EachKindLooksInItsOwnFolder) {
  // The layouts of a package: modules under lib, data under share,
  // settings under etc; all three apart and outside the programs' folder.
  EXPECT_NE(Installed(K::pfkModule), Installed(K::pfkData));
  EXPECT_NE(Installed(K::pfkData), Installed(K::pfkSettings));
  EXPECT_NE(Installed(K::pfkModule), bin_);
  EXPECT_NE(InstalledRelativeDir(K::pfkModule).find("voreltalk"), std::string::npos);
  EXPECT_NE(InstalledRelativeDir(K::pfkData).find("voreltalk"), std::string::npos);
  // A file of one kind is not found in another kind's folder.
  Touch(Installed(K::pfkData) / "libonly_as_data.so");
  EXPECT_EQ(ProgramFilePathIn(bin_.string(), K::pfkModule, "libonly_as_data.so"),
            (bin_ / "libonly_as_data.so").string());
}

}  // namespace
}  // namespace vorel
