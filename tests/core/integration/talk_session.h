// Two accounts signed in to the loopback talk server: the sessions it is
// started with, and each account's store as the session manager leaves it
// after a login, so that agents speak the server's API (the seven headers
// and the encrypted envelope).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/account/client_setting.h"
#include "comm/agents/agent.h"
#include "core/sync/sync_msg_parser.h"
#include "tests/core/db/db_test_util.h"
#include "tests/support/peer_process.h"

namespace talk::testing {

inline constexpr int kApiPort = 7088;
inline constexpr const char* kA = "TA#a@x.com";
inline constexpr const char* kB = "TB#b@x.com";

struct Account {
  const char* TalkId;
  const char* UserId;
  const char* StId;
  const char* Ticket;
  const char* Key;
  std::string SessionArg() const {
    return std::string(TalkId) + "," + StId + "," + Ticket + "," + Key + "," + UserId;
  }
};
inline const Account kAccountA{"TA", "a@x.com", "SA", "TKA", "aaaaaaaaaaaaaaaa"};
inline const Account kAccountB{"TB", "b@x.com", "SB", "TKB", "bbbbbbbbbbbbbbbb"};
// B's database, on B's device.
inline const DbAccount kDbAccountB{
    .TalkId = kAccountB.TalkId, .UUID = "uuid-b", .UserId = kAccountB.UserId};

// The talk server on a free loopback address with A's and B's sessions and
// its scripting requests on.
inline std::unique_ptr<vorel::test::PeerProcess> StartTalkServer(std::string& aAddress,
                                                                 int aPageSize = 100) {
  return vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [aPageSize](const std::string& aAddr) {
        return std::vector<std::string>{"--address",
                                        aAddr,
                                        "--control",
                                        "--page",
                                        std::to_string(aPageSize),
                                        "--session",
                                        kAccountA.SessionArg(),
                                        "--session",
                                        kAccountB.SessionArg()};
      },
      aAddress);
}

// An account's store after a login.
struct SignedIn {
  SignedIn(const std::string& aFolder, const std::string& aHost, const Account& aAcc) {
    std::filesystem::create_directories(aFolder);
    Setting = std::make_unique<TTalkClientSetting>(aFolder, aFolder + "docs/");
    TTalkClientSetting& s = *Setting;
    s.setActiveTalkClient(aAcc.UserId);
    s.BeginUpdate();
    s.setPubDev(0);
    s.setTalkHost(aHost);
    s.setTalkId(aAcc.TalkId);
    s.setUserId(aAcc.UserId);
    s.setLastSTID(aAcc.StId);
    s.setSessKey(aAcc.Key);
    s.setServiceTicket(aAcc.Ticket);
    s.EndUpdate();
  }
  // The agent's identity and envelope; failed requests rest only briefly
  // (a failure here is a test failure, not a server to spare).
  void Bind(TClientBaseAgent& aAgent) const {
    using namespace std::chrono_literals;
    aAgent.FTalkID = Setting->getTalkId();
    aAgent.FUserID = Setting->getUserId();
    aAgent.FStID = Setting->getLastSTID();
    aAgent.FWaits.FailRestBase = 10ms;
    aAgent.FWaits.FailRestSpread = 10ms;
    Setting->BindAgentClient(aAgent.RestClient());
  }
  std::unique_ptr<TTalkClientSetting> Setting;
};

// B's room registry, as far as the sync parser asks it.
class BRooms : public ISyncChatRoomMgr {
 public:
  std::string MyTalkUserId() const override { return kB; }
  std::string MyUserName() const override { return "B"; }
};

}  // namespace talk::testing
