// The contacts' artwork: the built-in default picture, the picture masks, the
// presence icons, the badge pictures and the system accounts' pictures. They
// are painted once, on first use, so that no picture file ships with the
// program; any picture of the stated size would do.
#pragma once

#include <QImage>

#include <string>

namespace talk::buddy_art {

// The built-in default contact picture: a 58 x 58 PNG as Base64 text.
const std::string& DefaultPictureBase64();

// Masks: opaque where the picture shows. Round masks have rounded corners,
// the circle mask is a disc.
const QImage& RoundMask36();
const QImage& RoundMask54();
const QImage& RoundMask58();
const QImage& CircleMask36();

// Presence icons (14 x 14): offline, left the seat, back in a short time.
const QImage& StateOffline();
const QImage& StateLeftSeat();
const QImage& StateShortTime();

// Badges: 36 pixels (lists and notices), 58 pixels (own picture), the
// organisation chart's profile pop-up (40 x 16) and the profile detail window
// (60 x 24).
const QImage& BadgeRc36();
const QImage& BadgeRc58();
const QImage& BadgePrOrg();
const QImage& BadgePrDetail();

enum class ESystemPicture { spAdmin, spMemo, spNotice };
// The PNG bytes of a system account's picture of 36, 54 or 58 pixels.
std::string SystemPicturePng(ESystemPicture aKind, int aSize);
// The same as Base64 text, painted once a process; aSize is 36, 54 or 58
// (std::invalid_argument otherwise).
const std::string& SystemPictureBase64(ESystemPicture aKind, int aSize);

// Paints every picture above that is kept for the process, so that their
// first use finds them ready. Safe on any thread, and beside a first use
// (which then waits for the same painting): the session paints them on a
// worker while it opens the database, instead of in the contacts' start on
// the way to the first synchronisation (some 8 ms).
void PaintAll();

}  // namespace talk::buddy_art
