// Notifications per second through the whole channel: the loopback talk
// server (Beast) encrypts and sends a batch, the client's receive thread
// frames it, the queue hands each payload to the main thread, and the agent
// decrypts it and parses the JSON before the session's handler sees it.
//
// Arg: notification size in bytes of JSON (small ones are typical: "im" and
// "pa" notices are well under 100 bytes).
#include <benchmark/benchmark.h>

#include <string>

#include "comm/agents/client_noti_rcv_agent.h"
#include "tests/comm/noti/talk_server_peer.h"
#include "tests/support/hand_pumped_invoker.h"

namespace {

using namespace std::chrono_literals;
using namespace talk::test;

void BM_NotificationsToMainThread(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int batch = 1000;
  vorel::THandPumpedInvoker main;
  TalkServerPeer server;
  if (!server.Start()) {
    state.SkipWithError("talk server did not start");
    return;
  }
  std::string json = R"({"notitype":"im","pad":")";
  json += std::string(size > json.size() + 2 ? size - json.size() - 2 : 0, 'x') + "\"}";
  size_t received = 0;
  bool connected = false;
  {
    talk::TClientNotiRcvAgent agent(nullptr, kNotiPort, server.Address());
    agent.SetTalkID(kTalkID);
    agent.SetStID(kStID);
    agent.OnRequireSessKey = [](talk::TClientNotiRcvAgent*, std::string& a, std::string& k) {
      a = MakeAuthenticator();
      k = kSessKey;
    };
    agent.OnNotiConnected = [&](talk::TClientNotiRcvAgent*) { connected = true; };
    agent.OnNotiMsg = [&](talk::TClientNotiRcvAgent*, const talk::TJson&) { ++received; };
    agent.SetActive(true);
    if (!main.PumpUntil([&] { return connected; }, 20s)) {
      state.SkipWithError("no connection");
      return;
    }
    for (auto _ : state) {
      const size_t target = received + batch;
      if (server.Noti(json, batch) != 1) {
        state.SkipWithError("control request failed");
        break;
      }
      if (!main.PumpUntil([&] { return received >= target; }, 60s)) {
        state.SkipWithError("notifications stopped arriving");
        break;
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(received));
  state.SetBytesProcessed(static_cast<int64_t>(received * json.size()));
}
BENCHMARK(BM_NotificationsToMainThread)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
