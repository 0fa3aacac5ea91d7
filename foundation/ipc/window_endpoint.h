// Local IPC in place of window messages between processes.
//
// Every "window" that other processes talk to (the main window, found by its
// class name) is one Unix-domain stream socket in the user's runtime folder,
// named after the class: "<runtime>/<class>.wnd". A sender connects, writes one
// frame and waits for a one-byte acknowledgement, so a send returns once the
// receiver holds its own copy of the data, as WM_COPYDATA did. "The window
// exists" means "connect succeeds". Both ends check with SO_PEERCRED that the
// other side runs as the same user.
//
// Frame (host byte order, both ends are on this machine):
//   u32 magic 'VWM1' | u8 kind | u8 0 | u16 0 | u32 code | i64 wParam |
//   i64 lParam | u32 size | size bytes
// kind 1: a plain message (code = message number);
// kind 2: a registered message (the data holds its name; numbers of
//         registered messages differ between processes, names do not);
// kind 3: WM_COPYDATA (code = the data code, the data its bytes unchanged).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vorel {

enum class TWndFrameKind : uint8_t { wfkMessage = 1, wfkRegistered = 2, wfkCopyData = 3 };

struct TWndFrame {
  TWndFrameKind Kind = TWndFrameKind::wfkMessage;
  uint32_t Code = 0;
  int64_t WParam = 0;
  int64_t LParam = 0;
  std::string Data;
};

// Size of a frame's fixed part.
constexpr size_t kWndFrameHeaderSize = 32;

// Reads a frame's fixed part into aFrame (kind, code, parameters) and the data
// size; false for a frame that must be refused (bad magic or kind, data over
// kMaxWndFrameData).
[[nodiscard]] bool DecodeWndFrameHeader(const char* aHead, TWndFrame& aFrame, uint32_t& aDataSize);
// The fixed part and data of a frame, as a sender writes them.
std::string EncodeWndFrame(const TWndFrame& aFrame);

// Largest data a frame may carry; bigger frames are refused (a command line
// or an add-on's answer is a few kilobytes).
constexpr uint32_t kMaxWndFrameData = 1u << 20;

struct TWndEndpointTimes {
  // How long a sender waits for connect, write and acknowledgement, and how
  // long the receiver waits for a frame's bytes once a sender connected.
  std::chrono::milliseconds IoTimeout{5000};
};

// The socket path of a window class; throws when the class name is not a
// plain file name or the path would be too long for a socket address.
std::string WindowEndpointPath(const std::string& aClassName);

// True when a receiver for the class is listening (and is this user's).
bool WindowExists(const std::string& aClassName);

// Delivers one frame to the window of that class; true when it acknowledged
// the frame. Failures are logged at lolDebug (a missing window is normal).
bool SendWindowFrame(const std::string& aClassName, const TWndFrame& aFrame,
                     const TWndEndpointTimes& aTimes = {});

// Numbers of registered messages, 0xC000 and up, fixed per process.
uint32_t RegisterWindowMessage(const std::string& aName);
// The name behind a registered number ("" when unknown).
std::string RegisteredMessageName(uint32_t aMsg);

// The receiving side: binds the class's socket and hands each frame to
// aHandler on its own thread; the handler returns whether to acknowledge
// success. The constructor throws when the socket cannot be bound or another
// live receiver holds the class.
class TWindowEndpoint {
 public:
  using THandler = std::function<bool(TWndFrame&&)>;
  TWindowEndpoint(const std::string& aClassName, THandler aHandler, TWndEndpointTimes aTimes = {});
  ~TWindowEndpoint();
  TWindowEndpoint(const TWindowEndpoint&) = delete;
  TWindowEndpoint& operator=(const TWindowEndpoint&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  void Run();
  void ServeOne(int aFd);

  std::string FPath;
  THandler FHandler;
  TWndEndpointTimes FTimes;
  int FListenFd = -1;
  int FWakeFd = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace vorel
