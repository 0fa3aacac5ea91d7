// The program's command line, read as the original desktop platform read it.
//
// The platform handed programs one command-line text, not an argv array. The
// parsers below tokenise such a text, so on Linux the text is rebuilt from
// argv first with the platform's quoting rules (BuildCmdLine): an argument
// with a blank or a double quote is wrapped in double quotes, inner quotes
// escaped with backslashes. A launcher that passes "-c:weblink -p:..." as one
// argument therefore reaches TWebCmdParamParser as one quoted token, which
// it splits again.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorel {

// Quotes one argument as the platform's argument splitter expects it.
std::string QuoteCmdArg(std::string_view aArg);
// Joins quoted arguments with single blanks.
std::string BuildCmdLine(const std::vector<std::string>& aArgs);

// The process's command-line text: set by main() through SetProcessCmdLine,
// else rebuilt from /proc/self/cmdline on first use.
std::string ProcessCmdLine();
void SetProcessCmdLine(int argc, const char* const* argv);
// Tests and tools set the text directly ("" restores /proc/self/cmdline).
void SetProcessCmdLineText(const std::string& aCmdLine);

class TCmdParamParser {
 public:
  explicit TCmdParamParser(std::string_view aCmdLine);
  virtual ~TCmdParamParser() = default;

  // True when an option's name, or a bare option, equals aOption exactly.
  bool OptionExists(std::string_view aOption) const;
  // The value stored for aOption (name compared without regard to case);
  // empty when absent or bare.
  std::string OptionValues(std::string_view aOption) const;

  const std::vector<std::string>& Params() const { return FParams; }
  const std::string& FilePath() const { return FFilePath; }
  const std::string& FileName() const { return FFileName; }

 protected:
  struct TOption {
    std::string Name;
    std::string Value;
    bool Bare = false;
  };
  TCmdParamParser() = default;
  void Parse(std::string_view aCmdLine, bool aSplitAgain);
  void AddOption(const std::string& aToken);

  std::string FFilePath;
  std::string FFileName;
  std::vector<std::string> FParams;
  std::vector<TOption> FOptions;
};

// Every token after the first is split again at blanks, so one quoted argument
// may carry several options.
class TWebCmdParamParser : public TCmdParamParser {
 public:
  explicit TWebCmdParamParser(std::string_view aCmdLine);
};

}  // namespace vorel
