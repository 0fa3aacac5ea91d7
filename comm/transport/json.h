// JSON documents of the protocols. Key order is on the wire, so every
// document is an ordered_json; a field is replaced by removing it and
// appending it anew, which moves it to the end of the object.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talk {

using TJson = nlohmann::ordered_json;

// Helpers on JSON objects.
struct TVorelJson {
  // True when every key of the comma-separated list is present; an empty or
  // blank list gives true.
  static bool fieldExistCheck(const TJson& aJson, std::string_view aJsonFields);
  // Removes the pair with this key, if any.
  static void FreePair(TJson& aJson, std::string_view aKeyName);
  // Removes the key, then appends it with the new value (moves it to the end).
  static void Replace(TJson& aJson, std::string_view aKeyName, TJson aValue);
};

// The document's compact text; invalid UTF-8 is replaced, never thrown on.
std::string jsonToBytes(const TJson& aJson);

// Text from outside (a peer, a server, a file): its document, or a discarded
// value when it is no JSON or nests deeper than vorel::kJsonDepthBound. The
// depth is checked before the parser builds anything.
TJson ParseJsonText(std::string_view aText);
// The same for a reader that catches: throws EJsonTooDeep past the bound and
// the parser's own exception for text that is no JSON.
class EJsonTooDeep : public std::runtime_error {
 public:
  EJsonTooDeep();
};
TJson ParseJsonTextOrThrow(std::string_view aText);
// Decrypted bytes, as text.
inline std::string_view JsonBytes(const std::vector<std::uint8_t>& aBytes) {
  return {reinterpret_cast<const char*>(aBytes.data()), aBytes.size()};
}

// Of a text that begins as an object, the members whose key and value read
// alone (each value within the depth bound), in text order; the rest (and
// whatever follows where the text stops being members) left out. What can
// be told of a message that does not read whole: its id and room, when
// only its body or an extra field is broken. An empty object when the text
// is no object.
TJson ReadableMembers(std::string_view aText);

}  // namespace talk
