/*
 * Turns picture messages into short addresses and turns those addresses back into picture bytes. A
 * page enters itself in a shared registry when built and leaves it when destroyed; Add hands out a
 * key for a message, and the static Load parses an address, finds the live page and key, asks that
 * page's body source for the text and decodes it. Decoding labels the bytes by their signature and
 * reads the pixel size from the header alone.
 */
#include "ui/chatpage/page_pictures.h"

#include <QUrl>

#include <charconv>
#include <utility>

#include "foundation/crypto/base64.h"

namespace talk {

namespace {

// The live pages by number (main thread only).
std::map<std::uint64_t, TPagePictures*>& Pages() {
  // Built on first call, so the map exists before the first page enters itself.
  static std::map<std::uint64_t, TPagePictures*> pages;
  return pages;
}
// Starts at 1 since ParseKey refuses "0". Numbers are not reused, so an address of a destroyed
// page can't reach a later one.
std::uint64_t gNextPage = 1;

constexpr int kMaxSide = 16384;

// The decimal number aText holds wholly, without sign or leading zero.
bool ParseKey(std::string_view aText, std::uint64_t& aOut) {
  // Nineteen digits always fit 64 bits (the largest is below 2^64). Refusing a leading zero leaves
  // one spelling per number.
  if (aText.empty() || aText.size() > 19 || aText[0] == '0') return false;
  const auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), aOut);
  return ec == std::errc() && end == aText.data() + aText.size();
}

QByteArray SniffedMimeType(const QByteArray& aBytes) {
  if (aBytes.startsWith("\x89PNG\r\n\x1a\n")) return QByteArrayLiteral("image/png");
  if (aBytes.startsWith("\xFF\xD8")) return QByteArrayLiteral("image/jpeg");
  if (aBytes.startsWith("GIF8")) return QByteArrayLiteral("image/gif");
  if (aBytes.startsWith("BM")) return QByteArrayLiteral("image/bmp");
  return {};
}

}  // namespace

// Writes aWidth and aHeight only when it returns true.
bool PictureHeaderSize(const QByteArray& aBytes, int& aWidth, int& aHeight) {
  const auto* d = reinterpret_cast<const unsigned char*>(aBytes.constData());
  const std::size_t n = static_cast<std::size_t>(aBytes.size());
  // These readers check no bounds: the length test before each use must cover the last byte read.
  // The bytes 01 2C give 300 here and 11265 in le16.
  auto be16 = [&](std::size_t i) { return static_cast<std::uint32_t>(d[i] << 8 | d[i + 1]); };
  auto le16 = [&](std::size_t i) { return static_cast<std::uint32_t>(d[i] | d[i + 1] << 8); };
  auto be32 = [&](std::size_t i) { return be16(i) << 16 | be16(i + 2); };
  auto le32 = [&](std::size_t i) { return le16(i) | le16(i + 2) << 16; };
  auto size = [&](std::uint32_t aW, std::uint32_t aH) {
    if (aW < 1 || aH < 1 || aW > kMaxSide || aH > kMaxSide) return false;
    aWidth = static_cast<int>(aW);
    aHeight = static_cast<int>(aH);
    return true;
  };
  // The 24 bytes reach the end of the height: signature 8, chunk length 4, "IHDR" 4, width 4,
  // height 4.
  if (n >= 24 && aBytes.startsWith("\x89PNG\r\n\x1a\n") && aBytes.mid(12, 4) == "IHDR")
    return size(be32(16), be32(20));
  if (n >= 10 && aBytes.startsWith("GIF8")) return size(le16(6), le16(8));
  if (n >= 26 && aBytes.startsWith("BM")) {
    // A negative height is a picture stored top-down.
    const std::uint32_t h = le32(22);
    // The stored height 0xFFFFFF9C (-100) becomes 100. A negative width reads as a huge number,
    // which size() refuses.
    return size(le32(18), h >= 0x80000000u ? 0u - h : h);
  }
  if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return false;
  // A JPEG's size stands in its frame header, after its other segments.
  for (std::size_t i = 2; i + 9 <= n;) {
    // The loop's bound keeps i + 8, the last byte of a frame header's width, inside the data.
    if (d[i] != 0xFF) return false;
    const unsigned mk = d[i + 1];
    // Extra FF bytes may pad the space before a marker.
    if (mk == 0xFF) {
      ++i;
      continue;
    }
    // C4, C8 and CC lie in the frame header range but aren't frame headers. Height comes before
    // width.
    if (mk >= 0xC0 && mk <= 0xCF && mk != 0xC4 && mk != 0xC8 && mk != 0xCC)
      return size(be16(i + 7), be16(i + 5));
    // The engine turns a JPEG as its Exif orientation says: its box can't be
    // sized from the frame header.
    if (mk == 0xD9 || mk == 0xDA ||
        (mk == 0xE1 && aBytes.mid(static_cast<qsizetype>(i) + 4, 4) == "Exif"))
      return false;
    // A segment's length counts its own two bytes: from 2, a length of 16 leads to 20. The markers
    // excepted here carry no length.
    i += 2 + ((mk == 0x01 || (mk >= 0xD0 && mk <= 0xD7)) ? 0 : be16(i + 2));
  }
  return false;
}

