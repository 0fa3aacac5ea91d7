// The loopback meeting server: the command server (JSON commands in framed
// 1024-byte blocks), the cast host (picture frames between participants)
// and the voice stream server (UDP), in one process for the tests.
//
//   meeting_server [--addr A] [--cmd-port 9021] [--cast-port 9022]
//                  [--stream-addr 127.0.0.2] [--stream-port 9023]
//                  [--seat-hold-ms 30000] [--max-users 62] [--data folder]
//
// With --data the server keeps what a site keeps across a restart in
// "<folder>/meeting_server.json" (tests/peers/common/state_file.h): the
// meetings with their ids, titles and seats, and the next meeting id, so that
// an id is never given to a second meeting. After a restart every seat is
// held as a lost connection's is: its user rejoins within --seat-hold-ms, or
// the seat is let go. Printed before READY: "STATE NEW <file>", "STATE
// LOADED <file> meetings <n>", "STATE UNREADABLE <file>: <why>; starting
// empty (set aside as ...)"; "STATE NOT SAVED <why>" when a write fails.
//
// Prints "READY" once all three listen, and one line per event the tests
// wait for ("MAKE <email> <meet> <stid>", "JOIN ...", "REJOIN ...",
// "EXIT ...", "PING <stid> <meet>", "RELAY ...", "UDPPORT ...", "LOST ...",
// "UDPPING <stid> <meet>" at a seat's first stream ping, "VOICE <stid>
// <meet> <receivers>" once a seat's first voice packet is relayed to others).
// Commands on stdin: "drop" closes every command connection (the seats are
// held for the rejoin), "refuse <code>" answers the next make or join with
// that result, "quit" ends.
//
// Choices where the client leaves the server free:
//  - The participant list (203) never holds its recipient: the client adds
//    every entry to its list of others. It goes to every participant after
//    each change of the meeting (make, join, rejoin, exit, a seat let go).
//  - A join notice (202 to the others) carries "Result" 0: the client reads
//    a non-zero result on 202 as the refusal of its own join.
//  - "DestSTID" 63 relays to every participant except the sender.
//  - A room message (300, 500) whose "STID" is not the sender's seat is
//    dropped ("FORGED <sub> <seat> <stid>"): receivers check rights against
//    that field.
//  - A rejoin (210, no STID) finds its seat by meeting id and e-mail; a seat
//    whose connection was lost is held for --seat-hold-ms (30 s), then let go
//    and its 204 sent to the others.
//  - The exit 204 is echoed to the leaver and the others; the server keeps
//    the connection open (the client closes it once it has handled the echo).
//  - Meeting ids run from 1000 up to 2^26 - 1, the most that the frame's
//    packed room field (meeting id << 6 | STID) carries; STIDs 1..62, so the
//    largest meeting has 62 participants (result 18 beyond).
//  - The stream server binds 127.0.0.2 (the client drops datagrams from
//    127.0.0.1); its endpoint for a participant is the source of that
//    participant's UDP ping or voice.
//  - A cast registration whose meeting, seat or wanted STID is unknown is
//    answered 220/221 with "Result" 11/12 when the registering seat has a
//    command connection, and the cast connection is closed.
//  - The download ping is one 1024-byte block (s_type 9, _flen 27), every 3 s.
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/common/state_file.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMagic = 0x564F5248;
constexpr size_t kBlock = 1024;
constexpr int kMaxMeetId = (1 << 26) - 1;

struct Options {
  std::string addr = "127.0.0.1";
  uint16_t cmdPort = 9021;
  uint16_t castPort = 9022;
  std::string streamAddr = "127.0.0.2";
  uint16_t streamPort = 9023;
  int seatHoldMs = 30000;
  int maxUsers = 62;
  std::string dataDir;
} gOpt;

