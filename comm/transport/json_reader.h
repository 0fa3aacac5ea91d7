// A quick reader for the JSON texts this program stores and relays: plain
// objects of strings, integers, literals, arrays and nested objects, as the
// general parser writes them. Pages of stored messages are read through it
// (a room's page is mostly parsing), about three times faster than
// TJson::parse.
//
// The result is always exactly what TJson::parse(aText, nullptr, false)
// gives: whatever the quick path does not take on (a byte-order mark,
// \u escapes, fractions and exponents, integers that overflow, nesting
// deeper than 64) or finds malformed is handed to the general parser as a
// whole. tests/comm/transport/json_reader_test.cpp and the json_reader_fuzz
// target compare the two.
#pragma once

#include <optional>
#include <string_view>

#include "comm/transport/json.h"

namespace talk {

// The document aText; a discarded value when it is not valid JSON.
TJson ReadJson(std::string_view aText, std::size_t aSpareMembers = 0);

// The object aText, or none when it is not valid JSON or not an object.
// aSpareMembers: room kept for members the caller adds, so that adding
// them moves nothing.
std::optional<TJson> ReadJsonObject(std::string_view aText, std::size_t aSpareMembers = 0);

}  // namespace talk
