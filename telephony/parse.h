// The event-line classifier: turns each line of the telephony event server
// into the event code that decides which event the control fires.
#pragma once

#include <string_view>

namespace halvex {

// Event codes. The keyword spellings (MEMBERSTAUS included) are the server's.
enum EEventCode : int {
  ecOther = 0,
  ecCmdResult = 1,  // "CMDRESULT"
  ecMemberList = 100,
  ecMemberOut = 101,
  ecMemberStatus = 102,  // "MEMBERSTAUS"
  ecAgentList = 103,
  ecCallerInfo = 201,
  ecCallList = 202,
  ecCallOut = 203,
  ecCallStatus = 204,
  ecChannelList = 301,
  ecChannelOut = 302,
  ecChannelStatus = 303,
  ecQueueStatus = 401,
  ecQueueList = 402,
  ecRingEvent = 501,
  ecPeerEntryEvent = 601,
  ecPeerStatusEvent = 602,
  ecPeerInfo = 603,
  ecLoginResult = 700,
  ecNetworkError = 701,  // posted when the receive thread ends; never parsed
  ecResult = 901,        // "RESULT:" line without any "|"
};

// Stateless; the receive thread keeps one for its lifetime.
class CParse {
 public:
  // A line with a "|" is a record only when a second "|" follows; its code
  // comes from the text before the first "|", compared byte for byte. A line
  // without "|" is a command answer when it starts with "RESULT:".
  static int ParseEventCode(std::string_view line);
};

}  // namespace halvex
