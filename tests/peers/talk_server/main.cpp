// The loopback talk server. For now it runs the WebSocket notification
// endpoint (7018); the HTTP API endpoint (7088) joins it as its own module.
//
//   talk_server --address 127.0.0.N --talkid T --stid S --key K16
//       [--ticket X] [--ws-port 7018] [--max-skew-s 600] [--keepalive-ms N]
//       [--control]
//
// Prints "READY" once it listens, "BIND FAILED" (exit 2) when it cannot.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/peers/talk_server/noti_ws_endpoint.h"

int main(int argc, char** argv) {
  talkpeer::TNotiEndpointOptions opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--address")
      opt.Address = next();
    else if (a == "--ws-port")
      opt.Port = static_cast<unsigned short>(std::stoi(next()));
    else if (a == "--talkid")
      opt.TalkID = next();
    else if (a == "--stid")
      opt.StID = next();
    else if (a == "--ticket")
      opt.Ticket = next();
    else if (a == "--key")
      opt.SessionKey = next();
    else if (a == "--max-skew-s")
      opt.MaxSkewSeconds = std::stol(next());
    else if (a == "--keepalive-ms")
      opt.KeepAliveMs = std::stol(next());
    else if (a == "--control")
      opt.Control = true;
    else {
      std::cerr << "unknown argument " << a << std::endl;
      return 1;
    }
  }
  boost::asio::io_context io;
  talkpeer::TNotiWsEndpoint noti(io, opt);
  if (!noti.Start()) {
    std::cout << "BIND FAILED" << std::endl;
    return 2;
  }
  boost::asio::signal_set stop(io, SIGTERM, SIGINT);
  stop.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  std::cout << "READY" << std::endl;
  io.run();
  return 0;
}
