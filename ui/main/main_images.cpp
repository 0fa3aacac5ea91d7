/*
 * Paints the login logo, the frames of the busy animation and the home tab icons with QPainter
 * calls at fixed logical coordinates, while the painting helpers are given the device pixel ratio
 * separately. A tab icon's name goes through TabIconKind first, and the kind and state it yields
 * pick the shape and colour that DrawTabGlyph uses, for the one-ratio pixmap and for the icon
 * alike. Nothing is remembered between calls, so whoever shows the animation has to advance the
 * frame index.
 */
#include "ui/main/main_images.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <map>

#include "platform/qt/prepared_pictures.h"
#include "ui/art/painted_icons.h"

namespace talk {

namespace {

constexpr QRgb kImgBrandBlue = 0xFF3295E6;
constexpr QRgb kImgChosen = 0xFF2A7FC9;
constexpr QRgb kImgNotChosen = 0xFF9A9DA3;

// The coordinates are absolute within the 60 x 40 canvas of kTabIconSize, so changing that size
// means redrawing the shapes. A kind without a branch draws nothing; the branches have to match
// the list in TabIconKind.
void DrawTabGlyph(QPainter& p, const std::string& aKind, const QColor& aColor) {
  p.setPen(QPen(aColor, 2));
  p.setBrush(Qt::NoBrush);
  if (aKind == "userlist") {  // a person
    p.drawEllipse(QPointF(30, 14), 5, 5);
    // Arc angles count in sixteenths of a degree, so 0 to 180 * 16 is the upper half of the
    // ellipse: the shoulders.
    p.drawArc(QRectF(21, 20, 18, 16), 0, 180 * 16);
  } else if (aKind == "orgchart") {  // boxes in a tree
    p.drawRect(QRectF(26, 6, 8, 7));
    p.drawRect(QRectF(18, 24, 8, 7));
    p.drawRect(QRectF(34, 24, 8, 7));
    p.drawLine(QPointF(30, 13), QPointF(30, 19));
    p.drawLine(QPointF(22, 19), QPointF(38, 19));
    p.drawLine(QPointF(22, 19), QPointF(22, 24));
    p.drawLine(QPointF(38, 19), QPointF(38, 24));
  } else if (aKind == "chatlist") {  // a speech balloon
    QPainterPath path;
    path.addRoundedRect(QRectF(19, 8, 22, 16), 5, 5);
    // The tail is a second, open subpath that starts on the balloon's bottom edge, y = 8 + 16 =
    // 24.
    path.moveTo(24, 24);
    path.lineTo(22, 31);
    path.lineTo(30, 24);
    p.drawPath(path);
  } else if (aKind == "gw") {  // a grid of four
    for (int i = 0; i < 4; ++i) {
      // For i = 3 both col and row are 1, which puts the last square at (31, 19).
      const int col = i % 2, row = i / 2;
      p.drawRect(QRectF(21 + col * 10, 9 + row * 10, 7, 7));
    }
  } else if (aKind == "va") {  // a camera
    p.drawRoundedRect(QRectF(18, 12, 17, 14), 3, 3);
    QPainterPath lens;
    lens.moveTo(35, 17);
    lens.lineTo(42, 13);
    lens.lineTo(42, 25);
    lens.lineTo(35, 21);
    p.drawPath(lens);
  } else if (aKind == "more") {  // three dots
    p.setBrush(aColor);
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(17 + i * 8, 19), 2, 2);
  }
}

}  // namespace

QImage DrawProgramLogo() {
  return PaintedImage(QSize(200, 70), vorel::PreparedPictureRatio(), [](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromRgba(kImgBrandBlue));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(8, 11, 48, 48), 12, 12);
    QFont mark(QStringLiteral("NanumGothic"));
    mark.setPixelSize(30);
    mark.setBold(true);
    p.setFont(mark);
    // Text is drawn with the pen, which was switched off for the tile, so it has to be set again
    // before the letter.
    p.setPen(Qt::white);
    p.drawText(QRectF(8, 11, 48, 48), Qt::AlignCenter, QStringLiteral("Q"));
    QFont name(QStringLiteral("NanumGothic"));
    name.setPixelSize(24);
    name.setBold(true);
    p.setFont(name);
    p.setPen(QColor::fromRgba(kImgBrandBlue));
    p.drawText(QRectF(64, 11, 136, 48), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("QelloTalk"));
  });
}

QPixmap LoginBusyFrame(int aIndex) {
  return PaintedPixmap(QSize(45, 45), ScreenPictureRatio(), [aIndex](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    // Eight dots on a circle; the lit one walks round, the ones behind it fade.
    for (int i = 0; i < 8; ++i) {
      // The -90 puts dot 0 at the top; as y grows downwards, higher numbers follow clockwise, so
      // dot 2 sits at the right.
      const double angle = (i * 45.0 - 90.0) * M_PI / 180.0;
      // How many steps ago dot i was lit. The remainder of a negative number is negative in C++,
      // hence the + 8: for frame 1 and dot 3, -2 becomes 6. The oldest age, 7, still leaves an
      // alpha of 255 - 196 = 59.
      const int age = ((aIndex - i) % 8 + 8) % 8;
      QColor c = QColor::fromRgba(kImgBrandBlue);
      c.setAlpha(255 - age * 28);
      p.setBrush(c);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(22.5 + 15 * std::cos(angle), 22.5 + 15 * std::sin(angle)), 4, 4);
    }
  });
}

namespace {

// The kind ("userlist", ...) and whether it is chosen, from a tab icon's
// name; false for an unknown name.
bool TabIconKind(const std::string& aName, std::string& aKind, bool& aChosen) {
  static const char* const kinds[] = {"userlist", "orgchart", "chatlist", "gw", "va", "more"};
  const auto sep = aName.rfind('_');
  if (sep == std::string::npos) return false;
  // The outputs are written before the checks are finished, so they mean something only when the
  // result is true.
  aKind = aName.substr(0, sep);
  const std::string state = aName.substr(sep + 1);
  if (state != "en" && state != "di") return false;
  aChosen = state == "en";
  for (const char* k : kinds)
    if (aKind == k) return true;
  return false;
}

constexpr QSize kTabIconSize(60, 40);

}  // namespace

QPixmap TabIconImage(const std::string& aName, qreal aRatio) {
  std::string kind;
  bool chosen = false;
  if (!TabIconKind(aName, kind, chosen)) return {};
  return PaintedPixmap(kTabIconSize, aRatio, [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    DrawTabGlyph(p, kind, QColor::fromRgba(chosen ? kImgChosen : kImgNotChosen));
  });
}

QIcon TabIcon(const std::string& aName) {
  std::string kind;
  bool chosen = false;
  if (!TabIconKind(aName, kind, chosen)) return {};
  // Captured by value because the icon paints itself later, when this function's locals are gone.
  return PaintedIcon(kTabIconSize, [kind, chosen](QPainter& p, QIcon::Mode) {
    DrawTabGlyph(p, kind, QColor::fromRgba(chosen ? kImgChosen : kImgNotChosen));
  });
}

}  // namespace talk
