// The loopback telephony event server: accepts the control's connections,
// prints every line it receives, and plays a script per connection.
//
//   telephony_event_server --address 127.0.0.N [--port 7700] [--plain]
//       [--deadline-ms 20000] [--key-table 3719462851] --step STEP ...
//
// Output (one line each, flushed): READY, BIND FAILED, ACCEPT <n>,
// RECV <line> (unscrambled unless --plain or the line was not scrambled;
// bytes outside printable ASCII as \xNN), EOF, CLOSED, DONE, TIMEOUT,
// WAIT FAILED <text>.
//
// Steps, run in order for each connection; "next" starts the next
// connection's script (a connection past the last script reuses it):
//   wait:TEXT        until a received line equals TEXT
//   waiteof          until the control closes
//   send[+MOD...]:TEXT   MOD: plain | enc (override --plain), lf (default),
//                    crlf | cr | nul | none (the line end), split (three
//                    writes 30 ms apart)
//   sleep:MS
//   halfclose        stop sending (FIN), keep reading
//   close            graceful close
//   reset            close with an RST
//   stopread         read no more (the socket stays open)
// The whole run ends by itself after --deadline-ms.
#include <openssl/evp.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telephony/key_table.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Plays scripted connections on a single-threaded asio loop, one connection at a time. Options
// become one step list per connection; the server accepts a socket, gives it to a session and
// accepts again only when that session reports that it is done. Within a session a read loop
// collects lines while a step runner works through the script, and the two meet where a waiting
// step is checked against the received lines. The key table is global and must be filled in before
// the loop starts. A deadline timer stops the loop if the scripts do not finish.
constexpr unsigned short kStandardPort = 7700;

void Print(const std::string& line) {
  std::cout << line << std::endl;
}

std::string Escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // The backslash is escaped too, as \x5C, so an escaped byte can't be confused with literal
    // text in the output.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // Five bytes hold the backslash, the x, two hex digits and the terminating NUL.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// OpenSSL's strict Base64, so that a mistake in the control's own codec shows.