std::mutex gOut;
void Say(const std::string& line) {
  std::lock_guard lock(gOut);
  std::cout << line << std::endl;
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void SetLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// UTF-8 to UTF-16LE bytes and back (the command payload's text form).
std::vector<uint8_t> ToUtf16Le(const std::string& s) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    uint32_t cp;
    int n;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c >> 5) == 6)
      cp = c & 0x1F, n = 2;
    else if ((c >> 4) == 14)
      cp = c & 0x0F, n = 3;
    else
      cp = c & 0x07, n = 4;
    for (int k = 1; k < n && i + size_t(k) < s.size(); ++k)
      cp = (cp << 6) | (uint8_t(s[i + size_t(k)]) & 0x3F);
    i += size_t(n);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}
std::string FromUtf16Le(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t u = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
      const uint32_t lo = uint32_t(p[i + 2]) | uint32_t(p[i + 3]) << 8;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    if (u < 0x80)
      out += char(u);
    else if (u < 0x800)
      out += char(0xC0 | (u >> 6)), out += char(0x80 | (u & 0x3F));
    else if (u < 0x10000)
      out += char(0xE0 | (u >> 12)), out += char(0x80 | ((u >> 6) & 0x3F)),
          out += char(0x80 | (u & 0x3F));
    else
      out += char(0xF0 | (u >> 18)), out += char(0x80 | ((u >> 12) & 0x3F)),
          out += char(0x80 | ((u >> 6) & 0x3F)), out += char(0x80 | (u & 0x3F));
  }
  return out;
}

std::vector<uint8_t> CommandFrame(const Json& j) {
  const std::vector<uint8_t> text = ToUtf16Le(j.dump());
  const size_t flen = 27 + text.size() + 2;
  std::vector<uint8_t> f((flen + kBlock - 1) / kBlock * kBlock, 0);
  SetLe32(f.data(), kMagic);
  SetLe32(f.data() + 4, uint32_t(flen));
  f[19] = 1;  // styControl
  std::copy(text.begin(), text.end(), f.begin() + 27);
  return f;
}

// Reads whole frames of 1024-byte blocks from a blocking socket; garbage
// blocks between frames are dropped. False at end of stream.
bool ReadFrame(tcp::socket& s, std::vector<uint8_t>& frame) {
  uint8_t block[kBlock];
  boost::system::error_code ec;
  for (;;) {
    asio::read(s, asio::buffer(block), ec);
    if (ec) return false;
    if (Le32(block) != kMagic) continue;
    const int32_t flen = int32_t(Le32(block + 4));
    if (flen < 27 || flen >= (1 << 20)) continue;
    frame.assign(block, block + kBlock);
    while (frame.size() < size_t(flen)) {
      asio::read(s, asio::buffer(block), ec);
      if (ec) return false;
      frame.insert(frame.end(), block, block + kBlock);
    }
    frame.resize(size_t(flen));
    return true;
  }
}

