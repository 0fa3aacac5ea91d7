// JSON documents of the protocols. Key order is on the wire, so every
// document is an ordered_json; a field is replaced by removing it and
// appending it anew, which moves it to the end of the object.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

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

}  // namespace talk
