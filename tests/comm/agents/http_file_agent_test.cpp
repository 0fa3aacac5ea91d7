// The pieces of the file agents that need no server: which download
// addresses are trusted, the address and file-name encodings, the status
// queue's limit, status clones, and the stream adapter through which the
// HTTP client reads an upload (requests of any size, the body never cut
// short) checked against OpenSSL's AES-128-ECB and the tail rule.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <istream>
#include <random>
#include <string>
#include <vector>

#include "comm/agents/file_download_agent.h"
#include "comm/agents/http_file_agent.h"
#include "tests/comm/enc_file_wire.h"

namespace talk {
namespace {

TEST(FileDownloadAddress, OnlyHttpToTheTalkHostOrTheNamedFileServer) {
  struct Case {
    const char* Url;
    bool Trusted;
  } cases[] = {
      {"http://talk.example.com:7088/fileserver/download?id=1", true},
      {"HTTPS://TALK.example.com/x", true},
      {"http://files.example.net/d/1", true},  // the host of "upurl"
      {"https://files.example.net:8443/d/1", true},
      {"ftp://talk.example.com/x", false},
      {"file:///etc/passwd", false},
      {"http://evil.example.org/x", false},
      {"http://talk.example.com.evil.org/x", false},
      {"http://evil.org?talk.example.com", false},
      {"http://talk.example.com@evil.org/x", false},  // user info is not the host
      {"http://evil.org\\@talk.example.com/", false},
      {"talk.example.com/x", false},
      {"http:///x", false},
      {"", false},
  };
  // Only the host of the file server's address counts: it is given with http and port 80, yet
  // https on port 8443 is accepted. Letter case in scheme and host is ignored. The host must match
  // as a whole, so a longer name that merely begins with the talk host fails.
  for (const Case& c : cases)
    EXPECT_EQ(IsTrustedDownloadUrl(c.Url, "talk.example.com", "http://files.example.net:80/up"),
              c.Trusted)
        << c.Url;
  // Without a file-access reply address only the talk host remains.
  EXPECT_FALSE(IsTrustedDownloadUrl("http://files.example.net/d/1", "talk.example.com", ""));
  // Empty settings match no host at all.
  EXPECT_FALSE(IsTrustedDownloadUrl("http://x/d", "", ""));
}

TEST(FileDownloadAddress, EncodingsOfAddressesAndNames) {
  // Delimiters and the existing %41 stay as they are, so an address that is already escaped is not
  // escaped twice. The space and each byte of the three-byte UTF-8 character become escapes.
  EXPECT_EQ(UrlEncodeWhole("http://h:1/a b/\xED\x95\x9C?x=1&y=%41#f"),
            "http://h:1/a%20b/%ED%95%9C?x=1&y=%41#f");
  EXPECT_EQ(UrlEncodeWhole("http://h/<\"{|}>^`\\"), "http://h/%3C%22%7B%7C%7D%3E%5E%60%5C");
  const std::string name = "보고서 (최종) 100%.pdf";
  const std::string enc = FileNamePercentEncode(name);
  // Spaces, parentheses and the Korean bytes must all be gone from the encoded name; npos means
  // that no character outside the listed set was found.
  EXPECT_EQ(
      enc.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%"),
      std::string::npos);
  EXPECT_EQ(FileNamePercentDecode(enc), name);
  EXPECT_EQ(FileNamePercentDecode("a%2"), "a%2");  // a broken escape stays
  // "zz" is not hexadecimal, so that escape stays as text. A plus sign stays a plus sign and is
  // not read as a space, as form decoding would do.
  EXPECT_EQ(FileNamePercentDecode("%zz+%41"), "%zz+A");
}

TEST(FileStatusQueue, AcceptsUpToTheLimitThenRefuses) {
  THttpFileStatusMsgQueue q;
  // The loop includes cLimit itself, so one message more than the limit is accepted: Push refuses
  // only once the count is already above it.
  for (std::size_t i = 0; i <= THttpFileStatusMsgQueue::cLimit; ++i)
    q.Push(std::make_unique<THttpUploadStatusMsg>());
  EXPECT_EQ(q.Count(), THttpFileStatusMsgQueue::cLimit + 1);
  EXPECT_THROW(q.Push(std::make_unique<THttpUploadStatusMsg>()), std::runtime_error);
  // Taking one message brings the count back to cLimit, which makes room for exactly one more.
  EXPECT_NE(q.Pop(), nullptr);
  EXPECT_NO_THROW(q.Push(std::make_unique<THttpUploadStatusMsg>()));
}

TEST(FileStatusQueue, ClonesKeepEveryField) {
  THttpDownloadStatusMsg d;
  d.MsgID = "m";
  d.TalkID = "t";
  d.RoomID = "r";
  d.WorkStatus = hwtEnd;
  d.Progress = 100;
  d.Success = true;
  d.PostFileWorkType = pfwStoreOpen;
  d.ErrMsg = "e";
  d.FileName = "a.txt";
  d.SaveFileName = "/x/a.txt";
  auto c = d.Clone();
  // The cast succeeds only if Clone made a full download message; a copy cut down to the base type
  // would give null here.
  auto* cd = dynamic_cast<THttpDownloadStatusMsg*>(c.get());
  ASSERT_NE(cd, nullptr);
  // Joining the strings checks six fields at once: m, t, r, e, a.txt and /x/a.txt in this order.
  EXPECT_EQ(cd->MsgID + cd->TalkID + cd->RoomID + cd->ErrMsg + cd->FileName + cd->SaveFileName,
            "mtrea.txt/x/a.txt");
  EXPECT_EQ(cd->WorkStatus, hwtEnd);
  EXPECT_EQ(cd->Progress, 100);
  EXPECT_TRUE(cd->Success);
  EXPECT_EQ(cd->PostFileWorkType, pfwStoreOpen);
  THttpUploadStatusMsg u;
  u.DnUrl = "http://f/1";
  u.FileName = "/p";
  auto cu = u.Clone();
  // The reference form of the cast throws on a wrong type, so no null check is needed.
  EXPECT_EQ(dynamic_cast<THttpUploadStatusMsg&>(*cu).DnUrl, "http://f/1");
}

TEST(EncFileStreamBuf, UploadReadsOfAnySizeGiveTheWholeWireBody) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-hfa-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  // A fixed seed repeats the same contents and request sizes in every run, so a failure can be
  // reproduced.
  std::mt19937 rng(7);
  const std::string key = MakeEncFileKey("T1", "M1", "");
  // The sizes lie on and around the 16-byte AES block: empty, less than one block, exact multiples
  // and multiples with a tail. 32773 is 2048 blocks and 5 bytes.
  for (size_t size : {0u, 5u, 15u, 16u, 17u, 32u, 32773u, 1u << 20}) {
    std::string plain(size, '\0');
    for (char& ch : plain) ch = static_cast<char>(rng());
    const std::string path = dir + "/f" + std::to_string(size);
    // The temporary stream is flushed and closed at the end of the statement, before the file is
    // opened for encryption.
    std::ofstream(path, std::ios::binary).write(plain.data(), static_cast<long>(plain.size()));
    TEncFileStream file(path, key, true);
    TEncFileStreamBuf buf(file);
    // The stream keeps a pointer to buf, so buf is declared first and outlives it.
    std::istream in(&buf);
    // As the HTTP client sizes the body: from the position to the end.
    in.seekg(0, std::ios::end);
    // The wire body is as long as the plain file, with no padding added, so this length can be
    // announced before anything is read.
    EXPECT_EQ(static_cast<size_t>(in.tellg()), size);
    in.seekg(0);
    std::string wire;
    std::vector<char> chunk(70000);
    for (;;) {
      // Requests smaller than a block, unaligned, and large.
      const size_t want = rng() % 3 == 0 ? 1 + rng() % 15 : 1 + rng() % chunk.size();
      in.read(chunk.data(), static_cast<std::streamsize>(want));
      const auto got = in.gcount();
      wire.append(chunk.data(), static_cast<size_t>(got));
      if (static_cast<size_t>(got) < want) break;
    }
    // The last short read sets eofbit and failbit, which is normal; only badbit would mean that
    // the buffer itself failed.
    EXPECT_FALSE(in.bad());
    EXPECT_EQ(wire.size(), size);
    // Comparing inside EXPECT_TRUE makes a mismatch print the size and not up to 1 MiB of binary
    // data.
    EXPECT_TRUE(wire == test::OpenSslEncFileWire(key, plain)) << size;
  }
  std::filesystem::remove_all(dir);
}

TEST(DownloadTempName, HiddenRandomAndRenamedOnlyOntoAFreeName) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-hfa-XXXXXX").string();
  const std::string dir = std::string(::mkdtemp(tmpl.data())) + "/";
  const std::string a = MakeDownloadTempName(dir), b = MakeDownloadTempName(dir);
  EXPECT_NE(a, b);
  // rfind with position 0 matches only at the start: the name lies directly in the folder and
  // begins with a dot.
  EXPECT_EQ(a.rfind(dir + ".", 0), 0u);
  std::ofstream(a) << "new";
  std::ofstream(dir + "taken.txt") << "old";
  // The refused rename must leave both files alone: the old text is read back below, and the
  // temporary file is still there for the second rename.
  EXPECT_FALSE(RenameNoReplace(a, dir + "taken.txt"));
  std::ifstream old(dir + "taken.txt");
  std::string text;
  old >> text;
  EXPECT_EQ(text, "old");
  EXPECT_TRUE(RenameNoReplace(a, dir + "free.txt"));
  // The file was moved, not copied, so no temporary file stays behind.
  EXPECT_FALSE(std::filesystem::exists(a));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talk
