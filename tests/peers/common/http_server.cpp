/*
 * Serves HTTP on a loopback IPv4 address from coroutines that share one io_context. Routes and
 * Listen come first; Start then queues the accept loop, which gives each connection its own
 * session. A session reads the header by itself, because the path decides whether the body goes
 * into memory for Handle or into a spool file for a file handler. HoldReply and ReleaseHeld reach
 * the sessions through m_HoldNext and m_Held, to park a reply and send it later. Nothing here is
 * locked, so once the context runs, these calls belong on its thread.
 */
#include "tests/peers/common/http_server.h"

// Bodies of the file routes move in 64 KiB pieces rather than Beast's 4 KiB.
#define BOOST_BEAST_FILE_BUFFER_SIZE 65536

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>

namespace peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

// std::endl flushes, so a process reading this output through a pipe gets each line at once.
void Print(const std::string& aLine) {
  std::cout << aLine << std::endl;
}

std::string TargetPath(const THttpRequest& aReq) {
  const std::string target(aReq.target());
  // Without a '?' find gives npos and the whole target stays; "/a?x=1" becomes "/a".
  return target.substr(0, target.find('?'));
}

void THttpServer::Route(const std::string& aPath, THttpHandler aHandler) {
  m_Routes[aPath] = std::move(aHandler);
}

// Session looks here first, so a file route wins over a plain route with the same path.
void THttpServer::RouteFile(const std::string& aPath, TFileHandler aHandler) {
  m_FileRoutes[aPath] = std::move(aHandler);
}

bool THttpServer::Listen(const std::string& aAddress, unsigned short aPort) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(aAddress, ec);
  if (ec || !address.is_loopback()) {
    Print("BIND FAILED");
    return false;
  }
  m_Acceptor = std::make_unique<tcp::acceptor>(m_Io);
  const tcp::endpoint endpoint(address, aPort);
  m_Acceptor->open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first error. reuse_address
  // lets a restarted server bind its port again while old connections linger.
  if (!ec) m_Acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) m_Acceptor->bind(endpoint, ec);
  if (!ec) m_Acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Print("BIND FAILED");
    return false;
  }
  return true;
}

void THttpServer::Handle(const THttpRequest& aReq, THttpResponse& aRes) {
  // Defaults that the handler may change. prepare_payload comes last, since it takes
  // Content-Length from the final body.
  aRes.version(aReq.version());
  aRes.keep_alive(aReq.keep_alive());
  aRes.result(http::status::ok);
  auto it = m_Routes.find(TargetPath(aReq));
  if (it == m_Routes.end()) {
    aRes.result(http::status::not_found);
    Print("NOTFOUND " + TargetPath(aReq));
  } else {
    try {
      it->second(aReq, aRes);
    } catch (const std::exception& e) {
      aRes.result(http::status::internal_server_error);
      aRes.body().clear();
      Print(std::string("ERROR ") + e.what());
    }
  }
  aRes.prepare_payload();
}

