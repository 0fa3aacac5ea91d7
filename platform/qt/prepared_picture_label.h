// A label showing one of the pictures drawn at start (see
// StartPreparedPictures) without waiting for it while the window is built:
// a picture still being drawn is taken when the label is first painted.
#pragma once

#include <QLabel>
#include <string>

#include "platform/qt/prepared_pictures.h"

namespace vorel {

class TPreparedPictureLabel : public QLabel {
 public:
  explicit TPreparedPictureLabel(QWidget* aParent = nullptr);

  // Shows the prepared picture aId; aDraw draws it here when the worker was
  // not asked for it (or has been stopped).
  void SetPreparedPicture(std::string aId, TPictureDraw aDraw);

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  void ShowPicture(QImage aPicture);
  std::string FId;
  TPictureDraw FDraw = nullptr;
  bool FPending = false;
};

}  // namespace vorel
