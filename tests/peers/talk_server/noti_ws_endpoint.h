// The talk server's notification endpoint (WebSocket on 7018), on
// Boost.Beast's WebSocket: an independent implementation of the server side.
//
// "/noti/T/T_S/A" is accepted when T names a talk session (handed out at
// login, or given on the command line) whose STID is S, and A is a valid
// authenticator of that session; anything else is refused with 401.
// Notifications go out as binary frames: IV and AES-128-CBC ciphertext of
// the JSON under the session key. Messages stored by the talk API are
// announced to their recipients' sessions through TState::notify, which the
// endpoint sets when it starts. With a keep-alive period, a text frame
// "PING" goes to every session at that period.
//
// With control on, plain GETs of "/ctl/<command>?<args>" on the same port
// script the endpoint (tests only); every command acts on all open sessions
// and answers with their number:
//   noti?json=J[&n=N]      N notifications (Beast fragments beyond 4 KiB)
//   frag?json=J&parts=P    one notification in P frames
//   big?size=N             a notification of N bytes in one frame
//   ping                   a text frame "PING"
//   wsping                 a control ping frame (payload "x")
//   close                  a close frame (and nothing after it)
//   drop                   closes the TCP connections without a close frame
//   refuse?status=C[&n=N]  the next N handshakes are answered with status C
//   stall[?n=N]            the next N handshakes are never answered
// Printed lines: "WS OPEN <id>", "WS REFUSED <status>", "WS AUTH FAILED
// <reason>", "WS STALLED", "WS CLOSED <id>", "CTL <command> <sessions>".
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "tests/peers/talk_server/state.h"

namespace talkserver {

struct TNotiEndpointOptions {
  unsigned short Port = 7018;
  long KeepAliveMs = 0;  // 0: no "PING"
  bool Control = false;
};

// "talkid,stid,ticket,key[,userid]": a talk session as the login would hand
// it out.
// Throws on another form.
void AddSession(TState& aState, const std::string& aSpec);

class TNotiWsEndpoint {
 public:
  // The endpoint binds the state's address; it reads and changes the state
  // on the io_context thread only.
  TNotiWsEndpoint(boost::asio::io_context& aIo, TState& aState, TNotiEndpointOptions aOptions);
  ~TNotiWsEndpoint();
  // Binds and starts accepting; false when the address is taken.
  bool Start();

 private:
  struct Impl;
  std::shared_ptr<Impl> FImpl;
};

}  // namespace talkserver
