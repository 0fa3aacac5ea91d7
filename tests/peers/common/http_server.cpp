#include "tests/peers/common/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>

#include <iostream>
#include <memory>

namespace peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

void Print(const std::string& aLine) {
  std::cout << aLine << std::endl;
}

std::string TargetPath(const THttpRequest& aReq) {
  const std::string target(aReq.target());
  return target.substr(0, target.find('?'));
}

void THttpServer::Route(const std::string& aPath, THttpHandler aHandler) {
  m_Routes[aPath] = std::move(aHandler);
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
  beast::flat_buffer buffer;
  try {
    for (;;) {
      THttpRequest req;
      co_await http::async_read(aSock, buffer, req, asio::use_awaitable);
      THttpResponse res;
      Handle(req, res);
      const bool keep = res.keep_alive();
      co_await http::async_write(aSock, res, asio::use_awaitable);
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
    asio::co_spawn(m_Io, Session(std::move(sock)), asio::detached);
  }
}

void THttpServer::Start() {
  asio::co_spawn(m_Io, Accept(), asio::detached);
}

}  // namespace peers
