// Popup windows on the accessibility bus. Qt leaves windows of the popup
// type (the platform's popup menus, and the program's popups under a
// button) out of the application's children, so that a screen reader
// walking the application finds no menu that shows. Installed before the
// application object is made, the application's accessible object lists
// every popup window that shows after its other windows.
#pragma once

namespace vorel {

void InstallPopupAccessibility();

}  // namespace vorel
