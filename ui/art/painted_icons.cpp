/*
 * Paints vector pictures at the pixel density they are asked for, as images, pixmaps or icons. An
 * icon keeps its logical size and a paint function in a TPaintedIconEngine, which runs the
 * function again through PaintInto for each request instead of scaling a finished bitmap. Button
 * pictures go through the same helpers: a name is looked up in ButtonKinds, its letter chooses the
 * size and the drawing, and an unknown name comes out as an empty size, which ButtonPicture and
 * ButtonIcon turn into an empty result.
 */
#include "ui/art/painted_icons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

namespace talk {

namespace {

// Paints the picture of logical size aDesign into aArea (logical pixels of
// aPainter): centred at its own size when there is room, shrunk to fit when
// there is not.
void PaintInto(QPainter& aPainter, const QRectF& aArea, QSize aDesign, const TPaintPicture& aPaint,
               QIcon::Mode aMode) {
  if (aDesign.isEmpty() || aArea.isEmpty()) return;
  // Never above 1: an 18 x 18 design in a 9 x 12 area gives 0.5, while in a 36 x 36 area it stays
  // at 1 and leaves a margin round it.
  const qreal fit =
      std::min({qreal(1), aArea.width() / aDesign.width(), aArea.height() / aDesign.height()});
  aPainter.save();
  // The transforms apply to the drawing in reverse order: its middle is moved to the origin,
  // scaled there, and then put on the middle of the area.
  aPainter.translate(aArea.center());
  aPainter.scale(fit, fit);
  aPainter.translate(-aDesign.width() / 2.0, -aDesign.height() / 2.0);
  aPainter.setRenderHint(QPainter::Antialiasing);
  aPaint(aPainter, aMode);
  aPainter.restore();
}

// The engine behind PaintedIcon. It keeps no rendered pixmap, so each call to pixmap or to the
// scaled hook costs one painting.
class TPaintedIconEngine final : public QIconEngine {
 public:
  TPaintedIconEngine(QSize aSize, TPaintPicture aPaint) : FSize(aSize), FPaint(std::move(aPaint)) {}

  void paint(QPainter* aPainter, const QRect& aRect, QIcon::Mode aMode, QIcon::State) override {
    PaintInto(*aPainter, aRect, FSize, FPaint, aMode);
  }

  QSize actualSize(const QSize& aSize, QIcon::Mode, QIcon::State) override {
    // Never larger than the design and always in its proportions: for an 18 x 18 design, 36 x 36
    // gives 18 x 18 and 12 x 18 gives 12 x 12.
    return FSize.scaled(aSize.boundedTo(FSize), Qt::KeepAspectRatio);
  }

  QPixmap pixmap(const QSize& aSize, QIcon::Mode aMode, QIcon::State) override {
    return Render(aSize, 1, aMode);
  }

  // QIcon takes a clone when a shared icon is about to be changed; the copy has its own paint
  // function and captures.
  QIconEngine* clone() const override { return new TPaintedIconEngine(FSize, FPaint); }
  QString key() const override { return QStringLiteral("talk.painted"); }

  void virtual_hook(int aId, void* aData) override {
    if (aId == QIconEngine::ScaledPixmapHook) {
      // aSize is in device pixels: the picture fills exactly that many, so
      // that the icon gives it the ratio asked for.
      auto& arg = *static_cast<QIconEngine::ScaledPixmapArgument*>(aData);
      arg.pixmap = Render(arg.size, arg.scale > 0 ? arg.scale : 1, arg.mode);
      return;
    }
    QIconEngine::virtual_hook(aId, aData);
  }

 private:
  QPixmap Render(QSize aDevice, qreal aRatio, QIcon::Mode aMode) const {
    // A painter cannot be opened on a null pixmap, so an empty request is answered before that.
    if (aDevice.isEmpty()) return {};
    QPixmap pix(aDevice);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.scale(aRatio, aRatio);
    // The area is in logical pixels. For 36 x 36 device pixels at ratio 2 it is 18 x 18, so an 18
    // x 18 design fills the pixmap; at ratio 1 the same request would leave it 18 pixels wide in
    // the middle.
    PaintInto(p, QRectF(QPointF(0, 0), QSizeF(aDevice) / aRatio), FSize, FPaint, aMode);
    return pix;
  }

