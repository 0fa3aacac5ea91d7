/*
 * Serves the notification WebSocket and, when enabled, plain HTTP requests under /ctl/ that script
 * its behaviour. Each accepted socket runs in Handle, which answers a control request or checks
 * the path and authenticator, completes the upgrade and then reads until the connection ends.
 * Notifications, keep-alives and control commands meet in ForAll, which encrypts notifications for
 * each session and queues them; a Writer coroutine for each session sends them in order. Nothing
 * here is locked, so the io_context has to be run by a single thread.
 */
#include "tests/peers/talk_server/noti_ws_endpoint.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include "tests/peers/common/http_server.h"
#include "tests/peers/common/ossl.h"
#include "tests/peers/talk_server/envelope.h"

namespace talkserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;

namespace {

using peers::Print;

// Makes an awaited operation report through ec instead of throwing. Each one overwrites ec, so it
// has to be tested before the next.
auto Redirect(boost::system::error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// A "%" with fewer than two characters behind it is copied as it stands: "a%4" stays "a%4", while
// "%41" becomes "A".
std::string UrlDecode(const std::string& aText) {
  std::string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    char c = aText[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < aText.size()) {
      out += static_cast<char>(std::stoi(aText.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits each pair at its first "=", so a value may contain more of them, and decodes values but
// not names. "n=2&json=%7B%7D" gives n as "2" and json as "{}"; of a repeated name the last one
// counts.
std::map<std::string, std::string> ParseQuery(const std::string& aQuery) {
  std::map<std::string, std::string> args;
  size_t s = 0;
  while (s < aQuery.size()) {
    size_t amp = aQuery.find('&', s);
    std::string pair = aQuery.substr(s, amp == std::string::npos ? std::string::npos : amp - s);
    size_t eq = pair.find('=');
    if (eq != std::string::npos)
      args[pair.substr(0, eq)] = UrlDecode(pair.substr(eq + 1));
    else if (!pair.empty())
      args[pair] = "";
    if (amp == std::string::npos) break;
    s = amp + 1;
  }
  return args;
}

// Empty parts are kept, so "/noti/T/T_S/A" yields five parts, the first one empty. Handle relies
// on that count.
std::vector<std::string> Split(const std::string& aText, char aSep) {
  std::vector<std::string> parts;
  size_t s = 0;
  for (;;) {
    size_t p = aText.find(aSep, s);
    parts.push_back(aText.substr(s, p == std::string::npos ? std::string::npos : p - s));
    if (p == std::string::npos) return parts;
    s = p + 1;
  }
}

// One item of a session's queue. Parts matters to ckFrag alone and AutoFragment to ckBinary alone.
// Data is plain text until ForAll makes the session's own encrypted copy.
struct TCmd {
  enum TKind { ckBinary, ckFrag, ckText, ckWsPing, ckClose, ckDrop } Kind;
  std::string Data;
  int Parts = 1;
  bool AutoFragment = true;
};

// Shared by its reader (Handle) and its Writer, and freed when both have let go of it.
struct TWsSession {
  TWsSession(tcp::socket aSocket, int aId)
      : Ws(std::move(aSocket)), Signal(Ws.get_executor()), Id(aId) {}
  void Push(TCmd aCmd) {
    Queue.push_back(std::move(aCmd));
    // Signal serves as a wake-up, not as a clock: cancelling it ends the Writer's wait. If the
    // Writer is busy sending, this does nothing and the Writer finds the item when it next looks
    // at the queue.
    Signal.cancel();
  }
  websocket::stream<tcp::socket> Ws;
  asio::steady_timer Signal;
  std::deque<TCmd> Queue;
  // Set by the reader when the connection has ended; the Writer stops on it and ForAll skips the
  // session.
  bool Closed = false;
  int Id;
  std::string TalkId;
  std::string SessKey;  // notifications are encrypted under it
};

}  // namespace

void AddSession(TState& aState, const std::string& aSpec) {
  auto f = Split(aSpec, ',');
  if ((f.size() != 4 && f.size() != 5) || f[3].size() != 16)
    throw std::runtime_error("--session talkid,stid,ticket,key16[,userid]");
  TSession s;
  s.talkid = f[0];
  s.stid = f[1];
  s.ticket = f[2];
  s.sesskey = f[3];
  if (f.size() == 5) s.userid = f[4];
  // Keyed by talk id, so a second session for the same id replaces the first.
  aState.sessions[s.talkid] = s;
}

// Held by shared pointer because its coroutines outlast the calls that start them; each
// long-running one keeps a self reference.
struct TNotiWsEndpoint::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& aIo, TState& aState, TNotiEndpointOptions aOptions)
      : Io(aIo), State(aState), Opt(std::move(aOptions)), Acceptor(aIo), PingTimer(aIo) {}

  awaitable<void> AcceptLoop();
  awaitable<void> Handle(tcp::socket aSocket);
  awaitable<void> Respond(tcp::socket& aSocket, unsigned aStatus, const std::string& aBody);
  awaitable<void> Control(tcp::socket& aSocket, const std::string& aTarget);
  awaitable<void> Writer(std::shared_ptr<TWsSession> aSession);
  awaitable<void> KeepAlive();
  // aCount copies of aCmd to the open sessions of aTalkId ("*": all); how
  // many sessions it reached.
  int ForAll(const TCmd& aCmd, int aCount = 1, const std::string& aTalkId = "*");

  asio::io_context& Io;
  TState& State;
  TNotiEndpointOptions Opt;
  tcp::acceptor Acceptor;
  asio::steady_timer PingTimer;
  // Weak, so that being listed here does not keep a finished connection alive.
  std::map<int, std::weak_ptr<TWsSession>> Sessions;
  int NextId = 1;
  // The refuse and stall commands set these, and each later upgrade request uses up one count.
  unsigned RefuseStatus = 0;
  int RefuseCount = 0;
  int StallCount = 0;
};

TNotiWsEndpoint::TNotiWsEndpoint(asio::io_context& aIo, TState& aState,
                                 TNotiEndpointOptions aOptions)
    : FImpl(std::make_shared<Impl>(aIo, aState, std::move(aOptions))) {}

TNotiWsEndpoint::~TNotiWsEndpoint() = default;

// Each step runs only if the ones before it succeeded, and a failure returns false before any
// coroutine has been started.
bool TNotiWsEndpoint::Start() {
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address(FImpl->State.address, ec), FImpl->Opt.Port);
  if (ec) return false;
  FImpl->Acceptor.open(ep.protocol(), ec);
  // Lets a restarted server bind the port while connections of the previous run still linger in
  // the system.
  if (!ec) FImpl->Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) FImpl->Acceptor.bind(ep, ec);
  if (!ec) FImpl->Acceptor.listen(64, ec);
  if (ec) return false;
  asio::co_spawn(FImpl->Io, FImpl->AcceptLoop(), asio::detached);
  // State holds this function and may outlive the endpoint, so it gets a weak reference; once Impl
  // is gone it reports 0 sessions reached.
  std::weak_ptr<Impl> weak = FImpl;
  FImpl->State.notify = [weak](const std::string& aTalkId, const TJson& aNoti) {
    auto impl = weak.lock();
    return impl ? impl->ForAll({TCmd::ckBinary, aNoti.dump()}, 1, aTalkId) : 0;
  };
  // A period of 0 would make the timer loop spin, so the coroutine is started for a positive one
  // only.
  if (FImpl->Opt.KeepAliveMs > 0) asio::co_spawn(FImpl->Io, FImpl->KeepAlive(), asio::detached);
  return true;
}

awaitable<void> TNotiWsEndpoint::Impl::AcceptLoop() {
  auto self = shared_from_this();
  for (;;) {
    boost::system::error_code ec;
    tcp::socket s = co_await Acceptor.async_accept(Redirect(ec));
    if (ec) {
      // Aborted means that the acceptor was closed or cancelled; after other errors the loop goes
      // on accepting.
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    // Small frames are sent at once instead of being held back to be merged.
    s.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(Io, Handle(std::move(s)), asio::detached);
  }
}

awaitable<void> TNotiWsEndpoint::Impl::KeepAlive() {
  auto self = shared_from_this();
  for (;;) {
    PingTimer.expires_after(std::chrono::milliseconds(Opt.KeepAliveMs));
    boost::system::error_code ec;
    co_await PingTimer.async_wait(Redirect(ec));
    if (ec) co_return;
    // This is a text message that the client's application sees, unlike the protocol ping of
    // ckWsPing.
    ForAll({TCmd::ckText, "PING"});
  }
}

// Counts sessions, not commands: with two open sessions and aCount 3 it queues six commands and
// returns 2. Ended sessions are removed on the way. Push merely schedules the Writers, so no
// coroutine can change Sessions during the loop.
int TNotiWsEndpoint::Impl::ForAll(const TCmd& aCmd, int aCount, const std::string& aTalkId) {
  int n = 0;
  for (auto it = Sessions.begin(); it != Sessions.end();) {
    auto s = it->second.lock();
    if (!s || s->Closed) {
      it = Sessions.erase(it);
      continue;
    }
    if (aTalkId != "*" && s->TalkId != aTalkId) {
      ++it;
      continue;
    }
    for (int i = 0; i < aCount; ++i) {
      TCmd c = aCmd;
      // Each notification gets its own IV.
      if (c.Kind == TCmd::ckBinary || c.Kind == TCmd::ckFrag)
        c.Data = peers::ossl::EncryptIvFront(s->SessKey, c.Data);
      s->Push(std::move(c));
    }
    ++n;
    ++it;
  }
  return n;
}

awaitable<void> TNotiWsEndpoint::Impl::Respond(tcp::socket& aSocket, unsigned aStatus,
                                               const std::string& aBody) {
  http::response<http::string_body> res;
  res.version(11);
  res.result(aStatus);
  res.set(http::field::connection, "close");
  res.body() = aBody;
  res.prepare_payload();
  boost::system::error_code ec;
  co_await http::async_write(aSocket, res, Redirect(ec));
  // Ends the sending side after the reply, so the client sees the end of the stream as
  // "Connection: close" announces.
  aSocket.shutdown(tcp::socket::shutdown_send, ec);
}

awaitable<void> TNotiWsEndpoint::Impl::Control(tcp::socket& aSocket, const std::string& aTarget) {
  // Drops the five characters of "/ctl/", which Handle has checked for.
  std::string path = aTarget.substr(5);
  std::string query;
  if (size_t q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  auto args = ParseQuery(query);
  auto num = [&](const char* aName, long aDefault) {
    auto it = args.find(aName);
    return it == args.end() || it->second.empty() ? aDefault : std::stol(it->second);
  };
  // Stays -1 for an unknown command, which is answered 404. Commands that reach no session
  // directly set it to 0.
  int n = -1;
  if (path == "noti") {
    n = ForAll({TCmd::ckBinary, args["json"]}, static_cast<int>(num("n", 1)));
  } else if (path == "frag") {
    TCmd c{TCmd::ckFrag, args["json"]};
    c.Parts = static_cast<int>(num("parts", 2));
    n = ForAll(c);
  } else if (path == "big") {
    std::string json = R"({"notitype":"im","pad":")";
    size_t size = static_cast<size_t>(num("size", 70000));
    // Pads the plain text to exactly size bytes: 24 in front, 69974 of "x" and 2 to close make
    // 70000, which is beyond the 65535 that a 16-bit frame length can express. A size of 26 or
    // less gets no padding.
    json += std::string(size > json.size() + 2 ? size - json.size() - 2 : 0, 'x') + "\"}";
    TCmd c{TCmd::ckBinary, json};
    c.AutoFragment = false;  // one frame, so that the 64-bit length is used
    n = ForAll(c);
  } else if (path == "ping") {
    n = ForAll({TCmd::ckText, "PING"});
  } else if (path == "wsping") {
    n = ForAll({TCmd::ckWsPing, ""});
  } else if (path == "close") {
    n = ForAll({TCmd::ckClose, ""});
  } else if (path == "drop") {
    n = ForAll({TCmd::ckDrop, ""});
  } else if (path == "refuse") {
    RefuseStatus = static_cast<unsigned>(num("status", 401));
    RefuseCount = static_cast<int>(num("n", 1));
    n = 0;
  } else if (path == "stall") {
    StallCount = static_cast<int>(num("n", 1));
    n = 0;
  }
  if (n < 0) {
    co_await Respond(aSocket, 404, "unknown command");
    co_return;
  }
  // The count says how many sessions had the command queued; the frames may not have been sent yet
  // when the reply goes out.
  Print("CTL " + path + " " + std::to_string(n));
  co_await Respond(aSocket, 200, std::to_string(n));
}

awaitable<void> TNotiWsEndpoint::Impl::Handle(tcp::socket aSocket) {
  auto self = shared_from_this();
  boost::system::error_code ec;
  beast::flat_buffer buf;
  // Control requests carry whole notifications in their address.
  http::request_parser<http::string_body> parser;
  // The address counts towards the header limit, and Beast's default of a few kilobytes would
  // reject a long notification.
  parser.header_limit(1024 * 1024);
  co_await http::async_read(aSocket, buf, parser, Redirect(ec));
  if (ec) co_return;
  http::request<http::string_body> req = parser.release();
  const std::string target(req.target());
  if (!websocket::is_upgrade(req)) {
    if (Opt.Control && target.rfind("/ctl/", 0) == 0)
      co_await Control(aSocket, target);
    else
      co_await Respond(aSocket, 404, "not found");
    co_return;
  }
  // Stalling and refusing come before the path and session checks, so they apply to any upgrade
  // request; a pending stall is used up before a refusal.
  if (StallCount > 0) {
    --StallCount;
    Print("WS STALLED");
    char sink[256];
    for (;;) {
      // Input is read and thrown away without an answer, which leaves the client waiting in its
      // handshake until it gives up.
      co_await aSocket.async_read_some(asio::buffer(sink), Redirect(ec));
      if (ec) {
        Print("WS STALL ENDED");  // the client closed the socket
        co_return;
      }
    }
  }
  if (RefuseCount > 0) {
    --RefuseCount;
    Print("WS REFUSED " + std::to_string(RefuseStatus));
    co_await Respond(aSocket, RefuseStatus, "refused");
    co_return;
  }
  // "/noti/T/T_S/A"
  auto parts = Split(target, '/');
  std::string why;
  const TSession* talk = nullptr;
  if (parts.size() != 5 || !parts[0].empty() || parts[1] != "noti") {
    why = "bad path";
  } else if (auto it = State.sessions.find(parts[2]);
             it == State.sessions.end() || parts[3] != it->second.talkid + "_" + it->second.stid) {
    why = "no session";
  } else {
    // The iterator declared in the condition above is still in scope in this branch.
    talk = &it->second;
    // An empty answer means that the authenticator was accepted; otherwise it is the reason to
    // print.
    why = CheckAuthenticator(State, *talk, parts[4]);
  }
  if (!why.empty()) {
    Print("WS AUTH FAILED " + why);
    co_await Respond(aSocket, 401, "unauthorized");
    co_return;
  }
  auto session = std::make_shared<TWsSession>(std::move(aSocket), NextId++);
  // Copied before the next wait, because talk points into State.sessions, which may change while
  // this coroutine is suspended.
  session->TalkId = talk->talkid;
  session->SessKey = talk->sesskey;
  // The handshake gets 30 seconds. After that an idle connection is never timed out and Beast
  // sends no pings of its own, so the client sees just the keep-alives configured or scripted
  // here.
  websocket::stream_base::timeout t{std::chrono::seconds(30), websocket::stream_base::none(),
                                    false};
  session->Ws.set_option(t);
  co_await session->Ws.async_accept(req, Redirect(ec));
  if (ec) co_return;
  // Listed only after the handshake has succeeded, so ForAll cannot queue frames for a connection
  // that is not open yet.
  Sessions[session->Id] = session;
  Print("WS OPEN " + std::to_string(session->Id));
  if (State.channelChanged) State.channelChanged(session->TalkId, true);
  asio::co_spawn(Io, Writer(session), asio::detached);
  beast::flat_buffer in;
  for (;;) {
    // The content is discarded, but a read has to be pending all the time: Beast handles pings,
    // pongs and close frames inside it, and its failure is how the end of the connection is
    // noticed.
    co_await session->Ws.async_read(in, Redirect(ec));
    if (ec) break;
    in.consume(in.size());
  }
  // Set before the cancel, so that the Writer finds it when it wakes and returns instead of
  // waiting again.
  session->Closed = true;
  session->Signal.cancel();
  Sessions.erase(session->Id);
  Print("WS CLOSED " + std::to_string(session->Id));
  if (State.channelChanged) State.channelChanged(session->TalkId, false);
}

// All frames of a session go out from here, one after another, because a Beast stream allows only
// one write at a time.
awaitable<void> TNotiWsEndpoint::Impl::Writer(std::shared_ptr<TWsSession> aSession) {
  auto self = shared_from_this();
  TWsSession& s = *aSession;
  boost::system::error_code ec;
  for (;;) {
    // The queue is checked before each wait, so a command pushed during a write is not missed.
    while (s.Queue.empty() && !s.Closed) {
      s.Signal.expires_at(asio::steady_timer::time_point::max());
      co_await s.Signal.async_wait(Redirect(ec));
    }
    if (s.Closed) co_return;
    TCmd c = std::move(s.Queue.front());
    s.Queue.pop_front();
    // A wait ended by Push leaves "aborted" in ec; uncleared, it would stop the ckFrag loop before
    // its first frame.
    ec = {};
    switch (c.Kind) {
      case TCmd::ckBinary:
        s.Ws.binary(true);
        s.Ws.auto_fragment(c.AutoFragment);
        co_await s.Ws.async_write(asio::buffer(c.Data), Redirect(ec));
        break;
      case TCmd::ckFrag: {
        s.Ws.binary(true);
        size_t parts = static_cast<size_t>(std::max(1, c.Parts));
        // Rounded up, so that the parts cover everything: 100 bytes in 3 parts go as 34, 34 and
        // 32. Asking for more parts than there are bytes gives frames of one byte each.
        size_t step = (c.Data.size() + parts - 1) / parts;
        for (size_t off = 0; off < c.Data.size() && !ec; off += step) {
          size_t len = std::min(step, c.Data.size() - off);
          // The first argument marks the final frame, true only for the piece that reaches the end
          // of the data.
          co_await s.Ws.async_write_some(off + len >= c.Data.size(),
                                         asio::buffer(c.Data.data() + off, len), Redirect(ec));
        }
        break;
      }
      case TCmd::ckText:
        s.Ws.text(true);
        // The setting stays with the stream, so it is put back here in case a "big" command
        // switched it off.
        s.Ws.auto_fragment(true);
        co_await s.Ws.async_write(asio::buffer(c.Data), Redirect(ec));
        break;
      case TCmd::ckWsPing:
        co_await s.Ws.async_ping(websocket::ping_data("x"), Redirect(ec));
        break;
      case TCmd::ckClose: {
        // A close frame (1000) written directly: the client answers it by
        // closing the connection, and Beast's reader then sees the end.
        static const unsigned char kClose[] = {0x88, 0x02, 0x03, 0xE8};
        co_await asio::async_write(s.Ws.next_layer(), asio::buffer(kClose), Redirect(ec));
        // Nothing may follow a close frame, so waiting commands are dropped. The Writer then waits
        // until the reader sets Closed.
        s.Queue.clear();
        break;
      }
      case TCmd::ckDrop:
        // Cuts the connection without a close frame. The reader's pending read fails, and Handle
        // does the cleaning up.
        s.Ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        s.Ws.next_layer().close(ec);
        co_return;
    }
    if (ec) co_return;
  }
}

}  // namespace talkserver
