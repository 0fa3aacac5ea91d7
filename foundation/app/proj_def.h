// Engine and drawing-mode choice at start-up, and small system checks.
//
// The original chose between two page engines by the Windows and Internet
// Explorer versions. On Linux both checks are constants (a "Vista or later"
// system with a version-11 browser), so the choice always comes from the
// option "AdvanceMode" and the command-line option "-a"; the checks stay as
// inputs of InitDrawMode so that the rule itself is kept and testable.
#pragma once

#include <cstdint>
#include <string>

namespace vorel {

class TAppOption;

// What the engine choice asks of the system.
struct TSystemChecks {
  bool OsVerVista = true;  // major version above 5
  int IEMajorVer = 11;     // the browser's major version
};

class TProjDef {
 public:
  // true: the chat pages use the Chromium-class engine; false: the other one.
  static inline bool IsAdvanceMode = false;
  // true when Direct2D drawing is not requested.
  static inline bool IsGDIPMode = true;
  // The platform's DirectX-9 setting (kept for the error report).
  static inline bool DX9Mode = true;

  // Decides the modes from the option store and the command line; may write
  // "EnableVorelMenu" and "AdvanceMode".
  static void InitDrawMode(TAppOption& aOption, const std::string& aCmdLine,
                           const TSystemChecks& aChecks = {});
  // The same with gAppOption and the process's command line.
  static void InitDrawMode();
};

// The browser's major version found by the last check (a constant here).
extern int IEMajorVer;
bool IsIEVerGTE9();
bool getOsVerVista();
// The running kernel's version numbers joined by "." (major.minor.patch.0).
std::string getOSVer();
bool IsOSGreaterThanEualXP(int aServicepackNo);
bool IsWindowsXP();

// No window manager setting to change on Linux; the pair remembers and
// restores a flag so that callers keep their symmetry.
void SetWindowDragMove();
void RestoreWindowDragMove();

// newTick - oldTick as an unsigned 32-bit difference (correct across a wrap).
inline uint32_t GetTickDiff(uint32_t oldTick, uint32_t newTick) {
  return newTick - oldTick;
}

// Whether the text has the syntax of an e-mail address (see the .cpp).
bool ValidEmail(const std::string& email);

}  // namespace vorel
