/*
 * Classifies a line by its leading keyword, looked up row by row in a constant table, and gives
 * ecOther for whatever it does not recognise.
 */
#include "telephony/parse.h"

namespace halvex {
namespace {

struct TKeyword {
  std::string_view name;
  int code;
};

// A code without a row here, such as ecNetworkError, never comes out of the lookup.
constexpr TKeyword kKeywords[] = {
    {"MEMBERLIST", ecMemberList},
    {"MEMBEROUT", ecMemberOut},
    {"MEMBERSTAUS", ecMemberStatus},
    {"AGENTLIST", ecAgentList},
    {"CALLERINFO", ecCallerInfo},
    {"CALLLIST", ecCallList},
    {"CALLOUT", ecCallOut},
    {"CALLSTATUS", ecCallStatus},
    {"CHANNELLIST", ecChannelList},
    {"CHANNELOUT", ecChannelOut},
    {"CHANNELSTATUS", ecChannelStatus},
    {"QUEUESTATUS", ecQueueStatus},
    {"QUEUELIST", ecQueueList},
    {"RINGEVENT", ecRingEvent},
    {"PEERENTRYEVENT", ecPeerEntryEvent},
    {"PEERSTATUSEVENT", ecPeerStatusEvent},
    {"PEERINFO", ecPeerInfo},
    {"LOGINRESULT", ecLoginResult},
    {"CMDRESULT", ecCmdResult},
};

}  // namespace

int CParse::ParseEventCode(std::string_view line) {
  std::size_t bar = line.find('|');
  if (bar == std::string_view::npos) return line.starts_with("RESULT:") ? ecResult : ecOther;
  // The two bars may touch: "CALLOUT||" goes on to give 203, while "CALLOUT|1" stops here as
  // ecOther.
  if (line.find('|', bar + 1) == std::string_view::npos) return ecOther;
  std::string_view keyword = line.substr(0, bar);
  for (const auto& k : kKeywords)
    if (k.name == keyword) return k.code;
  return ecOther;
}

}  // namespace halvex