std::optional<std::string> B64Decode(const std::string& text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "QQ==" gives n
  // = 3, less 2 for the padding, leaving the single byte "A".
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string B64Encode(const std::string& bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes; the resize below drops that NUL again.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

halvex::TKeyTable gKeys = halvex::kDefaultKeyTable;

// Encodes to Base64, subtracts the repeating key digits from the characters, and encodes the
// result again, since the subtraction can leave the Base64 alphabet. With keys starting 3, 7, 1,
// 9, "A" becomes "QQ==", then "NJ<4", then "Tko8NA==".
std::string Scramble(const std::string& clear) {
  std::string first = B64Encode(clear);
  for (std::size_t i = 0; i < first.size(); ++i)
    first[i] = static_cast<char>(static_cast<unsigned char>(first[i]) - gKeys[i % gKeys.size()]);
  return B64Encode(first);
}

// Undoes Scramble in reverse order, adding the key digits back between the two decodes. It returns
// nothing if either layer is not valid Base64, which Record takes as a line that was not
// scrambled.
std::optional<std::string> Unscramble(const std::string& line) {
  auto middle = B64Decode(line);
  if (!middle) return std::nullopt;
  for (std::size_t i = 0; i < middle->size(); ++i)
    (*middle)[i] =
        static_cast<char>(static_cast<unsigned char>((*middle)[i]) + gKeys[i % gKeys.size()]);
  return B64Decode(*middle);
}

struct TStep {
  std::string verb;
  std::vector<std::string> mods;
  std::string arg;
};

// Splits at the first colon only, so the text may itself hold colons and plus signs:
// "send+enc+split:A+B:C" gives the verb "send", the mods "enc" and "split", and the argument
// "A+B:C".
TStep ParseStep(const std::string& text) {
  TStep s;
  std::size_t colon = text.find(':');
  std::string head = text.substr(0, colon);
  if (colon != std::string::npos) s.arg = text.substr(colon + 1);
  std::size_t plus;
  while ((plus = head.rfind('+')) != std::string::npos) {
    // The modifiers are peeled off from the right, so each goes to the front to keep the written
    // order.
    s.mods.insert(s.mods.begin(), head.substr(plus + 1));
    head.erase(plus);
  }
  s.verb = head;
  return s;
}

bool Has(const TStep& s, const char* mod) {
  for (const auto& m : s.mods)
    if (m == mod) return true;
  return false;
}

struct TOptions {
  std::string address;
  unsigned short port = kStandardPort;
  bool plain = false;
  int deadlineMs = 20000;
  // Starts with one empty script, so that a --step before the first "next" has a list to go into.
  std::vector<std::vector<TStep>> scripts{1};
};

// One connection and its script. Pending handlers hold a shared pointer to the session, which
// keeps it alive, so it must be created through make_shared. At most one read is outstanding, and
// one step runs at a time, which lets "sleep" and split sends share the timer.
class CSession : public std::enable_shared_from_this<CSession> {
 public:
  CSession(tcp::socket socket, std::vector<TStep> script, bool plain, std::function<void()> done)
      : m_Socket(std::move(socket)),
        m_Timer(m_Socket.get_executor()),
        m_Script(std::move(script)),
        m_bPlain(plain),
        m_Done(std::move(done)) {}

  void Start() {
    Read();
    Next();
  }

 private:
  void Read() {
    auto self = shared_from_this();
    m_Socket.async_read_some(asio::buffer(m_Buf),
                             [this, self](boost::system::error_code ec, std::size_t n) {
                               // Any read error counts as the end of input, a reset as well as a
                               // clean close. If this side closed the socket, the aborted read
                               // prints no EOF.
                               if (ec) {
                                 if (!m_bClosed) Print("EOF");
                                 m_bEof = true;
                                 CheckWait();
                                 MaybeFinish();
                                 return;
                               }
                               // After "stopread" the read already under way may still complete;
                               // its bytes are dropped and no further read is started.
                               if (!m_bReading) return;
                               m_Pending.append(m_Buf, n);
                               std::size_t pos;
                               // One read may carry several lines or part of one: "AB\r\nC"
                               // records "AB" and leaves "C" pending until its line feed arrives.
                               while ((pos = m_Pending.find('\n')) != std::string::npos) {
                                 std::string line = m_Pending.substr(0, pos);
                                 m_Pending.erase(0, pos + 1);
                                 if (!line.empty() && line.back() == '\r') line.pop_back();
                                 Record(line);
                               }
                               CheckWait();
                               Read();
                             });
  }

  void Record(const std::string& raw) {
    std::string text = raw;
    if (!m_bPlain)
      if (auto clear = Unscramble(raw)) text = *clear;
    m_Received.push_back(text);
    Print("RECV " + Escape(text));
  }

  // Matches the waiting step against lines not yet consumed. Lines that don't match are passed
  // over for good: after A, B, C, a wait for B leaves only C for the next wait. "waiteof" consumes
  // whatever has arrived and stays until the end of input.
  void CheckWait() {
    if (!m_Waiting) return;
    for (; m_nConsumed < m_Received.size(); ++m_nConsumed) {
      if (m_Waiting->verb == "wait" && m_Received[m_nConsumed] == m_Waiting->arg) {
        ++m_nConsumed;
        // Cleared before Next, which may store the following wait in the same member.
        m_Waiting.reset();
        Next();
        return;
      }
    }
    // Reached only after the remaining lines were tried, so a match that came just before the end
    // still counts. A failed wait is printed and the script goes on.
    if (m_bEof) {
      if (m_Waiting->verb != "waiteof") Print("WAIT FAILED " + m_Waiting->arg);
      m_Waiting.reset();
      Next();
    }
  }

  void Next() {
    auto self = shared_from_this();
    // Steps after a "close" or "reset" are not run, as the socket is gone.
    if (m_nStep >= m_Script.size() || m_bClosed) {
      m_bScriptDone = true;
      MaybeFinish();
      return;
    }
    const TStep& s = m_Script[m_nStep++];
    if (s.verb == "wait" || s.verb == "waiteof") {
      m_Waiting = s;
      // The awaited line may already be in m_Received, with no further read to trigger the check,
      // so one is queued here. Posting it also avoids recursion from CheckWait into Next and back.
      asio::post(m_Socket.get_executor(), [this, self] { CheckWait(); });
    } else if (s.verb == "send") {
      Send(s);
    } else if (s.verb == "sleep") {
      m_Timer.expires_after(std::chrono::milliseconds(std::atoi(s.arg.c_str())));
      m_Timer.async_wait([this, self](boost::system::error_code) { Next(); });
    } else if (s.verb == "halfclose") {
      boost::system::error_code ec;
      m_Socket.shutdown(tcp::socket::shutdown_send, ec);
      Next();
    } else if (s.verb == "close" || s.verb == "reset") {
      boost::system::error_code ec;
      // A zero linger time makes close() send an RST. The shutdown is left to the other branch
      // because it would send a FIN first.
      if (s.verb == "reset")
        m_Socket.set_option(asio::socket_base::linger(true, 0), ec);
      else
        m_Socket.shutdown(tcp::socket::shutdown_both, ec);
      m_Socket.close(ec);
      // Set before the aborted read's handler can run, so that handler sees that the close was
      // made here.
      m_bClosed = true;
      Print("CLOSED");
      Next();
    } else if (s.verb == "stopread") {
      m_bReading = false;
      Next();
    } else {
      Print("BAD STEP " + s.verb);
      Next();
    }
  }

  void Send(const TStep& s) {
    // "enc" wins over "plain" if both are given; with neither, the --plain option decides.
    bool plain = Has(s, "enc") ? false : Has(s, "plain") ? true : m_bPlain;
    std::string bytes = plain ? s.arg : Scramble(s.arg);
    if (Has(s, "crlf"))
      bytes += "\r\n";
    else if (Has(s, "cr"))
      bytes += "\r";
    else if (Has(s, "nul"))
      bytes += std::string(1, '\0');
    else if (!Has(s, "none"))
      bytes += "\n";
    m_Chunks.clear();
    // The line end is part of what is split, and the last chunk takes the remainder: 10 bytes go
    // out as 3, 3 and 4. Fewer than 3 bytes are sent whole.
    if (Has(s, "split") && bytes.size() >= 3) {
      std::size_t third = bytes.size() / 3;
      m_Chunks = {bytes.substr(0, third), bytes.substr(third, third), bytes.substr(2 * third)};
    } else {
      m_Chunks = {bytes};
    }
    WriteChunk(0);
  }

  // Sends chunk i and, after a pause, the one after it; the script moves on once the last is
  // written or a write fails. The chunks live in a member because asio::buffer only refers to the
  // bytes, which must last until the write completes.
  void WriteChunk(std::size_t i) {
    auto self = shared_from_this();
    if (i >= m_Chunks.size()) {
      Next();
      return;
    }
    asio::async_write(
        m_Socket, asio::buffer(m_Chunks[i]),
        [this, self, i](boost::system::error_code ec, std::size_t) {
          if (ec) {
            Print("SEND FAILED");
            Next();
            return;
          }
          if (i + 1 == m_Chunks.size()) {
            Next();
            return;
          }
          m_Timer.expires_after(std::chrono::milliseconds(30));
          m_Timer.async_wait([this, self, i](boost::system::error_code) { WriteChunk(i + 1); });
        });
  }

  void MaybeFinish() {
    // Both sides must be through: a script that ends without closing waits here for the control to
    // close. Read and Next both call this, so the flag keeps m_Done to a single call.
    if (m_bFinished || !m_bScriptDone || !(m_bEof || m_bClosed)) return;
    m_bFinished = true;
    boost::system::error_code ec;
    m_Socket.close(ec);
    m_Done();
  }

  tcp::socket m_Socket;
  asio::steady_timer m_Timer;
  std::vector<TStep> m_Script;
  bool m_bPlain;
  std::function<void()> m_Done;
  char m_Buf[4096];
  std::string m_Pending;
  std::vector<std::string> m_Received;
  std::size_t m_nConsumed = 0;
  std::optional<TStep> m_Waiting;
  std::size_t m_nStep = 0;
  std::vector<std::string> m_Chunks;
  bool m_bReading = true, m_bEof = false, m_bClosed = false, m_bScriptDone = false,
       m_bFinished = false;
};

// Hands connection n the script n and owns the deadline for the whole run. It keeps a reference to
// the options, which must outlive it.
class CServer {
 public:
  CServer(asio::io_context& io, const TOptions& options, tcp::acceptor acceptor)
      : m_Io(io), m_Options(options), m_Acceptor(std::move(acceptor)), m_Deadline(io) {}

  void Start() {
    m_Deadline.expires_after(std::chrono::milliseconds(m_Options.deadlineMs));
    m_Deadline.async_wait([this](boost::system::error_code ec) {
      // Cancelling the timer also calls this handler, with an error; only a real expiry counts as
      // a timeout.
      if (ec) return;
      Print("TIMEOUT");
      m_bTimedOut = true;
      m_Io.stop();
    });
    Accept();
  }
  bool TimedOut() const { return m_bTimedOut; }

 private:
  void Accept() {
    m_Acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::size_t n = m_nAccepted++;
      Print("ACCEPT " + std::to_string(n + 1));
      const auto& scripts = m_Options.scripts;
      auto script = scripts[std::min(n, scripts.size() - 1)];
      std::make_shared<CSession>(std::move(socket), script, m_Options.plain, [this] {
        // Cancelling the timer and closing the acceptor leaves the loop without work, so io.run()
        // returns. Otherwise the next connection is accepted only now, after the previous session
        // has finished.
        if (m_nAccepted >= m_Options.scripts.size()) {
          Print("DONE");
          m_Deadline.cancel();
          boost::system::error_code ignored;
          m_Acceptor.close(ignored);
        } else {
          Accept();
        }
      })->Start();
    });
  }

  asio::io_context& m_Io;
  const TOptions& m_Options;
  tcp::acceptor m_Acceptor;
  asio::steady_timer m_Deadline;
  std::size_t m_nAccepted = 0;
  bool m_bTimedOut = false;
};

}  // namespace

