// The loopback talk server: the login gateway and the talk server's HTTP API
// on one loopback address, port 7088 unless told otherwise.
//
// Options: --address 127.0.0.N, --port n, --login-salt text (the salt that
// clients prove the groupware password with), --user spec (repeatable; see
// state.h). Output lines: READY, BIND FAILED, and one line per event that
// tests read (PREREGI, MAIL, LOGIN, SESSION, LOGOUT, LEGACYSIGN, OPTIONS,
// REJECT).
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>

#include "tests/peers/talk_server/endpoints.h"

int main(int argc, char** argv) {
  talkserver::TState state;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
      if (a == "--address")
        state.address = value();
      else if (a == "--port")
        state.port = static_cast<unsigned short>(std::stoi(value()));
      else if (a == "--login-salt")
        state.loginSalt = value();
      else if (a == "--user")
        state.users.push_back(talkserver::ParseUser(value()));
      else
        throw std::runtime_error("unknown option " + a);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  boost::asio::io_context io;
  peers::THttpServer server(io);
  talkserver::RegisterGateway(server, state);
  talkserver::RegisterAccount(server, state);
  talkserver::RegisterOptions(server, state);
  if (!server.Listen(state.address, state.port)) return 3;
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  server.Start();
  peers::Print("READY");
  io.run();
  return 0;
}
