/*
 * Pins the REST client's local behaviour without needing a server: how an address splits into
 * host, port and path, how timeouts are floored, and how a refused address or unencodable text
 * ends in an empty result instead of a request. A client can be built from parts, from one URL or
 * from a set-up file, and the tests compare the resulting address text. The string splitter is
 * checked last, including how it treats a list that already holds entries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "comm/transport/http.h"
#include "comm/transport/rest.h"

namespace talk {
namespace {

TEST(ParseUrl, Table) {
  struct Case {
    const char* url;
    bool ok;
    std::string host;
    bool ssl;
    int port;
    std::string uri;
  };
  // A missing path stays an empty uri instead of becoming "/", and a port that is no number gives
  // 0 without refusing the URL.
  const Case cases[] = {
      {"http://h/a/b", true, "h", false, 80, "/a/b"},
      {"HTTP://h", true, "h", false, 80, ""},
      {"https://h", true, "h", true, 443, ""},  // the scheme's own port
      {"https://h/x", true, "h", true, 443, "/x"},
      {"http://h:8080/", true, "h", false, 8080, "/"},
      {"https://h:7088/talkex/fileauth", true, "h", true, 7088, "/talkex/fileauth"},
      {"http://h//a/", true, "h", false, 80, "//a/"},
      {"http://h:x/a", true, "h", false, 0, "/a"},
      {"ftp://h/a", false, "", false, 0, ""},
      {"h/a", false, "", false, 0, ""},
      {"http://", false, "", false, 0, ""},
  };
  for (const Case& c : cases) {
    // The odd starting values expose an output that an accepted URL left unwritten. Refused rows
    // skip these checks, so their outputs are not pinned.
    std::string host = "?", uri = "?";
    bool ssl = false;
    int port = -1;
    ASSERT_EQ(TRestClient::ParseUrl(c.url, host, ssl, port, uri), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(ssl, c.ssl) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(uri, c.uri) << c.url;
  }
}

TEST(RestClient, AddressTextsAndUriChange) {
  TRestClient a("h", 7088, "/p", false);
  EXPECT_EQ(a.Url(), "http://h:7088/p");
  // Port 0 is left out of the address text.
  TRestClient b("h", 0, "/p", true);
  EXPECT_EQ(b.Url(), "https://h/p");
  TRESTRequestInfo info;
  info.InitWithDefaultInfo();
  EXPECT_EQ(info.GetURL(), "http://localhost/");
  EXPECT_TRUE(info.Valid());
  info.Addr.clear();
  EXPECT_FALSE(info.Valid());
}

TEST(RestClient, TimeOutFloors) {
  TRestClient c("h", 1, "/", false);
  EXPECT_EQ(c.ConnectTimeOut(), 5000);
  EXPECT_EQ(c.HttpClient()->ReadTimeout.count(), 5000);
  // 200 lies below the floor of one second, so 1000 reaches the HTTP client.
  c.SetResponseTimeOut(200);
  EXPECT_EQ(c.HttpClient()->ReadTimeout.count(), 1000);
  c.SetConnectTimeOUt(0);
  EXPECT_EQ(c.HttpClient()->ConnectTimeout.count(), 1000);
  c.SetResponseTimeOut(5000);
  c.HttpClient()->ReadTimeout = std::chrono::milliseconds(1);  // marks a second hand-over
  c.SetResponseTimeOut(5000);
  EXPECT_EQ(c.HttpClient()->ReadTimeout.count(), 1);  // the same value changes nothing
}

TEST(RestClient, RejectedAddressLeavesAnInactiveClientThatSendsNothing) {
  TRestClient c("ftp://h/a");
  EXPECT_FALSE(c.Active());
  EXPECT_EQ(c.HttpClient(), nullptr);
  EXPECT_FALSE(c.SendJson(TJson{{"a", 1}}));
  std::string reply = "untouched";
  // Nothing was sent, so nothing succeeded.
  EXPECT_FALSE(c.SendEncStream("x", reply));
  EXPECT_EQ(reply, "untouched");
}

TEST(RestClient, TextThatIsNotUtf8GivesNoObject) {
  // The text fails before any request is made.
  TRestClient c("127.0.0.1", 9, "/talkex/x", false);
  // In order: bytes that UTF-8 does not use, a two-byte sequence cut after its lead, and the
  // surrogate U+D800 in three bytes.
  for (const char* bad : {"\xff\xfe", "ab\xc3", "\xed\xa0\x80"}) {
    SCOPED_TRACE(bad);
    std::optional<TJson> r;
    EXPECT_NO_THROW(r = c.SendJson(TJson{{"body", bad}}));
    EXPECT_FALSE(r);
  }
}

TEST(RestClient, SetUpFile) {
  // The process id keeps test runs in parallel from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("vorel-rest-" + std::to_string(::getpid()) + ".json");
  {
    // The enclosing block closes the stream, so the text is written out before the client reads
    // it.
    std::ofstream o(path);
    o << R"({"ssl":1,"hostaddr":"talk.local","hostport":7088,"hosturi":{"pub":"/talkex/publishmsg"}})";
  }
  TRestClient c(TRestClient::TFromFile{}, path.string(), "pub");
  EXPECT_EQ(c.Url(), "https://talk.local:7088/talkex/publishmsg");
  // An unknown uri name drops the file's host and port too, giving the same default address as a
  // missing file.
  TRestClient d(TRestClient::TFromFile{}, path.string(), "missing");
  EXPECT_EQ(d.Url(), "http://localhost/");
  std::filesystem::remove(path);
  TRestClient e(TRestClient::TFromFile{}, path.string(), "pub");
  EXPECT_EQ(e.Url(), "http://localhost/");
}

TEST(SplitToStrings, Table) {
  struct Case {
    std::string text;
    char delim;
    std::vector<std::string> want;
  };
  // A delimiter at the end adds no empty last part, while one at the start or a doubled one does.
  const std::vector<Case> cases = {
      {"a=1&&b=2", '&', {"a=1", "", "b=2"}},
      {"a=1&", '&', {"a=1"}},
      {"&a", '&', {"", "a"}},
      {"x\ny", '\n', {"x\r", "y"}},  // line breaks become CR LF first
      {"\xED\x95\x9C;\xEA\xB8\x80", ';', {"\xED\x95\x9C", "\xEA\xB8\x80"}},
  };
  for (const Case& c : cases) {
    // The old entry must vanish: a text with content replaces the list instead of adding to it.
    std::vector<std::string> out{"stale"};
    Split(c.text, c.delim, &out);
    EXPECT_EQ(out, c.want) << c.text;
  }
  std::vector<std::string> kept{"kept"};
  Split("", '&', &kept);
  EXPECT_EQ(kept, std::vector<std::string>{"kept"});  // an empty text leaves the list
  EXPECT_THROW(Split("a", '&', nullptr), std::invalid_argument);
  // A character above 255 never delimits, even when its UTF-8 bytes would.
  TSysCharSet set;
  // 0xED is the first UTF-8 byte of the Hangul character below, whose code is U+D55C.
  set.set(0xED);
  std::vector<std::string> out;
  SplitToStrings(
      "a\xED\x95\x9C"
      "b",
      set, &out);
  EXPECT_EQ(out, std::vector<std::string>{"a\xED\x95\x9C"
                                          "b"});
  // U+00E9 (é) delimits by its code.
  SplitToStrings(
      "a\xC3\xA9"
      "b",
      TSysCharSet().set(0xE9), &out);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace talk
