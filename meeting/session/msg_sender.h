// The meeting's command connection: a non-blocking TCP client socket to the
// meeting server (TMsgSender), its reader thread (TCmdClientReader), and the
// hand-off of every received command to the main thread.
//
// Threads: the main thread opens, closes and writes the socket and gets
// every notification (connected, disconnected, error, command); a poller
// thread watches a connect in progress; one reader thread per established
// connection polls the socket every 50 ms, gathers whole frames and parses
// their JSON. Everything the two worker threads report is posted to the main
// thread tagged with the connection it belongs to, so a report that arrives
// after that connection was closed (a late connect, a last command) is
// dropped there and nothing is sent on its behalf.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/runtime/alive_guard.h"
#include "meeting/wire/cmd_json.h"

namespace vorel {
class TSocketPoller;
}

namespace talk::meet {

struct TMsgSenderConsts {
  // The reader's pause between polls of the socket; a command reaches the
  // main thread within about this much.
  std::chrono::milliseconds ReaderPoll{50};
  // Commands waiting for the main thread; more are dropped (logged).
  int MaxWaiting = 100;
  // Local address to bind before connecting (tests bind their own
  // 127.0.0.N); empty: the system chooses.
  std::string BindAddress;
};

class TMsgSender final : public ICmdSocket {
 public:
  using TCommandEvent = std::function<void(const TJsonValue& aJson)>;

  explicit TMsgSender(TCommandEvent aOnCommand, TMsgSenderConsts aConsts = {});
  // Closes without notifying anybody; joins the worker threads.
  ~TMsgSender() override;
  TMsgSender(const TMsgSender&) = delete;
  TMsgSender& operator=(const TMsgSender&) = delete;

  // Main-thread notifications (like the socket events of a window toolkit).
  std::function<void()> OnTcpConnect;
  std::function<void()> OnTcpDisConnect;
  // aErrorCode is an errno value; a handler that clears it suppresses the
  // error's log line.
  std::function<void(int& aErrorCode)> OnTcpException;

  void SetHost(const std::string& aHost) { FHost = aHost; }
  const std::string& Host() const { return FHost; }
  void SetPort(uint16_t aPort) { FPort = aPort; }
  uint16_t Port() const { return FPort; }

  // Open: starts a connect unless the socket is open (connecting or
  // connected). Close: ends the connection; when the socket was open,
  // OnTcpDisConnect follows before Close returns.
  bool Active() const { return FFd >= 0; }
  void SetActive(bool aActive) { aActive ? Open() : Close(); }
  void Open();
  void Close();
  bool Connected() const { return FConnected; }

  // One styControl frame; false when not connected or the send failed
  // (logged).
  bool SendTcpDataStr(const std::string& aStr);
  bool SendTcpData(const TJsonValue& aJson) { return SendTcpDataStr(aJson.Dump()); }
  bool SendJSONStr(const std::string& aText) override { return SendTcpDataStr(aText); }

  std::string LocalAddress() const;
  uint16_t LocalPort() const;

  // Commands the reader dropped because too many waited (tests).
  int DroppedCommands() const { return FShared->Dropped.load(); }

 private:
  struct TShared {
    std::atomic<int> Waiting{0};
    std::atomic<int> Dropped{0};
  };
  class TReader;

  void OnConnectDone(uint64_t aGen, int aError);
  void OnConnectionLost(uint64_t aGen);
  void StopReader();

  TCommandEvent FOnCommand;
  const TMsgSenderConsts FConsts;
  std::string FHost;
  uint16_t FPort = 0;
  int FFd = -1;
  bool FConnected = false;
  uint64_t FGen = 0;  // main thread: the current connection's tag
  std::shared_ptr<TShared> FShared = std::make_shared<TShared>();
  // Posted reports hold this weakly: after the sender is gone they do nothing.
  vorel::TAliveGuard FAlive;
  std::unique_ptr<vorel::TSocketPoller> FPoller;
  std::unique_ptr<TReader> FReader;
};

}  // namespace talk::meet
