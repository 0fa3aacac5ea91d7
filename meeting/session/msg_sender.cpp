/*
 * Takes one TCP connection at a time from connect to close. Open starts the connect, and its
 * outcome arrives in OnConnectDone as a posted report; success starts a TReader, which posts
 * parsed commands and, at the end, a loss report. FGen ties these posts together: Open and Close
 * both raise it, so a post carrying an older value is ignored. FFd and FConnected are separate
 * states, since the socket counts as open while the connect is still pending. Close has to join
 * the reader before it gives up the descriptor both use.
 */
#include "meeting/session/msg_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/net/net_socket.h"
#include "foundation/runtime/logger.h"
#include "meeting/wire/frame.h"

namespace talk::meet {

using vorel::AddLog;

// One per established connection; reads on its own thread, reports to the
// main thread through posts tagged with the connection.
class TMsgSender::TReader {
 public:
  // Borrows the descriptor: the sender closes it, and only after this object is destroyed.
  TReader(int aFd, uint64_t aGen, TMsgSender& aOwner, std::shared_ptr<TShared> aShared,
          const TMsgSenderConsts& aConsts)
      : FFd(aFd),
        FGen(aGen),
        FOwner(aOwner),
        FAlive(aOwner.FAlive.Ref()),
        FShared(std::move(aShared)),
        FConsts(aConsts),
        FThread([this] { Execute(); }) {}
  // Blocks until the current read pass ends; the notify cuts short a pause between polls, so the
  // join need not wait for the poll interval.
  ~TReader() {
    {
      std::lock_guard lock(FLock);
      FTerminated = true;
    }
    FWake.notify_all();
    FThread.join();
  }

 private:
  void Execute() {
    AddLog(vorel::lolDebug, "TCmdClientReader started.");
    TTCPStream stream;
    for (;;) {
      {
        std::unique_lock lock(FLock);
        if (FTerminated) break;
      }
      try {
        // Every whole frame present is handed over in this pass, so a burst
        // never waits 50 ms per command.
        while (stream.RcvFrame(FFd)) {
          std::string text;
          stream.GetJsonStr(text);
          stream.Clear();
          Deliver(text);
        }
        // Tested after the frame loop, so commands that came in just before the peer closed are
        // posted ahead of the loss report.
        if (stream.PeerClosed()) {
          ReportLost();
          break;
        }
      } catch (const std::exception& e) {
        // A read error ends this connection instead of leaving it open and
        // deaf: the main thread closes it and the controller reconnects.
        AddLog(vorel::lolWarn, std::string("TCmdClientReader Exception : ") + e.what());
        ReportLost();
        break;
      }
      // The predicate is checked under the lock, so a termination set just before the wait is
      // still seen.
      std::unique_lock lock(FLock);
      FWake.wait_for(lock, FConsts.ReaderPoll, [this] { return FTerminated; });
    }
    AddLog(vorel::lolDebug, "TCmdClientReader terminated.");
  }

  void Deliver(const std::string& aText) {
    if (aText.empty()) return;
    TJsonValue json = TCmdJsonObj::CreateFromStr(aText);
    if (!json.IsObject()) {
      AddLog(vorel::lolWarn, "TCommandParser.OnCmdClientArrive / JSONObject is nil!!");
      return;
    }
    // One reader exists at a time and only it adds to Waiting, so testing first and adding later
    // cannot overshoot MaxWaiting. The counters outlive a reconnect, so posts left from the old
    // connection still take up room until they run.
    if (FShared->Waiting.load() >= FConsts.MaxWaiting) {
      FShared->Dropped.fetch_add(1);
      AddLog(vorel::lolWarn, "TCommandParser.OnCmdClientArrive / queue full, command dropped");
      return;
    }
    // Counted before posting; otherwise the main thread could run the post and subtract first.
    FShared->Waiting.fetch_add(1);
    auto shared = FShared;
    const uint64_t gen = FGen;
    FAlive.Post([&owner = FOwner, shared, gen, json = std::move(json)] {
      // Given back before the tag check, so a command dropped as stale frees its place too.
      shared->Waiting.fetch_sub(1);
      if (owner.FGen != gen || !owner.FOnCommand) return;
      owner.FOnCommand(json);
    });
  }

  void ReportLost() {
    const uint64_t gen = FGen;
    FAlive.Post([&owner = FOwner, gen] { owner.OnConnectionLost(gen); });
  }

