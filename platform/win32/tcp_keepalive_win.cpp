#include "platform/tcp_keepalive.h"

#include <winsock2.h>
#include <mstcpip.h>

namespace platform {

// SIO_KEEPALIVE_VALS sets keep-alive and both of its times on every Windows the program runs on
// (the TCP_KEEPIDLE socket options came only with Windows 10 1709). The number of probes is the
// system's: ten since Windows Vista.
bool EnableTcpKeepAlive(std::uintptr_t socket, std::chrono::seconds idle, std::chrono::seconds interval) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<u_long>(std::chrono::milliseconds(idle).count());
  values.keepaliveinterval = static_cast<u_long>(std::chrono::milliseconds(interval).count());
  DWORD returned = 0;
  return WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                  nullptr, nullptr) == 0;
}

}  // namespace platform
