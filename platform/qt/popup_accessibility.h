// Popup windows on the accessibility bus. Qt leaves windows of the popup
// type (the platform's popup menus, and the program's popups under a
// button) out of the application's children, so that a screen reader
// walking the application finds no menu that shows. Installed before the
// application object is made, the application's accessible object lists
// every popup window that shows after its other windows.
//
// Widgets in a scroll area on the accessibility bus. Qt reports a widget
// that the scroll area's viewport clips away as showing, at its place below
// or above the view, outside its window. Installed once the application
// object exists (the last factory installed is asked first), a widget
// inside a scroll area reports the part of it the viewport shows, and is
// off screen when the viewport shows none of it.
//
// Windows on the accessibility bus. A plain widget made a window of its own
// (the main window, a room's, a notice) reports the role of a frame, not
// that of a pane; installed once the application object exists.
#pragma once

namespace vorel {

void InstallPopupAccessibility();
void InstallScrollAreaAccessibility();
void InstallWindowAccessibility();

}  // namespace vorel
