// Start of the outside add-on launcher ("VoreltalkAddonLauncher" in the
// program folder) for peer-to-peer video chat and remote control.
//
// The launcher gets an argv array, never a shell line:
//   VoreltalkAddonLauncher -appid:<app id> -appparam:<Base64 of the parameter text>
// The parameter text is five quoted "--name=value" parts. A value that holds a
// double quote would break that quoting for the add-on, so such a start is
// refused and logged. The add-on answers later through the main window's
// endpoint (WM_COPYDATA 1225 and 1226).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorel {

inline constexpr const char* kAddonLauncherFileName = "VoreltalkAddonLauncher";
inline constexpr const char* kVChatAppId = "VorelVChatting";
inline constexpr const char* kRDCAppId = "VorelRDControl";

// Finds a top-level window by class name and gives its window id (0 when
// none). The application installs the X11 finder; without one every lookup
// gives 0.
using TTopWindowFinder = std::function<uint64_t(const std::string& aClassName)>;
void SetTopWindowFinder(TTopWindowFinder aFinder);

// The folder the launcher is looked for in; "" restores the installation's
// (deploy.ini, section "addon", key "LauncherDir"; by default the program's).
void SetAddonLauncherDir(const std::string& aDir);

// Standard Base64 without line breaks of the UTF-8 bytes of aValue.
std::string EncodeParameter(const std::string& aValue);

// The value as the session address's query carries it.
std::string UrlEncodeParam(const std::string& aValue);

// Random room ids, "%.4d-%.4d-%.4d" and "%.4d-%.2d-%.4d".
std::string MakeVChatRoomId();
std::string MakeRDCRoomId();

// Build the parameter text; false (and aResult empty) when a value holds a
// double quote.
bool MakeVChatCreateParameter(uint64_t aCallerHWND, bool aNeedCallBack,
                              const std::string& aUserName, std::string& aResult,
                              const std::string& aTitle = "", const std::string& aVCUrl = "",
                              const std::string& aCallee = "");
bool MakeRDCCreateParameter(uint64_t aCallerHWND, bool aNeedCallBack, const std::string& aUserName,
                            std::string& aResult, const std::string& aTitle = "",
                            const std::string& aVCUrl = "", const std::string& aCallee = "");

// Start the launcher when it exists; true when it was started.
bool RunVChatting(uint64_t aHwnd, const std::string& aParams);
bool RunRDControl(uint64_t aHwnd, const std::string& aParams);

void MakeVChatRoom(const std::string& aProjMainWinClsName, const std::string& aUserName,
                   bool aNeedCallback, const std::string& aCallee);
// The remote-control starts: true when the launcher was started. A false
// one is for the user to hear of: kRemoteControlNotStartedText.
bool MakeRDCRoom(const std::string& aProjMainWinClsName, const std::string& aUserName,
                 bool aNeedCallback, const std::string& aCallee);
bool JoinRDCRoomByIDInput(const std::string& aUsername);
inline constexpr const char* kRemoteControlNotStartedText =
    "원격 제어 프로그램을 시작할 수 없습니다. 관리자에게 문의해주세요.";

// Collects launchers that have ended (they are not waited for); also done at
// each start.
void ReapAddonLaunchers();

}  // namespace vorel
