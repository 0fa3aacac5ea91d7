// The session driver's line protocol, shared by the driver and the programs
// that run it (integration tests, benchmarks): the hash it prints for a
// message text and the parsing of the lines it prints.
//
// Commands (stdin, one a line, fields separated by one space; the last
// field of "send" and "stream" may hold spaces):
//   login <email> <authnum>   device login at the gateway; the number is the
//                             one the loopback talk server "mails" (its
//                             "MAIL <email> <number>" line, set with --user)
//   resume <email>            start from the stored device registration
//                             (after a restart of the driver)
//   contact <talkid> <email> <name>   a known contact
//   open <alias> one|group|secret <talkid#email>[,<talkid#email>...]
//                             opens a room (a new group or secret room when
//                             no room of that alias exists yet)
//   send <alias|roomid> <text>
//   stream <alias|roomid> <count> <per-second> <prefix>
//                             sends "<prefix><n>" for n = 1..count (n padded
//                             to 6 digits) at that rate; 0: as fast as queued
//   wait-msgs <n>             answers "MSGS <n>" once n messages from others
//                             are stored (those of HAVE included)
//   wait-sent <n>             answers "SENT-ALL <n>" once n of this process's
//                             sends completed (sent or failed)
//   stored-hash on|off        off: STORED lines carry "-" for the hash, the
//                             driver neither decrypts nor hashes what it
//                             finds stored, and it looks for stored messages
//                             only when the session tells the chat list of a
//                             change (a benchmark that needs only the times:
//                             t is then that moment); on (the default): full
//                             checking, a look every 10 ms and around each
//                             piece of the session's main-thread work
//   has <alias|roomid>        whether the room is registered (HAS)
//   dump <alias|roomid>       the room's stored messages, oldest first
//   read <alias|roomid>       sends the read mark of the room's newest message
//   logout                    ends the session (the process stays)
//   quit                      ends the session and the process
//
// Lines printed (stdout):
//   READY                                 the process is up
//   LOGIN <code>                          the login's answer (0: signed in)
//   ACTIVE                                the notification channel is up
//   INACTIVE                              the session ended
//   HAVE <n>                              messages from others already stored
//                                         when the session started
//   ROOM <alias> <roomid>
//   INVITE <roomid> <from>                a secret-room invitation (accepted)
//   KEY <roomid>                          the room's key is set
//   QUEUED <roomid> <msgid> <t>           a send, t = CLOCK_MONOTONIC in µs
//   SENT <roomid> <msgid> OK|FAIL
//   STORED <roomid> <msgid> <seq> <hash> <t>   a message from someone else
//                                         stored: seq counts the room's
//                                         stored messages from others from
//                                         1, hash is TextHash of the
//                                         decrypted body ("-" after
//                                         "stored-hash off"), t as above
//   MSGS <n>  SENT-ALL <n>
//   READ <roomid> <date>                  the read mark went out
//   HAS <roomid> 1|0                      the room is registered, or not
//   DUMP <roomid> <seq> <msgid> <hash> <text>   then DUMP-END <roomid> <count>
//                                         (text, picture and file messages
//                                         count; a picture's text is its
//                                         thumbnail as a data: address)
//   ERROR <text>                          a command that failed (open, send
//                                         and stream need an active session;
//                                         the others are taken at any time)
//   BYE
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace vorel::test {

// The hash field of a STORED line after "stored-hash off".
inline constexpr const char* kNoHash = "-";

// FNV-1a, 64 bits, as 16 hex digits: enough to tell texts apart in a test.
inline std::string TextHash(const std::string& aText) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : aText) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// The text a "stream" sends as its n-th message.
inline std::string StreamText(const std::string& aPrefix, int aN) {
  char num[16];
  std::snprintf(num, sizeof num, "%06d", aN);
  return aPrefix + num;
}

inline std::vector<std::string> SplitWords(const std::string& aLine) {
  std::vector<std::string> out;
  std::istringstream in(aLine);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A "STORED" line.
struct TStoredLine {
  std::string RoomId, MsgId, Hash;
  int64_t Seq = 0;
  int64_t Micros = 0;
};

inline bool ParseStored(const std::string& aLine, TStoredLine& aOut) {
  const auto w = SplitWords(aLine);
  if (w.size() != 6 || w[0] != "STORED") return false;
  aOut.RoomId = w[1];
  aOut.MsgId = w[2];
  aOut.Seq = std::stoll(w[3]);
  aOut.Hash = w[4];
  aOut.Micros = std::stoll(w[5]);
  return true;
}

}  // namespace vorel::test
