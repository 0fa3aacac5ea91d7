/*
 * Shows a finished picture at once and leaves an unfinished one to the first paint, which fetches
 * it by the stored id.
 */
#include "platform/qt/prepared_picture_label.h"

#include <QPixmap>

namespace vorel {

TPreparedPictureLabel::TPreparedPictureLabel(QWidget* aParent) : QLabel(aParent) {}

void TPreparedPictureLabel::SetPreparedPicture(std::string aId, TPictureDraw aDraw) {
  FId = std::move(aId);
  FDraw = aDraw;
  std::optional<QImage> ready = TryPreparedPicture(FId);
  FPending = !ready;
  if (ready) ShowPicture(std::move(*ready));
}

void TPreparedPictureLabel::paintEvent(QPaintEvent* aEvent) {
  if (FPending) {
    FPending = false;
    // Blocks until the worker is done with this picture.
    ShowPicture(PreparedPicture(FId));
  }
  QLabel::paintEvent(aEvent);
}

void TPreparedPictureLabel::ShowPicture(QImage aPicture) {
  // A null image means the worker has none to give.
  if (aPicture.isNull() && FDraw) aPicture = FDraw();
  setPixmap(QPixmap::fromImage(std::move(aPicture)));
}

}  // namespace vorel