// Sessions and the accept loop are coroutines on the one io_context thread;
// each session ends when its client closes or the context stops. They are
// member functions, so their frames refer to the server, which outlives the
// context's run.
asio::awaitable<void> THttpServer::Session(tcp::socket aSock) {
  // Kept for the whole connection: a read can take in bytes of the body or of the next request,
  // and the next read has to start with them.
  beast::flat_buffer buffer;
  try {
    for (;;) {
      // No limit of its own (Boost 1.74 takes boost::none as "nothing fits").
      http::request_parser<http::empty_body> head;
      head.body_limit(kNoBodyLimit);
      co_await http::async_read_header(aSock, buffer, head, asio::use_awaitable);
      const std::string target(head.get().target());
      auto fileRoute = m_FileRoutes.find(target.substr(0, target.find('?')));
      if (fileRoute == m_FileRoutes.end()) {
        // Beast's default limit for bodies read into memory (1 MB) stays.
        constexpr std::uint64_t kMemoryBodyLimit = 1024 * 1024;
        // The header was read without a limit, so an announced length is checked here, and too
        // long a one closes the connection unanswered. A chunked body announces none and meets the
        // parser's limit instead.
        if (head.content_length() && *head.content_length() > kMemoryBodyLimit) break;
        http::request_parser<http::string_body> parser(std::move(head));
        parser.body_limit(kMemoryBodyLimit);
        if (!parser.is_done())
          co_await http::async_read(aSock, buffer, parser, asio::use_awaitable);
        THttpRequest req = parser.release();
        THttpResponse res;
        Handle(req, res);
        if (m_HoldNext) {
          // Taken and reset before the wait, so only this one reply is held and other sessions go
          // on meanwhile.
          const auto make = std::move(*m_HoldNext);
          m_HoldNext.reset();
          // Set to the end of time, the timer ends only by cancel. The session shares it with
          // m_Held, so the list may be emptied first.
          auto gate =
              std::make_shared<asio::steady_timer>(m_Io, asio::steady_timer::time_point::max());
          m_Held.push_back(gate);
          beast::error_code released;
          // The cancel arrives as an error; redirected into released, it does not throw and end
          // the session.
          co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, released));
          make(res);
          res.prepare_payload();
        }
        const bool keep = res.keep_alive();
        co_await http::async_write(aSock, res, asio::use_awaitable);
        if (!keep) break;
        continue;
      }
      // A file route: the body streams to a spool file.
      http::request_parser<http::file_body> parser(std::move(head));
      parser.body_limit(kNoBodyLimit);
      // The process id and the counter keep names apart between servers and between sessions.
      const std::string spool = m_SpoolDir + "/spool-" + std::to_string(::getpid()) + "-" +
                                std::to_string(++m_SpoolCount);
      beast::error_code ec;
      parser.get().body().open(spool.c_str(), beast::file_mode::write, ec);
      if (ec) throw std::runtime_error("spool file: " + ec.message());
      if (!parser.is_done()) co_await http::async_read(aSock, buffer, parser, asio::use_awaitable);
      parser.get().body().close();
      THttpRequest req;
      req.base() = parser.get().base();
      TFileReply reply;
      reply.Res.version(req.version());
      reply.Res.keep_alive(req.keep_alive());
      reply.Res.result(http::status::ok);
      try {
        // The handler has to move or read the spool file before it returns, as it is deleted right
        // after.
        fileRoute->second(req, spool, reply);
      } catch (const std::exception& e) {
        reply = TFileReply();
        reply.Res.version(req.version());
        reply.Res.result(http::status::internal_server_error);
        Print(std::string("ERROR ") + e.what());
      }
      ::unlink(spool.c_str());
      // After a cut reply the client still waits for the rest, so only closing the connection ends
      // it.
      const bool keep = reply.Res.keep_alive() && reply.CutAfter < 0;
      if (reply.File.empty()) {
        reply.Res.prepare_payload();
        co_await http::async_write(aSock, reply.Res, asio::use_awaitable);
      } else if (reply.CutAfter < 0) {
        http::response<http::file_body> res;
        res.base() = reply.Res.base();
        res.body().open(reply.File.c_str(), beast::file_mode::scan, ec);
        if (ec) throw std::runtime_error("reply file: " + ec.message());
        res.prepare_payload();
        co_await http::async_write(aSock, res, asio::use_awaitable);
      } else {
        // The whole length announced, then only the first CutAfter bytes.
        FILE* f = std::fopen(reply.File.c_str(), "rb");
        if (!f) throw std::runtime_error("reply file");
        std::fseek(f, 0, SEEK_END);
        const long long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        std::string header = "HTTP/1.1 200 OK\r\n";
        for (const auto& field : reply.Res.base())
          header += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
        header += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
        co_await asio::async_write(aSock, asio::buffer(header), asio::use_awaitable);
        std::vector<char> piece(65536);
        // A CutAfter of 100000 on a larger file goes out as 65536 and then 34464 bytes; one beyond
        // the file's size sends the whole file.
        long long left = std::min(reply.CutAfter, size);
        while (left > 0) {
          const size_t n = std::fread(
              piece.data(), 1,
              static_cast<size_t>(std::min<long long>(left, static_cast<long long>(piece.size()))),
              f);
          if (n == 0) break;
          co_await asio::async_write(aSock, asio::buffer(piece.data(), n), asio::use_awaitable);
          left -= static_cast<long long>(n);
        }
        std::fclose(f);
      }
      if (!keep) break;
    }
  } catch (const std::exception&) {
    // The client closed or reset the connection.
  }
  boost::system::error_code ignored;
  aSock.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> THttpServer::Accept() {
  for (;;) {
    tcp::socket sock = co_await m_Acceptor->async_accept(asio::use_awaitable);
    // Replies go out at once, not held back for the client's delayed ACK.
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(m_Io, Session(std::move(sock)), asio::detached);
  }
}

void THttpServer::HoldReply(std::function<void(THttpResponse&)> aMake) {
  m_HoldNext = std::move(aMake);
}

// Gives the number of replies let go. The cancels only queue the sessions, which write once the
// context runs on.
size_t THttpServer::ReleaseHeld() {
  const auto held = std::move(m_Held);
  m_Held.clear();
  for (const auto& gate : held) gate->cancel();
  return held.size();
}

// Needs a successful Listen first, since Accept uses the acceptor made there.
void THttpServer::Start() {
  asio::co_spawn(m_Io, Accept(), asio::detached);
}

}  // namespace peers
