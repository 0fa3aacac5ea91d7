// The contacts' and rooms' built-in pictures, painted with QPainter on
// first use, so that no picture file ships with the program; any picture of
// the stated size would do. Each is painted once a process and kept, so
// every TDrawnPictures hands out the same pictures; it holds no state of
// its own but the pixel scale it was made with. QtGui only: it paints without a display, on any
// thread.
#pragma once

#include "core/services/picture_art.h"

namespace talk {

class TDrawnPictures final : public IPictureArt {
 public:
  // aPictureScale: the screen's pixel ratio, rounded up (PictureScale).
  explicit TDrawnPictures(int aPictureScale = 1)
      : FPictureScale(aPictureScale < 1 ? 1 : aPictureScale) {}

  int PictureScale() const override { return FPictureScale; }
  // Painted at aSize, not scaled from the 58-pixel one.
  QImage DefaultPicture(int aSize) const override;
  QImage StateIcon(EStateIcon aIcon, int aSize) const override;
  const std::string& DefaultPictureBase64() const override;
  const QImage& RoundMask36() const override;
  const QImage& RoundMask54() const override;
  const QImage& RoundMask58() const override;
  const QImage& CircleMask36() const override;
  const QImage& StateOffline() const override;
  const QImage& StateLeftSeat() const override;
  const QImage& StateShortTime() const override;
  const QImage& BadgeRc36() const override;
  const QImage& BadgeRc58() const override;
  const QImage& BadgePrOrg() const override;
  const QImage& BadgePrDetail() const override;
  const std::string& SystemPictureBase64(ESystemPicture aKind, int aSize) const override;
  const QImage& DefaultGroupPicture() const override;
  const QImage& SecretRoomMark() const override;
  void ApplyMask(QImage& aPicture, const QImage& aMask) const override;
  // Paints every kept picture; the session runs it on a worker while it
  // opens the database, instead of in the contacts' start on the way to
  // the first synchronisation (some 8 ms).
  void PaintAll() const override;

  // The PNG bytes of a system account's picture of any size (not kept).
  static std::string SystemPicturePng(ESystemPicture aKind, int aSize);

 private:
  int FPictureScale;
};

}  // namespace talk
