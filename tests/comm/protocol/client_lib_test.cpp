/*
 * Exercises the client library's message body encryption, member list and id parsing, result and
 * text helpers, and desktop services. Ciphertexts are also opened with OpenSSL directly, through
 * the helpers at the top, so an encrypt and decrypt pair that shares one mistake cannot pass by
 * agreeing with itself. Several tests replace process-wide state, such as the clock,
 * XDG_CONFIG_HOME or an installed service, and undo it before they end, because other tests in the
 * same process rely on the defaults. Many cases pin down what happens on missing, malformed or
 * empty input.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "comm/protocol/client_lib.h"
#include "foundation/time/clock.h"
#include "foundation/system/constants.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/time/date_time.h"
#include "foundation/system/desktop_services.h"
#include "foundation/system/hw_info.h"

namespace talk {
namespace {

// ---- OpenSSL's view of the "bcrp" cipher

std::string B64UrlDecode(std::string s) {
  // EVP_DecodeBlock knows only the standard alphabet, so the two URL characters are mapped back
  // first; "=" is left in place.
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string out(s.size(), '\0');
  // Four characters give at most three bytes, so a buffer as long as the input is large enough.
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  // A negative count means a foreign character or a length that is not a multiple of four; the
  // empty result then fails the size check in OpenSslDecrypt.
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes. A 32-byte value has 44 characters with one "=",
  // decodes to 33 bytes, and loses one here.
  size_t pad = 0;
  while (pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string B64UrlEncode(const unsigned char* p, size_t n) {
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes. For 32 bytes the buffer
  // is 45 long, the returned length is 44, and the resize drops the NUL.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// IV (16 bytes) || AES-128-CBC ciphertext, Base64url with "=": decrypted by
// OpenSSL under a 16-byte key.
std::string OpenSslDecrypt(const std::string& b64url, const std::string& key) {
  const std::string raw = B64UrlDecode(b64url);
  // The least possible input is the IV plus one block, since padding adds a block even to an empty
  // text.
  EXPECT_GE(raw.size(), 32u);
  EXPECT_EQ(raw.size() % 16, 0u);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(raw.data()));
  // The buffer is 16 bytes longer than the ciphertext because the IV is counted in, which covers
  // the extra block EVP_DecryptUpdate may ask for.
  std::string out(raw.size(), '\0');
  int n1 = 0, n2 = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(raw.data() + 16),
                    static_cast<int>(raw.size() - 16));
  // The last block is held back until this call, which checks its padding and writes behind the
  // first n1 bytes. A wrong key usually shows up here as 0.
  const int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(ok, 1);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// The key is text, not raw digest bytes: the 32-byte SHA-256 becomes 44 Base64url characters, and
// the first 16 of them serve as the AES-128 key.
std::string OpenSslBodyKey(const std::string& id) {
  const std::string text = id + vorel::constants::kMessageBodyKeyText;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return B64UrlEncode(d, sizeof d).substr(0, 16);
}

TEST(Bcrp, RoundTripWithoutRoomKeyCheckedByOpenSsl) {
  const std::string body = "\xEC\x95\x88\xEB\x85\x95 hello";  // "안녕 hello"
  TJson m = {{"mcmd", "imsg"},
             {"id", "ID00012024030514070902305"},
             {"body", body},
             {"bcrp", 0},
             {"rmid", "R"}};
  // A room key of nothing but spaces counts as none: below, a single OpenSSL pass under the id's
  // key already yields the body.
  EncryptJsonBodyField(m, "   ");
  // "body" and exactly one "bcrp" 1 end the object.
  auto it = m.end();
  // On input both fields stood before "rmid". Finding them last shows that they were taken out and
  // appended, and the size of five that no old copy stayed behind.
  --it;
  EXPECT_EQ(it.key(), "bcrp");
  EXPECT_EQ(*it, 1);
  --it;
  EXPECT_EQ(it.key(), "body");
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(MakeMsgBodyKey(m["id"]), OpenSslBodyKey(m["id"]));
  EXPECT_EQ(OpenSslDecrypt(m["body"], OpenSslBodyKey(m["id"])), body);
  EXPECT_EQ(DecryptJsonBodyField(m, ""), body);
}

TEST(Bcrp, RoundTripWithRoomKeyCheckedByOpenSsl) {
  const std::string roomKey = "0123456789abcdef";
  TJson m = {{"id", "ID0001202403051407090231"}, {"body", "secret text"}};
  EncryptJsonBodyField(m, roomKey);
  // The room key is applied first and the id's key around it, so the layers come off in reverse.
  // The inner layer is Base64url text again and can go straight back into OpenSslDecrypt.
  const std::string inner = OpenSslDecrypt(m["body"], OpenSslBodyKey(m["id"]));
  EXPECT_EQ(OpenSslDecrypt(inner, roomKey), "secret text");
  EXPECT_EQ(DecryptJsonBodyField(m, roomKey), "secret text");
  // Without the room key only the outer layer comes off.
  EXPECT_EQ(DecryptJsonBodyField(m, ""), inner);
}

TEST(Bcrp, DecryptionFailuresFallBack) {
  // The "*" is outside the Base64 alphabet, so decoding fails although "bcrp" announces
  // encryption; the body comes back as it was, with or without a room key.
  TJson notB64 = {{"id", "ID1"}, {"body", "not*base64!"}, {"bcrp", 1}};
  EXPECT_EQ(DecryptJsonBodyField(notB64, ""), "not*base64!");
  EXPECT_EQ(DecryptJsonBodyField(notB64, "0123456789abcdef"), "not*base64!");
  TJson plain = {{"id", "ID1"}, {"body", "plain"}};
  EXPECT_EQ(DecryptJsonBodyField(plain, ""), "plain");
  // An older message: no "bcrp", body under the room key in ANSI form.
  const std::string old =
      vorel::TVorelCryptoFmx::AES128CBC_EncryptUrl("\xEA\xB0\x80", "0123456789abcdef");
  TJson legacy = {{"id", "ID1"}, {"body", old}};
  EXPECT_EQ(DecryptJsonBodyField(legacy, "0123456789abcdef"), "\xEA\xB0\x80");
  // A null object or a missing body gives an empty string, not an exception.
  EXPECT_EQ(DecryptJsonBodyField(TJson(), "k"), "");
  TJson noBody = {{"id", "ID1"}, {"bcrp", 1}};
  EXPECT_EQ(DecryptJsonBodyField(noBody, ""), "");
}

// ---- Member lists and ids

TEST(ClientLib, RoomIdAndUserListOfMessages) {
  // In a one-to-one chat the room is the other party: "from" on an incoming message, "to" on an
  // outgoing one. Both messages carry the user's own id as "rmid", which must not be returned; the
  // group's "rmid" is returned unchanged.
  const std::string me = "0001#me@x";
  TJson in = {{"from", "0002#p@x"}, {"to", me}, {"rmid", "0001#me@x"}, {"scmd", "wr"}};
  EXPECT_EQ(getRoomIdByJsonMsg(in, me), "0002#p@x");
  TJson out = {{"from", me}, {"to", "0002#p@x"}, {"rmid", "0001#me@x"}};
  EXPECT_EQ(getRoomIdByJsonMsg(out, me), "0002#p@x");
  TJson grp = {{"from", me}, {"to", "a;b"}, {"rmid", "RM$0001x"}};
  EXPECT_EQ(getRoomIdByJsonMsg(grp, me), "RM$0001x");

  // The user is left out in both cases. With "wr" the sender is left out too, while "ex" puts the
  // sender in front of the remaining recipients.
  TJson wr = {{"from", "0002#p@x"}, {"to", "0001#me@x;0003#q@x"}, {"scmd", "wr"}};
  EXPECT_EQ(getUserListByJsonMsg(wr, me), "0003#q@x");
  TJson ex = {{"from", "0002#p@x"}, {"to", "0001#me@x;0003#q@x"}, {"scmd", "ex"}};
  EXPECT_EQ(getUserListByJsonMsg(ex, me), "0002#p@x;0003#q@x");

  EXPECT_EQ(getUserListRemoveUser("a;b;c", "b"), "a;c");
  EXPECT_EQ(getUserListRemoveUser("a;bb;c", "b"), "a;bb;c");  // substring only: unchanged
  EXPECT_EQ(getUserListRemoveUser("a;b;b", "b"), "a;b");      // the first one only
  EXPECT_EQ(getUserListRemoveUser("b", "b"), "");
  EXPECT_EQ(getUserListRemoveUser("a;c", "z"), "a;c");

  // The old entry shows that the list is replaced, not extended. Only the given delimiter splits,
  // so "a b" stays whole, and empty text gives no entries instead of one empty entry.
  std::vector<std::string> l{"stale"};
  strToList("a b;c", l, ';');
  EXPECT_EQ(l, (std::vector<std::string>{"a b", "c"}));
  strToList("", l, ';');
  EXPECT_TRUE(l.empty());

  EXPECT_EQ(getUserIdByTalkNUserID("0001#a@b.c"), "a@b.c");
  EXPECT_EQ(getTalkIdByTalkNUserID("0001#a@b.c"), "0001");
  // Without the separator the whole input comes back; the domain lookup below does the same when
  // there is no "@".
  EXPECT_EQ(getTalkIdByTalkNUserID("nohash"), "nohash");
  EXPECT_EQ(getDomainByUserID("a@b.c"), "b.c");
  EXPECT_EQ(getUserIdExcludeDomain("a@b.c"), "a");
  EXPECT_EQ(getDomainByUserID("noat"), "noat");
}

TEST(ClientLib, GroupwarePluginRoomIds) {
  std::string name;
  int index = -1;
  ASSERT_TRUE(ParseGWPluginRoomID(MakeGWPluginRoomID("Mail", 3), name, index));
  EXPECT_EQ(name, "Mail");
  EXPECT_EQ(index, 3);
  // An index that is not a number still parses and becomes 0, whereas a fourth field or a missing
  // leading dash makes the whole id invalid.
  EXPECT_TRUE(ParseGWPluginRoomID("-GWPlugInItem-,x,Mail", name, index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(ParseGWPluginRoomID("-GWPlugInItem-,1,Mail,Box", name, index));
  EXPECT_FALSE(ParseGWPluginRoomID("GWPlugInItem-,1,Mail", name, index));
}

TEST(ClientLib, JsonResults) {
  // Starting from 5 shows that a null result really sets the code to -1.
  int code = 5;
  std::string err;
  EXPECT_FALSE(JsonResultExists(nullptr, code));
  EXPECT_EQ(code, -1);
  TJson ok = {{"result", 0}};
  EXPECT_TRUE(JsonResultExists(&ok, code, err));
  EXPECT_EQ(code, 0);
  // With no "errmsg" the text is built from the code, even when that code is 0.
  EXPECT_EQ(err, "\xEC\x98\xA4\xEB\xA5\x98\xEC\xBD\x94\xEB\x93\x9C : 0");
  TJson bad = {{"result", 99}, {"errmsg", "no"}};
  EXPECT_TRUE(JsonResultExists(&bad, code, err));
  EXPECT_EQ(code, 99);
  EXPECT_EQ(err, "no");
  TJson none = {{"x", 1}};
  EXPECT_FALSE(JsonResultExists(&none, code));
}

// ---- Text

TEST(ClientLib, HtmlEscaping) {
  // A bare LF is written as CRLF, so the round trip below uses text that already has CRLF.
  EXPECT_EQ(HtmlEncode("a<b>&\"c\"\nd"), "a&lt;b&gt;&amp;&quot;c&quot;\r\nd");
  EXPECT_EQ(HtmlDecode(HtmlEncode("x & y <z>\r\n\"q\"")), "x & y <z>\r\n\"q\"");
  // Each entity is decoded once: an escaped entity stays an entity.
  EXPECT_EQ(HtmlDecode("&amp;lt;b&amp;gt;"), "&lt;b&gt;");
  EXPECT_EQ(HtmlDecode(HtmlEncode("&lt;")), "&lt;");
  // Decoding "&amp;" first and then scanning the result again would turn this into a quote and a
  // bare ampersand.
  EXPECT_EQ(HtmlDecode("&amp;quot;&amp;amp;"), "&quot;&amp;");
  // An entity the decoder does not handle and a lone ampersand pass through untouched.
  EXPECT_EQ(HtmlDecode("&nbsp;&"), "&nbsp;&");
}

TEST(ClientLib, TimeToStrTable) {
  vorel::ManualClock clock(vorel::DateTimeToSystemTime(
      vorel::ComposeDateTime(vorel::EncodeDate(2024, 3, 1), vorel::EncodeTime(9, 30, 0, 0))));
  vorel::ScopedClock scoped(clock);
  auto at = [](int y, int mo, int d, int h, int mi) {
    return vorel::ComposeDateTime(vorel::EncodeDate(y, mo, d), vorel::EncodeTime(h, mi, 0, 0));
  };
  struct Case {
    TDateTime when;
    std::string want;
  };
  // With the clock at 09:30 on 1 March, calendar days decide, not elapsed hours: 29 February 00:00
  // is 33 h 30 min back and still counts as yesterday, one minute earlier gives a date. A later
  // time today shows as a time, but tomorrow 08:00, only 22 h 30 min ahead, shows as a date.
  const Case cases[] = {
      {0, "\xEC\x83\x9D\xEC\x84\xB1\xEB\x90\xA8"},
      {at(2024, 3, 1, 0, 0), "00:00"},
      {at(2024, 3, 1, 23, 59), "23:59"},
      {at(2024, 2, 29, 23, 59), "\xED\x95\x98\xEB\xA3\xA8\xEC\xA0\x84"},  // leap day, yesterday
      {at(2024, 2, 29, 0, 0), "\xED\x95\x98\xEB\xA3\xA8\xEC\xA0\x84"},
      {at(2024, 2, 28, 23, 59), "2024-02-28"},
      {at(2024, 3, 2, 8, 0), "2024-03-02"},
      {at(1999, 12, 31, 12, 0), "1999-12-31"},
  };
  for (const Case& c : cases) EXPECT_EQ(getTimeToStr(c.when), c.want) << c.when;
}

TEST(ClientLib, RandomHexaString) {
  const std::string s = RandomHexaString(4);
  ASSERT_EQ(s.size(), 8u);
  // Each pair of digits is the code of one letter or digit, for example "41" for "A", so four
  // characters make eight digits.
  for (size_t i = 0; i < s.size(); i += 2) {
    const int code = std::stoi(s.substr(i, 2), nullptr, 16);
    EXPECT_TRUE(std::isalnum(code)) << s;
    // The pair is compared with its own upper-case copy, so "4a" would fail where "4A" passes.
    EXPECT_EQ(s.substr(i, 2), [&] {
      std::string u = s.substr(i, 2);
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u;
    }());
  }
  EXPECT_EQ(RandomHexaString(0), "");
}

// ---- Desktop glue

class AutostartTest : public ::testing::Test {
 protected:
  // Points the configuration directory at a temporary one, so the real autostart entry of whoever
  // runs the test is not touched. The process id keeps parallel runs apart.
  void SetUp() override {
    dir =
        std::filesystem::temp_directory_path() / ("vorel-autostart-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because a later setenv may invalidate the pointer from getenv. hadOld
    // tells a variable that was set but empty from one that was not set, which TearDown restores
    // differently.
    saved = old ? old : "";
    hadOld = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld)
      ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
  }
  // A missing file reads as an empty string, so a search in it finds nothing and the check fails
  // with empty output.
  std::string Entry() {
    std::ifstream in(dir / "autostart/QelloTalk.desktop");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir;
  std::string saved;
  bool hadOld = false;
};

TEST_F(AutostartTest, WriteReadAndDelete) {
  EXPECT_FALSE(AutoRunRegistry(arRead, false, "/opt/vorel/voreltalk"));
  EXPECT_FALSE(AutoRunRegistry(arWrite, false, "/opt/vorel/voreltalk"));  // nothing to delete
  ASSERT_TRUE(AutoRunRegistry(arWrite, true, "/opt/vorel/voreltalk"));
  EXPECT_NE(Entry().find("Exec=\"/opt/vorel/voreltalk\"\n"), std::string::npos) << Entry();
  // Read refreshes the path of an existing entry (a moved program).
  ASSERT_TRUE(AutoRunRegistry(arRead, false, "/home/u/My $Apps/vorel 100%"));
  // The file holds two backslashes before "$": one escapes it inside the quoted argument, and the
  // desktop entry's string rules double that one. "%" is doubled because it would otherwise start
  // a field code.
  EXPECT_NE(Entry().find("Exec=\"/home/u/My \\\\$Apps/vorel 100%%\"\n"), std::string::npos)
      << Entry();
  // Deleting reports true here because an entry existed, unlike the same call at the start of the
  // test.
  EXPECT_TRUE(AutoRunRegistry(arWrite, false, ""));
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart/QelloTalk.desktop"));
  // A path that would break the entry's line structure is refused.
  EXPECT_FALSE(AutoRunRegistry(arWrite, true, "/x\nExec=/bin/evil"));
}

TEST(ClientLib, ShellOpenRefusesOtherSchemes) {
  // ShellURLOpen reports a refusal as an errno value, openWebBrowerPost as false.
  EXPECT_EQ(ShellURLOpen("file:///etc/passwd", ""), EINVAL);
  EXPECT_EQ(ShellURLOpen("javascript:alert(1)", ""), EINVAL);
  EXPECT_EQ(ShellURLOpen("no-scheme", ""), EINVAL);
  EXPECT_FALSE(openWebBrowerPost("mailto:a@b", "x=1"));
  EXPECT_FALSE(openWebBrowerPost("ftp://h/x", "x=1"));
}

TEST(ClientLib, FileSizeAndUserName) {
  const auto path =
      std::filesystem::temp_directory_path() / ("vorel-size-" + std::to_string(::getpid()));
  {
    // The inner scope closes the stream, so all 1234 bytes are on disk before the size is read.
    std::ofstream o(path, std::ios::binary);
    o << std::string(1234, 'x');
  }
  // Success must clear an old error text, and failure below must set one along with -1.
  std::string err = "stale";
  EXPECT_EQ(getFileSize(path.string(), err), 1234);
  EXPECT_EQ(err, "");
  std::filesystem::remove(path);
  EXPECT_EQ(getFileSize(path.string(), err), -1);
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(GetOSUserName().empty());
  EXPECT_EQ(GetVersion(), GetVersionForDisp());
  const std::string v = GetVersion();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2);
}

}  // namespace
}  // namespace talk

namespace talk {
namespace {

TEST(ClientLib, FlashAndIdleGoThroughTheInstalledServices) {
  struct Fake : vorel::IWindowFlasher, vorel::IIdleTimeSource {
    std::vector<std::string> calls;
    void Start(uintptr_t h) override { calls.push_back("start " + std::to_string(h)); }
    void Stop(uintptr_t h) override { calls.push_back("stop " + std::to_string(h)); }
    uint32_t IdleSeconds() override { return 42; }
  } fake;
  FormFlashPrc(7);  // nothing installed: nothing happens
  EXPECT_EQ(GetIdleSeconds(), 0u);
  vorel::SetWindowFlasher(&fake);
  vorel::SetIdleTimeSource(&fake);
  FormFlashPrc(7);
  FlashWindowOff(7);
  EXPECT_EQ(GetIdleSeconds(), 42u);
  // The fake is a local object, so both services are uninstalled before it goes away; otherwise
  // they would keep dangling pointers.
  vorel::SetWindowFlasher(nullptr);
  vorel::SetIdleTimeSource(nullptr);
  // Exactly two calls also proves that the first FormFlashPrc, made before the fake was installed,
  // did not reach it.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"start 7", "stop 7"}));
}

}  // namespace
}  // namespace talk

namespace talk {
namespace {

TEST(ClientLib, DeviceIdComesFromTheStorageSerialOrAnInstalledSource) {
  // Comparing with the library's own serial lookup keeps this independent of the machine the test
  // runs on.
  EXPECT_EQ(GetUUID("/"), vorel::GetHDDSerialNo("/"));
  SetUUIDProvider([](const std::string& path) { return "serial-of-" + path; });
  EXPECT_EQ(GetUUID("/data"), "serial-of-/data");
  // Removing the source matters because it is process-wide, and a later GetUUID would still get
  // the made-up serial.
  SetUUIDProvider(nullptr);
}

}  // namespace
}  // namespace talk
