#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/template_encrypter.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "tests/foundation/crypto/crypto_test_util.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;
using T = TTemplateEncrypter;

// Another run's sweep of leftovers, placed in the one moment a sweep can
// take a writer's new temporary file for a leftover: after the writer made
// it and before it locked it. Armed with a destination, the next lock that
// a writer asks for on one of that destination's temporary files first
// runs the sweep; the sweep's own locks pass through.
std::atomic<bool> gSweepArmed{false};
std::string gSweepDst;
std::atomic<int> gSwept{0};
thread_local bool gInSweep = false;

bool IsTempOf(int aFd, const std::string& aDst) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(aFd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  return std::string(target, static_cast<size_t>(n)).rfind(aDst + ".tmp", 0) == 0;
}

}  // namespace
}  // namespace vorel

// Every flock of this process comes here first (the product's calls bind to
// the executable's definition); unarmed, it is the system's flock.
extern "C" int flock(int aFd, int aOperation) __THROW {
  using TFlock = int (*)(int, int);
  static const auto real = reinterpret_cast<TFlock>(::dlsym(RTLD_NEXT, "flock"));
  using namespace vorel;
  if ((aOperation & LOCK_EX) && !gInSweep && gSweepArmed.load() && IsTempOf(aFd, gSweepDst) &&
      gSweepArmed.exchange(false)) {
    gInSweep = true;
    gSwept += TTemplateEncrypter::RemoveStaleTempFiles(gSweepDst);
    gInSweep = false;
  }
  return real(aFd, aOperation);
}