  const int FFd;
  const uint64_t FGen;
  // Touched only by what it posts, which runs while the owner lives.
  TMsgSender& FOwner;
  const vorel::TAliveRef FAlive;
  const std::shared_ptr<TShared> FShared;
  const TMsgSenderConsts FConsts;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FTerminated = false;
  std::thread FThread;  // last: starts after the fields above are set
};

TMsgSender::TMsgSender(TCommandEvent aOnCommand, TMsgSenderConsts aConsts)
    : FOnCommand(std::move(aOnCommand)), FConsts(std::move(aConsts)) {
  AddLog(vorel::lolDebug, "TMsgSender.Create");
}

// The handlers are cleared before Close, which would otherwise call OnTcpDisConnect on an owner
// that may be half destroyed. The poller goes after Close, which still unregisters the descriptor
// from it.
TMsgSender::~TMsgSender() {
  OnTcpConnect = nullptr;
  OnTcpDisConnect = nullptr;
  OnTcpException = nullptr;
  Close();
  FPoller.reset();
  AddLog(vorel::lolDebug, "TMsgSender.Destroy");
}

void TMsgSender::Open() {
  if (FFd >= 0) return;
  ++FGen;
  const uint64_t gen = FGen;
  auto fail = [this, gen](int err) {
    // Reported like a refused connect: on the main thread, after Open returns.
    FAlive.Post([this, gen, err] { OnConnectDone(gen, err); });
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(FPort);
  if (inet_pton(AF_INET, FHost.c_str(), &addr.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(FHost.c_str(), nullptr, &hints, &res) != 0 || !res) {
      AddLog(vorel::lolInfo, "TMsgSender.Open / cannot resolve host " + FHost);
      // OnConnectDone ignores reports while FFd is negative, so this unconnected socket is what
      // lets the resolve error reach OnTcpException.
      FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // an open socket that fails
      fail(EHOSTUNREACH);
      return;
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FFd < 0) {
    fail(errno);
    return;
  }
  // Only the address is fixed; the port stays 0, so the system picks one.
  if (!FConsts.BindAddress.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, FConsts.BindAddress.c_str(), &local.sin_addr);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      fail(errno);
      return;
    }
  }
  if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    fail(0);  // connected at once (loopback): reported the same way
    return;
  }
  if (errno != EINPROGRESS) {
    fail(errno);
    return;
  }
  // Created at the first pending connect and kept for later ones.
  if (!FPoller) FPoller = std::make_unique<vorel::TSocketPoller>();
  vorel::TSocketPoller* poller = FPoller.get();
  FPoller->Register(FFd, POLLOUT, [this, alive = FAlive.Ref(), gen, poller](int aFd, short) {
    // Writability means only that the connect has finished, well or badly; SO_ERROR tells which,
    // with 0 for success. Unregistering makes this a single report.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(aFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    poller->Unregister(aFd);
    alive.Post([this, gen, err] { OnConnectDone(gen, err); });
  });
}

void TMsgSender::OnConnectDone(uint64_t aGen, int aError) {
  if (aGen != FGen || FFd < 0 || FConnected) return;  // a late report of a closed attempt
  if (aError != 0) {
    int code = aError;
    if (OnTcpException) OnTcpException(code);
    if (code != 0)
      AddLog(vorel::lolInfo,
             "TMsgSender socket error : " + std::to_string(code) + " " + std::strerror(code));
    return;  // the handler decides whether to close
  }
  // Set before OnTcpConnect, so that handler can already send its first command.
  FConnected = true;
  FReader = std::make_unique<TReader>(FFd, FGen, *this, FShared, FConsts);
  if (OnTcpConnect) OnTcpConnect();
}

// The tag keeps a loss reported by an old reader from closing a newer connection.
void TMsgSender::OnConnectionLost(uint64_t aGen) {
  if (aGen != FGen || !FConnected) return;
  Close();
}

void TMsgSender::StopReader() {
  FReader.reset();
}

// The order matters: poller and reader must let go of the descriptor before it is closed, since
// the system may hand the same number to the next socket. The fields are reset before
// OnTcpDisConnect, so the handler may call Open again at once. For example, Open makes the tag 1,
// Close 2 and the next Open 3, so a report tagged 1 matches nothing.
void TMsgSender::Close() {
  if (FFd < 0) return;
  if (FPoller) FPoller->Unregister(FFd);
  StopReader();
  ::close(FFd);
  FFd = -1;
  FConnected = false;
  ++FGen;  // whatever the old connection still reports is dropped
  if (OnTcpDisConnect) OnTcpDisConnect();
}

bool TMsgSender::SendTcpDataStr(const std::string& aStr) {
  if (!FConnected) {
    AddLog(vorel::lolInfo, "TMsgTcpSocket.SendJSONStr / Socket not connected");
    return false;
  }
  const std::vector<uint8_t> frame = BuildJsonFrame(aStr);
  const TSendResult r = SendFrameNonBlocking(FFd, frame.data(), frame.size());
  // A failed send with errno 0 is one that would have blocked. Neither failure closes the
  // connection here.
  if (!r.Ok && r.Errno != 0)
    AddLog(vorel::lolInfo, "TMsgTcpSocket.SendJSONStr / Socket Error : " + std::to_string(r.Errno));
  else if (!r.Ok)
    AddLog(vorel::lolInfo, "TMsgTcpSocket.SendJSONStr / send would block, frame abandoned");
  return r.Ok;
}

std::string TMsgSender::LocalAddress() const {
  if (FFd < 0) return {};
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return buf;
}

// Returns 0 without an open socket; the port is converted from network byte order.
uint16_t TMsgSender::LocalPort() const {
  if (FFd < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace talk::meet
