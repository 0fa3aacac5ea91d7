// The update decision on signed manifests: newer, equal and older versions
// (any difference is offered), a release-only change, malformed manifests, a
// bad signature or another key, a missing package or hash; the version
// reading of ReleaseOnlyChanged; and the package hash check.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "comm/agents/update_check_agent.h"
#include "tests/comm/agents/manifest_signer.h"
#include "tests/foundation/test_support.h"

namespace talk {
namespace {

// The update decision runs here as plain static calls: a test builds a manifest, signs it with a
// signer made on the spot, and hands the text, the running version 2.1.7 and a public key to
// Decide. Refused manifests are edited either before signing, so that the signature holds and the
// content has to be the cause, or after it, so that the signature has to be. ReleaseOnlyChanged
// and VerifyPackageSha256 are then called directly, the latter on a file in a temporary folder.
const std::string kUcaSha(64, 'a');

TEST(UpdateDecisionTest, VersionRuleOnSignedManifests) {
  test::ManifestSigner maker;
  struct Row {
    const char* Offered;
    bool Update;
    // Needs the first two numbers equal and the third one higher, so it is narrower than Update:
    // 2.1.5 against 2.1.7 is an update but not a release-only change.
    bool OnlyRelease;
  };
  const Row rows[] = {
      {"2.1.9", true, true},    // newer release
      {"2.2.0", true, false},   // newer minor
      {"3.0.0", true, false},   // newer major
      {"2.1.7", false, false},  // equal
      {"2.1.5", true, false},   // older: the maker's rollback is offered too
      {"2.1", true, false},     // unreadable as three numbers, but different
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Offered);
    const TUpdateDecision d = TUpdateCheckAgent::Decide(
        maker.Sign(test::MakeManifest(r.Offered, kUcaSha)), "2.1.7", maker.PublicHex());
    EXPECT_EQ(d.Update, r.Update);
    EXPECT_EQ(d.OnlyReleaseChanged, r.OnlyRelease);
    // The other fields are checked only for an offer; the equal version 2.1.7 has nothing to
    // download.
    if (r.Update) {
      EXPECT_EQ(d.Version, r.Offered);
      EXPECT_EQ(d.DownloadUrl, "http://update.example/pkgs/QelloTalkV42/");
      EXPECT_EQ(d.Package, std::string("voreltalk_") + r.Offered + "_amd64.deb");
      EXPECT_EQ(d.PackageSha256, kUcaSha);
    }
  }
}

TEST(UpdateDecisionTest, WithoutVersionTheFolderAddressIsEmpty) {
  test::ManifestSigner maker;
  const TUpdateDecision d = TUpdateCheckAgent::Decide(
      maker.Sign(test::MakeManifest("2.1.9", kUcaSha, false)), "2.1.7", maker.PublicHex());
  // A missing folder address does not cancel the offer, so a caller has to check DownloadUrl for
  // itself before using it.
  EXPECT_TRUE(d.Update);
  EXPECT_EQ(d.DownloadUrl, "");
}

TEST(UpdateDecisionTest, UntrustedOrMalformedManifestsOfferNothing) {
  test::ManifestSigner maker, stranger;
  const std::string good = maker.Sign(test::MakeManifest("2.1.9", kUcaSha));
  std::string tampered = good;
  // Five characters replace five after signing, so the JSON stays well formed and the signature is
  // what gives the change away. The text must be present, since replace throws when find returns
  // npos.
  tampered.replace(tampered.find("2.1.9"), 5, "2.1.8");
  TJson noPkg = test::MakeManifest("2.1.9", kUcaSha);
  // Entry 1 is the one that Decide reads for this program. The edit comes before signing, so the
  // refusal is due to the package and not to the signature.
  noPkg["targetapps"][1].erase("linuxpkg");
  TJson badSha = test::MakeManifest("2.1.9", "xyz");
  TJson pathPkg = test::MakeManifest("2.1.9", kUcaSha);
  pathPkg["targetapps"][1]["linuxpkg"] = "../../bin/sh";
  TJson unsignedDoc = test::MakeManifest("2.1.9", kUcaSha);
  const struct {
    const char* Name;
    std::string Manifest;
    std::string Key;
  } rows[] = {
      {"not JSON", "{\"targetapps\": [", maker.PublicHex()},
      {"not an object", "[1,2]", maker.PublicHex()},
      {"empty", "", maker.PublicHex()},
      {"no signature", unsignedDoc.dump(), maker.PublicHex()},
      {"tampered after signing", tampered, maker.PublicHex()},
      {"signed by another key", stranger.Sign(test::MakeManifest("2.1.9", kUcaSha)),
       maker.PublicHex()},
      {"malformed public key", good, "1234"},
      {"no package", maker.Sign(noPkg), maker.PublicHex()},
      {"malformed hash", maker.Sign(badSha), maker.PublicHex()},
      {"package with a path", maker.Sign(pathPkg), maker.PublicHex()},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    const TUpdateDecision d = TUpdateCheckAgent::Decide(r.Manifest, "2.1.7", r.Key);
    EXPECT_FALSE(d.Update);
    EXPECT_FALSE(d.Reason.empty());
  }
  // The untouched manifest passes with the maker's key.
  EXPECT_TRUE(TUpdateCheckAgent::Decide(good, "2.1.7", maker.PublicHex()).Update);
}

TEST(UpdateDecisionTest, TheFirstEntryOfThisProgramDecides) {
  test::ManifestSigner maker;
  TJson m = test::MakeManifest("2.1.7", kUcaSha);  // same as running: no update
  // The added entry has the same program code and a far newer version. Were the last or the newest
  // entry taken, 9.0.0 would be offered; the first one equals the running version and settles it.
  m["targetapps"].push_back({{"appcode", "FMTfrmQelloTalk"},
                             {"appver", "9.0.0"},
                             {"linuxpkg", "x.deb"},
                             {"linuxsha256", kUcaSha}});
  EXPECT_FALSE(TUpdateCheckAgent::Decide(maker.Sign(m), "2.1.7", maker.PublicHex()).Update);
}

TEST(UpdateDecisionTest, ReleaseOnlyChangedReadsThreeWholeNumbers) {
  // The parts are compared as numbers: 2.1.10 is above 2.1.7 because 10 > 7, though as text "10"
  // sorts before "7". An empty part, a fourth part or a letter on either side gives false.
  const struct {
    const char* Running;
    const char* Offered;
    bool Result;
  } rows[] = {
      {"2.1.7", "2.1.9", true},  {"2.1.7", "2.2.0", false},   {"2.1.7", "2.1.7", false},
      {"2.1.7", "2.1.5", false}, {"2.1.7", "2.1", false},     {"2.1.7", ".1.9", false},
      {"2.1.7", "2..9", false},  {"2.1.7", "2.1.9.1", false}, {"2.1.7", "2.1.x", false},
      {"2.1.7", "2.1.", false},  {"x.1.7", "2.1.9", false},   {"2.1.7", "2.1.10", true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(TUpdateCheckAgent::ReleaseOnlyChanged(r.Running, r.Offered), r.Result)
        << r.Running << " -> " << r.Offered;
}

TEST(UpdateDecisionTest, APackageRunsOnlyWhenItsHashMatches) {
  vorel::test::TestDir dir("uca");
  const std::string path = (dir.path() / "voreltalk_2.1.9_amd64.deb").string();
  std::string bytes(200000, '\0');
  // Keeps the low eight bits of each value, giving 7, 138, 13 (from 269) and so on.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is hashed.
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string sha = test::Sha256Hex(bytes);
  EXPECT_TRUE(VerifyPackageSha256(path, sha));
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(VerifyPackageSha256(path, upper));
  // One byte changed on the way: refused.
  bytes[100000] ^= 1;
  // The length is unchanged, so a size comparison could not notice the difference.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(VerifyPackageSha256(path, sha));
  EXPECT_FALSE(VerifyPackageSha256(path, "abc"));
  // A file that cannot be opened is reported as false, just like a wrong hash, and not as an
  // exception.
  EXPECT_FALSE(VerifyPackageSha256((dir.path() / "missing.deb").string(), sha));
}

}  // namespace
}  // namespace talk