  QSize FSize;
  TPaintPicture FPaint;
};

constexpr QRgb kButtonNormal = 0xFF6A6E78;
constexpr QRgb kButtonMouseOn = 0xFF2A7FC9;
constexpr QRgb kDepartButton = 0xFF444444;

// Bars are filled rectangles on whole logical pixels: crisp at 1x, and at
// every ratio above it painted anew.
void Bars(QPainter& p, QColor aColor, std::initializer_list<QRectF> aBars) {
  p.setPen(Qt::NoPen);
  p.setBrush(aColor);
  for (const QRectF& r : aBars) p.drawRect(r);
}

struct TButtonKind {
  char Kind;
  bool MouseOn;
};

const std::map<std::string, TButtonKind>& ButtonKinds() {
  static const std::map<std::string, TButtonKind> kinds = {
      {"btnMenuNormal", {'M', false}},        {"btnMenuMouseOn", {'M', true}},
      {"btnSearchNormal", {'S', false}},      {"btnSearchMouseOn", {'S', true}},
      {"btnZoomOutNormal", {'-', false}},     {"btnZoomOutMouseOn", {'-', true}},
      {"btnZoomInNormal", {'+', false}},      {"btnZoomInMouseOn", {'+', true}},
      {"btnExpandMode", {'B', false}},        {"btnNormalMode", {'b', false}},
      {"btnFileExecuteNormal", {'L', false}}, {"btnDepartAdd", {'a', false}},
      {"btnDepartDel", {'d', false}},         {"btnDepartMenu", {'m', false}},
      {"btnFileTrans", {'+', false}},         {"btnAttach", {'.', false}},
      {"btnEmoticon", {'E', false}}};
  return kinds;
}

}  // namespace

qreal ScreenPictureRatio() {
  // The cast gives null without an application and also for a plain QCoreApplication, which has no
  // screens; both count as ratio 1.
  const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app ? std::max(qreal(1), app->devicePixelRatio()) : qreal(1);
}

QImage PaintedImage(QSize aSize, qreal aRatio, const std::function<void(QPainter&)>& aPaint) {
  if (aRatio <= 0) aRatio = 1;
  // toSize rounds to whole pixels: 18 logical pixels at ratio 1.1 are 19.8 and become 20.
  QImage img((QSizeF(aSize) * aRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
  // Has to be set before the painter is opened, since the painter takes its scale from the image
  // then; otherwise aPaint would draw in device pixels.
  img.setDevicePixelRatio(aRatio);
  img.fill(Qt::transparent);
  QPainter p(&img);
  aPaint(p);
  return img;
}

QPixmap PaintedPixmap(QSize aSize, qreal aRatio, const std::function<void(QPainter&)>& aPaint) {
  if (aRatio <= 0) aRatio = 1;
  QPixmap pix((QSizeF(aSize) * aRatio).toSize());
  pix.setDevicePixelRatio(aRatio);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  aPaint(p);
  return pix;
}

QIcon PaintedIcon(QSize aSize, TPaintPicture aPaint) {
  return QIcon(new TPaintedIconEngine(aSize, std::move(aPaint)));
}

// An unknown name gives a default QSize, whose isEmpty() is true; callers use that as their test
// for the name.
QSize ButtonPictureSize(const std::string& aName) {
  const auto it = ButtonKinds().find(aName);
  if (it == ButtonKinds().end()) return {};
  const char k = it->second.Kind;
  // The letters are case-sensitive: 'm' is a 10 x 10 picture and 'M' an 18 x 18 one. The drawing
  // below uses fixed coordinates within these sizes, so a new letter needs both.
  return k == 'a' || k == 'd' || k == 'm' ? QSize(10, 10) : QSize(18, 18);
}

void PaintButtonPicture(QPainter& p, const std::string& aName) {
  const auto it = ButtonKinds().find(aName);
  if (it == ButtonKinds().end()) return;
  QColor c = QColor::fromRgba(it->second.MouseOn ? kButtonMouseOn : kButtonNormal);
  // The meeting window's mode pictures show on its dark bar.
  if (aName.ends_with("Mode")) c = QColor(0xF2, 0xF4, 0xF8);
  const QColor depart = QColor::fromRgba(kDepartButton);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  switch (it->second.Kind) {
    case 'M':  // three bars
      Bars(p, c, {QRectF(3, 4, 12, 2), QRectF(3, 8, 12, 2), QRectF(3, 12, 12, 2)});
      break;
    case '-':
      Bars(p, c, {QRectF(4, 8, 10, 2)});
      break;
    case '+':
      Bars(p, c, {QRectF(4, 8, 10, 2), QRectF(8, 4, 2, 10)});
      break;
    case 'S': {  // a magnifier: a ring and its handle
      p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(3, 3, 9, 9));
      p.drawLine(QPointF(11.5, 11.5), QPointF(15.5, 15.5));
      break;
    }
    case 'B':    // arrows pointing out, left and right
    case 'b': {  // arrows pointing in
      const bool out = it->second.Kind == 'B';
      // Both arrowheads go into one path and are filled together after the bars. The bars reach
      // slightly into the heads, so no gap shows between shaft and head.
      QPainterPath heads;
      if (out) {
        Bars(p, c, {QRectF(5, 8, 8, 2)});
        heads.moveTo(1, 9);
        heads.lineTo(6, 4);
        heads.lineTo(6, 14);
        heads.closeSubpath();
        heads.moveTo(17, 9);
        heads.lineTo(12, 4);
        heads.lineTo(12, 14);
        heads.closeSubpath();
      } else {
        Bars(p, c, {QRectF(1, 8, 3, 2), QRectF(14, 8, 3, 2), QRectF(8, 3, 2, 12)});
        heads.moveTo(8, 9);
        heads.lineTo(3.5, 4.5);
        heads.lineTo(3.5, 13.5);
        heads.closeSubpath();
        heads.moveTo(10, 9);
        heads.lineTo(14.5, 4.5);
        heads.lineTo(14.5, 13.5);
        heads.closeSubpath();
      }
      p.fillPath(heads, c);
      break;
    }
    case '.':  // three dots
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      // The centres are at x = 4, 9 and 14, which puts the middle dot on the centre of the
      // 18-pixel square.
      for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(4 + i * 5, 9), 1.6, 1.6);
      break;
    case 'E':  // a smiling face
      p.setPen(QPen(c, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(2.75, 2.75, 12.5, 12.5));
      // Angles are in sixteenths of a degree and a negative span runs clockwise: from 20 degrees
      // below the right-hand side through the bottom to 20 degrees below the left.
      p.drawArc(QRectF(5.5, 6, 7, 6), -20 * 16, -140 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(6.75, 7.5), 1.1, 1.1);
      p.drawEllipse(QPointF(11.25, 7.5), 1.1, 1.1);
      break;
    case 'L':  // a list in a frame
      p.setPen(QPen(c, 1));
      p.setBrush(Qt::NoBrush);
      // Edges at half pixels let the 1-pixel pen cover whole pixels, 2 to 3 and 15 to 16, instead
      // of two half-covered rows.
      p.drawRect(QRectF(2.5, 2.5, 13, 13));
      Bars(p, c, {QRectF(5, 5, 8, 2), QRectF(5, 8, 8, 2), QRectF(5, 11, 8, 2)});
      break;
    case 'a':
      Bars(p, depart, {QRectF(1, 4, 8, 2), QRectF(4, 1, 2, 8)});
      break;
    case 'd':
      Bars(p, depart, {QRectF(1, 4, 8, 2)});
      break;
    case 'm':
      Bars(p, depart, {QRectF(1, 1, 8, 2), QRectF(1, 4, 8, 2), QRectF(1, 7, 8, 2)});
      break;
  }
  p.restore();
}

QPixmap ButtonPicture(const std::string& aName, qreal aRatio) {
  const QSize size = ButtonPictureSize(aName);
  if (size.isEmpty()) return {};
  // Capturing by reference is enough, as PaintedPixmap calls the function before it returns.
  return PaintedPixmap(size, aRatio, [&](QPainter& p) { PaintButtonPicture(p, aName); });
}

QIcon ButtonIcon(const std::string& aNormal, const std::string& aMouseOn) {
  const QSize size = ButtonPictureSize(aNormal);
  if (size.isEmpty()) return {};
  // The names are captured by value because the icon paints long after this call has ended. The
  // size comes from aNormal alone, so aMouseOn should name a picture of the same size.
  return PaintedIcon(size, [aNormal, aMouseOn](QPainter& p, QIcon::Mode aMode) {
    // The opacity does not leak into later drawing: PaintInto saves the painter before calling
    // this and restores it afterwards.
    if (aMode == QIcon::Disabled) p.setOpacity(0.4);
    PaintButtonPicture(p, aMode == QIcon::Active && !aMouseOn.empty() ? aMouseOn : aNormal);
  });
}

}  // namespace talk
