// The control's TCP side: resolving the server's address and port as hosts
// give them, sending whole lines, and reading the server's lines through a
// buffer that belongs to the one receive thread of a connection.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace halvex {

// A line read holds at most this many bytes; the rest of a longer line is
// read as the next line.
inline constexpr std::size_t kMaxReadLine = 2047;
// A line sent, with its line feed, fits the server's 1024-byte buffer.
inline constexpr std::size_t kMaxSendLine = 1023;

// "" means this computer (its own host name); a dotted IPv4 address is used as
// it is (inet_aton's forms, "255.255.255.255" included); any other text is
// resolved as a host name and its first IPv4 address taken.
std::optional<in_addr> ResolveServerAddress(const std::string& strAddress);

// A text that starts with a digit is a decimal port; its leading digits must
// make a number up to 65535 (a larger one is refused rather than wrapped to 16
// bits). Any other text is looked up as a service name (0 when unknown).
std::optional<std::uint16_t> ResolveServerPort(const std::string& strPort);

// Results of ReadLine besides a line (whose result is its length plus one).
inline constexpr int kReadClosed = 0;
inline constexpr int kReadError = -1;

// Reads the server's lines off one socket. Each receive call takes up to a
// buffer's worth (one byte per call managed about 117 KB/s); the bytes past
// a line's end stay in the buffer for the next line. One reader per
// connection, used by one thread.
class CLineReader {
 public:
  explicit CLineReader(int fd) : m_Fd(fd) {}

  // Reads one line into `line`: a line feed, a carriage return or a zero byte
  // ends it (and is not stored), and so does reaching `maxBytes` (the rest is
  // the next line). A peer that closes after at least one byte gives those
  // bytes as the line; closed before any byte gives kReadClosed (and a
  // further call asks the socket again). A receive error gives kReadError,
  // drops a partial line, and leaves errno in `error`. Otherwise the result
  // is the line's length plus one.
  int ReadLine(std::string& line, std::size_t maxBytes, int& error);

  // Bytes received but not yet handed out as lines.
  std::size_t Buffered() const { return m_End - m_Begin; }

 private:
  // 4 KiB: two of the longest lines the server sends per receive call.
  static constexpr std::size_t kBufferSize = 4096;
  int m_Fd;
  std::size_t m_Begin = 0;
  std::size_t m_End = 0;
  char m_Buffer[kBufferSize];
};

// Sends all of `bytes` (never raising SIGPIPE) within `timeoutMs` in all,
// however many pieces the socket takes them in (0 or less: no limit).
// Returns 0, ETIMEDOUT when the time ran out, or the errno.
int SendAll(int fd, const std::string& bytes, int timeoutMs);

}  // namespace halvex
