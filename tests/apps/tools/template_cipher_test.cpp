// template_cipher against the openssl command line: the shipped file must be
// exactly `openssl enc -aes-128-cbc -K <file key> -iv <IV> -base64 -A` of the
// page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/crypto/template_encrypter.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "tests/foundation/wait_until.h"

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
  // Runs the tool (ended after 60 s, so a tool that hangs fails the test
  // instead of stalling it); the exit status and what it wrote to stderr.
  std::pair<int, std::string> Run(const std::string& args) const {
    const int st = Shell("timeout 60 " + Tool(args) + " 2>" + Q("stderr.txt"));
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, Read(dir_ / "stderr.txt")};
  }
  // Encrypts aPlain as it is, without adding padding, under the file key of
  // aKeyText and the template IV: ciphertexts the tool itself never writes.
  void RawEncrypt(const std::string& aPlain, const char* aOut, bool aPad) const {
    Write(dir_ / "raw.bin", aPlain);
    const std::string fileKey = TTemplateEncrypter::getKey(constants::kTemplateKeyText);
    ASSERT_EQ(Shell("openssl enc -aes-128-cbc" + std::string(aPad ? "" : " -nopad") + " -K " +
                    Hex(fileKey) + " -iv " + Hex(constants::kTemplateIV) + " -base64 -A -in " +
                    Q("raw.bin") + " -out " + Q(aOut)),
              0);
  }
  // Starts the tool without a shell (its output to stderr.txt); its pid.
  pid_t Spawn(const std::vector<std::string>& aArgs) const {
    std::vector<std::string> args = {VOREL_TEMPLATE_CIPHER};
    args.insert(args.end(), aArgs.begin(), aArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // The temporary files of the destination aDst, as the tool names them.
  std::vector<fs::path> Temps(const std::string& aDst) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.size() == aDst.size() + 16 && name.rfind(aDst + ".tmp", 0) == 0)
        out.push_back(e.path());
    }
    return out;
  }
  // Starts encrypting a 1 GiB page (sparse: zeros, which are text) into
  // aDst and waits until the tool is writing its temporary file.
  pid_t StartLongEncrypt(const std::string& aDst) const {
    if (!fs::exists(dir_ / "big.html")) {
      { std::ofstream(dir_ / "big.html"); }
      fs::resize_file(dir_ / "big.html", std::uintmax_t{1} << 30);
    }
    const pid_t pid = Spawn({"encrypt", (dir_ / "big.html").string(), (dir_ / aDst).string(),
                             "--max-page-mib", "1024"});
    if (pid <= 0) return pid;
    const bool writing = WaitUntilTrue(
        [&] {
          const auto temps = Temps(aDst);
          std::error_code ec;
          return temps.size() == 1 && fs::file_size(temps[0], ec) > 0;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(writing) << Read(dir_ / "stderr.txt");
    return pid;
  }
  fs::path dir_;
};

// A user's INT, TERM or HUP ends the tool without leaving its temporary file;
// the destination is not made.
TEST_F(TemplateCipherTool, EndingSignalsRemoveTheTemporaryFile) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = StartLongEncrypt("big.enc");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
    EXPECT_TRUE(Temps("big.enc").empty());
    EXPECT_FALSE(fs::exists(dir_ / "big.enc"));
  }
}

