// Pictures painted for the pixel density of the screen they show on.
//
// A picture drawn once at its logical size and scaled up on a 2x screen is
// soft (smoothly scaled) or stepped (pixel-doubled). These helpers paint the
// vector drawing again at the target ratio instead: aPaint always draws in
// logical pixels, and the painter is scaled to the device pixels. QIcon and
// QPixmap need the application object and the GUI thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>

#include <functional>
#include <string>

class QPainter;

namespace talk {

// The pixel ratio to compose kept pictures for: the highest of the screens
// (1 without an application or a screen).
qreal ScreenPictureRatio();

// Draws a picture of its logical size; aMode says which state (normal, the
// mouse over an auto-raised button (Active), disabled) to draw.
using TPaintPicture = std::function<void(QPainter& aPainter, QIcon::Mode aMode)>;

// aSize logical pixels painted at aRatio device pixels each: a picture of
// aSize * aRatio pixels that carries aRatio, so that it shows at aSize.
QImage PaintedImage(QSize aSize, qreal aRatio, const std::function<void(QPainter&)>& aPaint);
QPixmap PaintedPixmap(QSize aSize, qreal aRatio, const std::function<void(QPainter&)>& aPaint);

// An icon of logical size aSize that paints itself anew for every size and
// pixel ratio it is asked for (a button on a 2x screen asks for twice the
// pixels).
QIcon PaintedIcon(QSize aSize, TPaintPicture aPaint);

// The program's own button pictures, by name: "btnMenuNormal" and
// "btnMenuMouseOn" (the chat window's menu button, three bars), and the
// chat window's other title-bar buttons "btnSearchNormal"/"btnSearchMouseOn"
// (a magnifier), "btnZoomOutNormal"/"btnZoomOutMouseOn" (a minus) and
// "btnZoomInNormal"/"btnZoomInMouseOn" (a plus); the chart editor's small
// department buttons "btnDepartAdd", "btnDepartDel" and "btnDepartMenu"; the
// meeting window's "btnExpandMode" and "btnNormalMode" (arrows out and in,
// light for its dark bar) and "btnFileExecuteNormal" (a list); the message
// input's "btnFileTrans" (a plus), "btnAttach" (three dots) and
// "btnEmoticon" (a smiling face). Every one is 18 x 18 logical pixels
// except the department buttons (10 x 10). An unknown name paints nothing.
QSize ButtonPictureSize(const std::string& aName);
void PaintButtonPicture(QPainter& aPainter, const std::string& aName);
QPixmap ButtonPicture(const std::string& aName, qreal aRatio);
// A button icon: aNormal normally, aMouseOn while the mouse is over an
// auto-raised button (the icon's Active mode); aMouseOn may be empty.
QIcon ButtonIcon(const std::string& aNormal, const std::string& aMouseOn);

}  // namespace talk
