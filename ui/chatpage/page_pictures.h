// The pictures of one chat page, served to it by address instead of inside
// the script calls that add their messages.
//
// A picture's message reaches the page with a short address,
// "vorelpic://p<page>/<key>", and the pixel size its header gives; the page
// engine's handler of the "vorelpic" scheme answers a GET of such an
// address with the picture's bytes. The page keeps no data address and the
// renderer's script heap no script text holding one (each 120 x 90 thumbnail
// was some 33 KB of Base64 in a call's source and again in its literal,
// kept until the heap's next full collection).
//
// Page and key are our own numbers, never text of a message: an address
// holds nothing a peer wrote. The handler answers only keys the page was
// given, from the page the address names; each host lets a page load only
// addresses of its own page. The page keeps no copy of the pictures: each
// request reads the message's body again from where the program keeps it
// (the room's database, through the page's body source), so a window costs
// a key and a size per picture. Main thread only.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

class QUrl;

namespace talk {

// The scheme of picture addresses.
inline constexpr char kPagePictureScheme[] = "vorelpic";

struct TPagePicture {
  QByteArray Bytes;     // the encoded picture (PNG, JPEG, GIF, BMP ...)
  QByteArray MimeType;  // e.g. "image/png"
  // The pixel size the header gives; 0 when it cannot be read, or for a
  // JPEG that the engine turns by its Exif orientation (it then loads at
  // once instead of near the view).
  int Width = 0;
  int Height = 0;
};

// The picture a message body holds: a data address of a PNG, JPEG, GIF or
// BMP picture in Base64, or Base64 alone (more than 16 characters), as the
// page takes them. False for any other body.
bool DecodePagePicture(std::string_view aBody, TPagePicture& aOut);

// The pixel size a picture's header gives (PNG, GIF, BMP, JPEG), without
// decoding it; false when it can't be read or is above 16384 a side.
bool PictureHeaderSize(const QByteArray& aBytes, int& aWidth, int& aHeight);

class TPagePictures {
 public:
  // The body of a message the page was given, read again when the page asks
  // for its picture (empty when it is gone).
  using TBodySource = std::function<std::string(const std::string& aMsgId)>;

  explicit TPagePictures(TBodySource aBodyOf);
  ~TPagePictures();
  TPagePictures(const TPagePictures&) = delete;
  TPagePictures& operator=(const TPagePictures&) = delete;

  // Gives the page message aMsgId's picture (replacing an earlier one of
  // the same message) and returns its address.
  std::string Add(const std::string& aMsgId);
  void Remove(const std::string& aMsgId);
  std::size_t Count() const { return FByKey.size(); }
  // True for an address of this page's pictures (given or not).
  bool IsOwnAddress(std::string_view aUrl) const;

  // The picture an address names, read from its message's body: of a live
  // page, a key that page was given, a body that still holds a picture.
  static bool Load(const QUrl& aUrl, TPagePicture& aOut);

 private:
  TBodySource FBodyOf;
  std::uint64_t FPageNumber;
  std::string FPageId;
  std::string FAddressPrefix;  // "vorelpic://p<n>/"
  std::uint64_t FNextKey = 1;
  std::map<std::uint64_t, std::string> FByKey;  // key -> message id
  std::unordered_map<std::string, std::uint64_t> FKeyOfMsg;
};

}  // namespace talk