// After a kill -9 the next run for the same destination removes the left
// temporary file; files that a live writer holds, and names that are not the
// destination's temporary files, stay.
TEST_F(TemplateCipherTool, NextRunRemovesTemporaryFilesOfAKilledRun) {
  const pid_t pid = StartLongEncrypt("page.enc");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  const auto left = Temps("page.enc");
  ASSERT_EQ(left.size(), 1u);

  const char* kept[] = {"page.enc.tmp0123456789ab",  // held by a live writer
                        "page.enc.tmp0123456789AB", "page.enc.tmp0123456789a",
                        "page.enc.tmp0123456789abc", "other.enc.tmp0123456789ab"};
  for (const char* name : kept) Write(dir_ / name, "x");
  const int held = ::open((dir_ / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  Write(dir_ / "page.html", "<p>page</p>");
  EXPECT_EQ(Run("encrypt " + Q("page.html") + " " + Q("page.enc")).first, 0);
  EXPECT_FALSE(fs::exists(left[0]));
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  ::close(held);
  EXPECT_EQ(Run("decrypt " + Q("page.enc") + " " + Q("back.html")).first, 0);
  EXPECT_EQ(Read(dir_ / "back.html"), "<p>page</p>");
}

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

// Files that are not pages, and destinations that are not files: the tool
// refuses them with one clear line and leaves every file as it was.
TEST_F(TemplateCipherTool, RefusesSourcesAndDestinationsThatAreNotRegularFiles) {
  Write(dir_ / "page.html", "<p>page</p>");
  ASSERT_EQ(Run("encrypt " + Q("page.html") + " " + Q("page.enc")).first, 0);
  Write(dir_ / "target.html", "keep me");
  fs::create_symlink(dir_ / "target.html", dir_ / "link.html");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");

  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"decrypt page.enc link.html", "is not a regular file"},
      {"decrypt page.enc fifo", "is not a regular file"},
      {"decrypt page.enc folder", "is not a regular file"},
      {"encrypt page.html link.html", "is not a regular file"},
      {"encrypt fifo out.enc", "is not a regular file"},
      {"decrypt fifo out.html", "is not a regular file"},
      {"encrypt /dev/zero out.enc", "is not a regular file"},
      {"encrypt folder out.enc", "is not a regular file"},
  };
  for (const Case& c : cases) {
    std::string args;
    for (std::string rest = c.args; !rest.empty();) {
      const std::string word = rest.substr(0, rest.find(' '));
      rest.erase(0, word.size() + (word.size() < rest.size() ? 1 : 0));
      args += (args.empty() || word[0] == '/' ? word : Q(word.c_str())) + " ";
    }
    const auto [rc, err] = Run(args);
    EXPECT_EQ(rc, 2) << c.args;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.html"));
  EXPECT_EQ(Read(dir_ / "target.html"), "keep me");
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_FALSE(fs::exists(dir_ / "out.enc"));
  EXPECT_FALSE(fs::exists(dir_ / "out.html"));
  // Only the destination and its page are left: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 7);
}

TEST_F(TemplateCipherTool, RefusesPagesAboveTheBound) {
  // Sparse: 64 MiB and one byte of zeros, which would be valid text.
  { std::ofstream(dir_ / "huge.html"); }
  fs::resize_file(dir_ / "huge.html", (std::uintmax_t{64} << 20) + 1);
  auto [rc, err] = Run("encrypt " + Q("huge.html") + " " + Q("huge.enc"));
  EXPECT_EQ(rc, 2);
  EXPECT_NE(err.find("is larger than 67108864 bytes"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "huge.enc"));
  fs::rename(dir_ / "huge.html", dir_ / "huge.enc");
  fs::resize_file(dir_ / "huge.enc", std::uintmax_t{100} << 20);
  std::tie(rc, err) = Run("decrypt " + Q("huge.enc") + " " + Q("huge.html"));
  EXPECT_EQ(rc, 2);
  EXPECT_NE(err.find("is larger than"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "huge.html"));

  // The bound can be set; an encrypted file is bounded by the page it holds.
  Write(dir_ / "mib.html", std::string((1 << 20) + 1, 'm'));
  EXPECT_EQ(Run("encrypt " + Q("mib.html") + " " + Q("mib.enc") + " --max-page-mib 1").first, 2);
  EXPECT_EQ(Run("encrypt " + Q("mib.html") + " " + Q("mib.enc") + " --max-page-mib 2").first, 0);
  std::tie(rc, err) = Run("decrypt " + Q("mib.enc") + " " + Q("mib.back") + " --max-page-mib 1");
  EXPECT_EQ(rc, 2);
  EXPECT_NE(err.find("is larger than"), std::string::npos) << err;
  EXPECT_EQ(Run("decrypt " + Q("mib.enc") + " " + Q("mib.back")).first, 0);
  EXPECT_EQ(Read(dir_ / "mib.back"), Read(dir_ / "mib.html"));
  EXPECT_EQ(Run("encrypt " + Q("mib.html") + " x --max-page-mib 0").first, 1);
}

// Decrypting checks the whole padding and the page's form: a wrong key never
// gives garbage, and an existing destination stays as it was.
TEST_F(TemplateCipherTool, DecryptingChecksPaddingAndText) {
  struct Case {
    const char* name;
    std::string plain;  // encrypted as it is, no padding added
    bool pad;
    const char* message;
  } cases[] = {
      {"last byte only", "<p>page</p>!!\x09\x09\x03", false, "invalid padding"},
      {"padding byte zero", std::string("<p>page</p>!!!!\0", 16), false, "invalid padding"},
      {"padding above 16", "<p>page</p>!!!!\x11", false, "invalid padding"},
      {"mixed padding block", std::string(15, '\x10') + "\x10" + std::string(15, '\x0f') + "\x10",
       false, "invalid padding"},
      {"not UTF-8", "<p>\xff\xfe page</p>", true, "is not UTF-8 text"},
      {"cut sequence", "<p>\xEA\xB0</p>", true, "is not UTF-8 text"},
      {"surrogate", "<p>\xED\xA0\x80</p>", true, "is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    RawEncrypt(c.plain, "bad.enc", c.pad);
    Write(dir_ / "old.html", "old page");
    const auto [rc, err] = Run("decrypt " + Q("bad.enc") + " " + Q("old.html"));
    EXPECT_EQ(rc, 2) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(Read(dir_ / "old.html"), "old page") << c.name;
  }
  // Well-formed padding of a full block still decrypts.
  RawEncrypt(std::string("<p>0123456789ab</p>") + std::string(13, '\x0d'), "good.enc", false);
  EXPECT_EQ(Run("decrypt " + Q("good.enc") + " " + Q("good.html")).first, 0);
  EXPECT_EQ(Read(dir_ / "good.html"), "<p>0123456789ab</p>");
}

TEST_F(TemplateCipherTool, EncryptingRefusesBinaryInput) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 167 + 13) & 0xFF));
  const std::string notText[] = {binary, "<p>\xC0\xAF</p>", "<p>\xF5\x80\x80\x80</p>",
                                 "<p>caf\xE9</p>"};
  for (const std::string& page : notText) {
    Write(dir_ / "bin.html", page);
    Write(dir_ / "old.enc", "old");
    const auto [rc, err] = Run("encrypt " + Q("bin.html") + " " + Q("old.enc"));
    EXPECT_EQ(rc, 2);
    EXPECT_NE(err.find("is not UTF-8 text"), std::string::npos) << err;
    EXPECT_EQ(Read(dir_ / "old.enc"), "old");
  }
}

// A settings file or key named on the command line is used or refused, never
// replaced by a default.
TEST_F(TemplateCipherTool, ExplicitSettingsAndKeysMustBeUsable) {
  Write(dir_ / "page.html", "<p>page</p>");
  Write(dir_ / "emptykey.ini", "[template]\nkey=\n");
  fs::create_directory(dir_ / "folder.ini");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
  struct Case {
    std::string options;
    const char* message;
  } cases[] = {
      {"--settings " + Q("missing.ini"), "No such file"},
      {"--settings " + Q("folder.ini"), "is not a regular file"},
      {"--settings " + Q("fifo.ini"), "is not a regular file"},
      {"--settings ''", "settings file name is empty"},
      {"--key-text ''", "--key-text is empty"},
      {"--settings " + Q("emptykey.ini"), "empty template key"},
  };
  for (const Case& c : cases) {
    const auto [rc, err] = Run("encrypt " + Q("page.html") + " " + Q("out.enc") + " " + c.options);
    EXPECT_EQ(rc, 2) << c.options;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.options << ": " << err;
    EXPECT_FALSE(fs::exists(dir_ / "out.enc")) << c.options;
  }
}

}  // namespace
}  // namespace vorel
