/*
 * Turns on TCP keep-alive for a socket descriptor, with the given idle time and probe interval and
 * a count of three probes.
 */
#include "platform/tcp_keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

bool EnableTcpKeepAlive(std::uintptr_t socket, std::chrono::seconds idle, std::chrono::seconds interval) {
  const int fd = static_cast<int>(socket);
  const int on = 1;
  const int idleSeconds = static_cast<int>(idle.count());
  const int intervalSeconds = static_cast<int>(interval.count());
  // Three unanswered probes end the connection, as Windows' ten would, only sooner.
  const int probes = 3;
  // The && chain stops at the first refused option and returns false, and the options set before
  // it stay set. With an idle time of 60 s and an interval of 10 s, a silent peer is dropped after
  // about 60 + 3 × 10 = 90 seconds.
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

}  // namespace platform
