// The control's own I/O pieces: reading lines off a socket, the code-page
// conversion, the log file, address and port rules, and IObjectSafety.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "telephony/halvex_ctrl.h"
#include "telephony/line_codec.h"
#include "telephony/line_socket.h"
#include "telephony/log_file.h"
#include "telephony/object_safety.h"
#include "telephony/scramble.h"
#include "telephony/wire_text.h"

namespace halvex {
namespace {

// Writes `bytes` into one end of a socket pair, closes it, and reads every
// line (and the final result) off the other end.
std::vector<std::string> ReadAllLines(const std::string& bytes, int& last) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(SendAll(sv[0], bytes, 0), 0);
  close(sv[0]);
  std::vector<std::string> lines;
  std::string line;
  int error = 0;
  CLineReader reader(sv[1]);
  while ((last = reader.ReadLine(line, kMaxReadLine, error)) > 0) {
    EXPECT_EQ(static_cast<std::size_t>(last), line.size() + 1);
    lines.push_back(line);
  }
  close(sv[1]);
  return lines;
}

struct TReadCase {
  std::string bytes;
  std::vector<std::string> lines;
};

// Lines of 1 to 700 bytes, some ending in "\r\n", so that lines straddle the
// reader's 4 KiB buffer at many offsets.
TReadCase ManyLines() {
  TReadCase c;
  for (std::size_t i = 0; c.bytes.size() < 40000; ++i) {
    std::string line(1 + (i * 37) % 700, static_cast<char>('a' + i % 26));
    c.bytes += line + (i % 3 == 0 ? "\r\n" : "\n");
    c.lines.push_back(line);
    if (i % 3 == 0) c.lines.push_back("");
  }
  return c;
}

TEST(ReadLine, SplitsAtLineFeedCarriageReturnAndZeroByte) {
  const TReadCase cases[] = {
      ManyLines(),
      {std::string(4095, 'y') + "\n" + std::string(5000, 'z'),
       {std::string(2047, 'y'), std::string(2047, 'y'), "y", std::string(2047, 'z'),
        std::string(2047, 'z'), std::string(906, 'z')}},
      {"abc\n", {"abc"}},
      {"abc\r\ndef\r\n", {"abc", "", "def", ""}},  // the empty reads are skipped by the thread
      {std::string("a\0b\rc\n", 6), {"a", "b", "c"}},
      {"tail without end", {"tail without end"}},  // closed after some bytes
      {"", {}},
      {std::string(3000, 'x') + "\n", {std::string(2047, 'x'), std::string(953, 'x')}},
  };
  for (const auto& c : cases) {
    int last = 1;
    EXPECT_EQ(ReadAllLines(c.bytes, last), c.lines) << c.bytes.substr(0, 20);
    EXPECT_EQ(last, kReadClosed);
  }
}

TEST(ReadLine, ReportsAReceiveError) {
  std::string line;
  int error = 0;
  CLineReader reader(-1);
  EXPECT_EQ(reader.ReadLine(line, kMaxReadLine, error), kReadError);
  EXPECT_EQ(error, EBADF);
}

// One receive call takes what has arrived; the lines after the first are
// then split from the reader's buffer, not fetched byte by byte.
TEST(ReadLine, TakesWhatArrivedAtOnceAndSplitsTheRestFromItsBuffer) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(SendAll(sv[0], "RESULT:OK\nRINGEVENT|1|\r\nMEMBERLIST|a", 0), 0);
  CLineReader reader(sv[1]);
  std::string line;
  int error = 0;
  ASSERT_EQ(reader.ReadLine(line, kMaxReadLine, error), 10);
  EXPECT_EQ(line, "RESULT:OK");
  int pending = -1;
  ASSERT_EQ(ioctl(sv[1], FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(reader.Buffered(), 26u);
  ASSERT_GT(reader.ReadLine(line, kMaxReadLine, error), 0);
  EXPECT_EQ(line, "RINGEVENT|1|");
  ASSERT_EQ(reader.ReadLine(line, kMaxReadLine, error), 1);  // between "\r" and "\n"
  // The last line waits for its end: a line feed sent later completes it.
  ASSERT_EQ(SendAll(sv[0], "|b\n", 0), 0);
  ASSERT_GT(reader.ReadLine(line, kMaxReadLine, error), 0);
  EXPECT_EQ(line, "MEMBERLIST|a|b");
  close(sv[0]);
  EXPECT_EQ(reader.ReadLine(line, kMaxReadLine, error), kReadClosed);
  close(sv[1]);
}

TEST(ServerAddress, PortsAreDecimalUpTo65535OrServiceNames) {
  EXPECT_EQ(ResolveServerPort("7700"), 7700);
  EXPECT_EQ(ResolveServerPort("65535"), 65535);
  EXPECT_EQ(ResolveServerPort("80abc"), 80);  // leading digits, as hosts have always passed them
  EXPECT_EQ(ResolveServerPort("70000"), std::nullopt);  // not wrapped to 4464
  EXPECT_EQ(ResolveServerPort("99999999999999999999"), std::nullopt);
  EXPECT_EQ(ResolveServerPort("no-such-service-here"), 0);
  EXPECT_EQ(ResolveServerPort(""), 0);
}

TEST(ServerAddress, DottedAddressesAreTakenAsTheyAre) {
  auto a = ResolveServerAddress("127.0.0.9");
  ASSERT_TRUE(a);
  EXPECT_EQ(ntohl(a->s_addr), 0x7F000009u);
  auto broadcast = ResolveServerAddress("255.255.255.255");
  ASSERT_TRUE(broadcast);
  EXPECT_EQ(broadcast->s_addr, 0xFFFFFFFFu);
  EXPECT_TRUE(ResolveServerAddress("localhost"));
  EXPECT_FALSE(ResolveServerAddress("no-such-host.invalid"));
}

TEST(WireText, ConvertsToTheServerCodePageWithQuestionMarks) {
  EXPECT_EQ(ToWire("한글 ok", "CP949"), "\xC7\xD1\xB1\xDB ok");
  EXPECT_EQ(FromWire("\xC7\xD1\xB1\xDB ok", "CP949"), "한글 ok");
  EXPECT_EQ(ToWire("a\xF0\x9F\x98\x80z", "CP949"), "a?z");  // no emoji in CP949
  EXPECT_EQ(ToWire("a\xFFz", "CP949"), "a?z");              // malformed UTF-8
  EXPECT_EQ(FromWire("a\xFF\xFFz", "CP949"), "a?z");        // an unmapped pair counts once
  EXPECT_EQ(ToWire("한", "UTF-8"), "한");
  // A UTF-8 server's malformed bytes used to reach hosts as they came.
  EXPECT_EQ(FromWire("a\xE0\xA8 \xED\xA0\x80\xC0\xAFz\xF0\x9F\x98\x80", "UTF-8"),
            "a? ???z\xF0\x9F\x98\x80");
  EXPECT_EQ(ToWire("a\xFFz", "UTF-8"), "a?z");
}

// Only code pages in which ASCII is itself, byte for byte, can carry the
// line protocol.
TEST(WireText, AcceptsOnlyAsciiCompatibleCodePages) {
  const struct {
    const char* name;
    bool usable;
  } cases[] = {
      {"CP949", true},   {"EUC-KR", true},       {"ISO-8859-1", true}, {"CP1252", true},
      {"UTF-8", true},   {"UTF-16LE", false},    {"UTF-16BE", false},  {"UTF-16", false},
      {"UTF-32", false}, {"UTF-32LE", false},    {"UCS-2", false},     {"UCS-4", false},
      {"UTF-7", false},  {"ISO-2022-KR", false}, {"", false},          {"NO-SUCH-CODEPAGE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUsableCodePage(c.name), c.usable) << c.name;
}

TEST(LineCodec, OneHostTextIsOneWireLineOrNothing) {
  const struct {
    const char* text;
    const char* codePage;
    bool scramble;
    bool ok;
    std::string wire;
  } cases[] = {
      {"CMD|CLICKDIAL|u,012,c", "CP949", false, true, "CMD|CLICKDIAL|u,012,c\n"},
      {"한글", "CP949", false, true, "\xC7\xD1\xB1\xDB\n"},
      {"a\nb", "CP949", false, false, ""},
      {"a\rb", "CP949", true, false, ""},
      // Checked after conversion too: U+0A0A is two line feeds in UTF-16LE,
      // and "A" is "A" and a zero byte, which the scrambler would stop at.
      {"\xE0\xA8\x8A", "UTF-16LE", false, false, ""},
      {"AB", "UTF-16LE", true, false, ""},
  };
  for (const auto& c : cases) {
    std::string wire = "stale";
    EXPECT_EQ(EncodeLine(c.text, c.codePage, c.scramble, kDefaultKeyTable, wire), c.ok) << c.text;
    EXPECT_EQ(wire, c.wire) << c.text;
    EXPECT_EQ(IsOneLine(c.text, c.codePage), c.ok) << c.text;
  }
  std::string wire;
  ASSERT_TRUE(EncodeLine("RESULT:한", "CP949", true, kDefaultKeyTable, wire));
  EXPECT_EQ(wire, ScrambleText("RESULT:\xC7\xD1") + "\n");
  // 1022 bytes and the line feed fit the server's buffer; one more does not.
  EXPECT_TRUE(EncodeLine(std::string(1022, 'x'), "CP949", false, kDefaultKeyTable, wire));
  EXPECT_FALSE(EncodeLine(std::string(1023, 'x'), "CP949", false, kDefaultKeyTable, wire));
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/halvex_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_Dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(m_Dir); }
  std::string m_Dir;
};

TEST_F(LogFileTest, AppendsEntriesToAPrivateFileInAPrivateFolder) {
  CHalvexLog log;
  log.SetFolder(m_Dir + "/a/b");
  ASSERT_TRUE(log.WriteLogLine("수신:700-LOGINRESULT|OK|"));
  ASSERT_TRUE(log.WriteLogLine("~CHalvexCtrl"));
  EXPECT_EQ(log.Path(), m_Dir + "/a/b/Halroute_OCX.txt");
  std::ifstream in(log.Path(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), " --> 수신:700-LOGINRESULT|OK|\n --> ~CHalvexCtrl\n");
  struct stat st {};
  ASSERT_EQ(stat(log.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((m_Dir + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogFileTest, NarrowsAnOldFileAndRefusesALink) {
  CHalvexLog log;
  log.SetFolder(m_Dir);
  std::string path = m_Dir + "/Halroute_OCX.txt";
  std::ofstream(path) << "old\n";
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(log.WriteLogLine("x"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::filesystem::remove(path);
  std::string victim = m_Dir + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  EXPECT_FALSE(log.WriteLogLine("x"));
  std::ifstream in(victim);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep");
}

// A FIFO at the log's path used to block the open for ever (and with it
// connect and release); it is refused at once, like any file that is not a
// regular one.
TEST_F(LogFileTest, RefusesAFifoWithoutWaitingForAReader) {
  std::string path = m_Dir + "/" + kLogFileName;
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  CHalvexLog log;
  log.SetFolder(m_Dir);
  EXPECT_FALSE(log.WriteLogLine("x"));

  THalvexSettings settings;
  settings.logFolder = m_Dir;
  {
    CHalvexCtrl ctrl;
    ASSERT_TRUE(ctrl.Configure(settings));
    ctrl.SetLogMode(true);
  }  // the release writes "~CHalvexCtrl"
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(LogFileTest, KeepsOneOlderCopyPastItsSize) {
  CHalvexLog log;
  log.SetFolder(m_Dir);
  log.SetMaxBytes(30);  // two entries of 12 bytes fit, a third does not
  std::string path = m_Dir + "/" + kLogFileName;
  for (const char* text : {"entry1", "entry2", "entry3", "entry4", "entry5"})
    ASSERT_TRUE(log.WriteLogLine(text));
  EXPECT_EQ(ReadFile(path), " --> entry5\n");
  EXPECT_EQ(ReadFile(path + ".1"), " --> entry3\n --> entry4\n");
  struct stat st {};
  ASSERT_EQ(stat((path + ".1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An entry longer than the cap still goes into a file of its own.
  ASSERT_TRUE(log.WriteLogLine(std::string(40, 'x')));
  EXPECT_EQ(ReadFile(path).size(), 46u);
  EXPECT_EQ(ReadFile(path + ".1"), " --> entry5\n");
}

TEST(LogFile, DefaultFolderIsPerUser) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(CHalvexLog::DefaultFolder(), "/tmp/xdg-test/Halvex");
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(ObjectSafety, AnswersAsTheControlDid) {
  std::uint32_t supported = 0, enabled = 0;
  EXPECT_EQ(GetInterfaceSafetyOptions(HALVEX_IID_IOBJECTSAFETY, &supported, &enabled), HALVEX_S_OK);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 3u);
  supported = enabled = 0;
  EXPECT_EQ(
      GetInterfaceSafetyOptions("{11111111-2222-3333-4444-555555555555}", &supported, &enabled),
      HALVEX_E_NOINTERFACE);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(
      GetInterfaceSafetyOptions("{be52cf98-2c95-42c8-bc93-68a4836b570d}", &supported, &enabled),
      HALVEX_S_OK);  // _DHalvex, any case

  struct {
    std::uint32_t mask, enabledOptions;
    std::int32_t result;
  } cases[] = {{3, 1, HALVEX_E_FAIL}, {1, 3, HALVEX_S_OK},   {3, 3, HALVEX_S_OK},
               {0, 0, HALVEX_S_OK},   {4, 4, HALVEX_E_FAIL}, {2, 1, HALVEX_E_FAIL}};
  for (const auto& c : cases)
    EXPECT_EQ(SetInterfaceSafetyOptions(HALVEX_IID_IDISPATCH, c.mask, c.enabledOptions), c.result)
        << c.mask << "/" << c.enabledOptions;
  EXPECT_EQ(SetInterfaceSafetyOptions("{0}", 1, 1), HALVEX_E_NOINTERFACE);
}

}  // namespace
}  // namespace halvex
