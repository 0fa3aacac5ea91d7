// template_cipher against the openssl command line: the shipped file must be
// exactly `openssl enc -aes-128-cbc -K <file key> -iv <IV> -base64 -A` of the
// page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/crypto/template_encrypter.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (const unsigned char c : s) {
    h.push_back(d[c >> 4]);
    h.push_back(d[c & 15]);
  }
  return h;
}

int Shell(const std::string& cmd) {
  return std::system(cmd.c_str());
}

class TemplateCipherTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorel_tool_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ReloadDeploySettings((dir_ / "none.ini").string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Tool(const std::string& args) const {
    return std::string("'") + VOREL_TEMPLATE_CIPHER + "' " + args;
  }
  std::string Q(const char* name) const { return "'" + (dir_ / name).string() + "'"; }
  fs::path dir_;
};

TEST_F(TemplateCipherTool, OutputEqualsOpensslEnc) {
  const std::string pages[] = {"<html><body>\xED\x95\x9C\xEA\xB8\x80</body></html>\n", "x",
                               std::string(16, 'p'), std::string(100000, 'q') + "\xEA\xB0\x80"};
  const std::string fileKey = TTemplateEncrypter::getKey(constants::kTemplateKeyText);
  for (const std::string& page : pages) {
    Write(dir_ / "page.html", page);
    ASSERT_EQ(Shell(Tool("encrypt " + Q("page.html") + " " + Q("page.enc"))), 0);
    ASSERT_EQ(Shell("openssl enc -aes-128-cbc -K " + Hex(fileKey) + " -iv " +
                    Hex(constants::kTemplateIV) + " -base64 -A -in " + Q("page.html") + " -out " +
                    Q("openssl.enc")),
              0);
    EXPECT_EQ(Read(dir_ / "page.enc"), Read(dir_ / "openssl.enc")) << page.size();
    ASSERT_EQ(Shell(Tool("decrypt " + Q("page.enc") + " " + Q("back.html"))), 0);
    EXPECT_EQ(Read(dir_ / "back.html"), page);
  }
}

TEST_F(TemplateCipherTool, EmptyPageSettingsAndErrors) {
  Write(dir_ / "empty.html", "");
  ASSERT_EQ(Shell(Tool("encrypt " + Q("empty.html") + " " + Q("empty.enc"))), 0);
  EXPECT_TRUE(fs::exists(dir_ / "empty.enc"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.enc"), 0u);

  // A settings file changes the key text; decrypting needs the same one.
  Write(dir_ / "page.html", "<p>deployed</p>");
  Write(dir_ / "deploy.ini", "[template]\nkey=zzzzzzzzzzzzz999\n");
  ASSERT_EQ(Shell(Tool("encrypt " + Q("page.html") + " " + Q("page.enc") + " --settings " +
                       Q("deploy.ini"))),
            0);
  ASSERT_EQ(Shell(Tool("decrypt " + Q("page.enc") + " " + Q("back.html") +
                       " --key-text zzzzzzzzzzzzz999")),
            0);
  EXPECT_EQ(Read(dir_ / "back.html"), "<p>deployed</p>");
  EXPECT_NE(Shell(Tool("decrypt " + Q("page.html") + " " + Q("x.html") + " 2>/dev/null")), 0);
  EXPECT_NE(Shell(Tool("decrypt " + Q("missing") + " " + Q("x.html") + " 2>/dev/null")), 0);
  EXPECT_NE(Shell(Tool("sideways a b 2>/dev/null")), 0);
  EXPECT_NE(Shell(Tool("encrypt onlyone 2>/dev/null")), 0);
}

}  // namespace
}  // namespace vorel
