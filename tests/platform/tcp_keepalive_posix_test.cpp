/*
 * Checks on Linux that EnableTcpKeepAlive turns SO_KEEPALIVE on for a fresh TCP socket and sets
 * the idle time, the probe interval and a probe count of three, reading each option back with
 * getsockopt.
 */
#include "platform/tcp_keepalive.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns -1 when getsockopt fails, a value none of the options checked here holds, so a failed
// read never passes as a match.
int Option(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

TEST(TcpKeepAlive, TurnsProbesOnWithTheirTimesAndThreeTries) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // A fresh socket starts with keep-alive off, so the 1 read afterwards comes from the call.
  ASSERT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_TRUE(platform::EnableTcpKeepAlive(static_cast<std::uintptr_t>(fd), std::chrono::seconds(10),
                                           std::chrono::seconds(5)));
  EXPECT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  close(fd);
}

}  // namespace
