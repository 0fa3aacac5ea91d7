// The pictures of the main window's screens, drawn by the program: the login
// logo ("png_logo"), the frames of the login animation and the home tab
// icons ("userlist_en", "chatlist_di", ...).
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <string>

namespace talk {

// The product logo ("png_logo"), 200 x 70 logical pixels drawn for
// vorel::PreparedPictureRatio(). The screens show the one drawn at
// start (see StartPreparedPictures) under kProgramLogoPicture when there is
// one.
QImage DrawProgramLogo();
inline constexpr const char* kProgramLogoPicture = "png_logo";
// Frame aIndex (0 to 7) of the 45 x 45 "signing in" animation.
QPixmap LoginBusyFrame(int aIndex);
// A home tab icon by name, 60 x 40, painted for aRatio device pixels per
// logical pixel; a null pixmap for an unknown name.
QPixmap TabIconImage(const std::string& aName, qreal aRatio = 1);
// The same as an icon that paints itself for the ratio of the screen it
// shows on; a null icon for an unknown name.
QIcon TabIcon(const std::string& aName);

}  // namespace talk
