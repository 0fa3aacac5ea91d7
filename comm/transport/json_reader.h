// A quick reader for the JSON texts this program stores and relays: plain
// objects of strings, integers, literals, arrays and nested objects, as the
// general parser writes them. Pages of stored messages are read through it
// (a room's page is mostly parsing), about three times faster than
// TJson::parse.
//
// The result is always exactly what ParseJsonText(aText) gives (the general
// parser's, or a discarded value past the depth bound): whatever the quick path does not take on (a
// byte-order mark, \u escapes, fractions and exponents, integers that overflow, nesting deeper than
// 64) or finds malformed is handed to the general parser as a whole.
// tests/comm/transport/json_reader_test.cpp and the json_reader_fuzz target compare the two.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "comm/transport/json.h"

namespace talk {

// The document aText; a discarded value when it is not valid JSON or nests
// deeper than vorel::kJsonDepthBound.
TJson ReadJson(std::string_view aText, std::size_t aSpareMembers = 0);

// The object aText, or none when it is not valid JSON or not an object.
// aSpareMembers: room kept for members the caller adds, so that adding
// them moves nothing.
[[nodiscard]] std::optional<TJson> ReadJsonObject(std::string_view aText,
                                                  std::size_t aSpareMembers = 0);

// One UTF-8 sequence at p (a lead byte of 0x80 or more) by the ranges of
// RFC 3629 (no overlong forms, no surrogates, nothing past U+10FFFF), ending
// no later than aEnd: advances p past it, or answers false and leaves p.
inline bool SkipUtf8Sequence(const char*& p, const char* aEnd) {
  const auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  const auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  const std::ptrdiff_t left = aEnd - p;
  if (left < 1) return false;
  const unsigned char c = at(0);
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !cont(at(1))) return false;
    p += 2;
    return true;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return false;
    const unsigned char c1 = at(1);
    const bool ok1 = c == 0xE0   ? (c1 >= 0xA0 && c1 <= 0xBF)
                     : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                 : cont(c1);
    if (!ok1 || !cont(at(2))) return false;
    p += 3;
    return true;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return false;
    const unsigned char c1 = at(1);
    const bool ok1 = c == 0xF0   ? (c1 >= 0x90 && c1 <= 0xBF)
                     : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                 : cont(c1);
    if (!ok1 || !cont(at(2)) || !cont(at(3))) return false;
    p += 4;
    return true;
  }
  return false;
}

}  // namespace talk
