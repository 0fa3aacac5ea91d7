// The pictures that no server sends and no file ships: the contacts'
// built-in default picture, the picture masks, the presence icons, the
// badges, the system accounts' pictures, and the rooms' default group
// picture and secret-room mark. The core draws nothing; it asks for them
// here. The window layer paints them (ui/art/drawn_pictures.h), and the
// program, the session driver and the benchmarks bind that painter; it
// needs QtGui only, no display.
//
// Every member is safe on any thread, and a picture is the same for the life
// of the process: the session asks for all of them on a worker at start.
#pragma once

#include <QByteArray>
#include <QImage>

#include <string>

namespace talk {

enum class ESystemPicture { spAdmin, spMemo, spNotice };

class IPictureArt {
 public:
  virtual ~IPictureArt() = default;

  // The built-in default contact picture: a 58 x 58 PNG as Base64 text.
  // The contacts store it as their picture text and compare with it.
  virtual const std::string& DefaultPictureBase64() const = 0;

  // Masks: opaque where the picture shows. Round masks have rounded
  // corners, the circle mask is a disc.
  virtual const QImage& RoundMask36() const = 0;
  virtual const QImage& RoundMask54() const = 0;
  virtual const QImage& RoundMask58() const = 0;
  virtual const QImage& CircleMask36() const = 0;

  // Presence icons (14 x 14): offline, left the seat, back in a short time.
  virtual const QImage& StateOffline() const = 0;
  virtual const QImage& StateLeftSeat() const = 0;
  virtual const QImage& StateShortTime() const = 0;
  // The same icon at aSize pixels (for a picture scale above 1).
  enum class EStateIcon { siOffline, siLeftSeat, siShortTime };
  virtual QImage StateIcon(EStateIcon aIcon, int aSize) const {
    const QImage& icon = aIcon == EStateIcon::siOffline    ? StateOffline()
                         : aIcon == EStateIcon::siLeftSeat ? StateLeftSeat()
                                                           : StateShortTime();
    return icon.scaled(aSize, aSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }

  // Badges: 36 pixels (lists and notices), 58 pixels (own picture), the
  // organisation chart's profile pop-up (40 x 16) and the profile detail
  // window (60 x 24).
  virtual const QImage& BadgeRc36() const = 0;
  virtual const QImage& BadgeRc58() const = 0;
  virtual const QImage& BadgePrOrg() const = 0;
  virtual const QImage& BadgePrDetail() const = 0;

  // A system account's picture of 36, 54 or 58 pixels as Base64 PNG text
  // (std::invalid_argument for another size).
  virtual const std::string& SystemPictureBase64(ESystemPicture aKind, int aSize) const = 0;

  // The rooms: the default group picture (54 x 54) and the secret-room mark
  // (a 58-pixel square, drawn over the whole room picture).
  virtual const QImage& DefaultGroupPicture() const = 0;
  virtual const QImage& SecretRoomMark() const = 0;

  // Keeps aPicture where aMask is opaque (the mask stretched over it).
  virtual void ApplyMask(QImage& aPicture, const QImage& aMask) const = 0;

  // How many pixels the contacts' pictures keep for each pixel they show
  // at: the screen's pixel ratio, rounded up, so that a 2x screen gets
  // pictures composed from enough pixels. 1 unless the painter says more.
  virtual int PictureScale() const { return 1; }

  // The default contact picture (DefaultPictureBase64's) at aSize pixels.
  virtual QImage DefaultPicture(int aSize) const {
    const QByteArray png =
        QByteArray::fromBase64(QByteArray::fromStdString(DefaultPictureBase64()));
    const QImage img = QImage::fromData(png, "PNG");
    return img.isNull() ? img
                        : img.scaled(aSize, aSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }

  // Paints every picture above, so that their first use finds them ready.
  // Safe beside a first use, which then waits for the same painting.
  virtual void PaintAll() const = 0;
};

}  // namespace talk
