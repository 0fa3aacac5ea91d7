/*
 * Carries single frames between processes of one user over Unix stream sockets, one socket file
 * per window class. A sender connects, checks the peer's uid, writes a fixed header and the data,
 * then waits for one acknowledgement byte. On the other side TWindowEndpoint's thread accepts one
 * connection at a time, reads and checks the frame, calls the handler and answers with its result.
 * One deadline covers a whole exchange on each side, and the helpers take it as a point in time,
 * so retries do not extend it. Message names get process-local numbers from a registry behind a
 * mutex.
 */
#include "foundation/ipc/window_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "foundation/ipc/runtime_dir.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"

namespace vorel {
namespace {

constexpr uint32_t kMagic = 0x314D5756;  // "VWM1"
// Header offsets: magic 0, kind 4, three zero bytes, code 8, WParam 12, LParam 20, data size 28,
// which makes 32 bytes. Encoder and decoder both rely on this layout, in the machine's own byte
// order.
static_assert(kWndFrameHeaderSize == 4 + 4 + 4 + 8 + 8 + 4);

using Deadline = std::chrono::steady_clock::time_point;

int RemainingMs(Deadline d) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now());
  // Clamped at 0 because poll takes a negative time-out as endless. With 0 it still checks once,
  // so a descriptor that is already ready passes even after the deadline.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool WaitFd(int fd, short events, Deadline d) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, RemainingMs(d));
    // Also true when poll reports only an error or hang-up; the caller's next recv or send then
    // finds out.
    if (r > 0) return true;
    if (r == 0) return false;
    // After a signal the loop polls again with the time that is left, not the full time.
    if (errno != EINTR) return false;
  }
}

bool ReadAll(int fd, void* buf, size_t n, Deadline d) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    if (!WaitFd(fd, POLLIN, d)) return false;
    ssize_t r = ::recv(fd, p, n, 0);
    // The peer closed before n bytes arrived, so a partial read counts as failure.
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const void* buf, size_t n, Deadline d) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    if (!WaitFd(fd, POLLOUT, d)) return false;
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that would end the
    // process.
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Asks the kernel for the peer's uid, so the answer does not depend on anything the peer sends. A
// failed query counts as another user.
bool PeerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

sockaddr_un AddressOf(const std::string& aPath) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating zero too and checks no length: aPath must be shorter than sun_path,
  // which WindowEndpointPath ensures.
  std::memcpy(addr.sun_path, aPath.c_str(), aPath.size() + 1);
  return addr;
}

