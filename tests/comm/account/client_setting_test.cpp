// The account store and the request envelope, checked against OpenSSL: the
// account file and every encrypted form must open with the key derived
// independently from the salt and the device id.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "comm/account/client_setting.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/system/constants.h"
#include "foundation/time/date_util.h"
#include "tests/foundation/test_support.h"
#include "tests/peers/common/ossl.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

namespace fs = std::filesystem;
namespace ossl = peers::ossl;

// Gives each test its own pair of folders. Both paths end with a slash, so tests append file names
// directly. The directory member comes first because the two paths are built from it, and members
// are initialised in declaration order. The constructor creates only the app folder; the documents
// folder is absent until the store makes it, which the store folder test depends on.
struct Folders {
  vorel::test::TestDir dir{"client_setting"};
  std::string app = (dir.path() / "app").string() + "/";
  std::string docs = (dir.path() / "docs").string() + "/";
  Folders() { fs::create_directories(app); }
};

// The file's JSON, opened with OpenSSL and a key derived here.
TJson OpenFile(const TTalkClientSetting& s) {
  // The key text depends on the salt and on this store's FUUID, so a file written by one store
  // opens through another only while both report the same FUUID for the folder.
  const std::string key = ossl::KeyText(std::string(vorel::constants::kSettingFileSalt) + s.FUUID);
  return TJson::parse(ossl::DecryptIvFront(key, vorel::test::ReadBytes(s.FilePath())));
}

// Each write replaces the file whole (a new file renamed over the old one
// while that one still exists), so a new inode number marks a write.
ino_t FileIdentity(const TTalkClientSetting& s) {
  struct stat st {};
  // A missing file gives 0, so the first write also shows as a change of identity.
  return ::stat(s.FilePath().c_str(), &st) == 0 ? st.st_ino : 0;
}

// The accounts the store holds, as its next write puts them in the file.
size_t StoredAccounts(TTalkClientSetting& s) {
  // This overwrites the file before reading it, so a test that cares about what was on disk must
  // look at that first.
  s.store();
  return OpenFile(s)["talkusers"].size();
}

// Logs an account in as the tests need it. The account is made active first because the setters
// act on the active one, and the bracket turns all of them into a single write. The talk id also
// yields the other tokens: "1001" gives "ST-1001" and "TK-1001". The envelope tests rely on the
// session key set here to open what the store encrypts.
void Login(TTalkClientSetting& s, const std::string& aUser, const std::string& aTalkId,
           int aPubDev = 0) {
  s.setActiveTalkClient(aUser);
  s.BeginUpdate();
  s.setPubDev(aPubDev);
  s.setTalkHost("127.0.0.9");
  s.setTalkId(aTalkId);
  s.setUserId(aUser);
  s.setUserPw("pw");
  s.setLastSTID("ST-" + aTalkId);
  s.setSessKey("0123456789abcdef");
  s.setServiceTicket("TK-" + aTalkId);
  s.EndUpdate();
}

