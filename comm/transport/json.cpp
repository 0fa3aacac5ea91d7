/*
 * Reads, writes and edits JSON documents without keeping state between calls. The two parse
 * functions put text through the same depth check before the parser sees it and differ in how they
 * report failure: a discarded value or an exception. ReadableMembers finds the bounds of each
 * outer member by hand and parses key and value separately, so a value that does not parse costs
 * only its own member.
 */
#include "comm/transport/json.h"

#include <cstdint>

#include "foundation/text/json_depth.h"

namespace talk {

bool TVorelJson::fieldExistCheck(const TJson& aJson, std::string_view aJsonFields) {
  size_t start = 0;
  // "<=" lets a list ending in a comma yield one last empty key, which is skipped; after the final
  // key, start is size + 1 and the loop ends.
  while (start <= aJsonFields.size()) {
    size_t comma = aJsonFields.find(',', start);
    if (comma == std::string_view::npos) comma = aJsonFields.size();
    std::string_view key = aJsonFields.substr(start, comma - start);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (!key.empty() && (!aJson.is_object() || !aJson.contains(key))) return false;
    start = comma + 1;
  }
  return true;
}

void TVorelJson::FreePair(TJson& aJson, std::string_view aKeyName) {
  if (aJson.is_object()) aJson.erase(std::string(aKeyName));
}

void TVorelJson::Replace(TJson& aJson, std::string_view aKeyName, TJson aValue) {
  FreePair(aJson, aKeyName);
  // A null document becomes an object here; any other type that is no object makes the library
  // throw.
  aJson[std::string(aKeyName)] = std::move(aValue);
}

std::string jsonToBytes(const TJson& aJson) {
  // -1 writes no blanks, and false leaves non-ASCII text as UTF-8 instead of escaping it.
  return aJson.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

EJsonTooDeep::EJsonTooDeep()
    : std::runtime_error("JSON text nested deeper than " + std::to_string(vorel::kJsonDepthBound) +
                         " levels") {}

TJson ParseJsonText(std::string_view aText) {
  if (!vorel::JsonDepthWithin(aText)) return TJson(TJson::value_t::discarded);
  return TJson::parse(aText.begin(), aText.end(), nullptr, false);
}

TJson ParseJsonTextOrThrow(std::string_view aText) {
  if (!vorel::JsonDepthWithin(aText)) throw EJsonTooDeep();
  return TJson::parse(aText.begin(), aText.end());
}

namespace {

bool IsJsonBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Past the string whose opening quote is at aText[aAt]: the index after its
// closing quote, or npos when the text ends inside it.
std::size_t StringEnd(std::string_view aText, std::size_t aAt) {
  for (std::size_t i = aAt + 1; i < aText.size(); ++i) {
    // The byte after a backslash is skipped, so the \" in "a\"b" does not end the string, and the
    // result is 6.
    if (aText[i] == '\\')
      ++i;
    else if (aText[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

}  // namespace

TJson ReadableMembers(std::string_view aText) {
  TJson out = TJson::object();
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < aText.size() && IsJsonBlank(aText[i])) ++i;
  };
  skipBlanks();
  if (i >= aText.size() || aText[i] != '{') return out;
  ++i;
  for (;;) {
    skipBlanks();
    if (i >= aText.size() || aText[i] != '"') return out;
    const std::size_t keyEnd = StringEnd(aText, i);
    if (keyEnd == std::string_view::npos) return out;
    const std::string_view keyText = aText.substr(i, keyEnd - i);
    i = keyEnd;
    skipBlanks();
    if (i >= aText.size() || aText[i] != ':') return out;
    ++i;
    skipBlanks();
    // The value runs to the "," or "}" outside its strings and brackets.
    const std::size_t valueStart = i;
    std::uint64_t depth = 0;
    for (; i < aText.size(); ++i) {
      const char c = aText[i];
      if (c == '"') {
        const std::size_t end = StringEnd(aText, i);
        if (end == std::string_view::npos) return out;
        i = end - 1;
      } else if (c == '[' || c == '{') {
        // Only the count is kept, not the kind of bracket; a mismatch inside the value is left to
        // the parser.
        ++depth;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      } else if ((c == ',' || c == '}') && depth == 0) {
        break;
      }
    }
    // A value without its "," or "}" is dropped, since a cut number would read as another one:
    // {"n":12 may have been 123.
    if (i >= aText.size()) return out;
    const TJson key = TJson::parse(keyText.begin(), keyText.end(), nullptr, false);
    TJson value = ParseJsonText(aText.substr(valueStart, i - valueStart));
    // A failed member is passed over and the scan goes on: {"id":7,"body":tru,"room":"a"} gives id
    // and room.
    if (key.is_string() && !value.is_discarded())
      out[key.get_ref<const std::string&>()] = std::move(value);
    if (aText[i] == '}') return out;
    ++i;
  }
}

}  // namespace talk
