// The loopback HTTP server: records every request it receives and answers
// with scripted replies. It grows into the loopback talk server.
//
//   http_peer --address 127.0.0.N [--port 7088] [--deadline-ms 30000]
//             [--reply SPEC ...]
//
// The n-th request gets the n-th --reply (the last one repeats; without any,
// 200 with an empty JSON object). SPEC is a comma-separated list:
//   status=N          status code (default 200)
//   body=TEXT         reply body (default "{}")
//   json=TEXT         reply body: the whole rest of SPEC, commas included
//                     (so it comes last)
//   size=N            reply body of N bytes 'x' instead, sent in 16 KiB pieces
//   delay=MS          wait before answering
//   reset             close the connection with an RST instead of answering
//   location=URL      a Location header (with status=302 for a redirect)
//   echo              the request body as reply body
//   close             "Connection: close" and close after the reply
//   length=TEXT       the reply written by hand with this Content-Length value
//                     (any text) and the body "{}", then closed
//   nolength          with size=N: the body without Content-Length, ended by
//                     closing the connection
//
// Output (one line each, flushed): READY, BIND FAILED, then per request
//   REQ <n> <method> <target>
//   HDR <name>: <value>            every header, in arrival order
//   BODY <size> <hex of the first 256 bytes>
//   PART name=<n> filename=<f> type=<t> cte=<c> hex=<hex>   per multipart part
//   END <n>
// and TIMEOUT when the deadline ends the run.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

std::mutex gOut;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> g(gOut);
  std::cout << line << std::endl;
}

std::string Hex(std::string_view bytes, size_t max = std::string::npos) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Reply {
  int status = 200;
  std::string body = "{}";
  long size = -1;
  int delayMs = 0;
  bool reset = false;
  bool echo = false;
  bool close = false;
  bool noLength = false;
  std::string rawLength;  // non-empty: the Content-Length value written by hand
  std::string location;
};

Reply ParseReply(const std::string& spec) {
  Reply r;
  size_t start = 0;
  while (start <= spec.size()) {
    size_t comma = spec.find(',', start);
    if (comma == std::string::npos) comma = spec.size();
    const std::string item = spec.substr(start, comma - start);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string val = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "json") {
      r.body = spec.substr(start + 5);
      break;
    }
    if (key == "status")
      r.status = std::atoi(val.c_str());
    else if (key == "body")
      r.body = val;
    else if (key == "size")
      r.size = std::atol(val.c_str());
    else if (key == "delay")
      r.delayMs = std::atoi(val.c_str());
    else if (key == "reset")
      r.reset = true;
    else if (key == "echo")
      r.echo = true;
    else if (key == "close")
      r.close = true;
    else if (key == "location")
      r.location = val;
    else if (key == "length")
      r.rawLength = val;
    else if (key == "nolength")
      r.noLength = true;
    start = comma + 1;
  }
  return r;
}

std::string ParamOf(const std::string& header, const std::string& name) {
  const size_t p = header.find(name + "=");
  if (p == std::string::npos) return {};
  size_t b = p + name.size() + 1;
  if (b < header.size() && header[b] == '"') {
    const size_t e = header.find('"', b + 1);
    return header.substr(b + 1, e - b - 1);
  }
  const size_t e = header.find(';', b);
  return header.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// A small multipart/form-data reader of its own (RFC 7578), so that the
// client's body is checked by code that does not share the client's builder.
void PrintParts(const std::string& contentType, const std::string& body) {
  const std::string boundary = ParamOf(contentType, "boundary");
  if (boundary.empty()) return;
  const std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) break;
    const std::string head = body.substr(pos, headEnd - pos);
    const size_t next = body.find("\r\n" + delim, headEnd + 4);
    if (next == std::string::npos) break;
    const std::string data = body.substr(headEnd + 4, next - headEnd - 4);
    std::string disposition, type, cte;
    size_t hp = 0;
    while (hp < head.size()) {
      size_t he = head.find("\r\n", hp);
      if (he == std::string::npos) he = head.size();
      const std::string line = head.substr(hp, he - hp);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-disposition") disposition = value;
      if (name == "content-type") type = value;
      if (name == "content-transfer-encoding") cte = value;
      hp = he + 2;
    }
    Print("PART name=" + ParamOf(disposition, "name") + " filename=" +
          ParamOf(disposition, "filename") + " type=" + type + " cte=" + cte + " hex=" + Hex(data));
    pos = next + 2;
  }
}