TEST(ClientSetting, FileOpensWithOpenSSLKeyAndKeepsKeyOrder) {
  Folders f;
  {
    // The inner scope ends this store before the file is inspected, so what follows sees only what
    // reached the disk.
    TTalkClientSetting s(f.app, f.docs);
    EXPECT_EQ(s.FUUID.size(), 40u);
    Login(s, "kim@corp.kr", "1001");
    // Date and time are added into one value, which must come back to the millisecond as
    // "2024-01-02 03:04:05.006" in the text below.
    s.setLastLoginDate(vorel::EncodeDate(2024, 1, 2) + vorel::EncodeTime(3, 4, 5, 6));
    s.setPluginApps(TJson::parse(R"([{"appid":"x"}])"));
    Login(s, "guest@corp.kr", "1002", /*public PC*/ 1);
  }
  struct stat st {};
  ASSERT_EQ(::stat((f.app + "setting.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TTalkClientSetting again(f.app, f.docs);
  const TJson doc = OpenFile(again);
  // Comparing the dumped text rather than parsed values makes key order part of the check. Fields
  // that Login never sets, such as uplimit 30 and policyinit 0, show the defaults, so a new field
  // or changed default fails here.
  EXPECT_EQ(doc.dump(),
            R"({"filever":"1","autologin":0,"autologinuserid":"guest@corp.kr","talkusers":[)"
            R"({"laststid":"ST-1001","talkid":"1001","userid":"kim@corp.kr","password":"pw",)"
            R"("sesskey":"0123456789abcdef","serviceticket":"TK-1001","talkhost":"127.0.0.9",)"
            R"("pubdev":0,"legacy":0,"uplimit":30,"policyinit":0,)"
            R"("lastlogindate":"2024-01-02 03:04:05.006","profinitialized":0,)"
            R"("userfilestorepath":"","pluginapps":[{"appid":"x"}]}]})");
  // The public-PC account never reached the disk, so it cannot start again.
  std::string user;
  // Starts as the opposite of the expected answer, so the call has to write it even when it
  // returns false.
  bool legacy = true;
  EXPECT_FALSE(again.doCheckDeviceAuthed(user, legacy));
  EXPECT_EQ(user, "");
  EXPECT_FALSE(legacy);
  ASSERT_NE(again.getTalkClientInfoByUserId("KIM@corp.kr"), nullptr);
  // Loading accounts makes none of them active; that takes a call to setActiveTalkClient.
  EXPECT_EQ(again.ActiveTalkClientInfo(), nullptr);
}

TEST(ClientSetting, OneWritePerUpdateBracket) {
  Folders f;
  TTalkClientSetting s(f.app, f.docs);
  s.setActiveTalkClient("kim@corp.kr");
  // Taken after the account is made active, so a write caused by that step is not counted against
  // the bracket.
  const ino_t before = FileIdentity(s);
  s.BeginUpdate();
  s.setTalkId("1001");
  s.setSessKey("0123456789abcdef");
  // Even an explicit store is held back while the bracket is open.
  s.store();
  EXPECT_EQ(FileIdentity(s), before);
  s.EndUpdate();
  const ino_t closed = FileIdentity(s);
  EXPECT_NE(closed, before);
  EXPECT_EQ(OpenFile(s)["talkusers"][0]["talkid"], "1001");
  // An EndUpdate without a BeginUpdate writes nothing, and the setter below shows that it does not
  // upset later writes.
  s.EndUpdate();
  EXPECT_EQ(FileIdentity(s), closed);
  s.setTalkHost("h");  // a storing setter outside a bracket writes at once
  const ino_t hostSet = FileIdentity(s);
  EXPECT_NE(hostSet, closed);
  EXPECT_EQ(OpenFile(s)["talkusers"][0]["talkhost"], "h");
  s.setPrivateSyncNum(5);  // positions are memory only
  EXPECT_EQ(FileIdentity(s), hostSet);
}

TEST(ClientSetting, LoadDropsDuplicatesAndEntriesWithoutTalkId) {
  Folders f;
  std::string uuid;
  {
    // This store exists only to learn the FUUID. It must be gone before the prepared file is
    // written, or a store at its end could replace that file.
    TTalkClientSetting s(f.app, f.docs);
    uuid = s.FUUID;
  }
  // Of the six entries two survive: the first Kim and lee. The others are a duplicate differing
  // only in case, an entry without a talk id, a plain string, and a talk id that is a number.
  const TJson doc = TJson::parse(R"({"filever":"3","autologin":1,"autologinuserid":"Kim@corp.kr",
    "talkusers":[{"talkid":"1","userid":"Kim@corp.kr","sesskey":"k","serviceticket":"t","talkhost":"h","legacy":2},
                 {"talkid":"2","userid":"kim@CORP.kr"},
                 {"userid":"notalkid@corp.kr"},
                 {"talkid":"3","userid":"lee@corp.kr","uplimit":5,"lastlogindate":"garbage"},
                 "not an object", {"talkid":7,"userid":"wrongtype@corp.kr"}]})");
  const std::string key = ossl::KeyText(std::string(vorel::constants::kSettingFileSalt) + uuid);
  std::ofstream(f.app + "setting.json", std::ios::binary) << ossl::EncryptIvFront(key, doc.dump());

  TTalkClientSetting s(f.app, f.docs);
  EXPECT_EQ(s.FFileVer, "3");
  ASSERT_NE(s.getTalkClientInfoByUserId("KIM@corp.kr"), nullptr);
  // The first of two duplicates wins, so the talk id is "1" and not "2".
  EXPECT_EQ(s.getTalkClientInfoByUserId("KIM@corp.kr")->TalkID(), "1");
  EXPECT_EQ(s.getTalkClientInfoByUserId("notalkid@corp.kr"), nullptr);
  EXPECT_EQ(s.getTalkClientInfoByUserId("  "), nullptr);
  std::string user;
  bool legacy = false;
  EXPECT_TRUE(s.doCheckDeviceAuthed(user, legacy));
  EXPECT_EQ(user, "Kim@corp.kr");
  // The file holds legacy 2, so a value other than 1 also counts as legacy.
  EXPECT_TRUE(legacy);

  s.setActiveTalkClient("lee@corp.kr");
  EXPECT_EQ(s.getPrivateSyncNum(), -1);
  EXPECT_EQ(s.getCommonSyncNum(), -1);
  // An unreadable date becomes 0 and does not cost the account its place in the list.
  EXPECT_EQ(s.getLastLoginDate(), 0);
  // The file asks for 5, but the limit comes out as 30. The getter answers in bytes: 30 * 1024 *
  // 1024 = 31457280.
  EXPECT_EQ(s.getFileUploadLimit(), 31457280);
  EXPECT_EQ(s.ActiveTalkClientInfo()->FFileUploadLimit, 30);
  s.setFileUploadLimit(100);
  // A larger limit is taken as given: 100 * 1024 * 1024 = 104857600.
  EXPECT_EQ(s.getFileUploadLimit(), 104857600);
  // The folder name is the upper-case SHA-1 of the talk id, here "3", followed by the drive
  // serial.
  EXPECT_EQ(s.getEncFolderName(), ossl::Sha1HexUpper("3" + s.ActiveTalkClientInfo()->FDriveSerial));
  EXPECT_EQ(StoredAccounts(s), 2u);
}

TEST(ClientSetting, UndecryptableOrNonObjectFileGivesEmptyStoreAndStaysOnDisk) {
  // Three contents that cannot be opened: 32 bytes not made with the key, five bytes, and an empty
  // file.
  for (const std::string& content :
       {std::string("0123456789abcdef0123456789abcdef"), std::string("short"), std::string()}) {
    Folders f;
    std::ofstream(f.app + "setting.json", std::ios::binary) << content;
    TTalkClientSetting s(f.app, f.docs);
    EXPECT_TRUE(fs::exists(f.app + "setting.json"));
    // Compared before StoredAccounts runs, since that call writes a new file over this content.
    EXPECT_EQ(vorel::test::ReadBytes(f.app + "setting.json"), content);
    EXPECT_EQ(StoredAccounts(s), 0u);
  }
  Folders f;
  std::string uuid;
  { uuid = TTalkClientSetting(f.app, f.docs).FUUID; }
  const std::string key = ossl::KeyText(std::string(vorel::constants::kSettingFileSalt) + uuid);
  // This one decrypts properly, but its root is an array, so it must count as no accounts too.
  std::ofstream(f.app + "setting.json", std::ios::binary) << ossl::EncryptIvFront(key, "[1,2]");
  TTalkClientSetting s(f.app, f.docs);
  EXPECT_EQ(StoredAccounts(s), 0u);
}

// Two processes of one user can store at once (a new start hands over to
// the running one, and each stores as it ends): each writes whole files, so
// what stays on disk is one of them, whole, and the next start reads it.
TEST(ClientSetting, StoresAtOnceLeaveAWholeFile) {
  Folders f;
  TTalkClientSetting a(f.app, f.docs);
  // Opened before either login, so each store knows only its own account. That is what lets the
  // end of the test tell whose file was left.
  TTalkClientSetting b(f.app, f.docs);
  Login(a, "kim@corp.kr", "1001");
  Login(b, "lee@corp.kr", "1002");
  auto storeMany = [](TTalkClientSetting& s) {
    std::string error;
    for (int i = 0; i < 300 && error.empty(); ++i) {
      // Exceptions are caught here and returned as text, because one that escaped the second
      // thread would end the whole test program.
      try {
        s.BeginUpdate();
        s.setLastSTID("ST-" + std::to_string(i));
        s.EndUpdate();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    return error;
  };
  std::string otherError;
  // Each store is used by one thread only, so the two meet at the file and not in memory. The join
  // must come before otherError is read and the file is reopened.
  std::thread other([&] { otherError = storeMany(b); });
  EXPECT_EQ(storeMany(a), "");
  other.join();
  EXPECT_EQ(otherError, "");
  TTalkClientSetting next(f.app, f.docs);
  const bool kim = next.getTalkClientInfoByUserId("kim@corp.kr") != nullptr;
  const bool lee = next.getTalkClientInfoByUserId("lee@corp.kr") != nullptr;
  // Exactly one account may be found: neither would mean an unreadable file, both a mixture of the
  // two stores.
  EXPECT_TRUE(kim != lee) << "the file left on disk does not read as one whole store";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f.app)) left.push_back(e.path().filename().string());
  // Also shows that no temporary file remains after some 600 writes.
  EXPECT_EQ(left, std::vector<std::string>{"setting.json"});
}

TEST(ClientSetting, GettersWithoutAndWithAnActiveAccount) {
  Folders f;
  TTalkClientSetting s(f.app, f.docs);
  EXPECT_EQ(s.getTalkUserId(), "");
  EXPECT_EQ(s.getPrivateSyncNum(), -1);
  EXPECT_EQ(s.getDomProfSyncDate(), "2015-01-01 00:00:00.000 00000");
  // Without an active account the getter still answers with the default of 30 MB.
  EXPECT_EQ(s.getFileUploadLimit(), 31457280);
  Login(s, "Kim@Corp.KR", "1001");
  EXPECT_EQ(s.getTalkUserId(), "1001#Kim@Corp.KR");
  EXPECT_TRUE(s.ValidAuthInfo());
  EXPECT_EQ(s.FAutoLoginUserId, "Kim@Corp.KR");
  std::string lowered = s.FUUID + "Kim@Corp.KR";
  // The hash is taken over the FUUID and user id in lower case. The cast to unsigned char matters
  // because tolower is undefined for negative values.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(s.getHashedUUID("Kim@Corp.KR"), ossl::Sha1HexUpper(lowered));
}

TEST(ClientSetting, UserFileStorePathFallsBackWhenTheChosenFolderIsGone) {
  Folders f;
  TTalkClientSetting s(f.app, f.docs);
  Login(s, "kim@corp.kr", "1001");
  const std::string chosen = (f.dir.path() / "chosen").string();
  fs::create_directories(chosen);
  s.setUserFileStorePath(chosen);
  EXPECT_EQ(s.getUserFileStorePath(), chosen);
  fs::remove(chosen);
  // The getter checks the folder on each of these calls: the same call that returned the chosen
  // path now returns the default one.
  EXPECT_EQ(s.getUserFileStorePath(), f.docs + "Store/");
  EXPECT_TRUE(fs::is_directory(f.docs + "Store/attachdb"));
  // No setter or store call comes in between, so the getter itself cleared the lost path and wrote
  // the file.
  EXPECT_EQ(OpenFile(s)["talkusers"][0]["userfilestorepath"], "");
}

// The received files' folders: made with the store, or left to
// MakeStoreFolders (the session manager's session start); either way the
// user's alone, also where an earlier start left them open.
TEST(ClientSetting, StoreFoldersAreMadeWhenAskedAndPrivate) {
  auto modeOf = [](const std::string& aPath) {
    struct stat st {};
    // A missing folder gives -1, which no real mode can equal.
    return ::stat(aPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  struct Case {
    const char* name;
    bool makeAtOnce;
    bool leftOpen;  // the folders exist, 0755
  };
  for (const Case& c :
       {Case{"at once", true, false}, Case{"later", false, false},
        Case{"at once, left open", true, true}, Case{"later, left open", false, true}}) {
    SCOPED_TRACE(c.name);
    Folders f;
    const std::string store = f.docs + "Store", attach = f.docs + "Store/attachdb";
    if (c.leftOpen) {
      // The modes are set explicitly afterwards because those given by create_directories depend
      // on the umask of the process.
      fs::create_directories(attach);
      ::chmod(store.c_str(), 0755);
      ::chmod(attach.c_str(), 0755);
    }
    TTalkClientSetting s(f.app, f.docs, c.makeAtOnce);
    // What a store that leaves the folders alone must show: 0755 where they existed, -1 where they
    // did not.
    const int untouched = c.leftOpen ? 0755 : -1;
    EXPECT_EQ(modeOf(store), c.makeAtOnce ? 0700 : untouched);
    EXPECT_EQ(modeOf(attach), c.makeAtOnce ? 0700 : untouched);
    if (!c.leftOpen && !c.makeAtOnce) {
      EXPECT_FALSE(fs::exists(f.docs)) << "nothing below the documents folder before it is asked";
    }
    // Called in the "at once" cases as well, so a repeated call must leave the folders as they
    // are.
    s.MakeStoreFolders();
    EXPECT_EQ(modeOf(store), 0700);
    EXPECT_EQ(modeOf(attach), 0700);
    EXPECT_EQ(s.getUserFileStorePath(), f.docs + "Store/");
  }
}

TEST(ClientSetting, DeleteSettingKeepsTheEntryWithoutSession) {
  Folders f;
  {
    TTalkClientSetting s(f.app, f.docs);
    Login(s, "kim@corp.kr", "1001");
    s.deleteSetting();
    EXPECT_EQ(s.ActiveTalkClientInfo(), nullptr);
    EXPECT_FALSE(s.ValidAuthInfo());
  }
  TTalkClientSetting s(f.app, f.docs);
  std::string user;
  bool legacy = false;
  EXPECT_FALSE(s.doCheckDeviceAuthed(user, legacy));
  const TJson u = OpenFile(s)["talkusers"][0];
  EXPECT_EQ(u["talkid"], "1001");
  // The talk id and last STID outlive the deletion, while the session key, ticket, host and
  // password are blanked. Without those the device no longer counts as authorised.
  EXPECT_EQ(u["laststid"], "ST-1001");
  EXPECT_EQ(u["sesskey"], "");
  EXPECT_EQ(u["serviceticket"], "");
  EXPECT_EQ(u["talkhost"], "");
  EXPECT_EQ(u["password"], "");
}

TEST(ClientSetting, InitUserSettingDirEmptiesOnlyANewAccountsFolders) {
  Folders f;
  // Held by pointer so the store can be ended in the middle of the test; the reference s must not
  // be used after that.
  auto owner = std::make_unique<TTalkClientSetting>(f.app, f.docs);
  TTalkClientSetting& s = *owner;
  // An account made by this login but without a folder name: the product
  // folders themselves must survive.
  s.setActiveTalkClient("new@corp.kr");
  std::ofstream(f.app + "keep.txt") << "x";
  s.InitUserSettingDir();
  EXPECT_TRUE(fs::exists(f.app + "keep.txt"));

  Login(s, "new@corp.kr", "1001");
  const std::string app = s.GetAppSettingPath(), pic = s.GetDefaultProfilePicStorePath();
  // Guards the steps below: if the account still had no folder name, the path would be the app
  // folder itself, and emptying it would take keep.txt along.
  ASSERT_NE(app, f.app + "/");
  fs::create_directories(app);
  fs::create_directories(pic);
  // A file inside makes the folder non-empty, so removing it must include its contents.
  std::ofstream(app + "db") << "x";
  s.InitUserSettingDir();
  EXPECT_FALSE(fs::exists(app));
  EXPECT_FALSE(fs::exists(pic));
  EXPECT_TRUE(fs::exists(f.app + "keep.txt"));

  // An account loaded from the file is never emptied.
  owner.reset();
  TTalkClientSetting reloaded(f.app, f.docs);
  reloaded.setActiveTalkClient("new@corp.kr");
  // The path is a string copy taken earlier, so it stays usable after the first store is gone. The
  // same folder is made again, this time for an account that came from the file.
  fs::create_directories(app);
  reloaded.InitUserSettingDir();
  EXPECT_TRUE(fs::exists(app));
}

// The init start forgets the stored accounts, once a process: the sessions
// of the process share the program's one request.
TEST(ClientSetting, InitStartDeletesTheFileOncePerProcess) {
  Folders f;
  const std::string file = f.app + "setting.json";
  const auto store = [&] {
    TTalkClientSetting s(f.app, f.docs);
    Login(s, "kim@corp.kr", "1001");
  };
  const auto accountsAt = [&](const std::shared_ptr<vorel::TStartRequest>& aInit) {
    TTalkClientSetting s(f.app, f.docs, true, aInit);
    // Checked right after construction, where the deletion would happen, and before StoredAccounts
    // writes the file anew. The file and the account must be present or absent together.
    const bool kept = fs::exists(file);
    TTalkClientInfo* kim = s.getTalkClientInfoByUserId("kim@corp.kr");
    EXPECT_EQ(kept, kim != nullptr);
    return static_cast<int>(StoredAccounts(s));
  };
  store();
  EXPECT_EQ(accountsAt(nullptr), 1);
  EXPECT_EQ(accountsAt(std::make_shared<vorel::TStartRequest>(false)), 1);  // another start
  const auto init = std::make_shared<vorel::TStartRequest>(true);
  // The first store given this request finds no accounts. The login that follows puts one back,
  // and passing the same request object again must leave it alone.
  EXPECT_EQ(accountsAt(init), 0);
  store();
  EXPECT_EQ(accountsAt(init), 1);  // the next session of the same process
}

TEST(ClientSetting, EnvelopeHeadersAndBodiesOpenWithOpenSSL) {
  Folders f;
  TTalkClientSetting s(f.app, f.docs);
  Login(s, "kim@corp.kr", "1001");
  const auto headers = s.MakeRestClientHeader();
  ASSERT_EQ(headers.size(), 7u);
  const char* names[] = {"Encryption", "TalkID",  "STID",       "Authenticator",
                         "DevType",    "ProgVer", "ProtocolVer"};
  // Position is checked along with the name, so reordering the headers fails as well.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(headers[i].first, names[i]);
  EXPECT_EQ(headers[0].second, "1");
  EXPECT_EQ(headers[1].second, "1001");
  EXPECT_EQ(headers[2].second, "ST-1001");
  EXPECT_EQ(headers[4].second, "4");
  EXPECT_EQ(headers[6].second, "2");

  const TJson req = TJson::parse(R"({"userid":"kim@corp.kr","body":"한글","ver":2})");
  std::string enc;
  s.getJsonMsgEncrypt(req, enc);
  // The decrypted text must match the dump byte for byte, including the Korean characters in the
  // body.
  EXPECT_EQ(ossl::DecryptIvFront("0123456789abcdef", enc), req.dump());

  const auto reply =
      s.getJsonMsgDecrypt(ossl::EncryptIvFront("0123456789abcdef", R"({"result":0,"x":"y"})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["x"], "y");
  // Three replies give an empty result instead of an exception: a root that is not an object, a
  // text encrypted with another key, and one that was never encrypted.
  EXPECT_FALSE(s.getJsonMsgDecrypt(ossl::EncryptIvFront("0123456789abcdef", "[1]")));
  EXPECT_FALSE(s.getJsonMsgDecrypt(ossl::EncryptIvFront("fedcba9876543210", R"({"result":0})")));
  EXPECT_FALSE(s.getJsonMsgDecrypt("garbage"));
}

TEST(ClientSetting, AuthenticatorIsFreshAndDatedInKoreanTime) {
  Folders f;
  TTalkClientSetting s(f.app, f.docs);
  Login(s, "kim@corp.kr", "1001");
  // 2024-03-01 23:30:00 UTC is 2024-03-02 08:30:00 in Seoul.
  vorel::ManualClock clock(std::chrono::system_clock::from_time_t(1709335800));
  vorel::ScopedClock use(clock);
  // The local time differs in each zone; in New York it is still 18:30 on March 1. A timestamp
  // built from local time would therefore fail in two of the three.
  for (const char* tz : {"UTC", "Asia/Seoul", "America/New_York"}) {
    vorel::test::ScopedTz zone(tz);
    const std::string a = s.Authenticator(), b = s.Authenticator();
    // The clock stands still, so the two values carry the same text and their difference has to
    // come from the encryption.
    EXPECT_NE(a, b) << tz;
    // The plain text joins talk id, last STID, service ticket and time with commas, in that order.
    EXPECT_EQ(ossl::DecryptUrl("0123456789abcdef", a), "1001,ST-1001,TK-1001,2024-03-02 08:30:00")
        << tz;
    EXPECT_EQ(ossl::DecryptUrl("0123456789abcdef", b), "1001,ST-1001,TK-1001,2024-03-02 08:30:00");
  }
}

}  // namespace
}  // namespace talk
