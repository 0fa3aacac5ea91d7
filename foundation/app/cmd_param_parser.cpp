/*
 * Turns a command-line text into a program path, a list of parameters and a list of options. The
 * text comes from ProcessCmdLine, which caches what was set at start-up or rebuilds it from the
 * kernel's argument list, quoting each argument so that it can be split again. Parse cuts the text
 * with Tokenise, takes the first token as the program's path and hands those that start with "-"
 * to AddOption; the web variant first cuts each token once more with SplitAgain.
 */
#include "foundation/app/cmd_param_parser.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "foundation/runtime/logger.h"

namespace vorel {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Split at blanks; text inside double or single quotes stays together with
// its quote characters; runs of blanks give no empty tokens.
std::vector<std::string> Tokenise(std::string_view s) {
  // A quote may open in the middle of a token, so -p:"a b" stays one token, and a quote that is
  // never closed runs to the end of the text.
  std::vector<std::string> out;
  std::string cur;
  bool have = false;
  char quote = 0;
  for (char c : s) {
    if (quote) {
      cur += c;
      if (c == quote) quote = 0;
    } else if (IsBlank(c)) {
      if (have) out.push_back(std::move(cur));
      // A moved-from string has no defined content, so it is cleared before the next token is
      // collected.
      cur.clear();
      have = false;
    } else {
      if (c == '"' || c == '\'') quote = c;
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(std::move(cur));
  return out;
}

// The second split of the web parser: double-quoted parts are kept together
// and lose their quotes.
std::vector<std::string> SplitAgain(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool have = false, inQuote = false;
  for (char c : s) {
    if (c == '"') {
      inQuote = !inQuote;
      // A quote alone starts a piece, so "" yields an empty one; Parse tests for that before it
      // looks at the first character.
      have = true;
    } else if (!inQuote && IsBlank(c)) {
      if (have) out.push_back(std::move(cur));
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(std::move(cur));
  return out;
}

std::string FileNameOf(const std::string& aPath) {
  const auto p = aPath.find_last_of("/\\");
  return p == std::string::npos ? aPath : aPath.substr(p + 1);
}

// An unset text means that it has not been read yet; m guards every access to it.
struct ProcessCmd {
  std::mutex m;
  std::optional<std::string> text;
};

// A local static is built on first use, so the text can be asked for even while other globals are
// being initialised.
ProcessCmd& TheProcessCmd() {
  static ProcessCmd p;
  return p;
}

std::string ReadProcSelfCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    // Each argument ends with a NUL, but a last one without it is taken too. Two NULs in a row
    // give an empty argument, which QuoteCmdArg keeps visible as "".
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return BuildCmdLine(args);
}

}  // namespace

// Backslashes are held back until the next character is known, because they need doubling only
// before a double quote. For a\"b c the one backslash becomes three before the inner quote: two
// for itself and one for the quote.
std::string QuoteCmdArg(std::string_view aArg) {
  const bool needs = aArg.empty() || aArg.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!needs) return std::string(aArg);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : aArg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  // Backslashes at the end stand before the closing quote, so they are doubled as well; otherwise
  // the last one would escape it.
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

std::string BuildCmdLine(const std::vector<std::string>& aArgs) {
  std::string out;
  for (const auto& a : aArgs) {
    // Even an empty argument adds two quote characters, so an empty result here means that no
    // argument has been added yet.
    if (!out.empty()) out += ' ';
    out += QuoteCmdArg(a);
  }
  return out;
}

std::string ProcessCmdLine() {
  auto& p = TheProcessCmd();
  std::lock_guard<std::mutex> g(p.m);
  if (!p.text) p.text = ReadProcSelfCmdline();
  return *p.text;
}

void SetProcessCmdLine(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  SetProcessCmdLineText(BuildCmdLine(args));
}

void SetProcessCmdLineText(const std::string& aCmdLine) {
  auto& p = TheProcessCmd();
  std::lock_guard<std::mutex> g(p.m);
  if (aCmdLine.empty())
    p.text.reset();
  else
    p.text = aCmdLine;
}

TCmdParamParser::TCmdParamParser(std::string_view aCmdLine) {
  Parse(aCmdLine, false);
}

// Starts from the protected default constructor, so that the text is parsed once, with the second
// split switched on.
TWebCmdParamParser::TWebCmdParamParser(std::string_view aCmdLine) {
  Parse(aCmdLine, true);
}

void TCmdParamParser::Parse(std::string_view aCmdLine, bool aSplitAgain) {
  bool first = true;
  for (std::string tok : Tokenise(aCmdLine)) {
    // The original raised "ParseCmdLine Exception" here, and since nothing
    // caught it, a stray one-character argument (a lone "-", say) stopped the
    // whole start. Such a token can hold no option, so it is skipped instead.
    if (tok.size() < 2) {
      AddLog(lolWarn, "ParseCmdLine: token shorter than 2 characters skipped: \"" + tok + "\"");
      // A short first token still uses up the place of the program's path: FFilePath stays empty
      // and the next token is treated as an argument.
      if (first) first = false;
      continue;
    }
    // Only a token quoted as a whole loses its quotes here. The token "" becomes empty, and
    // reading its character 0 below is still defined for a std::string.
    if (tok.front() == '"' && tok.back() == '"') tok = tok.substr(1, tok.size() - 2);
    FParams.push_back(tok);
    if (first) {
      FFilePath = tok;
      FFileName = FileNameOf(tok);
      first = false;
      continue;
    }
    if (aSplitAgain) {
      for (const auto& piece : SplitAgain(tok))
        if (!piece.empty() && piece[0] == '-') AddOption(piece);
    } else if (tok[0] == '-') {
      AddOption(tok);
    }
  }
}

void TCmdParamParser::AddOption(const std::string& aToken) {
  const auto colon = aToken.find(':');
  if (colon == std::string::npos) {
    FOptions.push_back({aToken, {}, true});
    return;
  }
  std::string name = aToken.substr(0, colon), value = aToken.substr(colon + 1);
  auto it = std::find_if(FOptions.begin(), FOptions.end(),
                         [&](const TOption& o) { return !o.Bare && SameText(o.Name, name); });
  // As a string list's Values[] did: an empty value removes an earlier one
  // and stores nothing; a later value replaces the earlier one in place.
  if (value.empty()) {
    if (it != FOptions.end()) FOptions.erase(it);
  } else if (it != FOptions.end()) {
    it->Value = std::move(value);
  } else {
    FOptions.push_back({std::move(name), std::move(value), false});
  }
}

bool TCmdParamParser::OptionExists(std::string_view aOption) const {
  // Letter case counts here but not in OptionValues: after "-A:1", asking for "-a" finds a value
  // there and no option here.
  return std::any_of(FOptions.begin(), FOptions.end(),
                     [&](const TOption& o) { return o.Name == aOption; });
}

std::string TCmdParamParser::OptionValues(std::string_view aOption) const {
  for (const auto& o : FOptions)
    if (!o.Bare && SameText(o.Name, aOption)) return o.Value;
  return {};
}

}  // namespace vorel
