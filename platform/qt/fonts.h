// Forms name the Windows fonts the desktop client was designed with ("맑은
// 고딕", "돋움", ...). On Linux these map to the Nanum fonts (Debian package
// fonts-nanum), whose metrics are close enough for the fixed layouts.
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace vorel {

// Windows family -> replacement family. The fixed-pitch "...체" faces map to
// NanumGothicCoding, every other face to NanumGothic.
const std::vector<std::pair<QString, QString>>& WindowsFontSubstitutes();

// Registers the substitutions with Qt's font matching. Call once after the
// QGuiApplication exists and before forms are made. Returns whether
// NanumGothic is installed (without it Qt falls back to its default face).
bool InstallFontSubstitutions();

}  // namespace vorel