namespace vorel {
namespace {

class TemplateEncrypterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorel_tpl_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ReloadDeploySettings((dir_ / "none.ini").string());  // compiled defaults
  }
  void TearDown() override {
    ReloadDeploySettings((dir_ / "none.ini").string());
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static void Write(const std::string& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::string What(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  fs::path dir_;
};

const std::string kPage =
    "<!DOCTYPE html><html><body><p>\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94"
    "</p><script>function addMsg(a){}</script></body></html>\n";

TEST_F(TemplateEncrypterTest, RoundTripIsStableAndIsTheStandardCipherText) {
  const std::string key = T::TemplateKeyText();
  EXPECT_EQ(key, constants::kTemplateKeyText);
  Write(Path("page.html"), kPage);
  T::doEncryptFile(key, Path("page.html"), Path("page.enc"));
  const std::string enc = Read(Path("page.enc"));
  // Base64 text only: no line break, no byte-order mark.
  EXPECT_EQ(
      enc.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  // The file is AES-128-CBC of the page's UTF-8 bytes under the file key and IV.
  const std::string fileKey = T::getKey(key);
  EXPECT_EQ(fileKey,
            TVorelCryptoFmx::SHA1_hashbase64(key + constants::kTemplateSalt).substr(0, 16));
  EXPECT_EQ(
      fileKey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
      std::string::npos);
  const TBytes expect =
      test::EvpCipher("AES-128-CBC", true, test::Bytes(fileKey),
                      test::Bytes(constants::kTemplateIV), test::Bytes(kPage), true);
  TBytes b64(4 * ((expect.size() + 2) / 3) + 1);
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(b64.data(), expect.data(), static_cast<int>(expect.size()))));
  EXPECT_EQ(enc, test::Str(b64));

  EXPECT_EQ(T::getDecryptFile(key, Path("page.enc")), kPage);
  T::doDecryptFile(key, Path("page.enc"), Path("back.html"));
  EXPECT_EQ(Read(Path("back.html")), kPage);
  // Fixed IV: the same page gives the same file.
  T::doEncryptFile(key, Path("page.html"), Path("again.enc"));
  EXPECT_EQ(Read(Path("again.enc")), enc);
}

TEST_F(TemplateEncrypterTest, EmptyPageAndBadFiles) {
  const std::string key = T::TemplateKeyText();
  Write(Path("empty.html"), "");
  T::doEncryptFile(key, Path("empty.html"), Path("empty.enc"));
  EXPECT_EQ(Read(Path("empty.enc")), "");
  EXPECT_EQ(T::getDecryptFile(key, Path("empty.enc")), "");

  Write(Path("page.html"), kPage);
  T::doEncryptFile(key, Path("page.html"), Path("page.enc"));
  Write(Path("newline.enc"), Read(Path("page.enc")) + "\n");
  EXPECT_EQ(What([&] { T::getDecryptFile(key, Path("newline.enc")); }), "Invalid AES block size");
  Write(Path("junk.enc"), "<html>not encrypted</html>");
  EXPECT_EQ(What([&] { T::getDecryptFile(key, Path("junk.enc")); }), "Invalid AES block size");
  EXPECT_NE(What([&] { T::getDecryptFile(key, Path("missing.enc")); }).find("missing.enc"),
            std::string::npos);
  EXPECT_NE(What([&] { T::doEncryptFile(key, Path("page.html"), Path("no/such/dir/x.enc")); }),
            "no error");
  // Another key text mostly fails on the padding; it never gives the page.
  std::string other;
  try {
    other = T::getDecryptFile("otherkeytext0001", Path("page.enc"));
  } catch (const std::runtime_error& e) {
    other = e.what();
  }
  EXPECT_NE(other, kPage);
  // A destination is replaced whole.
  Write(Path("dst.html"), std::string(5000, 'x'));
  T::doDecryptFile(key, Path("page.enc"), Path("dst.html"));
  EXPECT_EQ(Read(Path("dst.html")), kPage);
}

TEST_F(TemplateEncrypterTest, DeploymentSettingsReplaceKeyIvAndSalt) {
  Write(Path("page.html"), kPage);
  T::doEncryptFile(T::TemplateKeyText(), Path("page.html"), Path("default.enc"));
  Write(Path("deploy.ini"), "[template]\nkey=abcdefghijklm123\niv=0123456789ABCDEF\nsalt=1111\n");
  ReloadDeploySettings(Path("deploy.ini"));
  EXPECT_EQ(T::TemplateKeyText(), "abcdefghijklm123");
  EXPECT_EQ(T::TemplateIV(), "0123456789ABCDEF");
  EXPECT_EQ(T::getKey("abcdefghijklm123"),
            TVorelCryptoFmx::SHA1_hashbase64("abcdefghijklm1231111").substr(0, 16));
  T::doEncryptFile(T::TemplateKeyText(), Path("page.html"), Path("deployed.enc"));
  EXPECT_NE(Read(Path("deployed.enc")), Read(Path("default.enc")));
  EXPECT_EQ(T::getDecryptFile(T::TemplateKeyText(), Path("deployed.enc")), kPage);
  // The machine-bound key for an empty key text is still a 16-character key.
  const std::string machine = T::getKey("");
  EXPECT_EQ(machine.size(), 16u);
  EXPECT_EQ(machine, T::getKey(""));
}

// The file is written and read in pieces: pages around the piece size (and
// its Base64 groups) must give exactly the one-shot cipher text, and back.
TEST_F(TemplateEncrypterTest, PagesAroundThePieceSizeMatchOpenssl) {
  const std::string key = T::TemplateKeyText();
  const TBytes fileKey = test::Bytes(T::getKey(key));
  const TBytes iv = test::Bytes(constants::kTemplateIV);
  constexpr std::size_t kPiece = 48 * 1024;
  const std::size_t sizes[] = {
      1, 15, 16, 17, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 5, 3 * kPiece - 16};
  for (const std::size_t size : sizes) {
    std::string page;
    for (std::size_t i = 0; page.size() < size; ++i)
      page += (i % 7 == 3 && page.size() + 3 <= size)
                  ? "\xEA\xB0\x80"
                  : std::string(1, static_cast<char>('a' + i % 26));
    Write(Path("page.html"), page);
    T::doEncryptFile(key, Path("page.html"), Path("page.enc"));
    const TBytes expect =
        test::EvpCipher("AES-128-CBC", true, fileKey, iv, test::Bytes(page), true);
    TBytes b64(4 * ((expect.size() + 2) / 3) + 1);
    b64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(b64.data(), expect.data(), static_cast<int>(expect.size()))));
    EXPECT_EQ(Read(Path("page.enc")), test::Str(b64)) << size;
    EXPECT_EQ(T::getDecryptFile(key, Path("page.enc")), page) << size;
  }
}

// The UTF-8 check runs over the pieces as they stream: a character cut
// between two pieces is whole, a sequence left open across them is not.
TEST_F(TemplateEncrypterTest, CharactersAcrossPieceBoundaries) {
  const std::string key = T::TemplateKeyText();
  const TBytes fileKey = test::Bytes(T::getKey(key));
  const TBytes iv = test::Bytes(constants::kTemplateIV);
  constexpr std::size_t kPiece = 48 * 1024;
  // Writing cuts at 48 KiB of page; reading hands on all but the last block.
  for (const std::size_t before : {kPiece - 1, kPiece - 2, kPiece - 17, kPiece - 18}) {
    const std::string page = std::string(before, 'a') + "\xEA\xB0\x80" + "z";
    Write(Path("page.html"), page);
    T::doEncryptFile(key, Path("page.html"), Path("page.enc"));
    EXPECT_EQ(T::getDecryptFile(key, Path("page.enc")), page) << before;

    const std::string open = std::string(before, 'a') + "\xEA\xB0" + "z";
    Write(Path("open.html"), open);
    EXPECT_NE(What([&] {
                T::doEncryptFile(key, Path("open.html"), Path("open.enc"));
              }).find("is not UTF-8 text"),
              std::string::npos)
        << before;
    EXPECT_FALSE(fs::exists(Path("open.enc")));
    const TBytes c = test::EvpCipher("AES-128-CBC", true, fileKey, iv, test::Bytes(open), true);
    TBytes b64(4 * ((c.size() + 2) / 3) + 1);
    b64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(b64.data(), c.data(), static_cast<int>(c.size()))));
    Write(Path("open.enc"), test::Str(b64));
    EXPECT_NE(What([&] { T::getDecryptFile(key, Path("open.enc")); }).find("is not UTF-8 text"),
              std::string::npos)
        << before;
    fs::remove(Path("open.enc"));
  }
}

