// A small HTTP/1.1 server for the loopback peers, on Boost.Beast: one
// io_context thread, one coroutine per connection, keep-alive honoured, and
// a routing table from a path (without its query) to a handler. Handlers run
// on the io_context thread one at a time, so peer state needs no lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace peers {

using THttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using THttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

// Prints one line to stdout and flushes it (tests read peers line by line).
void Print(const std::string& aLine);

class THttpServer {
 public:
  explicit THttpServer(boost::asio::io_context& aIo) : m_Io(aIo) {}

  // Exact path match; the query part of the target is ignored.
  void Route(const std::string& aPath, THttpHandler aHandler);
  // Binds a loopback address only; false (and "BIND FAILED" printed) when it
  // is not loopback or cannot be bound.
  bool Listen(const std::string& aAddress, unsigned short aPort);
  // Accepts until the io_context stops.
  void Start();

 private:
  void Handle(const THttpRequest& aReq, THttpResponse& aRes);
  boost::asio::awaitable<void> Session(boost::asio::ip::tcp::socket aSock);
  boost::asio::awaitable<void> Accept();

  boost::asio::io_context& m_Io;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> m_Acceptor;
  std::map<std::string, THttpHandler> m_Routes;
};

// The target's path without "?query".
std::string TargetPath(const THttpRequest& aReq);

}  // namespace peers