// A connected, non-blocking socket to aPath, or -1.
int ConnectTo(const std::string& aPath, Deadline d) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un addr = AddressOf(aPath);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    bool ok = false;
    if (errno == EINPROGRESS || errno == EAGAIN) {
      if (WaitFd(fd, POLLOUT, d)) {
        int err = 0;
        socklen_t len = sizeof err;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    if (!ok) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

void PutU32(std::string& s, uint32_t v) {
  s.append(reinterpret_cast<const char*>(&v), 4);
}
void PutI64(std::string& s, int64_t v) {
  s.append(reinterpret_cast<const char*>(&v), 8);
}

struct Registry {
  std::mutex m;
  std::map<std::string, uint32_t> byName;
  std::map<uint32_t, std::string> byNumber;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

std::string WindowEndpointPath(const std::string& aClassName) {
  // The name becomes a file name, so separators are refused to keep the path inside the runtime
  // folder.
  if (aClassName.empty() || aClassName.find_first_of("/\\") != std::string::npos ||
      aClassName == "." || aClassName == "..")
    throw std::invalid_argument("Invalid window class name");
  for (unsigned char c : aClassName)
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument("Invalid window class name");
  std::string path = RuntimeDir() + "/" + aClassName + ".wnd";
  // The path needs room for its terminating zero, so a length equal to sun_path's size is already
  // too long.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    throw std::invalid_argument("Window endpoint path too long");
  return path;
}

bool WindowExists(const std::string& aClassName) {
  try {
    const auto d = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Connecting is the whole test. No frame is sent, so the receiver's header read ends at once
    // and it drops the connection without logging.
    int fd = ConnectTo(WindowEndpointPath(aClassName), d);
    if (fd < 0) return false;
    const bool mine = PeerIsThisUser(fd);
    ::close(fd);
    return mine;
  } catch (const std::exception& e) {
    AddLog(lolDebug, std::string("WindowExists: ") + e.what());
    return false;
  }
}

bool SendWindowFrame(const std::string& aClassName, const TWndFrame& aFrame,
                     const TWndEndpointTimes& aTimes) {
  if (aFrame.Data.size() > kMaxWndFrameData) {
    AddLog(lolError, "SendWindowFrame: data too large for " + aClassName);
    return false;
  }
  std::string path;
  try {
    path = WindowEndpointPath(aClassName);
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("SendWindowFrame: ") + e.what());
    return false;
  }
  // This deadline spans connecting, writing and waiting for the acknowledgement, so the receiver's
  // handler has to return within it.
  const auto d = std::chrono::steady_clock::now() + aTimes.IoTimeout;
  int fd = ConnectTo(path, d);
  if (fd < 0) {
    AddLog(lolDebug,
           "SendWindowFrame: no window of class " + aClassName + ": " + std::strerror(errno));
    return false;
  }
  bool ok = false;
  if (!PeerIsThisUser(fd)) {
    AddLog(lolError, "SendWindowFrame: the receiver of " + aClassName + " is another user");
  } else {
    const std::string buf = EncodeWndFrame(aFrame);
    char ack = 0;
    // Only an acknowledgement of 1 is success; a 0 means that the handler returned false or threw.
    ok = WriteAll(fd, buf.data(), buf.size(), d) && ReadAll(fd, &ack, 1, d) && ack == 1;
    if (!ok) AddLog(lolDebug, "SendWindowFrame: " + aClassName + " did not acknowledge");
  }
  ::close(fd);
  return ok;
}

// Does not check the data size; SendWindowFrame does so beforehand. Five bytes of data give a
// buffer of 32 + 5 = 37 bytes.
std::string EncodeWndFrame(const TWndFrame& aFrame) {
  std::string buf;
  PutU32(buf, kMagic);
  buf += static_cast<char>(aFrame.Kind);
  buf.append(3, '\0');
  PutU32(buf, aFrame.Code);
  PutI64(buf, aFrame.WParam);
  PutI64(buf, aFrame.LParam);
  PutU32(buf, static_cast<uint32_t>(aFrame.Data.size()));
  buf += aFrame.Data;
  return buf;
}

bool DecodeWndFrameHeader(const char* aHead, TWndFrame& aFrame, uint32_t& aDataSize) {
  uint32_t magic;
  std::memcpy(&magic, aHead, 4);
  // memcpy is used because offsets such as 12 and 20 are not aligned for 8-byte values.
  std::memcpy(&aFrame.Code, aHead + 8, 4);
  std::memcpy(&aFrame.WParam, aHead + 12, 8);
  std::memcpy(&aFrame.LParam, aHead + 20, 8);
  std::memcpy(&aDataSize, aHead + 28, 4);
  const auto kind = static_cast<uint8_t>(aHead[4]);
  // The size limit is checked here, before ServeOne allocates the data buffer. On false the code,
  // parameters and size are already overwritten, so callers must not use them.
  if (magic != kMagic || kind < 1 || kind > 3 || aDataSize > kMaxWndFrameData) return false;
  aFrame.Kind = static_cast<TWndFrameKind>(kind);
  return true;
}

uint32_t RegisterWindowMessage(const std::string& aName) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.byName.find(aName);
  if (it != r.byName.end()) return it->second;
  // Entries are never removed, so the map's size is a fresh number each time: the first name gets
  // 0xC000, the second 0xC001. Removing a name would make numbers repeat.
  const uint32_t n = 0xC000 + static_cast<uint32_t>(r.byName.size());
  r.byName.emplace(aName, n);
  r.byNumber.emplace(n, aName);
  return n;
}

std::string RegisteredMessageName(uint32_t aMsg) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.byNumber.find(aMsg);
  return it == r.byNumber.end() ? std::string() : it->second;
}