TEST_F(TemplateEncrypterTest, EncryptedFileMustBeBase64OfWholeBlocks) {
  const std::string key = T::TemplateKeyText();
  Write(Path("page.html"), kPage);
  T::doEncryptFile(key, Path("page.html"), Path("page.enc"));
  const std::string enc = Read(Path("page.enc"));
  ASSERT_EQ(enc.back(), '=');
  const std::string bad[] = {
      enc + enc,                               // "=" inside the text
      enc.substr(0, enc.size() - 1),           // not whole groups
      enc.substr(0, enc.size() - 4) + "AAA=",  // whole groups, not whole blocks
      enc.substr(0, 8) + "*" + enc.substr(9),  // outside the alphabet
      "=" + enc.substr(1),
  };
  for (const std::string& text : bad) {
    Write(Path("bad.enc"), text);
    EXPECT_EQ(What([&] { T::getDecryptFile(key, Path("bad.enc")); }), "Invalid AES block size")
        << text;
  }
}

TEST_F(TemplateEncrypterTest, Utf8TextForms) {
  struct Case {
    std::string bytes;
    bool text;
  } cases[] = {
      {"", true},
      {"plain ascii, longer than one word", true},
      {"\xED\x95\x9C\xEA\xB8\x80", true},  // Hangul
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xED\x9F\xBF\xEE\x80\x80", true},  // U+D7FF, U+E000
      {std::string("nul\0inside", 10), true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\x80", false},      // overlong
      {"\xF0\x80\x80\x80", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},      // lone continuation
      {"\xEA\xB0", false},  // cut short
      {"\xEA\xB0"
       "A",
       false},
      {"0123456\xFF", false},   // at the end of a word
      {"01234567\xFF", false},  // after a whole word
      {"0123456789abcdef\xEA\xB0\x80x\xFE", false},
  };
  // Only UTF-8 text is encrypted: other bytes are refused with the reason.
  const std::string src = Path("page.html"), dst = Path("page.enc");
  for (const Case& c : cases) {
    Write(src, c.bytes);
    std::string refused;
    try {
      T::doEncryptFile("", src, dst);
    } catch (const std::runtime_error& e) {
      refused = e.what();
    }
    if (c.text)
      EXPECT_EQ(refused, "") << test::ToHex(c.bytes);
    else
      EXPECT_NE(refused.find("It is not UTF-8 text"), std::string::npos)
          << test::ToHex(c.bytes) << ": " << refused;
  }
}

// A run that removes leftovers may take another writer's new temporary
// file for one in the moment before that writer locks it: the writer then
// finds its file gone once it holds the lock, and writes to a new one, so
// that both runs end well.
TEST_F(TemplateEncrypterTest, ANewTemporaryFileSweptBeforeItsLockIsReplaced) {
  const std::string key = T::TemplateKeyText();
  Write(Path("page.html"), kPage);
  for (const bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
    const std::string dst = Path(encrypt ? "page.enc" : "back.html");
    std::vector<std::string> temps;
    TTemplateLimits limits;
    limits.OnTempFile = [&](const std::string& aTemp) {
      if (!aTemp.empty()) temps.push_back(aTemp);
    };
    gSwept = 0;
    gSweepDst = dst;
    gSweepArmed = true;
    EXPECT_EQ(What([&] {
                if (encrypt)
                  T::doEncryptFile(key, Path("page.html"), dst, limits);
                else
                  T::doDecryptFile(key, Path("page.enc"), dst, limits);
              }),
              "no error");
    EXPECT_FALSE(gSweepArmed.load()) << "the writer never locked a temporary file";
    EXPECT_EQ(gSwept.load(), 1);
    // The writer told only of the file it wrote, which is gone into place.
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_FALSE(fs::exists(temps[0]));
  }
  EXPECT_EQ(Read(Path("back.html")), kPage);
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace vorel
