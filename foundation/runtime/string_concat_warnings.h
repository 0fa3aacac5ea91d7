// GCC 12 at -O2 and above reports a write past the end of a std::string
// (-Warray-bounds "forming offset [32, N] is out of the bounds [0, 32]", or
// -Wstringop-overflow "writing N bytes into a region of size 16") or a read
// past its end (-Wstringop-overread "reading N bytes from a region of size
// 16") when it inlines operator+ on a temporary string into a long chain of
// a + b + c.
// The report comes from the move of a short string's local buffer, whose copy
// only runs when the text fits that buffer; nothing is read or written out of
// bounds.
// It is a known false positive of GCC 12's libstdc++ (GCC 13 reports some of
// them too); the debug and sanitizer builds do not see it.
//
// A function whose concatenations trip it sits between these two lines:
//
//   VOREL_STRING_CONCAT_WARNINGS_OFF
//   void Log(...) { AddLog(lolError, "a" + b + " : " + c); }
//   VOREL_STRING_CONCAT_WARNINGS_ON
//
// Only GCC 12 and later are quieted, and only these three warnings, and only
// in the functions between the lines.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#define VOREL_STRING_CONCAT_WARNINGS_OFF                                              \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"") \
      _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                       \
          _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")
#define VOREL_STRING_CONCAT_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define VOREL_STRING_CONCAT_WARNINGS_OFF
#define VOREL_STRING_CONCAT_WARNINGS_ON
#endif
