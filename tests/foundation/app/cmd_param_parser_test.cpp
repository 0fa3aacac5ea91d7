/*
 * Checks how a command line is cut into tokens and options, and how argv is turned back into such
 * a line. A table runs the plain and the web parser through the same checks; they differ in that
 * the web parser looks for further options inside a quoted group. Later tests join the steps:
 * arguments are built into one text, stored for the process or parsed directly, and the start mode
 * is read from the result.
 */
#include "foundation/app/cmd_param_parser.h"

#include <gtest/gtest.h>

#include "foundation/app/start_up.h"

namespace vorel {
namespace {

struct ParseCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* cmdLine;
  bool web;
  std::vector<std::string> params;
  // "name=value" or a bare "name": found as the program asks for it;
  // "!name": no option of exactly that name (and "!name=": no value either).
  std::vector<std::string> options;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTable, TokensAndOptions) {
  const auto& c = GetParam();
  std::unique_ptr<TCmdParamParser> p;
  if (c.web)
    p = std::make_unique<TWebCmdParamParser>(c.cmdLine);
  else
    p = std::make_unique<TCmdParamParser>(c.cmdLine);
  EXPECT_EQ(p->Params(), c.params);
  for (const std::string& o : c.options) {
    // For "!-m=" the "=" is at 3, so substr(1, 2) gives "-m". Without "=" the count is still huge
    // and the rest of the text is taken. The value is then left unchecked, because a lookup of
    // "-M" may find the value of "-m".
    if (o[0] == '!') {
      const auto eq = o.find('=');
      EXPECT_FALSE(p->OptionExists(o.substr(1, eq - 1))) << o;
      if (eq != std::string::npos) {
        EXPECT_EQ(p->OptionValues(o.substr(1, eq - 1)), "") << o;
      }
      continue;
    }
    const auto eq = o.find('=');
    const std::string name = o.substr(0, eq);
    EXPECT_TRUE(p->OptionExists(name)) << o;
    EXPECT_EQ(p->OptionValues(name), eq == std::string::npos ? "" : o.substr(eq + 1)) << o;
  }
}

// Two rows parse the same group "-c:weblink -p:abc". The plain parser gives -c the value "weblink
// -p:abc"; the web parser gives -c "weblink" and -p "abc". Params() is the same for both, since
// the split affects the options and not the tokens.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserTable,
    ::testing::Values(
        ParseCase{"Plain",
                  "/opt/vt/voreltalk -m:restart -a",
                  false,
                  {"/opt/vt/voreltalk", "-m:restart", "-a"},
                  {"-m=restart", "-a"}},
        ParseCase{
            "RunsOfBlanks", "prog   -x:1 \t -y", false, {"prog", "-x:1", "-y"}, {"-x=1", "-y"}},
        ParseCase{"QuotedPathLosesQuotes",
                  "\"/opt/my app/vt\" -a:1",
                  false,
                  {"/opt/my app/vt", "-a:1"},
                  {"-a=1"}},
        ParseCase{
            "InnerQuotesStay", "prog -u:\"a b\"", false, {"prog", "-u:\"a b\""}, {"-u=\"a b\""}},
        ParseCase{
            "SingleQuotesKeepTogether", "prog -u:'a b'", false, {"prog", "-u:'a b'"}, {"-u='a b'"}},
        ParseCase{"LaterColonsInValue",
                  "prog -vmbaseurl:http://h:8080/x",
                  false,
                  {"prog", "-vmbaseurl:http://h:8080/x"},
                  {"-vmbaseurl=http://h:8080/x"}},
        ParseCase{"LaterReplacesCaseInsensitively",
                  "prog -m:init -M:restart",
                  false,
                  {"prog", "-m:init", "-M:restart"},
                  {"-m=restart", "!-M"}},
        ParseCase{"EmptyValueStoresNothing", "prog -m:", false, {"prog", "-m:"}, {"!-m="}},
        ParseCase{"EmptyValueRemovesEarlier",
                  "prog -m:init -m:",
                  false,
                  {"prog", "-m:init", "-m:"},
                  {"!-m="}},
        ParseCase{"NonOptionTokensIgnored",
                  "prog file.txt -a",
                  false,
                  {"prog", "file.txt", "-a"},
                  {"-a", "!file.txt="}},
        ParseCase{"OneCharTokenSkipped", "prog - x -a:1", false, {"prog", "-a:1"}, {"-a=1"}},
        ParseCase{"PlainParserKeepsQuotedGroupWhole",
                  "prog \"-c:weblink -p:abc\"",
                  false,
                  {"prog", "-c:weblink -p:abc"},
                  {"-c=weblink -p:abc", "!-p="}},
        ParseCase{"WebParserSplitsQuotedGroup",
                  "prog \"-c:weblink -p:abc\"",
                  true,
                  {"prog", "-c:weblink -p:abc"},
                  {"-c=weblink", "-p=abc"}},
        ParseCase{"WebParserUnquotesInnerParts",
                  "prog -t:\"a b\"",
                  true,
                  {"prog", "-t:\"a b\""},
                  {"-t=a b"}},
        ParseCase{"WebParserIgnoresNonOptionPieces",
                  "prog \"x -a:1 y\"",
                  true,
                  {"prog", "x -a:1 y"},
                  {"-a=1", "!x=", "!y="}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CmdParamParser, FilePathAndFileName) {
  TCmdParamParser p("\"/opt/Vorel Talk/voreltalk\" -a");
  EXPECT_EQ(p.FilePath(), "/opt/Vorel Talk/voreltalk");
  EXPECT_EQ(p.FileName(), "voreltalk");
}

TEST(CmdParamParser, ExistsIsExactValuesIgnoreCase) {
  TCmdParamParser p("prog -M:RESTART -bare");
  EXPECT_TRUE(p.OptionExists("-M"));
  // The name must match in case here, while OptionValues("-m") below still finds the value of
  // "-M". A bare option and a missing one both have the value "", so OptionExists is what tells
  // them apart.
  EXPECT_FALSE(p.OptionExists("-m"));
  EXPECT_TRUE(p.OptionExists("-bare"));
  EXPECT_EQ(p.OptionValues("-m"), "RESTART");
  EXPECT_EQ(p.OptionValues("-bare"), "");
  EXPECT_EQ(p.OptionValues("-none"), "");
}

TEST(CmdParamParser, OneCharacterArgumentIsSkippedNotFatal) {
  TWebCmdParamParser p("prog x -m:restart");
  EXPECT_EQ(p.Params(), (std::vector<std::string>{"prog", "-m:restart"}));
  EXPECT_EQ(p.OptionValues("-m"), "restart");
}

// argv -> command-line text -> parser gives back the arguments, as the
// platform's own argument splitting would.
TEST(CmdParamParser, RebuiltCommandLineCarriesArguments) {
  struct Case {
    std::vector<std::string> argv;
    std::string text;
  };
  // Arguments that are empty or contain a blank are put in quotes, and a quote inside is escaped.
  // A backslash is doubled where it would otherwise escape the closing quote, as at the end of the
  // fifth case; the unquoted "tail\" keeps its single one.
  const Case cases[] = {
      {{"/usr/bin/vt", "-a:1"}, "/usr/bin/vt -a:1"},
      {{"/opt/a b/vt", "-c:weblink -p:e30"}, "\"/opt/a b/vt\" \"-c:weblink -p:e30\""},
      {{"vt", ""}, "vt \"\""},
      {{"vt", "say \"hi\""}, "vt \"say \\\"hi\\\"\""},
      {{"vt", "C:\\dir\\ x\\"}, "vt \"C:\\dir\\ x\\\\\""},
      {{"vt", "tail\\"}, "vt tail\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildCmdLine(c.argv), c.text);

  // The second argument holds two options. Its blank makes BuildCmdLine quote it, and the web
  // parser takes the group apart again.
  const std::vector<std::string> launcherArgv = {"/opt/vt/voreltalk",
                                                 "-c:weblink -p:eyJjbWQiOiJ4In0"};
  TWebCmdParamParser p(BuildCmdLine(launcherArgv));
  EXPECT_EQ(p.OptionValues("-c"), "weblink");
  EXPECT_EQ(p.OptionValues("-p"), "eyJjbWQiOiJ4In0");
}

TEST(CmdParamParser, ProcessCommandLineFromArgv) {
  const char* argv[] = {"/opt/vt/voreltalk", "-m:restart"};
  SetProcessCmdLine(2, argv);
  EXPECT_EQ(ProcessCmdLine(), "/opt/vt/voreltalk -m:restart");
  EXPECT_TRUE(IsAppRestartMode());
  // An empty text drops the stored line, and ProcessCmdLine falls back to that of the running
  // process. The check below therefore depends on the test program's name containing
  // "foundation_tests".
  SetProcessCmdLineText("");
  EXPECT_NE(ProcessCmdLine().find("foundation_tests"), std::string::npos);
}

TEST(StartModes, ExactWordsOnly) {
  // Option values keep their case, so "Restart" is not "restart" and gives mode 0. The last row
  // finds -m inside a quoted group, which needs the splitting that the web parser does.
  const std::pair<const char*, int> cases[] = {
      {"prog", 0},
      {"prog -m:restart", 1},
      {"prog -m:recovery", 2},
      {"prog -m:init", 3},
      {"prog -m:", 0},
      {"prog -M:RESTART", 0},
      {"prog -m:Restart", 0},
      {"prog \"-a:1 -m:init\"", 3},
  };
  for (const auto& [line, mode] : cases) EXPECT_EQ(whatAppStartMode(line), mode) << line;
}

}  // namespace
}  // namespace vorel