struct Conn {
  explicit Conn(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
  std::mutex wlock;
  std::atomic<bool> open{true};
  void Send(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(wlock);
    if (!open) return;
    boost::system::error_code ec;
    asio::write(sock, asio::buffer(bytes), ec);
  }
  void Send(const Json& j) { Send(CommandFrame(j)); }
  void Drop() {
    std::lock_guard lock(wlock);
    open = false;
    ::shutdown(sock.native_handle(), SHUT_RDWR);
  }
};

struct Seat {
  std::string email, name, realIp, peerIp;
  int stid = 0;
  std::shared_ptr<Conn> conn;  // null while held
  Clock::time_point lostAt;
  uint16_t udpPort = 0;
  bool hasUdp = false;
  bool voiceSaid = false;    // "VOICE" printed for this seat
  bool udpPingSaid = false;  // "UDPPING" printed for this seat
  udp::endpoint udpEp;
  std::shared_ptr<Conn> castUp;
};

struct Meeting {
  int id = 0;
  std::string title;
  std::map<int, Seat> seats;
};

std::mutex gLock;
std::map<int, Meeting> gMeetings;
int gNextMeet = 1000;
int gRefuseNext = 0;
std::vector<std::shared_ptr<Conn>> gConns;
// Download cast connections: (meeting, wanted STID) -> connections.
std::multimap<std::pair<int, int>, std::shared_ptr<Conn>> gCastDown;

// ---- The state file (--data)

std::string StateFile() {
  return gOpt.dataDir + "/meeting_server.json";
}
bool gCanSave = false;

// Locked. Writes the meetings after a change.
void Persist() {
  if (!gCanSave) return;
  Json meetings = Json::array();
  for (const auto& [id, m] : gMeetings) {
    Json seats = Json::array();
    for (const auto& [stid, seat] : m.seats)
      seats.push_back({{"stid", stid},
                       {"email", seat.email},
                       {"name", seat.name},
                       {"realip", seat.realIp},
                       {"peerip", seat.peerIp}});
    meetings.push_back({{"id", id}, {"title", m.title}, {"seats", std::move(seats)}});
  }
  const Json doc = {{"format", 1}, {"next", gNextMeet}, {"meetings", std::move(meetings)}};
  std::string why;
  if (!peers::WriteStateFile(StateFile(), doc.dump(), why)) Say("STATE NOT SAVED " + why);
}

// Before the servers start: the meetings of the last run, their seats held.
void LoadState() {
  std::string why;
  if (!peers::MakeStateFolder(gOpt.dataDir, why)) {
    Say("STATE NOT SAVED " + why);
    return;
  }
  Json doc;
  peers::TStateRead read = peers::ReadStateFile(StateFile(), doc, why);
  if (read == peers::TStateRead::Read) {
    try {
      std::map<int, Meeting> meetings;
      const auto next = doc.at("next").get<int>();
      if (doc.at("format").get<int>() != 1) throw std::runtime_error("another format");
      for (const Json& mj : doc.at("meetings")) {
        Meeting m;
        m.id = mj.at("id").get<int>();
        m.title = mj.at("title").get<std::string>();
        if (m.id < 1000 || m.id >= next || m.id > kMaxMeetId || meetings.count(m.id))
          throw std::runtime_error("meeting id " + std::to_string(m.id));
        for (const Json& sj : mj.at("seats")) {
          Seat seat;
          seat.stid = sj.at("stid").get<int>();
          if (seat.stid < 1 || seat.stid > 62 || m.seats.count(seat.stid))
            throw std::runtime_error("seat " + std::to_string(seat.stid));
          seat.email = sj.at("email").get<std::string>();
          seat.name = sj.at("name").get<std::string>();
          seat.realIp = sj.at("realip").get<std::string>();
          seat.peerIp = sj.at("peerip").get<std::string>();
          seat.lostAt = Clock::now();  // held for the rejoin, as a lost connection's
          m.seats[seat.stid] = std::move(seat);
        }
        if (!m.seats.empty()) meetings[m.id] = std::move(m);
      }
      gMeetings = std::move(meetings);
      gNextMeet = next;
      Say("STATE LOADED " + StateFile() + " meetings " + std::to_string(gMeetings.size()));
    } catch (const std::exception& e) {
      why = e.what();
      read = peers::TStateRead::Unreadable;
    }
  }
  gCanSave = true;
  if (read == peers::TStateRead::Missing) Say("STATE NEW " + StateFile());
  if (read == peers::TStateRead::Unreadable) {
    const std::string aside = peers::SetStateFileAside(StateFile());
    gCanSave = !aside.empty();
    Say("STATE UNREADABLE " + StateFile() + ": " + why + "; starting empty " +
        (gCanSave ? "(set aside as " + aside + ")"
                  : "(it could not be set aside: nothing is saved)"));
  }
}

Json Reply(int cmd, int result) {
  Json j;
  j["CMD"] = cmd;
  j["Result"] = result;
  return j;
}

// Locked. The list for each participant, without the participant itself.
void SendJoinLists(Meeting& m) {
  for (auto& [stid, seat] : m.seats) {
    if (!seat.conn) continue;
    Json list = Json::array();
    for (auto& [other, o] : m.seats) {
      if (other == stid) continue;
      list.push_back(Json{{"UEmail", o.email},
                          {"UName", o.name},
                          {"URealIP", o.realIp},
                          {"UPeerIP", o.peerIp},
                          {"STID", o.stid}});
    }
    Json j;
    j["CMD"] = 203;
    j["JoinCount"] = list.size();
    j["JoinList"] = list;
    seat.conn->Send(j);
  }
}

void SendToOthers(Meeting& m, int except, const Json& j) {
  for (auto& [stid, seat] : m.seats)
    if (stid != except && seat.conn) seat.conn->Send(j);
}

int FreeStid(const Meeting& m) {
  for (int s = 1; s <= std::min(gOpt.maxUsers, 62); ++s)
    if (!m.seats.count(s)) return s;
  return 0;
}

Json AcceptedReply(int cmd, const Meeting& m, const Seat& s) {
  Json j = Reply(cmd, 0);
  j["UName"] = s.name;
  j["UEmail"] = s.email;
  j["URealIP"] = s.realIp;
  j["MeetID"] = m.id;
  j["STID"] = s.stid;
  j["StreamSvrIP"] = gOpt.streamAddr;
  j["StreamSvrPort"] = gOpt.streamPort;
  j["MeetTitle"] = m.title;
  return j;
}

std::string Str(const Json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int Int(const Json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// Locked. The seat that lost its connection, or was let go, leaves.
void RemoveSeat(Meeting& m, int stid) {
  const std::string email = m.seats[stid].email;
  m.seats.erase(stid);
  Json j;
  j["CMD"] = 204;
  j["STID"] = stid;
  j["UEmail"] = email;
  SendToOthers(m, 0, j);
  SendJoinLists(m);
  Persist();
}

void HandleCommand(const std::shared_ptr<Conn>& c, const Json& j, int& meetId, int& stid) {
  const int cmd = Int(j, "CMD");
  std::lock_guard lock(gLock);
  if (cmd == 200 || cmd == 202) {
    if (gRefuseNext) {
      c->Send(Reply(cmd, gRefuseNext));
      Say("REFUSED " + std::to_string(cmd) + " " + std::to_string(gRefuseNext));
      gRefuseNext = 0;
      return;
    }
    Meeting* m = nullptr;
    if (cmd == 200) {
      if (gNextMeet > kMaxMeetId) {
        c->Send(Reply(cmd, 17));
        return;
      }
      m = &gMeetings[gNextMeet];
      m->id = gNextMeet++;
      m->title = Str(j, "MeetTitle");
    } else {
      auto it = gMeetings.find(Int(j, "MeetID"));
      if (it == gMeetings.end()) {
        c->Send(Reply(cmd, 14));
        return;
      }
      m = &it->second;
      for (auto& [s, seat] : m->seats) {
        if (seat.email != Str(j, "UEmail")) continue;
        if (seat.conn) {
          c->Send(Reply(cmd, 2));
          return;
        }
        RemoveSeat(*m, s);  // a held seat of the same user gives way
        break;
      }
    }
    const int s = FreeStid(*m);
    if (!s) {
      c->Send(Reply(cmd, 18));
      return;
    }
    Seat& seat = m->seats[s];
    seat.email = Str(j, "UEmail");
    seat.name = Str(j, "UName");
    seat.realIp = Str(j, "URealIP");
    seat.peerIp = c->sock.remote_endpoint().address().to_string();
    seat.stid = s;
    seat.conn = c;
    meetId = m->id;
    stid = s;
    c->Send(AcceptedReply(cmd, *m, seat));
    if (cmd == 202) {
      Json notice = Reply(202, 0);
      notice["UName"] = seat.name;
      notice["UEmail"] = seat.email;
      notice["URealIP"] = seat.realIp;
      notice["MeetID"] = m->id;
      notice["STID"] = s;
      SendToOthers(*m, s, notice);
    }
    SendJoinLists(*m);
    // Kept before it is told: a test that stops the server on this line
    // finds the seat in the state file.
    Persist();
    Say(std::string(cmd == 200 ? "MAKE " : "JOIN ") + seat.email + " " + std::to_string(m->id) +
        " " + std::to_string(s));
    return;
  }
  if (cmd == 210) {
    auto it = gMeetings.find(Int(j, "MeetID"));
    Seat* found = nullptr;
    if (it != gMeetings.end())
      for (auto& [s, seat] : it->second.seats)
        if (seat.email == Str(j, "UEmail")) found = &seat;
    if (!found) {
      c->Send(Reply(210, 16));
      Say("REJOIN-REFUSED " + Str(j, "UEmail"));
      return;
    }
    if (found->conn && found->conn != c) found->conn->Drop();
    found->conn = c;
    meetId = it->first;
    stid = found->stid;
    c->Send(Reply(210, 0));
    Say("REJOIN " + found->email + " " + std::to_string(meetId) + " " + std::to_string(stid));
    SendJoinLists(it->second);
    return;
  }
  auto it = gMeetings.find(meetId);
  if (it == gMeetings.end()) return;  // not in a meeting: nothing else is accepted
  Meeting& m = it->second;
  switch (cmd) {
    case 204:
    case 900: {
      Json echo;
      echo["CMD"] = 204;
      echo["STID"] = stid;
      echo["UEmail"] = m.seats[stid].email;
      for (auto& [s, seat] : m.seats)
        if (seat.conn) seat.conn->Send(echo);
      const std::string exited =
          "EXIT " + m.seats[stid].email + " " + std::to_string(meetId) + " " + std::to_string(stid);
      m.seats.erase(stid);
      SendJoinLists(m);
      if (m.seats.empty()) gMeetings.erase(it);
      Persist();
      Say(exited);
      meetId = 0;
      stid = 0;
      return;
    }
    case 230:
      m.seats[stid].udpPort = uint16_t(Int(j, "UdpBoundPort"));
      Say("UDPPORT " + std::to_string(stid) + " " + std::to_string(Int(j, "UdpBoundPort")));
      return;
    case 300:
    case 500: {
      const int dest = Int(j, "DestSTID");
      if (Int(j, "STID") != stid) {
        // Relayed only in the sender's own name: the receivers check rights
        // against this field.
        Say("FORGED " + std::to_string(Int(j, "SubCMD")) + " " + std::to_string(stid) + " " +
            std::to_string(Int(j, "STID")));
        return;
      }
      Say("RELAY " + std::to_string(Int(j, "SubCMD")) + " " + std::to_string(stid) + " " +
          std::to_string(dest));
      if (dest == 63) {
        SendToOthers(m, stid, j);
      } else if (auto d = m.seats.find(dest); d != m.seats.end() && d->second.conn) {
        d->second.conn->Send(j);
      }
      return;
    }
    case 700:
      Say("PING " + std::to_string(stid) + " " + std::to_string(meetId));
      return;
    default:
      Say("IGNORED " + std::to_string(cmd));
  }
}

void CommandConnection(std::shared_ptr<Conn> c) {
  int meetId = 0, stid = 0;
  std::vector<uint8_t> frame;
  while (ReadFrame(c->sock, frame)) {
    const std::string text = FromUtf16Le(frame.data() + 27, frame.size() - 27);
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) {
      Say("BADJSON");
      continue;
    }
    HandleCommand(c, j, meetId, stid);
  }
  c->open = false;
  std::lock_guard lock(gLock);
  auto it = gMeetings.find(meetId);
  if (it != gMeetings.end()) {
    auto s = it->second.seats.find(stid);
    if (s != it->second.seats.end() && s->second.conn == c) {
      s->second.conn = nullptr;
      s->second.lostAt = Clock::now();
      Say("LOST " + std::to_string(stid) + " " + std::to_string(meetId));
    }
  }
}

// Lets go the seats held longer than --seat-hold-ms.
void Reaper() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(gLock);
    for (auto it = gMeetings.begin(); it != gMeetings.end();) {
      std::vector<int> gone;
      for (auto& [s, seat] : it->second.seats)
        if (!seat.conn && Clock::now() - seat.lostAt > std::chrono::milliseconds(gOpt.seatHoldMs))
          gone.push_back(s);
      for (int s : gone) {
        Say("RELEASED " + std::to_string(s) + " " + std::to_string(it->first));
        RemoveSeat(it->second, s);
      }
      if (it->second.seats.empty()) {
        it = gMeetings.erase(it);
        Persist();
      } else {
        it = std::next(it);
      }
    }
  }
}