// Exit codes: 0 when the scripts finished, 1 on timeout, 2 for a bad option or address, 3 if the
// port could not be opened.
int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it; a missing value reads as empty text, which atoi
    // turns into 0.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--address")
      options.address = value();
    else if (a == "--port")
      options.port = static_cast<unsigned short>(std::atoi(value().c_str()));
    else if (a == "--plain")
      options.plain = true;
    else if (a == "--deadline-ms")
      options.deadlineMs = std::atoi(value().c_str());
    else if (a == "--key-table") {
      std::string keys = value();
      // Each digit replaces one key, '3' becoming 3. A shorter string changes only the leading
      // keys, and extra characters are ignored.
      for (std::size_t k = 0; k < gKeys.size() && k < keys.size(); ++k)
        gKeys[k] = static_cast<std::uint8_t>(keys[k] - '0');
    } else if (a == "--step") {
      std::string step = value();
      if (step == "next")
        options.scripts.emplace_back();
      else
        options.scripts.back().push_back(ParseStep(step));
    } else {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }
  // Loopback only: the peer never listens anywhere else.
  boost::system::error_code ec;
  auto address = asio::ip::make_address_v4(options.address, ec);
  // An empty address fails to parse, so --address is required.
  if (ec || !address.is_loopback()) {
    std::cerr << "--address must be a 127.0.0.0/8 address\n";
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io);
  tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Print("BIND FAILED");
    return 3;
  }
  CServer server(io, options, std::move(acceptor));
  server.Start();
  // Printed once the socket is listening, so whoever started the server can connect on seeing it.
  Print("READY");
  io.run();
  return server.TimedOut() ? 1 : 0;
}