// Leaves aOut untouched when it returns false. An unreadable size is no failure.
bool DecodePagePicture(std::string_view aBody, TPagePicture& aOut) {
  std::string_view base64 = aBody;
  QByteArray named;
  if (aBody.rfind("data:image/", 0) == 0) {
    const std::size_t comma = aBody.find(',');
    if (comma == std::string_view::npos) return false;
    const std::string_view head = aBody.substr(0, comma);
    for (const char* mime : {"png", "jpeg", "jpg", "gif", "bmp"}) {
      if (head == std::string("data:image/") + mime + ";base64") {
        named = QByteArray("image/") + (std::string_view(mime) == "jpg" ? "jpeg" : mime);
        break;
      }
    }
    if (named.isEmpty()) return false;
    base64 = aBody.substr(comma + 1);
  } else if (aBody.size() <= 16) {
    return false;
  }
  if (!vorel::IsBase64Text(base64)) return false;
  // Without the abort flag Qt would skip bad characters and return damaged bytes.
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray(base64.data(), static_cast<qsizetype>(base64.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) return false;
  aOut.Bytes = std::move(decoded.decoded);
  // What the bytes are; else what the address named, else a PNG, as the
  // page has always labelled Base64 alone.
  aOut.MimeType = SniffedMimeType(aOut.Bytes);
  if (aOut.MimeType.isEmpty()) aOut.MimeType = named.isEmpty() ? QByteArray("image/png") : named;
  aOut.Width = aOut.Height = 0;
  if (!PictureHeaderSize(aOut.Bytes, aOut.Width, aOut.Height)) aOut.Width = aOut.Height = 0;
  return true;
}

TPagePictures::TPagePictures(TBodySource aBodyOf) : FBodyOf(std::move(aBodyOf)) {
  FPageNumber = gNextPage++;
  FPageId = "p" + std::to_string(FPageNumber);
  FAddressPrefix = std::string(kPagePictureScheme) + "://" + FPageId + "/";
  Pages()[FPageNumber] = this;
}

TPagePictures::~TPagePictures() {
  Pages().erase(FPageNumber);
}

// A message given again gets a new key, and its earlier address stops working.
std::string TPagePictures::Add(const std::string& aMsgId) {
  Remove(aMsgId);
  const std::uint64_t key = FNextKey++;
  FByKey[key] = aMsgId;
  FKeyOfMsg[aMsgId] = key;
  return FAddressPrefix + std::to_string(key);
}

void TPagePictures::Remove(const std::string& aMsgId) {
  const auto it = FKeyOfMsg.find(aMsgId);
  if (it == FKeyOfMsg.end()) return;
  // Must come first, as the key is read through the iterator erased next.
  FByKey.erase(it->second);
  FKeyOfMsg.erase(it);
}

// Checks the form only, not whether the key was given. The prefix ends in "/", so page 1 doesn't
// match "p12/".
bool TPagePictures::IsOwnAddress(std::string_view aUrl) const {
  if (aUrl.rfind(FAddressPrefix, 0) != 0) return false;
  std::uint64_t key = 0;
  return ParseKey(aUrl.substr(FAddressPrefix.size()), key);
}

bool TPagePictures::Load(const QUrl& aUrl, TPagePicture& aOut) {
  if (aUrl.scheme() != QLatin1String(kPagePictureScheme) || aUrl.hasQuery() || aUrl.hasFragment() ||
      !aUrl.userInfo().isEmpty() || aUrl.port() != -1)
    return false;
  const std::string host = aUrl.host().toStdString();
  const std::string path = aUrl.path().toStdString();
  std::uint64_t page = 0, key = 0;
  if (host.size() < 2 || host[0] != 'p' || !ParseKey(std::string_view(host).substr(1), page))
    return false;
  if (path.size() < 2 || path[0] != '/' || !ParseKey(std::string_view(path).substr(1), key))
    return false;
  const auto live = Pages().find(page);
  if (live == Pages().end()) return false;
  const TPagePictures& pictures = *live->second;
  const auto it = pictures.FByKey.find(key);
  // Calling an empty std::function would throw.
  if (it == pictures.FByKey.end() || !pictures.FBodyOf) return false;
  return DecodePagePicture(pictures.FBodyOf(it->second), aOut);
}

}  // namespace talk