void CastConnection(std::shared_ptr<Conn> c) {
  uint8_t reg[29];
  boost::system::error_code ec;
  asio::read(c->sock, asio::buffer(reg), ec);
  if (ec || Le32(reg) != kMagic || (reg[19] != 6 && reg[19] != 7)) {
    c->Drop();
    return;
  }
  const uint32_t roomid = Le32(reg + 8);
  const int meetId = int(roomid >> 6), stid = int(roomid & 63), wanted = reg[12];
  const bool up = reg[19] == 6;
  {
    std::lock_guard lock(gLock);
    auto m = gMeetings.find(meetId);
    Seat* seat = nullptr;
    if (m != gMeetings.end())
      if (auto s = m->second.seats.find(stid); s != m->second.seats.end()) seat = &s->second;
    const bool ok = seat && (up || m->second.seats.count(wanted));
    Json j = Reply(up ? 220 : 221, ok ? 0 : (up ? 11 : 12));
    if (!up) j["DestSTID"] = wanted;
    if (seat && seat->conn) seat->conn->Send(j);
    Say(std::string(up ? "CASTUP " : "CASTDN ") + std::to_string(stid) + " " +
        std::to_string(wanted) + (ok ? " OK" : " REFUSED"));
    if (!ok) {
      c->Drop();
      return;
    }
    if (up)
      seat->castUp = c;
    else
      gCastDown.emplace(std::make_pair(meetId, wanted), c);
  }
  if (!up) {
    // Download: the server only writes; a ping block every 3 s.
    std::vector<uint8_t> ping(kBlock, 0);
    SetLe32(ping.data(), kMagic);
    SetLe32(ping.data() + 4, 27);
    ping[19] = 9;
    while (c->open) {
      c->Send(ping);
      for (int i = 0; i < 30 && c->open; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return;
  }
  std::vector<uint8_t> frame;
  while (ReadFrame(c->sock, frame)) {
    if (frame[19] != 3 && frame[19] != 5) continue;  // pings and the rest
    frame.resize((frame.size() / kBlock + 1) * kBlock, 0);
    std::lock_guard lock(gLock);
    auto range = gCastDown.equal_range({meetId, stid});
    for (auto it = range.first; it != range.second; ++it) it->second->Send(frame);
  }
}

void StreamServer(udp::socket& sock) {
  std::map<udp::endpoint, std::vector<uint8_t>> partial;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    udp::endpoint from;
    boost::system::error_code ec;
    const size_t n = sock.receive_from(asio::buffer(buf), from, 0, ec);
    if (ec) continue;
    auto& acc = partial[from];
    acc.insert(acc.end(), buf.begin(), buf.begin() + long(n));
    if (acc.size() < 27 || Le32(acc.data()) != kMagic) {
      if (acc.size() >= 27 || (acc.size() >= 4 && Le32(acc.data()) != kMagic)) acc.clear();
      continue;
    }
    const size_t flen = Le32(acc.data() + 4);
    if (flen > 65536) {
      acc.clear();
      continue;
    }
    if (acc.size() < flen) continue;
    std::vector<uint8_t> frame(acc.begin(), acc.begin() + long(flen));
    acc.clear();
    const uint32_t roomid = Le32(frame.data() + 8);
    const int meetId = int(roomid >> 6), stid = int(roomid & 63);
    std::vector<udp::endpoint> targets;
    {
      std::lock_guard lock(gLock);
      auto m = gMeetings.find(meetId);
      if (m == gMeetings.end()) continue;
      auto s = m->second.seats.find(stid);
      if (s == m->second.seats.end()) continue;
      s->second.udpEp = from;
      s->second.hasUdp = true;
      if (frame[19] == 4) {  // styUDPPing: the endpoint is known now
        if (!s->second.udpPingSaid) {
          s->second.udpPingSaid = true;
          Say("UDPPING " + std::to_string(stid) + " " + std::to_string(meetId));
        }
        continue;
      }
      if (frame[19] != 2) continue;
      for (auto& [o, seat] : m->second.seats)
        if (o != stid && seat.hasUdp) targets.push_back(seat.udpEp);
      if (!targets.empty() && !s->second.voiceSaid) {
        s->second.voiceSaid = true;
        Say("VOICE " + std::to_string(stid) + " " + std::to_string(meetId) + " " +
            std::to_string(targets.size()));
      }
    }
    for (const auto& t : targets) sock.send_to(asio::buffer(frame), t, 0, ec);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--addr")
      gOpt.addr = v;
    else if (k == "--cmd-port")
      gOpt.cmdPort = uint16_t(std::stoi(v));
    else if (k == "--cast-port")
      gOpt.castPort = uint16_t(std::stoi(v));
    else if (k == "--stream-addr")
      gOpt.streamAddr = v;
    else if (k == "--stream-port")
      gOpt.streamPort = uint16_t(std::stoi(v));
    else if (k == "--seat-hold-ms")
      gOpt.seatHoldMs = std::stoi(v);
    else if (k == "--max-users")
      gOpt.maxUsers = std::stoi(v);
    else if (k == "--data")
      gOpt.dataDir = v;
  }
  if (!gOpt.dataDir.empty()) LoadState();
  asio::io_context io;
  const auto addr = asio::ip::make_address(gOpt.addr);
  tcp::acceptor cmd(io, tcp::endpoint(addr, gOpt.cmdPort));
  tcp::acceptor cast(io, tcp::endpoint(addr, gOpt.castPort));
  udp::socket stream(io, udp::endpoint(asio::ip::make_address(gOpt.streamAddr), gOpt.streamPort));
  // The peer's threads run until the process ends (stdin closed, "quit" or
  // a signal); nothing is freed before that.
  std::vector<std::thread> threads;
  auto acceptLoop = [&threads](tcp::acceptor& acc, bool isCmd) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(acc.get_executor());
      acc.accept(s, ec);
      if (ec) continue;
      auto c = std::make_shared<Conn>(std::move(s));
      std::thread t;
      if (isCmd) {
        {
          std::lock_guard lock(gLock);
          gConns.push_back(c);
        }
        t = std::thread(CommandConnection, c);
      } else {
        t = std::thread(CastConnection, c);
      }
      t.detach();
    }
  };
  threads.emplace_back([&] { acceptLoop(cmd, true); });
  threads.emplace_back([&] { acceptLoop(cast, false); });
  threads.emplace_back([&] { StreamServer(stream); });
  threads.emplace_back(Reaper);
  Say("READY");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line == "drop") {
      std::lock_guard lock(gLock);
      for (auto& c : gConns) c->Drop();
      gConns.clear();
      Say("DROPPED");
    } else if (line.rfind("refuse ", 0) == 0) {
      std::lock_guard lock(gLock);
      gRefuseNext = std::stoi(line.substr(7));
      Say("REFUSE-NEXT " + line.substr(7));
    }
  }
  std::fflush(stdout);
  std::_Exit(0);
}
