#include "meeting/wire/socket_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talk {
namespace {

struct TPair {
  TPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~TPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int fd[2] = {-1, -1};
};

TEST(MeetingSocketStream, DataATimeOutAndAClosedPeerAreToldApart) {
  TPair p;
  TMyWinSocketStream s(p.fd[0], 300);  // limit: 30 ms
  char buf[8];
  ASSERT_EQ(::write(p.fd[1], "abc", 3), 3);
  EXPECT_TRUE(s.WaitForData(1000));
  EXPECT_EQ(s.Read(buf, sizeof buf), 3);
  // Nothing comes: 0 after the whole time-out, which is no error.
  EXPECT_EQ(s.Read(buf, sizeof buf), 0);
  EXPECT_FALSE(s.IsReadWriteError());
  EXPECT_FALSE(s.WaitForData(20));
  EXPECT_FALSE(s.IsWaitError());
  // The peer closes: 0 at once, which is the connection failing.
  ::close(p.fd[1]);
  p.fd[1] = -1;
  EXPECT_EQ(s.Read(buf, sizeof buf), 0);
  EXPECT_TRUE(s.IsReadWriteError());
  EXPECT_EQ(s.Write("x", 1), 0);  // EPIPE without a signal
  EXPECT_TRUE(s.IsReadWriteError());
}

}  // namespace
}  // namespace talk
