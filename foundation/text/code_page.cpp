#include "foundation/text/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vorel {
namespace {

std::mutex gCodePageLock;
std::string gCodePage = "CP949";

// One conversion, replacing every sequence that cannot be converted (or is
// malformed) with '?'. `step` tells how many input bytes to skip after such a
// sequence: one whole UTF-8 character when reading UTF-8, else one byte, or
// two for a DBCS lead byte followed by a trail byte.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : fromUtf8_(from == "UTF-8") {
    cd_ = iconv_open(to.c_str(), from.c_str());
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's error value, (iconv_t)-1
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::invalid_argument("unknown code page: " + (from == "UTF-8" ? to : from));
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Run(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2 + 4);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[1024];
    while (srcLeft > 0) {
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated at the end): one '?' for the sequence.
      size_t skip = fromUtf8_ ? Utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
      if (!fromUtf8_ && srcLeft >= 2 && static_cast<unsigned char>(*src) >= 0x81 && errno == EILSEQ)
        skip = 2;  // an unmapped double-byte character counts as one
      if (skip > srcLeft) skip = srcLeft;
      src += skip;
      srcLeft -= skip;
      out.push_back('?');
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    return out;
  }

 private:
  static size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0xC2) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 1;
  }
  iconv_t cd_;
  bool fromUtf8_;
};

// Code pages whose bytes 0x00-0x7F are ASCII in iconv's tables, as in
// UTF-8: text of ASCII characters alone reads the same in both.
bool AsciiCompatible(const std::string& aCodePage) {
  static constexpr std::string_view kNames[] = {"CP949",  "UHC",        "EUC-KR", "UTF-8",
                                                "CP1252", "ISO-8859-1", "LATIN1", "US-ASCII"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](std::string_view aName) {
    return aName.size() == aCodePage.size() &&
           std::equal(aName.begin(), aName.end(), aCodePage.begin(), [](char a, char b) {
             return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
           });
  });
}

bool AllAscii(std::string_view aText) {
  return std::all_of(aText.begin(), aText.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Convert(std::string_view in, const std::string& to, const std::string& from) {
  if (in.empty()) return {};
  // ASCII text between two such code pages is copied: no converter is
  // opened, so the C library loads the code page's module (CP949's maps
  // two more libraries) only for the first text that needs it, not for the
  // settings and ids handled while the first screen is built.
  if (AllAscii(in) && AsciiCompatible(to) && AsciiCompatible(from)) return std::string(in);
  // iconv descriptors are not thread-safe; each thread keeps its own, cached
  // for the last pair it used.
  thread_local std::string cachedTo, cachedFrom;
  thread_local std::unique_ptr<Converter> cached;
  if (!cached || cachedTo != to || cachedFrom != from) {
    cached = std::make_unique<Converter>(to, from);
    cachedTo = to;
    cachedFrom = from;
  }
  return cached->Run(in);
}

}  // namespace

std::string AnsiCodePage() {
  std::lock_guard<std::mutex> g(gCodePageLock);
  return gCodePage;
}

void SetAnsiCodePage(const std::string& name) {
  Converter probe(name, "UTF-8");  // throws on an unknown name
  std::lock_guard<std::mutex> g(gCodePageLock);
  gCodePage = name;
}

std::string Utf8ToCodePage(std::string_view utf8, const std::string& codePage) {
  return Convert(utf8, codePage, "UTF-8");
}

std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage) {
  return Convert(bytes, "UTF-8", codePage);
}

std::string Utf8ToAnsi(std::string_view utf8) {
  return Utf8ToCodePage(utf8, AnsiCodePage());
}
std::string AnsiToUtf8(std::string_view ansi) {
  return CodePageToUtf8(ansi, AnsiCodePage());
}

}  // namespace vorel
