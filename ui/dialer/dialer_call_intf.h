// The bridge to the outside dialer program of the internet telephone
// service (TVorelDialerCallIntf): it starts the dialer when its window is not
// there, and hands a call to a running dialer through the shared block
// "VorelDialerShareMap" (86 bytes, with its mutex and event; see
// foundation/ipc/mem_map.h for the objects).
//
// The dialer is "VorelDialer" in the program folder; it is started with an
// argument list, never a shell line:
//   VorelDialer -m:<model> [-c:<number>]
// Its top-level window has the class "VorelDialer"; the bridge looks for it
// on the X server ($DISPLAY) and brings a running dialer to the front by
// mapping its window and asking the window manager to activate it
// (_NET_ACTIVE_WINDOW, from a pager).
//
// The command record at offset 0 of the block, 43 bytes (the other 43 are
// unused):
//   0   1  SyncCmd      1 place a call, 2 hang up
//   1  21  PhoneNumber  a length byte (0..20), then the number in the system
//                       ANSI code page, zero-filled to 21 bytes
//   22 21  ModelNo      the same for the dialer model
// The record is written only under the block's mutex (waited for at most
// 200 ms, else the call is dropped); the event is set after the release.
//
// A number is dialled only when it is made of digits and the dial signs
// "+*#", with "-", ".", "(", ")" and blanks between them; anything else is
// refused and logged, so no outside text reaches the dialer's arguments as
// another option. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace talk {

inline constexpr const char* kDialerWindowClass = "VorelDialer";
inline constexpr const char* kDialerFileName = "VorelDialer";
inline constexpr const char* kDialerShareMapName = "VorelDialerShareMap";
inline constexpr int32_t kDialerShareMapSize = 86;
inline constexpr size_t kDialSyncInfoSize = 43;
// A text of the record holds at most this many bytes after its length byte.
inline constexpr size_t kDialSyncTextMax = 20;

enum class EDialSyncCmd : uint8_t { dscCall = 1, dscHangUp = 2 };

using TDialSyncRecord = std::array<uint8_t, kDialSyncInfoSize>;

// The record's bytes: texts cut to their first 20 characters, converted to
// the ANSI code page and, where that takes more than 20 bytes, cut before the
// character that does not fit.
TDialSyncRecord EncodeDialSyncInfo(EDialSyncCmd aCmd, const std::string& aNumber,
                                   const std::string& aModel);

// True for a number the dialer may be given (see above).
bool IsDialableNumber(const std::string& aNumber);

// What a call or start did (the dialer itself answers nothing).
enum class EDialerResult {
  drStarted,    // the program was started with the arguments
  drSent,       // the record was written and the event set
  drRaised,     // the running dialer was brought to the front
  drNoProgram,  // no window and no program file: nothing happened
  drBusy,       // the mutex stayed taken for 200 ms: the call was dropped
  drRefused,    // the number or model was refused, or the block is missing
};

class TVorelDialerCallIntf {
 public:
  // Places a call. aDialerFolder empty: the program's own folder.
  static EDialerResult ConnCall(const std::string& aModel, const std::string& aNumber,
                                const std::string& aDialerFolder = "");
  // Starts the dialer, or brings it to the front; places no call.
  static EDialerResult ExecDialer(const std::string& aModel, const std::string& aDialerFolder = "");
};

}  // namespace talk
