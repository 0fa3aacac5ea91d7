// Forms name the Windows fonts the desktop client was designed with ("맑은
// 고딕", "돋움", ...). On Linux these map to the Nanum fonts (Debian package
// fonts-nanum), whose metrics are close enough for the fixed layouts.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace vorel {

// Windows family -> replacement family. The fixed-pitch "...체" faces map to
// NanumGothicCoding, every other face to NanumGothic.
const std::vector<std::pair<QString, QString>>& WindowsFontSubstitutes();

// Loads fontconfig's configuration and caches (dozens of XML files, the
// costliest part of the first text) and lists the installed families, so
// that ProgramFontFamily answers without Qt's font database, whose first
// read would otherwise hold up the main thread while a worker fills it. Any
// thread, before or while the application object is made; once.
void LoadFontConfiguration();

// The installed families: fontconfig's list once LoadFontConfiguration has
// run, else Qt's font database's (read into it on the first call). Any
// thread.
QStringList InstalledFontFamilies();

// Sets up the program's text: registers the substitutions with Qt's font
// matching, and has text drawn with each font's own hinting instructions
// (Qt's full hinting, on the application font, which every font the program
// makes inherits). The Nanum faces carry instructions made for the screen;
// the light hinting that applies otherwise runs FreeType's auto-hinter,
// whose set-up for a Korean face is the costliest step of its first text.
// Call once after the QGuiApplication exists, before any thread draws text.
void InstallProgramFonts();

// The application font's family becomes the forms' face ("맑은 고딕", or
// NanumGothic in its place), at the desktop's size, for every widget that
// names none. A widget that names its own face still lays text out in the
// application font first (an edit box does as it is made), and the
// desktop's face is none of the program's: a Latin face without Hangul,
// whose first use costs a fallback search and a face of its own. Call after
// InstallProgramFonts, before forms are made. Without LoadFontConfiguration
// first it reads the installed fonts into Qt's font database, which a
// worker's first text may be doing meanwhile.
void UseProgramFace();

// The family to ask Qt for where a form names aFamily: aFamily itself when
// it is installed, else its replacement (WindowsFontSubstitutes, then
// NanumGothic) when that is, else aFamily. Qt reaches a substitution only
// after searching for the missing family: fontconfig sorts every installed
// font against it, once for each family, style and script (about 1.4 million
// instructions each, six of them on the login screen). Naming an installed
// family finds the same face without that search. Any thread.
QString ProgramFontFamily(const QString& aFamily);

// Whether NanumGothic is installed (without it Qt falls back to its default
// face). The first call reads every installed font into Qt's font database.
bool HasProgramFonts();

}  // namespace vorel
