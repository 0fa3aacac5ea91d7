// A small HTTP/1.1 server for the loopback peers, on Boost.Beast: one
// io_context thread, one coroutine per connection, keep-alive honoured, and
// a routing table from a path (without its query) to a handler. Handlers run
// on the io_context thread one at a time, so peer state needs no lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peers {

using THttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using THttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

// The reply of a file route: the status, headers and (small) body in Res, or
// the bytes of File as the body. CutAfter >= 0 announces the whole length
// but sends only that many body bytes and closes the connection (a transfer
// cut half-way, for tests).
struct TFileReply {
  THttpResponse Res;
  std::string File;
  long long CutAfter = -1;
};
// A file route's handler: the request without its body (Head), and the path
// of a spool file that holds the body exactly as received; the handler may
// rename it away, otherwise it is removed after the reply.
using TFileHandler =
    std::function<void(const THttpRequest& aHead, const std::string& aBodyFile, TFileReply&)>;

// Prints one line to stdout and flushes it (tests read peers line by line).
void Print(const std::string& aLine);

class THttpServer {
 public:
  explicit THttpServer(boost::asio::io_context& aIo) : m_Io(aIo) {}

  // Exact path match; the query part of the target is ignored. Bodies are
  // read into memory (at most 8 MB).
  void Route(const std::string& aPath, THttpHandler aHandler);
  // A route for bodies of any size: the body streams to a spool file in
  // aSpoolDir and the reply may stream from a file, so memory stays small.
  void RouteFile(const std::string& aPath, TFileHandler aHandler);
  void SetSpoolDir(const std::string& aDir) { m_SpoolDir = aDir; }
  // Binds a loopback address only; false (and "BIND FAILED" printed) when it
  // is not loopback or cannot be bound.
  bool Listen(const std::string& aAddress, unsigned short aPort);
  // Accepts until the io_context stops.
  void Start();
  // From a route's handler: the reply it makes is held, its connection
  // waiting, until ReleaseHeld(); aMake then makes it in place of what the
  // handler wrote (so that it holds what changed meanwhile).
  void HoldReply(std::function<void(THttpResponse&)> aMake);
  // Makes and sends every held reply; answers how many there were.
  size_t ReleaseHeld();

 private:
  void Handle(const THttpRequest& aReq, THttpResponse& aRes);
  boost::asio::awaitable<void> Session(boost::asio::ip::tcp::socket aSock);
  boost::asio::awaitable<void> Accept();

  boost::asio::io_context& m_Io;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> m_Acceptor;
  std::map<std::string, THttpHandler> m_Routes;
  std::map<std::string, TFileHandler> m_FileRoutes;
  std::optional<std::function<void(THttpResponse&)>> m_HoldNext;
  std::vector<std::shared_ptr<boost::asio::steady_timer>> m_Held;
  std::string m_SpoolDir = "/tmp";
  unsigned long long m_SpoolCount = 0;
};

// The target's path without "?query".
std::string TargetPath(const THttpRequest& aReq);

}  // namespace peers
