// A stand-in front for the message endpoints until they join the talk
// server's HTTP router: plain HTTP/1.1 on 7088, one connection at a time,
// JSON bodies without the envelope.
//
//   talk_msg_server --address 127.0.0.N [--port 7088] [--page 100]
//
// Test control: POST "/test/setprofile" (a profile object),
// "/test/setstate" ({"talkid":..,"state":n}) and "/test/fill"
// ({"from":..,"to":..,"count":n,"prefix":..}), "/test/publishreply" (a
// reply that the next publish gets instead of being stored).
// Prints "READY" once it listens, "BIND FAILED" (exit 2) when it cannot.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <iostream>
#include <string>

#include "tests/peers/talk_server/msg_endpoints.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  unsigned short port = 7088;
  size_t page = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--address")
      address = v, ++i;
    else if (a == "--port")
      port = static_cast<unsigned short>(std::stoi(v)), ++i;
    else if (a == "--page")
      page = std::stoul(v), ++i;
    else {
      std::cerr << "unknown argument " << a << std::endl;
      return 1;
    }
  }
  talkpeer::TMsgEndpoints endpoints(page);
  // Replies that the next publishes get instead of being stored.
  std::vector<talkpeer::TPeerJson> forcedPublishReplies;
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address(address, ec), port);
  if (!ec) acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cout << "BIND FAILED" << std::endl;
    return 2;
  }
  std::cout << "READY" << std::endl;
  for (;;) {
    tcp::socket sock(io);
    acceptor.accept(sock, ec);
    if (ec) continue;
    beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      http::read(sock, buf, req, ec);
      if (ec) break;
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json");
      const std::string path(req.target());
      talkpeer::TPeerJson body = talkpeer::TPeerJson::parse(req.body(), nullptr, false);
      talkpeer::TPeerJson reply;
      if (path == "/test/setprofile") {
        endpoints.SetProfile(body);
        reply = {{"result", 0}};
      } else if (path == "/test/fill") {
        // aCount "wr" messages from "from" to "to", published as a client
        // would (benchmarks: a mailbox full of waiting messages).
        const int count = body.value("count", 0);
        const std::string prefix = body.value("prefix", "F");
        for (int n = 1; n <= count; ++n) {
          talkpeer::TPeerJson m = {{"mcmd", "imsg"},
                                   {"id", prefix + std::to_string(n)},
                                   {"from", body.value("from", "")},
                                   {"fromn", "F"},
                                   {"stid", "S-fill"},
                                   {"to", body.value("to", "")},
                                   {"ton", "T"},
                                   {"ver", 2},
                                   {"scmd", "wr"},
                                   {"type", "TEXT"},
                                   {"body", "waiting message " + std::to_string(n)},
                                   {"rcnt", 1},
                                   {"rmid", body.value("from", "")}};
          endpoints.Publish(m);
        }
        reply = {{"result", 0}};
      } else if (path == "/test/publishreply") {
        forcedPublishReplies.push_back(body);
        reply = {{"result", 0}};
      } else if (path == "/talkex/publishmsg" && !forcedPublishReplies.empty()) {
        reply = forcedPublishReplies.front();
        forcedPublishReplies.erase(forcedPublishReplies.begin());
      } else if (path == "/test/setstate") {
        endpoints.SetState(body.value("talkid", ""), body.value("state", 0));
        reply = {{"result", 0}};
      } else if (body.is_discarded()) {
        res.result(http::status::bad_request);
      } else if (!endpoints.Handle(path, body, reply)) {
        res.result(http::status::not_found);
      }
      if (res.result() == http::status::ok) res.body() = reply.dump();
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(sock, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }
}
