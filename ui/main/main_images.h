// The pictures of the main window's screens, drawn by the program: the login
// logo ("png_logo"), the frames of the login animation and the home tab
// icons ("userlist_en", "chatlist_di", ...).
#pragma once

#include <QPixmap>
#include <string>

namespace talk {

// The product logo, 70 px high.
QPixmap ProgramLogo();
// Frame aIndex (0 to 7) of the 45 x 45 "signing in" animation.
QPixmap LoginBusyFrame(int aIndex);
// A home tab icon by name; a null pixmap for an unknown name.
QPixmap TabIconImage(const std::string& aName);

}  // namespace talk
