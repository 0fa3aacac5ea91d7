// Small text routines the layers share: trimming, HTML escaping, delimited
// lists and a look at an address's scheme. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorel {

// The text without leading and trailing blanks and control characters
// (every byte up to the space), as the platform's Trim did.
std::string Trim(std::string_view aText);
// The text without leading and trailing spaces, tabs, CRs and LFs only.
std::string TrimBlanks(std::string_view aText);

// "&", '"', "<" and ">" as entities; every line break (CR, LF or CR LF)
// becomes CR LF.
std::string HtmlEncode(std::string_view AStr);
// Decodes each entity once: "&amp;lt;" gives "&lt;", never "<". Line breaks
// become CR LF as in HtmlEncode.
std::string HtmlDecode(std::string_view AStr);

// Clears aList and fills it from aTalkUsers split strictly at aDelimiter;
// an empty text gives an empty list.
void strToList(const std::string& aTalkUsers, std::vector<std::string>& aList, char aDelimiter);
// The items joined with the delimiter (TVorelStringList.ListText).
std::string ListText(const std::vector<std::string>& aList, char aDelimiter);

// True when the address starts with "http://" or "https://" (any case).
bool IsHttpAddress(std::string_view aUrl);

}  // namespace vorel
