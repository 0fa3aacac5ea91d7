// The program's built-in pictures for tests that make contacts, rooms or
// sessions: the real painter (it needs no display), one for the process.
// Link vorel_ui_art.
#pragma once

#include "ui/art/drawn_pictures.h"

namespace talk::testing {

inline const IPictureArt& TestPictures() {
  static const TDrawnPictures pictures;
  return pictures;
}

}  // namespace talk::testing
