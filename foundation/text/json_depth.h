// The one bound on how deeply a JSON text from outside may nest: a peer's
// message, a server's reply, a notification, a settings or account file, a
// page's command. Every reader of such text checks it here first, before
// anything recursive touches the document: the general parser itself is
// iterative, but writing, comparing, copying and counting a document recurse
// once a level, and a text of a few hundred kilobytes of "[" nests past what
// any thread's stack holds (a sync worker's 8 MiB died near 27,500 levels).
// No message, reply or file of this program nests more than about five
// levels; 256 levels of the deepest writer (about 0.3 KiB of stack a level
// in a sanitizer build) take well under 1 MiB.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorel {

inline constexpr std::size_t kJsonDepthBound = 256;

// True when no more than aBound arrays and objects are open at once anywhere
// in aText, counted outside strings (an escaped quote does not end a
// string). One pass, no recursion; it says nothing else of the text's
// syntax, which stays the parser's to judge.
bool JsonDepthWithin(std::string_view aText, std::size_t aBound = kJsonDepthBound);

}  // namespace vorel
