// The loopback talk server: the login gateway and the talk server's HTTP API
// on one loopback address, port 7088 unless told otherwise, and the WebSocket
// notification endpoint on port 7018 of the same address.
//
// Options: --address 127.0.0.N, --port n, --login-salt text (the salt that
// clients prove the groupware password with), --user spec (repeatable; see
// state.h), --page n (messages a sync page holds at the most, 100 unless
// told otherwise), --login-box-now (a login hands out the boxes' current
// positions instead of the fixed 100 and 200), --sync-times (each SYNC line
// ends with the query's arrival, CLOCK_MONOTONIC in microseconds), --session
// talkid,stid,ticket,key[,userid] (repeatable: a talk session as if handed out at login); for the
// notification endpoint
// --ws-port n, --keepalive-ms n (a "PING" text frame at that period);
// --control (the scripting requests of noti_ws_endpoint.h and
// talkex_messages.cpp); --update-dir dir (the update manifest's folder,
// background.cpp); --org-chart file (the demo organisation's chart that the
// groupware endpoints serve, groupware.cpp); --emoticons dir (the emoticon
// pictures, emoticons.cpp); --directory (the users' profiles, pictures and
// states from the server's own data, directory.cpp); --meeting host:port (the
// site's meeting service, talkex_requests.cpp); --data folder (the site's
// state kept across a restart: sessions and message boxes, site_state.h). Output lines: READY, BIND
// FAILED, and one line per event that tests read (PREREGI, MAIL, LOGIN, SESSION, LOGOUT,
// LEGACYSIGN, OPTIONS, REJECT, MSG STORED, SYNC, WS ..., CTL ...).
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>
#include <optional>

#include "tests/peers/common/state_file.h"
#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/noti_ws_endpoint.h"
#include "tests/peers/talk_server/site_state.h"

int main(int argc, char** argv) {
  talkserver::TState state;
  talkserver::TNotiEndpointOptions noti;
  std::string emoticonDir;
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
      else if (a == "--ws-port")
        noti.Port = static_cast<unsigned short>(std::stoi(value()));
      else if (a == "--keepalive-ms")
        noti.KeepAliveMs = std::stol(value());
      else if (a == "--control")
        noti.Control = state.control = true;
      else if (a == "--login-box-now")
        state.loginBoxNow = true;
      else if (a == "--sync-times")
        state.syncTimes = true;
      else if (a == "--page")
        state.msgPageSize = std::stoul(value());
      else if (a == "--session")
        talkserver::AddSession(state, value());
      else if (a == "--update-dir")
        state.updateDir = value();
      else if (a == "--org-chart")
        state.orgChartFile = value();
      else if (a == "--meeting")
        state.meetingService = value();
      else if (a == "--directory")
        state.directory = true;
      else if (a == "--emoticons")
        emoticonDir = value();
      else if (a == "--data")
        state.dataDir = value();
      else
        throw std::runtime_error("unknown option " + a);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  // The state folder first: the endpoints keep their files in it.
  if (std::string why; !state.dataDir.empty() && !peers::MakeStateFolder(state.dataDir, why)) {
    peers::Print("STATE FOLDER FAILED " + why);
    return 2;
  }
  boost::asio::io_context io;
  peers::THttpServer server(io);
  talkserver::RegisterGateway(server, state);
  talkserver::RegisterAccount(server, state);
  talkserver::RegisterOptions(server, state);
  talkserver::RegisterMessages(server, state);
  talkserver::RegisterFiles(server, state);
  talkserver::RegisterBackground(server, state);
  talkserver::RegisterGroupware(server, state);
  talkserver::RegisterRequests(server, state);
  talkserver::RegisterEmoticons(server, emoticonDir);
  talkserver::RegisterDirectory(server, state);
  std::optional<talkserver::TSiteState> site;
  if (!state.dataDir.empty()) {
    site.emplace(io, state, state.dataDir);
    if (!site->Load()) return 2;
  }
  if (!server.Listen(state.address, state.port)) return 3;
  talkserver::TNotiWsEndpoint notiEndpoint(io, state, noti);
  if (!notiEndpoint.Start()) {
    peers::Print("BIND FAILED");
    return 3;
  }
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  server.Start();
  peers::Print("READY");
  io.run();
  // What the last requests changed, before the end.
  if (site) site->Save();
  return 0;
}