TWindowEndpoint::TWindowEndpoint(const std::string& aClassName, THandler aHandler,
                                 TWndEndpointTimes aTimes)
    : FPath(WindowEndpointPath(aClassName)), FHandler(std::move(aHandler)), FTimes(aTimes) {
  // A socket file left by a process that died is removed; a live receiver
  // keeps its class.
  const auto d = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // An accepted connection means that a receiver is listening, so its socket file must not be
  // unlinked below.
  if (int probe = ConnectTo(FPath, d); probe >= 0) {
    ::close(probe);
    throw vorel::EVorelError("A window of class " + aClassName + " already exists");
  }
  struct stat st {};
  if (::lstat(FPath.c_str(), &st) == 0) {
    // Anything other than a socket at this path is left alone, and construction fails.
    if (!S_ISSOCK(st.st_mode)) throw vorel::EVorelError("Not a socket: " + FPath);
    ::unlink(FPath.c_str());
  }
  FListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (FListenFd < 0) throw vorel::EVorelError(std::string("socket: ") + std::strerror(errno));
  sockaddr_un addr = AddressOf(FPath);
  // bind creates the socket file with permissions cut by the umask, so 077 keeps other users out
  // from the start. The umask belongs to the whole process and is put back right after.
  const mode_t old = ::umask(077);
  const int rb = ::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rb != 0 || ::listen(FListenFd, 16) != 0) {
    // The error text is taken before close, which may change errno. Descriptors are closed by hand
    // on these paths because the destructor does not run when a constructor throws.
    const std::string err = std::strerror(errno);
    ::close(FListenFd);
    throw vorel::EVorelError("Cannot bind " + FPath + ": " + err);
  }
  FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWakeFd < 0) {
    ::close(FListenFd);
    ::unlink(FPath.c_str());
    throw vorel::EVorelError("eventfd failed");
  }
  // Started last, since Run uses both descriptors as soon as it begins.
  FThread = std::thread([this] { Run(); });
}

TWindowEndpoint::~TWindowEndpoint() {
  // Set before the wake-up write, so that the thread sees it when poll returns. The join comes
  // before the closes because the thread still uses both descriptors; it may first have to finish
  // serving a connection. The handler must not destroy its own endpoint, as a thread cannot join
  // itself.
  FStop = true;
  const uint64_t one = 1;
  if (::write(FWakeFd, &one, sizeof one) < 0) AddLog(lolDebug, "TWindowEndpoint: wake failed");
  if (FThread.joinable()) FThread.join();
  ::close(FListenFd);
  ::close(FWakeFd);
  ::unlink(FPath.c_str());
}

void TWindowEndpoint::Run() {
  while (!FStop) {
    // Waits without a time-out; the second descriptor is what lets the destructor end the wait.
    pollfd p[2] = {{FListenFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      AddLog(lolError, std::string("TWindowEndpoint: poll: ") + std::strerror(errno));
      return;
    }
    if (FStop) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EINTR)
        AddLog(lolDebug, std::string("TWindowEndpoint: accept: ") + std::strerror(errno));
      continue;
    }
    // Connections are served in turn on this thread, so handler calls never overlap and a slow
    // handler holds up the senders behind it.
    ServeOne(fd);
    ::close(fd);
  }
}

void TWindowEndpoint::ServeOne(int aFd) {
  if (!PeerIsThisUser(aFd)) {
    AddLog(lolError, "TWindowEndpoint: refused a sender of another user on " + FPath);
    return;
  }
  // The handler's running time counts against this deadline too, as the acknowledgement below uses
  // the same one.
  const auto d = std::chrono::steady_clock::now() + FTimes.IoTimeout;
  char head[kWndFrameHeaderSize];
  if (!ReadAll(aFd, head, sizeof head, d)) return;  // a probe (WindowExists) sends nothing
  TWndFrame f;
  uint32_t size = 0;
  if (!DecodeWndFrameHeader(head, f, size)) {
    AddLog(lolError, "TWindowEndpoint: malformed frame on " + FPath);
    return;
  }
  f.Data.resize(size);
  // A frame may have no data, in which case there is nothing more to read.
  if (size && !ReadAll(aFd, f.Data.data(), size, d)) {
    AddLog(lolError, "TWindowEndpoint: truncated frame on " + FPath);
    return;
  }
  // Stays false if the handler throws, so the sender still gets an answer, a 0, and the thread
  // goes on to the next connection.
  bool handled = false;
  try {
    handled = FHandler(std::move(f));
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("TWindowEndpoint: handler: ") + e.what());
  }
  const char ack = handled ? 1 : 0;
  if (!WriteAll(aFd, &ack, 1, d)) AddLog(lolDebug, "TWindowEndpoint: acknowledgement not sent");
}

}  // namespace vorel