std::mutex gCountLock;
int gCount = 0;
std::vector<Reply> gReplies;

void Serve(tcp::socket sock) {
  beast::flat_buffer buf;
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(sock, buf, parser, ec);
    if (ec) return;
    const auto& req = parser.get();
    int n;
    {
      std::lock_guard<std::mutex> g(gCountLock);
      n = ++gCount;
    }
    const Reply r =
        gReplies.empty()
            ? Reply{}
            : gReplies[std::min<size_t>(static_cast<size_t>(n - 1), gReplies.size() - 1)];
    {
      std::lock_guard<std::mutex> g(gOut);
      std::cout << "REQ " << n << " " << req.method_string() << " " << req.target() << "\n";
      for (const auto& f : req) std::cout << "HDR " << f.name_string() << ": " << f.value() << "\n";
      std::cout << "BODY " << req.body().size() << " " << Hex(req.body(), 256) << std::endl;
    }
    const std::string ctype(req[http::field::content_type]);
    if (ctype.rfind("multipart/form-data", 0) == 0) PrintParts(ctype, req.body());
    Print("END " + std::to_string(n));

    if (r.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
    if (r.reset) {
      sock.set_option(asio::socket_base::linger(true, 0), ec);
      sock.close(ec);
      return;
    }
    if (!r.rawLength.empty() || r.noLength) {
      // Written by hand: a header no serializer would write, or a body whose
      // end is the connection's.
      std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                         " OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
      if (!r.rawLength.empty()) head += "Content-Length: " + r.rawLength + "\r\n";
      head += "\r\n";
      asio::write(sock, asio::buffer(head), ec);
      const std::string b = r.noLength ? std::string(static_cast<size_t>(std::max(0L, r.size)), 'x')
                                       : std::string("{}");
      for (size_t off = 0; off < b.size() && !ec; off += 16384)
        asio::write(sock, asio::buffer(b.data() + off, std::min<size_t>(16384, b.size() - off)),
                    ec);
      sock.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
    res.set(http::field::content_type, "application/json");
    if (!r.location.empty()) res.set(http::field::location, r.location);
    std::string body = r.echo ? req.body() : r.body;
    if (r.size >= 0) body.assign(static_cast<size_t>(r.size), 'x');
    res.body() = std::move(body);
    res.keep_alive(!r.close && req.keep_alive());
    res.prepare_payload();
    if (r.size >= 0) {
      // Headers first, then the body in pieces, so the client sees progress.
      http::response_serializer<http::string_body> sr{res};
      http::write_header(sock, sr, ec);
      const std::string& b = res.body();
      for (size_t off = 0; off < b.size() && !ec; off += 16384) {
        asio::write(sock, asio::buffer(b.data() + off, std::min<size_t>(16384, b.size() - off)),
                    ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    } else {
      http::write(sock, res, ec);
    }
    if (ec || !res.keep_alive()) {
      sock.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  unsigned short port = 7088;
  int deadlineMs = 30000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--address")
      address = v;
    else if (k == "--port")
      port = static_cast<unsigned short>(std::atoi(v.c_str()));
    else if (k == "--deadline-ms")
      deadlineMs = std::atoi(v.c_str());
    else if (k == "--reply")
      gReplies.push_back(ParseReply(v));
  }
  asio::io_context io;
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address(address, ec), port);
  if (!ec) acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Print("BIND FAILED");
    return 2;
  }
  Print("READY");
  std::vector<std::thread> conns;
  std::function<void()> acceptNext = [&] {
    acceptor.async_accept([&](beast::error_code aec, tcp::socket s) {
      if (aec) return;
      conns.emplace_back(Serve, std::move(s));
      acceptNext();
    });
  };
  acceptNext();
  // The run ends by itself, so a stuck test never leaves this process behind.
  io.run_for(std::chrono::milliseconds(deadlineMs));
  Print("TIMEOUT");
  std::_Exit(0);  // connection threads end with the process
}
